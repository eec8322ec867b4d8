// The preview pane and the thumbnail view of the results window, offscreen, over files
// found by their content on a raw image written at test time: each kind of file shows
// as its kind, hostile ones as bytes with a reason. And over the rows of a record scan of
// an NTFS volume built at test time: what shows is what a restore writes.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <functional>

#include <QTableView>

#include "DataResInfo.h"
#include "DefaultPlatform.h"
#include "QuorvaneSuite.h"
#include "PreviewPane.h"
#include "ThumbnailView.h"
#include "ZaruRedovezu_Results.h"
#include "support/CarvedRows.h"
#include "support/ResultsCycle.h"
#include "support/VolumeBuilder.h"

namespace {

// Shifts pick the bytes out lowest first, so the result does not depend on the byte order of the
// machine: 0x12345678 gives 78 56 34 12. The RIFF and TIFF headers below are written with it.
QByteArray U32Le(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}
// Byte 0 takes bits 24 to 31, so 60000 (0xEA60) becomes 00 00 EA 60. PNG chunks and MP4 boxes
// store their numbers this way round.
QByteArray U32Be(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * (3 - i)));
    return b;
}

// One flat colour over the whole picture. PNG keeps it exactly, which lets the chart.png case
// compare a pixel; JPEG is lossy, so for the JPEG files the tests compare sizes alone.
QByteArray Picture(const char* format, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG whose EXIF says it is turned a quarter: shown upright, its sides swap.
QByteArray TurnedJpeg(QSize size) {
    const QByteArray jpeg = Picture("JPEG", size);
    // A little-endian TIFF whose first directory stands at offset 8 and holds one entry: tag
    // 0x0112 (orientation), type 3 (a 16-bit value), count 1, value 6, the quarter turn. The
    // closing zero says that no further directory follows.
    QByteArray tiff = QByteArray("II*\0", 4) + U32Le(8) + QByteArray("\1\0", 2) + QByteArray("\x12\x01\x03\0", 4) +
                      U32Le(1) + U32Le(6) + U32Le(0);
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    // The length of a JPEG segment counts its own two bytes but not the marker before them: the
    // body is 6 + 26 = 32 bytes, so 34 is written.
    const int length = int(body.size()) + 2;
    // The segment goes right behind the two-byte start-of-image marker, its length high byte
    // first, and the rest of the JPEG follows unchanged.
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body + jpeg.mid(2);
}

// A PNG whose header claims a picture far past what a preview decodes.
QByteArray HugePng() {
    // Width and height, then 8 bits a channel, colour type 2 (RGB) and zeros for compression,
    // filter and interlace. Apart from the size this is an ordinary header.
    const QByteArray ihdr = QByteArray("IHDR") + U32Be(60000) + U32Be(60000) + QByteArray("\x08\x02\0\0\0", 5);
    // Takes the type and the data as one array because the CRC covers both, while the length in
    // front counts the data alone, hence the 4 taken off. "IEND" by itself gives a length of 0.
    auto chunk = [](const QByteArray& typeAndData) {
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typeAndData.constData()), uInt(typeAndData.size()));
        return U32Be(uint32_t(typeAndData.size() - 4)) + typeAndData + U32Be(uint32_t(crc));
    };
    // The IDAT chunk holds filler instead of compressed pixels, but its CRC is right, so the
    // chunks are well formed and what stands out is the size that the header claims.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk(ihdr) + chunk(QByteArray("IDAT") + QByteArray(4096, 'x')) +
           chunk("IEND");
}

QByteArray Pdf(int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int p = 0; p < pages; ++p) {
        // The writer starts out on its first page, so a new one is begun from the second onwards;
        // doing it each time round would give pages + 1.
        if (p) writer.newPage();
        painter.drawText(200, 200, QStringLiteral("page %1").arg(p + 1));
    }
    // Ending the painter makes the writer finish the document, trailer included. The bytes must
    // not be handed out before that.
    painter.end();
    return bytes;
}

// A box's size counts its own eight header bytes, so an empty payload gives 8. The type has to be
// four characters, since it is appended as it stands.
QByteArray Box(const char* type, const QByteArray& payload) { return U32Be(uint32_t(8 + payload.size())) + type + payload; }

// An MP4 whose movie header follows dataBytes of pictures and sound, as a camera writes it.
QByteArray Mp4WithHeaderLast(int dataBytes, uint32_t timescale, uint32_t duration) {
    // The first 12 zero bytes are the version, the flags and two 32-bit times of a version 0
    // header, which puts the timescale at payload offset 12 and the duration at 16. The duration
    // counts timescale units: 95000 at 1000 a second is 95 seconds. The last 80 bytes fill the
    // payload up to the 100 that this version has.
    const QByteArray mvhd = Box("mvhd", QByteArray(12, '\0') + U32Be(timescale) + U32Be(duration) + QByteArray(80, '\0'));
    // The ftyp box takes 20 bytes, so with 3 MiB of data the moov box begins at 20 + 8 + 3145728 =
    // 3145756, and a reader has to step over mdat by its size to reach it.
    return Box("ftyp", QByteArray("isom") + U32Be(0) + "isom") + Box("mdat", QByteArray(dataBytes, '\x55')) +
           Box("moov", mvhd);
}

QByteArray Wav(uint32_t rate, uint32_t seconds) {
    // One channel of 16-bit samples takes two bytes a sample: 8000 Hz for 2 seconds gives 32000
    // bytes.
    const uint32_t data = rate * 2 * seconds;
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format
    // chunk and 8 for the data chunk's header make the 36 that are added to the samples. The byte
    // rate is rate * 2, in step with the two-byte block size written after it.
    return QByteArray("RIFF") + U32Le(36 + data) + QByteArray("WAVEfmt ") + U32Le(16) + QByteArray("\1\0\1\0", 4) +
           U32Le(rate) + U32Le(rate * 2) + QByteArray("\2\0\x10\0", 4) + QByteArray("data") + U32Le(data) +
           QByteArray(int(data), '\0');
}

// A DOCX with its text and a thumbnail, written by python's zipfile.
QByteArray Docx(const QString& dir, const QByteArray& thumbnail) {
    // Both files go into the caller's directory, which here is the image's temporary one, so they
    // are removed together with it.
    const QString thumb = dir + QStringLiteral("/thumb.png"), out = dir + QStringLiteral("/t.docx");
    QFile f(thumb);
    f.open(QIODevice::WriteOnly);
    f.write(thumbnail);
    // Closed before python starts, so that the whole thumbnail is on disk when the script reads
    // it.
    f.close();
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('[Content_Types].xml', '<Types/>')\n"
        "z.writestr('word/document.xml', '<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>Quarterly "
        "figures</w:t></w:r></w:p><w:p><w:r><w:t>Second line</w:t></w:r></w:p></w:body></w:document>')\n"
        "z.write(sys.argv[2], 'docProps/thumbnail.png')\n"
        "z.close()\n");
    QProcess p;
    // With -c, sys.argv[0] is "-c" itself, so the output path arrives as argv[1] and the thumbnail
    // as argv[2], the order in which the script uses them.
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, out, thumb});
    // Waits without a time limit, because the archive is complete once the script has closed it
    // and ended. If python3 cannot be run there is no t.docx, the result is an empty array and the
    // minutes.docx case fails.
    p.waitForFinished(-1);
    QFile docx(out);
    docx.open(QIODevice::ReadOnly);
    return docx.readAll();
}

// Files laid one after another into a raw image, each at a cluster's start, and the
// rows a search by content would list for them.
struct TImage {
    // The directory and the raw image in it go when this object does. The tests declare the image
    // before the window, so the window, whose engines open the file by its path, is destroyed
    // first.
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    struct TPlaced {
        QString name;
        int64_t offset, length;
    };
    std::vector<TPlaced> placed;

    // Fills up with zeros to the next multiple of 4096 before placing the data: after a file of
    // 5000 bytes at offset 0 the next one starts at 8192. A claimed length of 0 means the real
    // one; any other value goes into the row while the data stays as short as it is.
    void Add(const QString& name, const QByteArray& data, int64_t claimed = 0) {
        while (bytes.size() % 4096) bytes.append('\0');
        // Noted before the data is appended, while the size of the image is still the offset at
        // which the file will start.
        placed.push_back({name, bytes.size(), claimed ? claimed : data.size()});
        bytes += data;
    }
    // To be called once, after the last Add and before List, which reads the path set here.
    void Write() {
        // One more cluster of zeros, so that the last file placed does not end where the written
        // bytes end.
        bytes.append(4096, '\0');
        path = dir.path() + QStringLiteral("/raw.img");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // A row claiming more than its bytes still lies on the image (a hole at its end):
        // a key that reaches past the device is refused before anything is read.
        int64_t end = bytes.size();
        // The claims4g.txt row, for example, ends 4 GiB past its offset, far behind the written
        // bytes. Resizing the file extends it without writing that much data.
        for (const TPlaced& p : placed) end = std::max(end, p.offset + p.length);
        f.resize(end);
    }
};

struct TPreviewWindow {
    results_test::Cycle cycle;
    // Refers into cycle, so cycle has to stay declared above it: members are initialised in the
    // order of their declaration.
    TfmZaruRedovezuResults& w = *cycle.window;

    // The image's files as rows; recoverable: the share the rows say is still free.
    void List(const TImage& image, const std::map<QString, int>& recoverable = {}) {
        const std::string path = image.path.toStdString();
        // The path is captured by value because the window keeps this function after List has
        // returned. Each call of the maker opens the raw image as a new volume, and the index
        // passed in is ignored since one image serves all the rows.
        w.PreviewEngines = [path](int) {
            return TEngineMaker([path] { return std::make_unique<zr::TVolume>(path, 0, zr::DefaultPlatform()); });
        };
        w.show();
        // No scan runs here: the rows are handed straight to the window's sink between BeginVolume
        // and ScanFinish, and they are counted after ScanFinish.
        w.ScanBegin();
        w.BeginVolume(0);
        for (const auto& p : image.placed) {
            zr::TFoundFile f = results_test::CarvedFile(p.name, p.offset, p.length, u"Raw (/tmp/raw.img)");
            const auto r = recoverable.find(p.name);
            // A file that the map does not name gets -1, for which the chart.png case expects no
            // warning. A named one gets its percentage, which the warning then quotes.
            f.Recoverable = r == recoverable.end() ? -1 : r->second;
            w.Sink().AddFoundFile(f);
        }
        w.ScanFinish();
        // An ASSERT leaves the function it stands in, not the test, so after a failure in List or
        // Scan the calling test still goes on with its next line.
        ASSERT_EQ(w.Proxy->rowCount(), int(image.placed.size()));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));  // and the saved place applied
    }
    // The drives of an image file as the scan controller lists them; previews read through
    // the controller's own engine makers.
    void Scan(const QString& image) {
        cycle.AddDrive(image, QStringLiteral("Test"));
        ASSERT_TRUE(cycle.Scan());
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    // Searches the model rather than the proxy that Select goes through. The -2 for a missing row
    // is kept apart from the -1 that List uses for an unknown share.
    int Recoverable(const QString& name) const {
        for (int r = 0; r < w.Model->Count(); ++r)
            if (w.Model->Row(r).Name == name) return w.Model->Row(r).Recoverable;
        return -2;  // not listed
    }
    // Selects the row of that name and waits for its preview.
    const TPreview& Select(const QString& name) {
        // The loop does not stop at a match, so with equal names the last row would end up
        // current; names in one image should differ. A name without a row leaves the current row
        // alone, and the pane's earlier preview is returned.
        for (int r = 0; r < w.Proxy->rowCount(); ++r)
            if (w.Proxy->index(r, TFoundFilesModel::colName).data().toString() == name)
                w.GridListOfFiles->setCurrentIndex(w.Proxy->index(r, TFoundFilesModel::colName));
        // Previews are made in the background, so the pane is asked until it is no longer busy,
        // for up to 20 seconds. The reference returned is to the pane's own preview: use it before
        // selecting another row.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.PreviewPane->Busy(); }, 20000)) << name.toStdString();
        return w.PreviewPane->Shown();
    }
};

// All the files go into one image, the window lists them, and then the rows are selected one by
// one. A case gives the kind expected and a check of what the pane holds for it, so a new kind of
// file needs an Add and a case of the same name.
TEST(PreviewPane, EachKindOfFileShowsAsItsKindAndHostileOnesAsBytesWithAReason) {
    TImage image;
    const QByteArray tinyPng = Picture("PNG", QSize(30, 20));
    QByteArray utf16("\xFF\xFE", 2);
    // After the byte order mark FF FE the low byte of each unit comes first: ü (U+00FC) is written
    // as FC 00.
    for (QChar c : QStringLiteral("Grüße aus Köln\r\nZweite Zeile\r\n")) utf16 += char(c.unicode() & 0xFF) + QByteArray(1, char(c.unicode() >> 8));
    QByteArray binary;
    // Byte i is the low byte of i * 31, so the data begins 00 1f 3e 5d, which the hex case looks
    // for. As 251 is prime and does not divide 7919, the other branch puts a zero at each multiple
    // of 251, which keeps zeros strewn through the whole file.
    for (int i = 0; i < 6000; ++i) binary += char((i * 7919) % 251 == 0 ? 0 : (i * 31) & 0xFF);
    QByteArray longText;
    while (longText.size() < 200 * 1024) longText += "a line of plain text that goes on\n";
    // The stream claims almost a gigabyte and has no end, and no cross-reference table follows.
    // The row claims 1 GiB as well, so neither number can be relied on to find the file's real
    // end.
    const QByteArray endless = QByteArray("%PDF-1.7\n1 0 obj\n<< /Length 999999999 >>\nstream\n") + QByteArray(300000, 'q');

    image.Add("photo.jpg", TurnedJpeg(QSize(64, 48)));
    image.Add("chart.png", tinyPng);
    image.Add("report.pdf", Pdf(3));
    image.Add("notes.txt", utf16);
    image.Add("minutes.docx", Docx(image.dir.path(), tinyPng));
    image.Add("voice.wav", Wav(8000, 2));
    image.Add("camera.mp4", Mp4WithHeaderLast(3 << 20, 1000, 95000));
    image.Add("blob.bin", binary);
    image.Add("half.png", tinyPng);
    image.Add("huge.png", HugePng());
    image.Add("endless.pdf", endless, int64_t(1) << 30);
    image.Add("claims4g.txt", longText, int64_t(4) << 30);
    // The start of a ZIP local header with filler behind it and no central directory, so there is
    // no list of members from which the document's text could be found.
    image.Add("broken.docx", QByteArray("PK\3\4\x14\0\0\0\x08\0", 10) + QByteArray(500, '\x5a'));
    image.Write();

    TPreviewWindow t;
    // half.png has the same bytes as chart.png. The two differ in this percentage alone, so a
    // warning on one and none on the other must come from the row, not from the content.
    t.List(image, {{"half.png", 40}});
    // Set outright instead of toggled: the pane's state is kept between windows, so how it starts
    // depends on what an earlier window left behind.
    t.w.SetPreviewShown(true);
    ASSERT_TRUE(t.w.PreviewPane->isVisible());

    using K = TPreviewKind;
    struct Case {
        const char* name;
        K kind;
        std::function<void(const TPreview&, TPreviewPane&)> check;
    };
    const Case cases[] = {
        {"photo.jpg", K::Picture, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.PixelSize, QSize(48, 64));  // turned by its EXIF orientation
             EXPECT_EQ(p.Image.size(), QSize(48, 64));
             EXPECT_EQ(pane.InfoText(), suite::Lng("PreviewPixels").arg(48).arg(64));
         }},
        {"chart.png", K::Picture, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.PixelSize, QSize(30, 20));
             EXPECT_EQ(p.Image.pixelColor(5, 5), QColor(40, 120, 200));
             EXPECT_EQ(pane.WarningText(), QString());
         }},
        {"report.pdf", K::Pdf, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.Pages, 3);
             EXPECT_FALSE(p.Image.isNull());
             EXPECT_EQ(pane.InfoText(), suite::Lng("PreviewPages").arg(3));
         }},
        {"notes.txt", K::Text, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.Encoding, "UTF-16LE");
             EXPECT_TRUE(pane.ContentText().startsWith(QStringLiteral("Grüße aus Köln"))) << pane.ContentText().toStdString();
             EXPECT_FALSE(p.Cut);
         }},
        {"minutes.docx", K::Document, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_TRUE(pane.ContentText().contains("Quarterly figures"));
             EXPECT_TRUE(pane.ContentText().contains("Second line"));
             // The size is that of tinyPng, which Docx stores as docProps/thumbnail.png, so the
             // image shown is the thumbnail from inside the archive.
             EXPECT_EQ(p.Image.size(), QSize(30, 20));
         }},
        {"voice.wav", K::Media, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.Media.SampleRate, 8000u);
             EXPECT_TRUE(pane.InfoText().contains(suite::Lng("PreviewDuration").replace("%1", "0:02")))
                 << pane.InfoText().toStdString();
         }},
        // Its header lies past the head read into memory: it is read where it lies.
        {"camera.mp4", K::Media, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.Media.Seconds, 95.0);
             EXPECT_TRUE(pane.InfoText().contains(suite::Lng("PreviewDuration").replace("%1", "1:35")))
                 << pane.InfoText().toStdString();
         }},
        {"blob.bin", K::Hex, [&](const TPreview&, TPreviewPane& pane) {
             const QStringList lines = pane.ContentText().split('\n', Qt::SkipEmptyParts);
             // The file has 6000 bytes but the dump stops at 4096: 16 bytes a line give 256 lines.
             EXPECT_EQ(lines.size(), 4096 / 16);
             EXPECT_TRUE(lines[0].startsWith(QStringLiteral("00000000  00 1f 3e 5d"))) << lines[0].toStdString();
         }},
        {"half.png", K::Picture, [](const TPreview&, TPreviewPane& pane) {
             EXPECT_EQ(pane.WarningText(), suite::Lng("PreviewNotWhole").replace("%1", "40"));
         }},
        {"huge.png", K::Hex, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.ClaimedSize, QSize(60000, 60000));
             EXPECT_TRUE(pane.InfoText().contains(suite::Lng("PreviewTooLarge").arg(60000).arg(60000)));
         }},
        {"endless.pdf", K::Hex, [](const TPreview& p, TPreviewPane&) { EXPECT_FALSE(p.Reason.isEmpty()); }},
        {"claims4g.txt", K::Text, [](const TPreview& p, TPreviewPane& pane) {
             EXPECT_TRUE(p.Cut);
             // The text is a little over 200 KiB of plain ASCII under a row that claims 4 GiB. At
             // most 64 Ki characters are shown, and the info line has to end by saying that the
             // text was cut.
             EXPECT_LE(pane.ContentText().size(), 64 * 1024);
             EXPECT_TRUE(pane.InfoText().endsWith(suite::Lng("PreviewTextCut")));
         }},
        {"broken.docx", K::Hex, [](const TPreview& p, TPreviewPane&) { EXPECT_FALSE(p.Reason.isEmpty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TPreview& p = t.Select(QString::fromLatin1(c.name));
        EXPECT_EQ(int(p.Kind), int(c.kind)) << t.w.PreviewPane->InfoText().toStdString();
        // Skipped when the kind is wrong: that has already failed above, and a check such as the
        // hex one, which takes lines[0], would run into content it was not written for.
        if (p.Kind == c.kind) c.check(p, *t.w.PreviewPane);
    }
}

// Builds a small NTFS volume with three deleted files and a live one, scans it through the
// controller, and compares the pane with what the clusters now hold. chart.png is whole,
// minutes.txt has lost its second cluster to server.log, and note.txt lies inside its own record.
TEST(PreviewPane, RecordScanRowsShowWhatARestoreWritesWithAWarningWhereALiveFileTookClusters) {
    namespace vt = zr::test;
    auto bytes = [](const QByteArray& b) { return vt::Bytes(b.begin(), b.end()); };
    auto lines = [](const char* words, int size) {
        QByteArray text;
        // Adds whole numbered lines until there is enough and then cuts to the exact size. The
        // numbers make the lines differ, so a wrong cluster in the result shows up as wrong text.
        for (int i = 0; text.size() < size; ++i) text += words + QByteArray::number(i) + '\n';
        return text.left(size);
    };
    // A picture of several clusters: noise does not squeeze into a few bytes.
    auto noise = [](int x, int y) { return 0xFF000000u | ((uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) * 2654435761u >> 8); };
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, noise(x, y));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Rounds up to whole clusters of 4096 bytes: 4097 bytes would take 2.
    const int64_t pngClusters = (png.size() + 4095) / 4096;
    ASSERT_TRUE(pngClusters > 4 && 100 + pngClusters <= 120) << pngClusters;  // several clusters, clear of minutes.txt

    // minutes.txt lay in clusters 120 and 121; server.log, live, now holds 121.
    const QByteArray minutes = lines("minutes of the meeting, line ", 4096 + 1500);
    const QByteArray log = lines("server log entry ", 4096);
    const QByteArray note("a short note kept in its record\n");

    vt::VolumeBuilder vb;
    vb.Init();
    vt::Bytes bits(4096, 0);
    // Marks the clusters in use, one bit each, lowest bit first: cluster 121 is byte 15, bit 1.
    // Besides 121 of server.log and 200 of the bitmap itself, the loop below adds those of the
    // file table. 120 and the clusters from 100 on stay clear, and from that the scan works out
    // what can still be recovered.
    for (int64_t c : {int64_t(0), int64_t(121), int64_t(200)}) bits[size_t(c / 8)] |= uint8_t(1u << (c % 8));
    for (int64_t c = vb.mftLcn; c < vb.mftLcn + vb.mftClusters; ++c) bits[size_t(c / 8)] |= uint8_t(1u << (c % 8));
    vb.PutClusters(200, bits);
    // The bitmap's data is 32 bytes long, which is 256 bits, enough to take in all the clusters
    // that the files below use.
    vb.PutRecord(6, vt::RecordBuilder().Flags(1).StdInfo().FileName({u"$Bitmap", 3}).NonResidentData({{200, 1}}, 32));
    vb.PutClusters(100, bytes(png));
    // Flags(0) makes a record that is not in use, that is, a deleted file; server.log below gets
    // Flags(1).
    vb.PutRecord(16, vt::RecordBuilder().Flags(0).StdInfo().FileName(vt::Name(u"chart.png"))
                         .NonResidentData({{100, pngClusters}}, uint64_t(png.size())));
    vb.PutClusters(120, bytes(minutes));
    vb.PutRecord(17, vt::RecordBuilder().Flags(0).StdInfo().FileName(vt::Name(u"minutes.txt"))
                         .NonResidentData({{120, 2}}, uint64_t(minutes.size())));
    // Has to come after minutes.txt is written: both put bytes into cluster 121, and the later
    // call must win for the live file to have taken it.
    vb.PutClusters(121, bytes(log));
    vb.PutRecord(18, vt::RecordBuilder().Flags(1).StdInfo().FileName(vt::Name(u"server.log"))
                         .NonResidentData({{121, 1}}, uint64_t(log.size())));
    vb.PutRecord(19, vt::RecordBuilder().Flags(0).StdInfo().FileName(vt::Name(u"note.txt")).ResidentData(bytes(note)));
    const vt::Bytes volume = vb.Finish();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/ntfs.img");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file object ends with this block, which closes the image and writes it out before
        // the scan opens it.
        f.write(reinterpret_cast<const char*>(volume.data()), qint64(volume.size()));
    }

    TPreviewWindow t;
    t.Scan(path);
    // What the scan says of the clusters, which the pane's warning follows.
    EXPECT_EQ(t.Recoverable("chart.png"), 100);
    // One of its two clusters, 120, is still free, hence 50.
    EXPECT_EQ(t.Recoverable("minutes.txt"), 50);
    // Its content is resident, so there is no cluster that another file could have taken.
    EXPECT_EQ(t.Recoverable("note.txt"), 100);
    t.w.SetPreviewShown(true);
    ASSERT_TRUE(t.w.PreviewPane->isVisible());

    // A restore writes the first cluster as it was and the second as the live file holds it.
    const QByteArray restored = minutes.left(4096) + log.left(minutes.size() - 4096);
    using K = TPreviewKind;
    struct Case {
        const char* name;
        K kind;
        QString warning;
        std::function<void(const TPreview&, TPreviewPane&)> check;
    };
    const Case cases[] = {
        {"chart.png", K::Picture, QString(), [&](const TPreview& p, TPreviewPane& pane) {
             EXPECT_EQ(p.PixelSize, QSize(160, 120));
             EXPECT_EQ(p.Image.size(), QSize(160, 120));
             // Compares a pixel from the last rows of a PNG, which is stored row by row and
             // without loss, so a match needs nearly all of the file's clusters to be read right
             // and in order.
             EXPECT_EQ(p.Image.pixel(157, 118), noise(157, 118));
             EXPECT_EQ(pane.InfoText(), suite::Lng("PreviewPixels").arg(160).arg(120));
         }},
        {"minutes.txt", K::Text, suite::Lng("PreviewNotWhole").replace("%1", "50"), [&](const TPreview&, TPreviewPane& pane) {
             EXPECT_EQ(pane.ContentText().toStdString(), restored.toStdString());
             const auto* warning = pane.findChild<QLabel*>(QStringLiteral("lbPreviewWarning"));
             const auto* text = pane.findChild<QPlainTextEdit*>(QStringLiteral("edPreviewText"));
             ASSERT_TRUE(warning && text);
             // The layout is redone when events are handled, so the positions are waited for.
             // bottom() is the last row of pixels inside the label; with the strict comparison the
             // two cannot overlap.
             EXPECT_TRUE(QTest::qWaitFor([&] { return warning->geometry().bottom() < text->geometry().top(); }, 2000))
                 << warning->geometry().bottom() << " " << text->geometry().top();
         }},
        {"note.txt", K::Text, QString(), [&](const TPreview&, TPreviewPane& pane) {
             EXPECT_EQ(pane.ContentText().toStdString(), note.toStdString());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TPreview& p = t.Select(QString::fromLatin1(c.name));
        EXPECT_EQ(int(p.Kind), int(c.kind)) << t.w.PreviewPane->InfoText().toStdString();
        EXPECT_EQ(t.w.PreviewPane->WarningText().toStdString(), c.warning.toStdString());
        if (p.Kind == c.kind) c.check(p, *t.w.PreviewPane);
    }
}

TEST(PreviewPane, F3TogglesThePaneAndItsPlaceIsKeptForTheNextWindow) {
    TImage image;
    image.Add("a.png", Picture("PNG", QSize(8, 8)));
    image.Write();
    // Removes the whole Preview group, so that the first window starts with the defaults whatever
    // earlier tests or runs saved.
    QSettings(QStringLiteral("Quorvane"), QStringLiteral("ZaruRedovezu")).remove(QStringLiteral("Preview"));
    QList<int> sizes;
    {
        TPreviewWindow t;
        t.List(image);
        EXPECT_FALSE(t.w.PreviewPane->isVisible());
        QTest::keyClick(t.w.GridListOfFiles, Qt::Key_F3);
        EXPECT_TRUE(t.w.PreviewPane->isVisible());
        EXPECT_TRUE(t.w.mmPreviewPane->isChecked());
        t.w.mmPreviewBelow->trigger();
        EXPECT_EQ(t.w.SplitterPreview->orientation(), Qt::Vertical);
        t.Select("a.png");
        EXPECT_EQ(t.w.PreviewPane->Kind(), TPreviewKind::Picture);
        t.w.SplitterPreview->setSizes({300, 120});
        // Read back because the splitter fits the sizes asked for to the room it has; the real
        // ones are what the second window is compared with.
        sizes = t.w.SplitterPreview->sizes();
        t.w.close();
    }
    TPreviewWindow t;
    t.List(image);
    EXPECT_TRUE(t.w.PreviewPane->isVisible());
    EXPECT_EQ(t.w.SplitterPreview->orientation(), Qt::Vertical);
    // The list and the pane share the room as they did; the room itself may differ by a few pixels.
    const QList<int> now = t.w.SplitterPreview->sizes();
    ASSERT_EQ(now.size(), 2);
    // Compares the pane's share of the room instead of pixels. For 300 and 120 that is 120 / 420,
    // about 0.286, and 0.02 either way is allowed.
    EXPECT_NEAR(double(now[1]) / (now[0] + now[1]), double(sizes[1]) / (sizes[0] + sizes[1]), 0.02);
    QTest::keyClick(t.w.GridListOfFiles, Qt::Key_F3);
    EXPECT_FALSE(t.w.PreviewPane->isVisible());
    EXPECT_EQ(t.w.PreviewPane->Kind(), TPreviewKind::None);
}

TEST(ThumbnailView, ShowsPicturesAsThumbnailsAndChecksAndSelectsWhatTheListDoes) {
    TImage image;
    image.Add("wide.png", Picture("PNG", QSize(400, 100)));
    image.Add("readme.txt", "plain words\n");
    image.Add("report.pdf", Pdf(1));
    image.Add("small.jpg", Picture("JPEG", QSize(40, 30)));
    image.Write();
    TPreviewWindow t;
    t.List(image);
    TThumbnailView& v = *t.w.ThumbnailView;
    QTest::keyClick(t.w.GridListOfFiles, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(v.isVisible());
    EXPECT_FALSE(t.w.GridListOfFiles->isVisible());
    // Three of the four files can be made into thumbnails, the two pictures and the PDF. Waiting
    // for an empty queue as well means that readme.txt has been dealt with too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.Made() == 3 && v.Waiting() == 0; }, 20000)) << v.Made();

    // Looks the row up by name each time it is used, in the proxy whose indexes both views take.
    // Without a match the index is invalid.
    auto row = [&](const char* name) {
        for (int r = 0; r < t.w.Proxy->rowCount(); ++r)
            if (t.w.Proxy->index(r, TFoundFilesModel::colName).data().toString() == QLatin1String(name))
                return t.w.Proxy->index(r, TFoundFilesModel::colName);
        return QModelIndex();
    };
    struct Case {
        const char* name;
        QSize thumbnail;  // invalid: the type icon
    };
    // A 400 by 100 picture is scaled to fit a side of 128, which gives 128 by 32. One of 40 by 30
    // already fits and is not enlarged.
    for (const Case& c : {Case{"wide.png", QSize(128, 32)}, Case{"readme.txt", QSize()}, Case{"small.jpg", QSize(40, 30)}}) {
        SCOPED_TRACE(c.name);
        const QImage* thumb = v.Thumbnail(row(c.name));
        EXPECT_EQ(thumb ? thumb->size() : QSize(), c.thumbnail);
    }
    const QImage* page = v.Thumbnail(row("report.pdf"));
    ASSERT_NE(page, nullptr);
    EXPECT_LE(std::max(page->width(), page->height()), TThumbnailView::kThumbSide);

    // A click on a thumbnail's check box checks the row in the list; a click elsewhere selects it.
    const QRect item = v.visualRect(row("small.jpg"));
    // Ten pixels in from the item's corner lies on the check box; the click further down, at the
    // centre of an item, misses it and selects.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, item.topLeft() + QPoint(10, 10));
    const QModelIndex checkCell = row("small.jpg").siblingAtColumn(TFoundFilesModel::colCheck);
    EXPECT_EQ(checkCell.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_TRUE(t.w.IsCheckedSomething());
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.visualRect(row("wide.png")).center());
    EXPECT_EQ(t.w.GridListOfFiles->currentIndex().row(), row("wide.png").row());
    EXPECT_TRUE(t.w.GridListOfFiles->selectionModel()->isRowSelected(row("wide.png").row(), {}));
    // The space key works on the current item, which the click before it has made wide.png.
    QTest::keyClick(&v, Qt::Key_Space);
    EXPECT_EQ(row("wide.png").siblingAtColumn(TFoundFilesModel::colCheck).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // And back: the list takes the selection and the checks along.
    QTest::keyClick(&v, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(t.w.GridListOfFiles->isVisible());
    EXPECT_FALSE(v.isVisible());
    int checked = 0;
    // Adds up the flags of all the model's rows: small.jpg, checked by the click, and wide.png,
    // checked by the space key, make 2, so no other row was checked along the way.
    for (int r = 0; r < t.w.Model->Count(); ++r) checked += t.w.Model->Row(r).Checked;
    EXPECT_EQ(checked, 2);
}

}  // namespace
