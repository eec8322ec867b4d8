// Times a scan through the scan controller and the results window against the command
// line's scan of the same image, then fills the window's list with synthetic rows to
// see how it copes with a million:
//   gui-bench [IMAGE] [--rows N] [--runs N] [--screenshot FILE.png]
// With --restore it instead restores every deleted file of IMAGE through the results
// window (Restore clicked to the completion window shown) and through the command line.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTableView>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include "DataResInfo.h"
#include "ZaruRedovezu_Msg.h"
#include "ZaruRedovezu_Results.h"

namespace {

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Resident bytes now (peak figures cannot show what one step added).
int64_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    int64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}

struct Scan {
    double seconds = 0;
    int64_t rows = 0;
};

// A controller and its results window, shown, with the image as the one drive to scan.
struct Cycle {
    TDataModResInfo controller;
    std::unique_ptr<TfmZaruRedovezuResults> window;
    explicit Cycle(const QString& image) {
        DataModResInfo = &controller;
        window = std::make_unique<TfmZaruRedovezuResults>();
        controller.ScanWindow = window.get();
        controller.DisksMassive << image;
        controller.DisksCaptionsMassive << QStringLiteral(" Bench (") + QFileInfo(image).fileName() + QLatin1Char(')');
        window->show();
    }
    ~Cycle() {
        window.reset();
        DataModResInfo = nullptr;
    }
};

// From Start to the end of the finish handler, as the user waits for the list.
Scan ScanThroughWindow(const QString& image, const QString& screenshot) {
    Cycle cycle(image);
    TDataModResInfo& controller = cycle.controller;
    auto& window = cycle.window;
    QEventLoop loop;
    QObject::connect(&controller, &TDataModResInfo::ScanFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    controller.Start();
    if (!qEnvironmentVariableIsEmpty("ZR_BENCH_SCANNING_SHOT")) window->grab().save(qEnvironmentVariable("ZR_BENCH_SCANNING_SHOT"));
    loop.exec();
    Scan s{clock.nsecsElapsed() / 1e9, window->Model->Count()};
    if (!screenshot.isEmpty()) {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 50);
        window->grab().save(screenshot);
    }
    return s;
}

double CliScan(const QString& image) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(ZR_CLI_PATH), {QStringLiteral("scan"), QStringLiteral("--json"), image});
    p.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

template <class F>
double Seconds(F&& f) {
    QElapsedTimer clock;
    clock.start();
    f();
    return clock.nsecsElapsed() / 1e9;
}

// Rows pushed through the window's sink from a worker thread, as a scan delivers them,
// while a 5 ms timer measures how long the event loop is kept from other work.
void Synthetic(int rows) {
    TDataModResInfo controller;
    DataModResInfo = &controller;
    auto window = std::make_unique<TfmZaruRedovezuResults>();
    window->show();
    QApplication::processEvents();
    window->ScanBegin();
    const int64_t before = ResidentBytes();

    QElapsedTimer gap;
    gap.start();
    qint64 worstGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, gap.elapsed());
        gap.restart();
    });
    tick.start(5);
    const double fill = Seconds([&] {
        std::thread worker([&] {
            zr::IResultsSink& sink = window->Sink();
            zr::TFoundFile f;
            f.DriveCaption = u"Bench (/dev/sdz1)";
            f.HasDeletedTime = true;
            f.AttrText = u"A-";
            const char16_t* exts[] = {u".dat", u".txt", u".jpg", u".docx", u".pdf", u""};
            for (int i = 0; i < rows; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "file%07d", (i * 7919) % rows);
                f.FileName = zr::U16(name) + exts[i % 6];
                f.Extension = exts[i % 6];
                f.RecordNumber = uint32_t(i + 64);
                f.Sector = int64_t(i) * 2 + 4096;
                f.Key = {zr::TFoundSource::Mft, f.RecordNumber, f.Sector};  // as the scanner keys its rows
                f.Size = int64_t(i % 100000) * 37;
                f.DeletedTime = 133000000000000000ULL + uint64_t(i) * 10000000ULL;
                sink.AddFoundFile(f);
                if (i % 2048 == 0) sink.SetStatusLine(u"Scanning " + zr::U16(std::to_string(i)));
            }
        });
        while (window->Model->Count() < rows) QApplication::processEvents(QEventLoop::AllEvents, 5);
        worker.join();
    });
    tick.stop();
    controller.Control.FilesFound = rows;
    malloc_trim(0);  // what the drained queue freed goes back first
    const int64_t after = ResidentBytes();
    const double finish = Seconds([&] { window->ScanFinish(); });
    QApplication::processEvents();
    const double sortName = Seconds([&] { window->Proxy->sort(TFoundFilesModel::colName, Qt::AscendingOrder); });
    const double sortSize = Seconds([&] { window->Proxy->sort(TFoundFilesModel::colSize, Qt::DescendingOrder); });
    const double checkAll = Seconds([&] {
        window->SetHeaderChecked(true);
        window->GridListOfFilesClickCell(0, 1);
        QApplication::processEvents();
    });
    const double clearAll = Seconds([&] {
        window->SetHeaderChecked(false);
        window->GridListOfFilesClickCell(0, 1);
        QApplication::processEvents();
    });
    std::printf("\nsynthetic list of %d rows (through the sink, from a worker thread)\n", rows);
    std::printf("  fill                %8.2f s   longest event-loop stall %lld ms\n", fill, static_cast<long long>(worstGap));
    std::printf("  finish handler      %8.2f s   (proxy, fitting, showing)\n", finish);
    std::printf("  sort by name        %8.2f s\n", sortName);
    std::printf("  sort by size        %8.2f s\n", sortSize);
    std::printf("  check all           %8.2f s\n", checkAll);
    std::printf("  clear all           %8.2f s\n", clearAll);
    std::printf("  memory per row      %8.0f bytes (resident growth while filling)\n",
                double(after - before) / rows);
    std::printf("  held by the rows    %8.0f bytes per row (struct %zu bytes + name)\n",
                double(window->Model->RowBytes()) / rows, sizeof(TFoundRow));
    window.reset();
    DataModResInfo = nullptr;
}

// The deleted files of an image restored through the results window: from the click on
// Restore (every row checked, the folder chosen) to the completion window.
struct Restored {
    double seconds = 0;
    int files = 0;
    qint64 longestStallMs = 0;  // the longest time the window did not turn its event loop
};

Restored RestoreThroughWindow(const QString& image, const QString& target) {
    Cycle cycle(image);
    TDataModResInfo& controller = cycle.controller;
    auto& window = cycle.window;
    QEventLoop loop;
    QObject::connect(&controller, &TDataModResInfo::ScanFinished, &loop, &QEventLoop::quit);
    controller.Start();
    loop.exec();
    window->Model->SetChecked(nullptr, true);
    window->SelectDir.Run = [&](QWidget*, const QString&, const QString&, const QString&) { return target; };
    QElapsedTimer clock, gap;
    Restored r;
    // Closes the completion window when it shows, and notes how long the window went
    // without turning its event loop while the files were written.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        r.longestStallMs = std::max(r.longestStallMs, gap.restart());
        if (auto* msg = qobject_cast<TfmMsg*>(QApplication::activeModalWidget())) {
            if (r.seconds == 0) r.seconds = clock.nsecsElapsed() / 1e9;
            msg->btOK->click();
        }
    });
    watch.start(1);
    clock.start();
    gap.start();
    window->btRestore->click();
    watch.stop();
    r.files = int(controller.LastRestore.size());
    return r;
}

// The command line restoring the same files (the sectors its own scan lists).
double CliRestore(const QString& image, const QString& target) {
    QProcess scan;
    scan.start(QStringLiteral(ZR_CLI_PATH), {QStringLiteral("scan"), QStringLiteral("--json"), image});
    scan.waitForFinished(-1);
    QStringList args{QStringLiteral("restore"), image, QStringLiteral("--to"), target, QStringLiteral("--sector")};
    for (const QByteArray& line : scan.readAllStandardOutput().split('\n')) {
        const int at = int(line.indexOf("\"sector\":"));
        if (at >= 0) args << QString::fromLatin1(line.mid(at + 9).split(',').front());
    }
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(ZR_CLI_PATH), args);
    p.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

int RestoreBench(const QString& image, int runs) {
    QTemporaryDir work;
    double bestGui = 1e9, bestCli = 1e9;
    Restored last;
    for (int r = 0; r < runs; ++r) {
        // Rounds alternate the two; each writes into a fresh folder.
        const QString a = work.filePath(QStringLiteral("window%1").arg(r)), b = work.filePath(QStringLiteral("cli%1").arg(r));
        QDir().mkpath(a);
        last = RestoreThroughWindow(image, a);
        bestGui = std::min(bestGui, last.seconds);
        QDir(a).removeRecursively();
        bestCli = std::min(bestCli, CliRestore(image, b));
        QDir(b).removeRecursively();
    }
    std::printf("image %s, %d files restored, best of %d\n", qPrintable(image), last.files, runs);
    std::printf("  window restore (Restore to completion) %8.2f s   longest event-loop stall %lld ms\n", bestGui,
                static_cast<long long>(last.longestStallMs));
    std::printf("  zaruredovezu-cli restore --sector ...  %8.2f s\n", bestCli);
    std::printf("  ratio window / cli                     %8.2f   (goal: 1.5 or less)\n", bestGui / bestCli);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("ZARUREDOVEZU_DATA")) qputenv("ZARUREDOVEZU_DATA", ZR_DATA_DIR);
    QApplication app(argc, argv);
    QString image = QStringLiteral(ZR_DEFAULT_IMAGE), screenshot;
    int rows = 1000000, runs = 3;
    bool restore = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size()) rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) screenshot = args[++i];
        else if (args[i] == QLatin1String("--restore")) restore = true;
        else if (args[i].startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "usage: gui-bench [IMAGE] [--rows N] [--runs N] [--screenshot FILE.png] [--restore]\n");
            return 2;
        } else image = args[i];
    }
    if (!QFileInfo::exists(image)) {
        std::fprintf(stderr, "gui-bench: %s: no such image (bench/make-bench-volume.sh builds one)\n", qPrintable(image));
        return 1;
    }

    // One warm-up pass puts the image in the page cache for both contenders.
    CliScan(image);
    if (restore) return RestoreBench(image, runs);
    double bestGui = 1e9, bestCli = 1e9;
    int64_t listed = 0;
    for (int r = 0; r < runs; ++r) {
        // Rounds alternate the two, so that load from elsewhere hits both alike.
        const Scan s = ScanThroughWindow(image, r == runs - 1 ? screenshot : QString());
        bestGui = std::min(bestGui, s.seconds);
        listed = s.rows;
        bestCli = std::min(bestCli, CliScan(image));
    }
    std::printf("image %s, %lld rows listed, best of %d\n", qPrintable(image), static_cast<long long>(listed), runs);
    std::printf("  window scan (start to list shown) %8.2f s\n", bestGui);
    std::printf("  zaruredovezu-cli scan --json      %8.2f s\n", bestCli);
    std::printf("  ratio window / cli                %8.2f   (goal: 2 or less)\n", bestGui / bestCli);
    std::printf("  peak memory after the scans       %8.1f MiB\n", PeakMiB());
    if (rows > 0) {
        Synthetic(rows);
        std::printf("  peak memory overall               %8.1f MiB\n", PeakMiB());
    }
    return 0;
}
