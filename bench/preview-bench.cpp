// Times the results window's preview and thumbnail view over files found by their
// content on a raw image written here:
//   preview-bench [--rows N] [--runs N] [--dir DIR]
// the time from selecting the row of a 12-megapixel JPEG to its preview shown, and the
// thumbnail view of N picture rows scrolled top to bottom: the longest stall of the
// event loop while thumbnails are made, and the peak memory.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "DataResInfo.h"
#include "DefaultPlatform.h"
#include "PreviewPane.h"
#include "ThumbnailView.h"
#include "ZaruRedovezu_Results.h"
#include "support/CarvedRows.h"

namespace {

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// A photo-like picture: smooth shading with grain, so that it compresses as photos do.
QByteArray Photo(QSize size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random{uint32_t(seed)};
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(random() % 24);
            line[x] = qRgb((x * 255 / size.width() + seed * 37 + grain) & 0xFF, (y * 255 / size.height() + grain) & 0xFF,
                           ((x + y) * 128 / (size.width() + size.height()) + seed * 11 + grain) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return bytes;
}

struct Placed {
    QString name;
    qint64 offset, length;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int rows = 2000, runs = 5;
    QString dirPath;
    for (int i = 1; i + 1 < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--rows")) rows = std::atoi(argv[++i]);
        else if (a == QLatin1String("--runs")) runs = std::atoi(argv[++i]);
        else if (a == QLatin1String("--dir")) dirPath = QString::fromLocal8Bit(argv[++i]);
    }
    QTemporaryDir temp(dirPath.isEmpty() ? QDir::tempPath() + QStringLiteral("/zr-preview-bench-XXXXXX")
                                         : dirPath + QStringLiteral("/zr-preview-bench-XXXXXX"));
    const QString imagePath = temp.path() + QStringLiteral("/raw.img");

    // The image: the 12-megapixel photo, then a set of smaller photos laid out again and
    // again so that every row is a file of its own on the image.
    std::vector<Placed> placed;
    {
        QFile f(imagePath);
        f.open(QIODevice::WriteOnly);
        auto add = [&](const QString& name, const QByteArray& bytes) {
            const qint64 at = (f.pos() + 4095) / 4096 * 4096;
            f.seek(at);
            f.write(bytes);
            placed.push_back({name, at, bytes.size()});
        };
        const QByteArray big = Photo(QSize(4000, 3000), 1);
        add(QStringLiteral("IMG_0001 12MP.jpg"), big);
        add(QStringLiteral("IMG_0002 12MP.jpg"), Photo(QSize(4000, 3000), 2));
        std::vector<QByteArray> small;
        for (int s = 0; s < 16; ++s) small.push_back(Photo(QSize(1600, 1200), 10 + s));
        for (int r = 0; r < rows; ++r) add(QStringLiteral("DSC_%1.jpg").arg(r, 5, 10, QLatin1Char('0')), small[size_t(r) % small.size()]);
        f.write(QByteArray(4096, '\0'));
        std::printf("image: %s, %.0f MiB; the 12 MP photo %.1f MiB, the %d others %.0f KiB each\n", qPrintable(imagePath),
                    double(f.size()) / (1 << 20), double(big.size()) / (1 << 20), rows, double(small[0].size()) / 1024);
    }

    TDataModResInfo controller;
    DataModResInfo = &controller;
    auto window = std::make_unique<TfmZaruRedovezuResults>();
    TfmZaruRedovezuResults& w = *window;
    const std::string path = imagePath.toStdString();
    w.PreviewEngines = [path](int) {
        return TEngineMaker([path] { return std::make_unique<zr::TVolume>(path, 0, zr::DefaultPlatform()); });
    };
    w.resize(1280, 800);
    w.show();
    w.ScanBegin();
    for (const Placed& p : placed) w.Sink().AddFoundFile(results_test::CarvedFile(p.name, p.offset, p.length, u"Bench (raw.img)"));
    w.ScanFinish();
    QApplication::processEvents();

    // Selecting the 12 MP row to its preview shown, after another 12 MP row's.
    w.SetPreviewShown(true);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        for (int row : {1, 0}) {
            QElapsedTimer clock;
            clock.start();
            w.GridListOfFiles->setCurrentIndex(w.Proxy->index(row, TFoundFilesModel::colName));
            while (w.PreviewPane->Busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            w.PreviewPane->repaint();
            if (row == 0) times.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("\npreview of a 12-megapixel JPEG (%dx%d shown as %s): best %.0f ms, median %.0f ms over %d runs\n",
                w.PreviewPane->Shown().PixelSize.width(), w.PreviewPane->Shown().PixelSize.height(),
                qPrintable(w.PreviewPane->InfoText()), times.front(), times[times.size() / 2], runs);
    w.SetPreviewShown(false);

    // The thumbnail view scrolled from top to bottom a step each frame.
    const double before = PeakMiB();
    w.SetThumbnails(true);
    TThumbnailView& v = *w.ThumbnailView;
    QApplication::processEvents();
    QElapsedTimer clock, gap;
    qint64 worst = 0;
    clock.start();
    gap.start();
    QScrollBar* bar = v.verticalScrollBar();
    QTimer tick;
    bool bottom = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, gap.restart());
        if (!bottom) {
            bar->setValue(bar->value() + 60);
            bottom = bar->value() >= bar->maximum();
        }
    });
    tick.start(16);
    while (!bottom || v.Waiting() > 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    tick.stop();
    std::printf("thumbnail view of %d picture rows scrolled top to bottom (60 px a 16 ms frame): %.1f s, "
                "%d thumbnails made, longest event-loop stall %lld ms, peak memory %.0f MiB (%.0f MiB before)\n",
                rows, seconds, v.Made(), static_cast<long long>(worst), PeakMiB(), before);
    window.reset();
    DataModResInfo = nullptr;
    return 0;
}
