// The scan controller, the results window, its model and its queued sink, offscreen.
// Scans of real volumes use an image built at test time (root and FUSE) and the
// command line's scan as the oracle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "DataResInfo.h"
#include "FoundFilesModel.h"
#include "QueuedSink.h"
#include "QuorvaneSuite.h"
#include "WindowFrame.h"
#include "ZaruRedovezu_Results.h"
#include "support/ResultsCycle.h"
#include "support/WatchedPlatform.h"

namespace fs = std::filesystem;

namespace {

// Record numbers that the command line lists for an image.
std::multiset<uint32_t> CliRecords(const std::string& image) {
    // Runs the command line's scan of the image with JSON output and waits for it without a time
    // limit. The output is read line by line as text, not parsed as JSON, so it relies on a record
    // number standing on the same line as its key.
    QProcess p;
    p.start(QStringLiteral(ZR_CLI_PATH), {QStringLiteral("scan"), QStringLiteral("--json"), QString::fromStdString(image)});
    p.waitForFinished(-1);
    std::multiset<uint32_t> records;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        // The key with its quotes and colon is 9 characters long, so the number begins at index at
        // + 9 and ends at the next comma. From "record":42,"x" the text taken is 42. Lines without
        // the key are passed over.
        const int at = int(line.indexOf("\"record\":"));
        if (at < 0) continue;
        records.insert(uint32_t(line.mid(at + 9).split(',').front().toUInt()));
    }
    return records;
}

// A platform that refuses every device, as a block device without read rights does.
class DenyingPlatform final : public zr::IPlatform {
public:
    // Fails as a system call without permission would: a null device plus EACCES in the error. The
    // engine has to turn this pair into the message about missing access, so both parts matter.
    std::unique_ptr<zr::IVolumeDevice> OpenVolume(const std::string&, int64_t, zr::TSysError& error) override {
        error = {EACCES, "Permission denied"};
        return nullptr;
    }
    std::unique_ptr<zr::IOutputFile> CreateNewFile(const std::string&, bool& exists, zr::TSysError&) override {
        exists = false;
        return nullptr;
    }
    bool MakeFolder(const std::string&, zr::TSysError&) override { return false; }
    bool RenameNew(const std::string&, const std::string&, zr::TSysError&) override { return false; }
    bool RemoveFile(const std::string&) override { return false; }
    bool WriteWholeFile(const std::string&, const void*, size_t, zr::TSysError&) override { return false; }
    std::string ProgramFolder() override { return "/"; }
};

// Reads the real image, but holds every scan-sized read until the scan is asked to stop,
// so that a scan is certainly running when the test acts.
struct GatePlatform {
    // The engine is given this member by reference, and the hook below captures both this object
    // and the stop flag. The gate must therefore stay in place, uncopied, for as long as a worker
    // may still read through it.
    TWatchedPlatform platform;
    std::atomic<bool> Held{false};
    explicit GatePlatform(std::atomic<bool>& stop) {
        platform.BeforeRead = [this, &stop](size_t count, int64_t) {
            // Reads below 65536 bytes go straight through; one of exactly 65536 is already held.
            // This lets small reads pass while the bulk reads of a scan wait.
            if (count < 64 * 1024) return;
            // Set before the waiting loop, because StartHeldScan polls it to learn that the worker
            // has arrived. Set after the loop it would stay false until someone asked for a stop,
            // and the test would run into its time limit.
            Held = true;
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
    }
};

// Builds the counter text as the window should show it, in the current language: the caption, a
// colon, a space and the number, so zero files give the caption followed by ": 0".
QString FoundText(qint64 n) { return suite::Lng(QStringLiteral("lbStatFound")) + QStringLiteral(": ") + QString::number(n); }

// ---------------------------------------------------------------- sink

// Records what the sink applies, as one string per operation.
class RecordingTarget final : public ISinkTarget {
public:
    // One list for the different kinds of operation, so that comparing it with the issued list
    // also checks their order relative to each other, not just within one kind.
    std::vector<std::string> Seen;
    // Counts calls of AddFoundFiles, not rows: a call with 40 rows raises it by one while adding
    // 40 entries to Seen.
    int Runs = 0;
    void AddFoundFiles(std::vector<TPendingRow>& rows) override {
        ++Runs;
        for (auto& r : rows) Seen.push_back("row " + std::to_string(r.Record));
    }
    void SetProgress(int p) override { Seen.push_back("progress " + std::to_string(p)); }
    void SetTaskbarProgress() override { Seen.push_back("taskbar"); }
    void SetStatusLine(const QString& t) override { Seen.push_back("status " + t.toStdString()); }
    void SetFoundCounter(const QString& t) override { Seen.push_back("counter " + t.toStdString()); }
};

// A worker thread issues 3000 rows. At the multiples of 97, from 0 to 2910, it adds four other
// operations, which makes 31 * 4 = 124 more and 3124 in total. The target must see the same
// sequence. The slice of 50 is far below that total and 20000 is above it, so both a divided and
// an undivided delivery are covered.
TEST(QueuedSink, AppliesAWorkersOperationsInIssueOrder) {
    for (int slice : {50, 20000}) {
        SCOPED_TRACE(slice);
        RecordingTarget target;
        TQueuedSink sink(target);
        sink.SliceRows = slice;
        std::vector<std::string> issued;
        // The thread notes each operation in issued right after giving it to the sink. The list
        // needs no lock, because the test's own thread reads it after join().
        std::thread worker([&] {
            for (uint32_t i = 0; i < 3000; ++i) {
                zr::TFoundFile f;
                f.RecordNumber = i;
                sink.AddFoundFile(f);
                issued.push_back("row " + std::to_string(i));
                if (i % 97 == 0) {
                    const std::string n = std::to_string(i);
                    // The accented letter checks that text outside ASCII survives the way from
                    // UTF-16 through QString to UTF-8; the expected entry is converted by Qt on
                    // its own path.
                    sink.SetStatusLine(u"status \u00e9 " + zr::U16(n));
                    issued.push_back("status " + QString::fromUtf16(u"status \u00e9 ").toStdString() + n);
                    sink.SetFoundCounter(zr::U16(n));
                    issued.push_back("counter " + n);
                    sink.SetProgress(int(i % 101));
                    issued.push_back("progress " + std::to_string(i % 101));
                    sink.SetTaskbarProgress();
                    issued.push_back("taskbar");
                }
            }
        });
        worker.join();
        // Waits for the number of entries first, while qWaitFor runs the event loop. The
        // comparison afterwards then shows a wrong order as a difference between two full lists,
        // not as a timeout.
        ASSERT_TRUE(QTest::qWaitFor([&] { return target.Seen.size() == issued.size(); }, kLongWaitMs));
        EXPECT_EQ(target.Seen, issued);
        // Runs of rows go in together, not one insertion per row.
        EXPECT_LT(target.Runs, 3000);
    }
}

// FlushNow has to work synchronously: no event is processed between it and the first comparison.
// Discard has to leave nothing behind that a later turn of the event loop could still deliver.
TEST(QueuedSink, FlushNowAppliesWhatIsQueuedAndDiscardDropsIt) {
    RecordingTarget target;
    TQueuedSink sink(target);
    sink.SetStatusLine(u"a");
    sink.SetFoundCounter(u"b");
    sink.FlushNow();
    EXPECT_EQ(target.Seen, (std::vector<std::string>{"status a", "counter b"}));
    sink.SetStatusLine(u"c");
    sink.Discard();
    // Two turns of the event loop give a delivery that is still pending the chance to run. The
    // count of 2, left from the flush, then shows that "c" was dropped and not merely late.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(target.Seen.size(), 2u);
}

// ---------------------------------------------------------------- model

zr::TFoundFile File(const char16_t* name, int64_t size, uint64_t time, uint32_t record) {
    // Fills a file as a scan would report it. The sector is derived as twice the record, so record
    // 7 shows sector 14, which later checks rely on. The key and the folder keep their defaults,
    // and tests that need them set them afterwards.
    zr::TFoundFile f;
    f.DriveCaption = u"Data (/dev/sdz1)";
    f.FileName = name;
    f.Extension = zr::ExtractExt(f.FileName);
    f.Size = size;
    f.DeletedTime = time;
    // Set even when the time passed in is 0. A test that wants a file without a time has to clear
    // this flag itself, as the one for search by content does.
    f.HasDeletedTime = true;
    f.RecordNumber = record;
    f.Sector = record * 2;
    return f;
}

// Turns a UTC date and time into Windows file time, which counts 100-nanosecond steps from 1601.
// Milliseconds since 1970 times 10000 give the steps, and the constant moves the start: 1970-01-01
// 00:00:00 yields exactly 116444736000000000.
uint64_t FileTime(int y, int mo, int d, int h, int mi, int s) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    return uint64_t(t.toMSecsSinceEpoch() * 10000 + 116444736000000000LL);
}

// The values are chosen so that sorting the shown texts would fail. Sizes 100, 9 and 10 order as
// 9, 10, 100 by value but as 10, 100, 9 by text; records 30, 5 and 100 would come out as 100, 30,
// 5.
TEST(FoundFilesModel, SortsNumbersByValueAndTextsIgnoringCase) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    std::vector<zr::TFoundFile> files{File(u"b.txt", 100, FileTime(2024, 1, 2, 0, 0, 0), 30),
                                      File(u"A.txt", 9, FileTime(2023, 5, 1, 12, 0, 0), 5),
                                      File(u"c.doc", 10, FileTime(2024, 1, 1, 23, 0, 0), 100)};
    model.AddFoundFiles(files);
    TFoundFilesProxy proxy;
    proxy.setSourceModel(&model);
    struct Case {
        int column;
        std::vector<QString> names;  // ascending order by that column
    };
    // The sorts run one after another on the same model, so a case starts from the order that the
    // case before it left. That matters where rows tie.
    const Case cases[] = {
        {TFoundFilesModel::colName, {"A.txt", "b.txt", "c.doc"}},
        {TFoundFilesModel::colSize, {"A.txt", "c.doc", "b.txt"}},
        {TFoundFilesModel::colRecord, {"A.txt", "b.txt", "c.doc"}},
        {TFoundFilesModel::colDeleted, {"A.txt", "c.doc", "b.txt"}},
        {TFoundFilesModel::colExt, {"c.doc", "b.txt", "A.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        proxy.sort(c.column, Qt::AscendingOrder);
        std::vector<QString> got;
        for (int r = 0; r < proxy.rowCount(); ++r)
            got.push_back(proxy.index(r, TFoundFilesModel::colName).data().toString());
        // Both .txt rows have the same key here, and which of them comes first depends on the sort
        // before. So the check is limited to the .doc row leading, and the listed names are not
        // compared for this column.
        if (c.column == TFoundFilesModel::colExt) {
            EXPECT_EQ(got.front(), "c.doc");  // the two .txt rows tie
        } else {
            EXPECT_EQ(got, c.names);
        }
    }
}

// Names that tie or differ only past a long common start, in any case, with non-ASCII
// letters: the order must be the folded texts' order, ties keeping the previous order.
TEST(FoundFilesModel, NameSortIsStableAndFollowsFoldedTextsBothWays) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    // Twenty names, added three times, give 60 rows. The order is by character, not by number:
    // file00000010.dat comes before file0000002, since at the first difference '1' is less than
    // '2', and file0000001.dat comes before file00000010.dat, since '.' is less than '0'.
    const char16_t* names[] = {u"LongCommonStart_b.dat", u"longcommonstart_B.dat", u"longcommonstart_", u"LONGCOMMONSTART",
                               u"longcommonstart_a.txt", u"Zeta", u"zeta", u"\u00c4rger", u"\u00e4rger", u"Stra\u00dfe",
                               u"strasse", u"\u00c9t\u00e9", u"ete", u"a", u"A", u"", u"file0000001.dat",
                               u"file0000001.DAT", u"file00000010.dat", u"file0000002"};
    std::vector<zr::TFoundFile> files;
    // Record numbers run from 1 to 60 without repeats, so they tell apart rows whose names tie.
    // The sizes cycle through 2, 4, 1, 3, 0, and as 20 is a multiple of 5, the three copies of a
    // name share one size.
    uint32_t record = 1;
    for (int copy = 0; copy < 3; ++copy)
        for (const char16_t* n : names) files.push_back(File(n, int64_t((record * 7) % 5), 0, record)), ++record;
    model.AddFoundFiles(files);
    // Reads the present row order as record numbers. Names could not show whether the sort is
    // stable, because copies of one name look alike.
    auto records = [&] {
        std::vector<uint32_t> r;
        for (int i = 0; i < model.Count(); ++i) r.push_back(model.Row(i).Record);
        return r;
    };
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        SCOPED_TRACE(order);
        model.sort(TFoundFilesModel::colSize, Qt::DescendingOrder);  // the ties' previous order
        // Must be built after the sort by size and before the sort by name. The model reorders its
        // rows in place, so the order that ties have to keep can be read at this point only.
        std::vector<std::pair<QString, uint32_t>> expected;
        for (int i = 0; i < model.Count(); ++i) expected.emplace_back(model.Row(i).Name.toCaseFolded(), model.Row(i).Record);
        // The descending order swaps the operands of the comparison instead of reversing an
        // ascending result. A reversal would also turn round the rows that tie, while here they
        // keep their previous order in both directions.
        std::stable_sort(expected.begin(), expected.end(), [order](const auto& a, const auto& b) {
            return order == Qt::AscendingOrder ? a.first < b.first : b.first < a.first;
        });
        // A persistent index taken before the sort has to be moved along by the model. The record
        // is saved beside it because row 4 will hold another file afterwards.
        const QPersistentModelIndex kept = model.index(4, TFoundFilesModel::colName);
        const uint32_t keptRecord = model.Row(4).Record;
        model.sort(TFoundFilesModel::colName, order);
        std::vector<uint32_t> want;
        for (const auto& e : expected) want.push_back(e.second);
        EXPECT_EQ(records(), want);
        ASSERT_TRUE(kept.isValid());
        EXPECT_EQ(model.Row(kept.row()).Record, keptRecord);  // an index follows its row
    }
}

// What a restore reads of a row, its volume and its key, comes through the sink and stays
// with the row through sorts, whatever its columns show.
TEST(FoundFilesModel, EachRowKeepsItsVolumeAndKey) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    // Connects the sink to the model as directly as possible: pending rows go to AddFoundRows,
    // which takes the volume and key that the sink attached. The other operations have no part in
    // this test.
    struct ToModel final : ISinkTarget {
        TFoundFilesModel& model;
        explicit ToModel(TFoundFilesModel& m) : model(m) {}
        void AddFoundFiles(std::vector<TPendingRow>& rows) override { model.AddFoundRows(rows); }
        void SetProgress(int) override {}
        void SetTaskbarProgress() override {}
        void SetStatusLine(const QString&) override {}
        void SetFoundCounter(const QString&) override {}
    } target(model);
    TQueuedSink sink(target);
    // Takes the shown record and the key separately, so that a row can be made whose texts and key
    // disagree.
    auto file = [](const char16_t* name, uint32_t record, zr::TFoundKey key) {
        zr::TFoundFile f = File(name, 1, 0, record);
        f.Key = key;
        return f;
    };
    // A key of a carved file names a place instead of a record: sector 99 and one pair of 99 * 512
    // = 50688 and 1234. It must come back equal in all its parts after queueing and sorting.
    const zr::TFoundKey carved{zr::TFoundSource::Carved, 0, 99, {{99 * 512, 1234}}, 3};
    struct Case {
        QString name;
        int volume;
        zr::TFoundKey key;
        QString record, sector;  // as the columns show them
    };
    // The last case is the telling one. Its columns show record 7 and sector 14 while its key says
    // 8 and 16, so code that rebuilt the key from the shown texts would hand a restore another
    // record.
    const Case cases[] = {
        {"c.txt", 0, {zr::TFoundSource::Mft, 30, 60}, "30", "60"},
        {"a.txt", 1, {zr::TFoundSource::Mft, 5, 10}, "5", "10"},
        {"b.bin", 1, carved, "0", "0"},
        {"d.txt", 1, {zr::TFoundSource::Mft, 8, 16}, "7", "14"},  // texts that say another record
    };
    // The volume is a state of the sink and applies to the files added after it: c.txt gets volume
    // 0, and the three files after the second call get volume 1.
    sink.SetVolume(0);
    sink.AddFoundFile(file(u"c.txt", 30, cases[0].key));
    sink.SetVolume(1);
    sink.AddFoundFile(file(u"a.txt", 5, cases[1].key));
    sink.AddFoundFile(file(u"b.bin", 0, carved));
    sink.AddFoundFile(file(u"d.txt", 7, cases[3].key));
    // Brings the rows into the model at once. The test runs no event loop, so a queued delivery
    // would not arrive before the checks.
    sink.FlushNow();
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        model.sort(TFoundFilesModel::colName, order);
        ASSERT_EQ(model.Count(), 4);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name.toStdString());
            // The row is looked up by name, since its position changes with the sort. The start
            // value of -1 makes a lost row fail the assertion instead of being read at a wrong
            // index.
            int row = -1;
            for (int r = 0; r < model.Count(); ++r)
                if (model.Row(r).Name == c.name) row = r;
            ASSERT_GE(row, 0);
            EXPECT_EQ(model.Volume(row), c.volume);
            EXPECT_EQ(model.Key(row), c.key);
            EXPECT_EQ(model.CellText(row, TFoundFilesModel::colRecord), c.record);
            EXPECT_EQ(model.CellText(row, TFoundFilesModel::colSector), c.sector);
            EXPECT_EQ(model.DriveCaption(row), QStringLiteral("Data (/dev/sdz1)"));
        }
    }
    // A row added without a volume names none; a new list starts its keys afresh.
    model.Clear();
    // The plain way into the model has no volume to pass on, hence -1. The key is compared again
    // because after Clear row 0 must get its own new key, not the one that row 0 had before.
    model.AddFoundFiles({file(u"e.bin", 0, carved)});
    EXPECT_EQ(model.Volume(0), -1);
    EXPECT_EQ(model.Key(0), carved);
}

// The proxy's sort reorders the model, and the filtered view shows the sorted rows.
TEST(FoundFilesModel, AFilteredProxySortsThroughTheModel) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    std::vector<zr::TFoundFile> files{File(u"d.txt", 4, 0, 1), File(u"a.doc", 1, 0, 2), File(u"c.txt", 3, 0, 3),
                                      File(u"b.txt", 2, 0, 4)};
    model.AddFoundFiles(files);
    TFoundFilesProxy proxy;
    proxy.setSourceModel(&model);
    // Hides a.doc, the file with the smallest size. After the descending sort the view shows the
    // sizes 4, 3 and 2.
    proxy.SetRowFilter([](const QString& name) { return name.endsWith(".txt"); });
    proxy.sort(TFoundFilesModel::colSize, Qt::DescendingOrder);
    std::vector<QString> shown;
    for (int r = 0; r < proxy.rowCount(); ++r) shown.push_back(proxy.index(r, TFoundFilesModel::colName).data().toString());
    EXPECT_EQ(shown, (std::vector<QString>{"d.txt", "c.txt", "b.txt"}));
    // The proxy keeps no sort column of its own although sort() was called on it: it passes the
    // sort to the model. If it also sorted, the order would be kept in two places.
    EXPECT_EQ(proxy.sortColumn(), -1);
    // Without a filter the hidden row comes back, and it comes back at the end, where its size of
    // 1 belongs. So the sort covered the hidden rows too.
    proxy.SetRowFilter(nullptr);
    shown.clear();
    for (int r = 0; r < proxy.rowCount(); ++r) shown.push_back(proxy.index(r, TFoundFilesModel::colName).data().toString());
    EXPECT_EQ(shown, (std::vector<QString>{"d.txt", "c.txt", "b.txt", "a.doc"}));
}

TEST(FoundFilesModel, ShowsRowTextsDateOnlyAtMidnightAndTheFileForm) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    std::vector<zr::TFoundFile> files{File(u"x.Dat", 4096, FileTime(2024, 3, 4, 0, 0, 0), 7),
                                      File(u"noext", 1, FileTime(2024, 3, 4, 5, 6, 7), 8)};
    files[0].AttrText = u"A-";
    model.AddFoundFiles(files);
    // The expected dates are made with the default locale, because the form of a date depends on
    // the machine that runs the test.
    const QLocale locale;
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colDeleted), locale.toString(QDate(2024, 3, 4), QLocale::ShortFormat));
    const QString withTime = model.CellText(1, TFoundFilesModel::colDeleted);
    EXPECT_TRUE(withTime.startsWith(locale.toString(QDate(2024, 3, 4), QLocale::ShortFormat) + " ")) << withTime.toStdString();
    // Looks for the minutes alone. The short time form may use 12 or 24 hours and may leave out
    // the seconds, but minutes appear as 06 in either.
    EXPECT_TRUE(withTime.contains("06")) << withTime.toStdString();
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colSize), "4096");
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colRecord), "7");
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colSector), "14");
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colAttr), "A-");
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colExt), ".Dat");
    // An extension without a registered type is named by the word for a file and the extension in
    // quotes, with its case kept. A file without an extension gets an empty type text.
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colFriendlyName), suite::Lng("File") + " \".Dat\"");
    EXPECT_EQ(model.CellText(1, TFoundFilesModel::colFriendlyName), "");
    EXPECT_EQ(model.CellText(0, TFoundFilesModel::colDrive), "Data (/dev/sdz1)");
}

TEST(FileTypes, NewExtensionsTakeTheNextImageAndCaseCounts) {
    // The two icons given to the constructor take images 0 and 1, so the first new extension gets
    // 2. Asking for .txt again returns 2 without a new image, .TXT counts as another extension and
    // gets 3, and the empty extension gets 4, which makes five images.
    TFileTypes types{QIcon(), QIcon()};
    EXPECT_EQ(types.GetExtIndex(".txt"), 2);
    EXPECT_EQ(types.GetExtIndex(".TXT"), 3);
    EXPECT_EQ(types.GetExtIndex(".txt"), 2);
    EXPECT_EQ(types.GetExtIndex(""), 4);
    EXPECT_EQ(types.ImageCount(), 5);
    EXPECT_EQ(types.GetFriednlyName(".xyz"), suite::Lng("File") + " \".xyz\"");
    EXPECT_EQ(types.GetFriednlyName(""), "");
}

// ---------------------------------------------------------------- window and controller

TEST(ResultsWindow, CreatedStateHasTheScanCommandsOff) {
    Cycle c;
    TfmZaruRedovezuResults& w = *c.window;
    // The window has not been shown, so isVisible() would be false for its children in either
    // case. isVisibleTo(&w) tells whether the child would appear once the window does.
    EXPECT_FALSE(w.GridListOfFiles->isVisibleTo(&w));
    for (QAction* a : {w.mmRestoreChecked, w.mmNewScan, w.mmExit, w.mmRestoreToTheFolder}) EXPECT_FALSE(a->isEnabled());
    for (QAction* a : {w.mmOpenHelp, w.mmWebSite, w.mmAbout}) EXPECT_TRUE(a->isEnabled());
    // The error report is offered only where its program is installed.
    EXPECT_EQ(w.mmFoundAnError->isVisible(), !ErrorReportProgram().isEmpty());
    for (QWidget* x : std::initializer_list<QWidget*>{w.lbListFilterName, w.edFilterName, w.btEnableFilter, w.btDisableFilter})
        EXPECT_FALSE(x->isEnabled());
    EXPECT_EQ(w.lbStatFound->text(), FoundText(0));
    EXPECT_EQ(w.windowTitle(), suite::WindowName());
    EXPECT_EQ(w.mmNewScan->text(), w.btBack->text());
    EXPECT_GE(w.minimumWidth(), 520);
}

TEST(ResultsWindow, ScanOfARealVolumeListsWhatTheCommandLineLists) {
    // Brings image into scope, the path that the rest of the test scans.
    REQUIRE_VOLUME();
    Cycle c;
    c.AddDrive(QString::fromStdString(image), "Test");
    TfmZaruRedovezuResults& w = *c.window;
    // Room for every column; how names give way on a small screen is tested on its own.
    w.resize(1400, w.height());
    w.show();
    c.controller->SearchMask = QStringLiteral("*.*");
    // The checks after this call run before control returns to the event loop, so they see the
    // state that Start itself sets. A wait in between would allow queued rows, or even the finish,
    // to change it.
    c.controller->Start();
    // Scanning state, seen before the worker's first row can be shown.
    EXPECT_TRUE(w.Scanning());
    EXPECT_TRUE(w.btCancel->isVisibleTo(&w));
    EXPECT_TRUE(w.btCancel->isEnabled());
    EXPECT_FALSE(w.btRestore->isVisibleTo(&w));
    EXPECT_FALSE(w.btBack->isEnabled());
    EXPECT_FALSE(w.btClose->isEnabled());
    EXPECT_TRUE(w.ProgressBarScanning->isVisibleTo(&w));
    EXPECT_EQ(w.btBack->palette().color(QPalette::ButtonText), QColor(133, 133, 133));
    EXPECT_EQ(w.lbMaskEnabled->text(), suite::Lng("lbMaskEnabled").replace("%1", "*.*"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.finished > 0; }, kLongWaitMs));

    const auto cli = CliRecords(image);
    // An empty list from the command line would agree with a scan that finds nothing, so the
    // comparison below has meaning only with at least one record.
    ASSERT_FALSE(cli.empty());
    // Multisets are compared: the order of the rows is free, but a record listed twice by one side
    // must be listed twice by the other.
    EXPECT_EQ(c.Records(), cli);
    EXPECT_EQ(w.Proxy->rowCount(), int(cli.size()));
    EXPECT_EQ(w.lbStatFound->text(), FoundText(qint64(cli.size())));
    EXPECT_EQ(w.lbRecoveryStatus->text(), suite::Lng("lbRecoveryStatus_result"));
    EXPECT_TRUE(w.GridListOfFiles->isVisibleTo(&w));
    EXPECT_FALSE(w.lbPleaseWait->isVisibleTo(&w));
    EXPECT_FALSE(w.ProgressBarScanning->isVisibleTo(&w));
    EXPECT_TRUE(w.btRestore->isVisibleTo(&w) && w.btRestore->isEnabled());
    EXPECT_FALSE(w.btCancel->isVisibleTo(&w) || w.btCancel->isEnabled());
    EXPECT_TRUE(w.btBack->isEnabled() && w.btClose->isEnabled());
    EXPECT_EQ(w.btBack->palette().color(QPalette::ButtonText), QColor(Qt::black));
    for (QAction* a : {w.mmRestoreChecked, w.mmNewScan, w.mmExit, w.mmRestoreToTheFolder}) EXPECT_TRUE(a->isEnabled());
    for (QWidget* x : std::initializer_list<QWidget*>{w.lbListFilterName, w.edFilterName, w.btEnableFilter})
        EXPECT_TRUE(x->isEnabled());
    EXPECT_FALSE(w.btDisableFilter->isEnabled());
    for (int col = 0; col < TFoundFilesModel::ColumnCount; ++col) {
        const bool hidden = col == 4 || col == 5 || col == 8 || col == 9;
        EXPECT_EQ(w.GridListOfFiles->isColumnHidden(col), hidden) << col;
    }
    EXPECT_EQ(w.GridListOfFiles->columnWidth(0), 2);
    EXPECT_EQ(w.GridListOfFiles->columnWidth(1), 20);
    const QFontMetrics fm(w.GridListOfFiles->font());
    int widest = 0;
    // Measures the names with the grid's own font. The result is what the name column, column 3,
    // needs before its margin of 16.
    for (int r = 0; r < w.Model->Count(); ++r) widest = std::max(widest, fm.horizontalAdvance(w.Model->Row(r).Name));
    // Fitted: the widest name fits its column, or, where the room is short (an 800x600
    // screen), the name column has given up room down to its narrowest.
    int shown = 0;
    // Adds up the visible columns other than the name. With 900 here, a widest name of 300 and a
    // viewport of 1380, 900 + 300 + 16 = 1216 fits, so the name column must be at least 316 wide.
    // In a viewport of 1100 it would not fit, and 150 is enough.
    for (int col = 0; col < TFoundFilesModel::ColumnCount; ++col)
        if (!w.GridListOfFiles->isColumnHidden(col) && col != 3) shown += w.GridListOfFiles->columnWidth(col);
    if (shown + widest + 16 <= w.GridListOfFiles->viewport()->width())
        EXPECT_GE(w.GridListOfFiles->columnWidth(3), widest + 16);
    else
        EXPECT_GE(w.GridListOfFiles->columnWidth(3), 150);
    EXPECT_FALSE(c.controller->Control.isStop);
    ASSERT_NE(c.controller->Engine(QString::fromStdString(image)), nullptr);
    // After a scan without a failure MftTable points to the engine of the scanned volume itself,
    // not to a second one.
    EXPECT_EQ(c.controller->MftTable, c.controller->Engine(QString::fromStdString(image)));
}

TEST(ResultsWindow, ASecondStartWhileRunningHasNoEffect) {
    REQUIRE_VOLUME();
    Cycle c;
    c.AddDrive(QString::fromStdString(image), "Test");
    std::atomic<int> engines{0};
    // The factory in place is kept and wrapped, so the scan stays real and the test merely counts
    // the engines. The counter is atomic so that it holds whichever thread calls the factory.
    auto factory = c.controller->EngineFactory;
    c.controller->EngineFactory = [&](const TDriveInfo& d) {
        ++engines;
        return factory(d);
    };
    c.controller->Start();
    c.controller->Start();
    EXPECT_TRUE(c.controller->Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.finished > 0; }, kLongWaitMs));
    // Leaves time for a second finish signal to arrive. Without this wait, a second scan that ends
    // a little later could escape the count of 1.
    QTest::qWait(50);
    EXPECT_EQ(c.finished, 1);
    EXPECT_EQ(engines, 1);
    EXPECT_EQ(c.Records(), CliRecords(image));
}

TEST(ResultsWindow, AStopDuringTheFirstOfThreeDrivesStillLoadsTheOthers) {
    REQUIRE_VOLUME();
    Cycle c;
    // The label after the question mark gives one image three different device paths, so the
    // controller keeps three engines apart. The factory below opens the plain image path, and the
    // longer ones serve as keys only.
    for (const char* label : {"One", "Two", "Three"}) c.AddDrive(QString::fromStdString(image) + "?" + label, label);
    std::atomic<int> engines{0}, loaded{0};
    TDataModResInfo* ctl = c.controller.get();
    ctl->EngineFactory = [&](const TDriveInfo&) {
        // The flag is set while the first engine is being made, so the stop is there before any of
        // the three drives is scanned. The drives are still loaded, which gives three engines, but
        // no row is listed.
        if (++engines == 1) ctl->Control.isStop = true;  // as the cancel button would, mid-drive
        auto e = std::make_unique<zr::TMFTClass>(image, 0, zr::DefaultPlatform());
        return e;
    };
    // The engines are looked up while the finish signal is being handled, the moment at which its
    // receivers need them.
    QObject::connect(ctl, &TDataModResInfo::ScanFinished, [&] {
        for (const char* label : {"One", "Two", "Three"})
            if (ctl->Engine(QString::fromStdString(image) + "?" + label)) ++loaded;
    });
    ASSERT_TRUE(c.Scan());
    EXPECT_EQ(engines, 3);
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(c.window->Model->Count(), 0);
    EXPECT_EQ(c.finished, 1);
    // The stop request must be cleared at the end of the scan. Left set, it would also stop the
    // next one at once.
    EXPECT_FALSE(ctl->Control.isStop);
    EXPECT_EQ(c.window->lbStatFound->text(), FoundText(0));
    EXPECT_EQ(c.window->lbRecoveryStatus->text(), suite::Lng("ScanStopped"));
}

TEST(ResultsWindow, ADriveThatFailsToLoadEndsTheScan) {
    REQUIRE_VOLUME();
    const QString good = QString::fromStdString(image);
    const QString bad = QStringLiteral("/nonexistent/zr-volume.img");
    const size_t expected = CliRecords(image).size();
    struct Case {
        QStringList drives;
        size_t rows;
        int engines;
    };
    // With the bad drive first, one engine is made, the scan ends and no rows appear. With the
    // good drive first, its rows stay in the list and the second engine is the one that fails.
    const Case cases[] = {{{bad, good}, 0, 1}, {{good, bad}, expected, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.drives.join(",").toStdString());
        Cycle c;
        for (const QString& d : k.drives) c.AddDrive(d, "V");
        std::atomic<int> engines{0};
        auto factory = c.controller->EngineFactory;
        c.controller->EngineFactory = [&](const TDriveInfo& d) {
            ++engines;
            return factory(d);
        };
        ASSERT_TRUE(c.Scan());
        EXPECT_EQ(engines, k.engines);
        EXPECT_EQ(size_t(c.window->Model->Count()), k.rows);
        EXPECT_EQ(c.window->lbStatFound->text(), FoundText(qint64(k.rows)));
        EXPECT_EQ(c.controller->Engine(bad), nullptr);
        EXPECT_EQ(c.controller->MftTable, nullptr);
        // The line names the volume that failed and why, and those left unscanned.
        const QString failure = c.controller->LoadFailureText;
        // The reason for the failure comes from the system and differs between machines. The text
        // is therefore compared up to the place where the reason goes, and the next check makes
        // sure that this place has been filled.
        EXPECT_TRUE(failure.startsWith(suite::ReplaceFirst(suite::Lng("LoadFailed"), "V (" + bad + ")").section("%2", 0, 0)))
            << failure.toStdString();
        EXPECT_FALSE(failure.contains("%2"));
        const QString left = suite::ReplaceFirst(suite::Lng("NotScanned"), "V (" + good + ")");
        // Compares two truth values, so it checks both cases: the good volume is named as not
        // scanned when the bad one came first, and that ending is absent when the good one had
        // already been scanned.
        EXPECT_EQ(failure.endsWith(" " + left), k.drives.front() == bad) << failure.toStdString();
        EXPECT_EQ(c.window->lbRecoveryStatus->text(),
                  k.rows ? suite::Lng("lbRecoveryStatus_result") + " " + failure : failure);
    }
}

TEST(ResultsWindow, AVolumeWithoutReadAccessSaysSoAfterTheScan) {
    DenyingPlatform deny;
    // The image is asked for directly, without REQUIRE_VOLUME, so that the case with the locked
    // drive alone can run where no image exists. The case with rows before it is then passed over.
    const std::string image = Volume().image;
    for (bool rowsBefore : {false, true}) {
        if (rowsBefore && image.empty()) continue;
        SCOPED_TRACE(rowsBefore);
        Cycle c;
        if (rowsBefore) c.AddDrive(QString::fromStdString(image), "Good");
        c.AddDrive("/dev/sdz9", "Locked");
        // Chooses the platform by path: the locked drive gets the refusing one, the image the real
        // one. The refusing platform is declared outside the loop, so it outlives the engines that
        // refer to it.
        c.controller->EngineFactory = [&](const TDriveInfo& d) {
            if (d.DevicePath == "/dev/sdz9") return std::make_unique<zr::TMFTClass>("/dev/sdz9", 0, deny);
            return std::make_unique<zr::TMFTClass>(d.DevicePath.toStdString(), d.Offset, zr::DefaultPlatform());
        };
        ASSERT_TRUE(c.Scan());
        const QString message = suite::Lng("DeviceNoAccess").replace("%1", "/dev/sdz9");
        EXPECT_EQ(c.controller->LoadFailureText, message);
        const QString status = c.window->lbRecoveryStatus->text();
        // A message about a failed drive does not replace the result of the drives before it. With
        // rows in the list it follows the usual result line after a space; without rows it stands
        // alone.
        if (rowsBefore) {
            EXPECT_GT(c.window->Model->Count(), 0);
            EXPECT_EQ(status, suite::Lng("lbRecoveryStatus_result") + " " + message);
        } else {
            EXPECT_EQ(status, message);
        }
    }
}

TEST(ResultsWindow, AnExceptionInTheWorkerIsShownAndTheScanStillFinishes) {
    Cycle c;
    c.AddDrive("/dev/sdz8", "Broken");
    // The return type is written out because a lambda that just throws would otherwise be deduced
    // as returning void and would not fit the factory.
    c.controller->EngineFactory = [](const TDriveInfo&) -> std::unique_ptr<zr::TMFTClass> {
        throw std::runtime_error("engine exploded");
    };
    c.window->show();
    ASSERT_TRUE(c.Scan());
    // The box is found by its object name among the window's children. That it is still open after
    // Scan has returned shows that it does not hold up the end of the scan.
    auto* box = c.window->findChild<QMessageBox*>("ScanErrorBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("engine exploded"));
    EXPECT_TRUE(c.window->btRestore->isVisibleTo(c.window.get()));
    EXPECT_EQ(c.window->lbRecoveryStatus->text(), suite::Lng("lbRecoveryStatus_result"));
    box->close();
}

// Starts a scan of the image whose reads wait at the gate; true once the worker is held.
bool StartHeldScan(Cycle& c, const std::string& image, GatePlatform& gate) {
    // The factory refers to the caller's gate, which must therefore exist until the worker has
    // ended. A false result means that no read reached the gate within the time limit, and callers
    // stop the test on it.
    c.AddDrive(QString::fromStdString(image), "Test");
    c.controller->EngineFactory = [&gate](const TDriveInfo& d) {
        return std::make_unique<zr::TMFTClass>(d.DevicePath.toStdString(), 0, gate.platform);
    };
    c.window->show();
    c.controller->Start();
    return QTest::qWaitFor([&] { return gate.Held.load(); }, kLongWaitMs);
}

TEST(ResultsWindow, TheCancelButtonEndsTheScanAndKeepsTheWindow) {
    REQUIRE_VOLUME();
    Cycle c;
    // The gate watches the controller's own stop flag, so whatever asks the scan to stop also
    // opens the gate. A cancel that did not set the flag would leave the worker waiting and the
    // test would fail by timeout.
    GatePlatform gate(c.controller->Control.isStop);
    ASSERT_TRUE(StartHeldScan(c, image, gate));
    EXPECT_FALSE(c.window->btClose->isEnabled());
    c.window->btClose->click();  // disabled: no effect
    EXPECT_TRUE(c.window->isVisible());
    c.window->btCancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.finished > 0; }, kLongWaitMs));
    EXPECT_TRUE(c.window->isVisible());
    EXPECT_FALSE(c.controller->Control.isStop);
    EXPECT_TRUE(c.window->btRestore->isVisibleTo(c.window.get()));
    // How many rows arrived before the stop is not fixed, so the counter is compared with the
    // number of rows in the model, not with a set figure.
    EXPECT_EQ(c.window->lbStatFound->text(), FoundText(c.window->Model->Count()));
}

TEST(ResultsWindow, TheCloseBoxDuringAScanStopsAndJoinsTheWorker) {
    REQUIRE_VOLUME();
    Cycle c;
    GatePlatform gate(c.controller->Control.isStop);
    ASSERT_TRUE(StartHeldScan(c, image, gate));
    EXPECT_TRUE(c.controller->Running());
    // The worker is held at the gate until a stop is requested, and close() waits for it. So
    // close() has to set the flag before it waits; in the opposite order neither side could go on.
    EXPECT_TRUE(c.window->close());
    // close() returned: the worker has ended and the finish handler has run.
    EXPECT_FALSE(c.controller->Running());
    EXPECT_EQ(c.finished, 1);
    EXPECT_FALSE(c.window->isVisible());
    EXPECT_FALSE(c.controller->Control.isStop);
}

// A search by content is long and finds few files: the list shows them as they come, the
// status line tells the bytes searched with the speed and the time left, and each
// carved row shows no record number, its own time as the file's, and why it is cut short.
TEST(ResultsWindow, ASearchByContentShowsItsRowsAsTheyComeAndItsProgress) {
    Cycle c;
    TfmZaruRedovezuResults& w = *c.window;
    w.show();
    // The window is driven by hand here, without controller or worker: ScanBegin, BeginSearch,
    // rows and progress through the sink, then ScanFinish. The state in the middle of a search can
    // thus be checked at leisure.
    w.ScanBegin();
    const QString drive = QStringLiteral("Camera (/dev/sdz1)");
    w.BeginSearch(drive);
    // Makes a file found by content. A time of 0 stands for a file that carries none, so the flag
    // set by File is taken back. The key holds the place: sector 1293 gives the start 1293 * 512 =
    // 662016.
    auto carved = [](const char16_t* name, int64_t sector, zr::TCarvedState state, uint64_t time) {
        zr::TFoundFile f = File(name, 80000, time, 0);
        f.HasDeletedTime = time != 0;
        f.Key = {zr::TFoundSource::Carved, 0, sector, {{sector * 512, 80000}}, 1};
        f.Folder = u"<by content>";
        f.Carved = state;
        return f;
    };
    zr::TFoundFile cut = carved(u"1451.jpg", 1451, zr::TCarvedState::Incomplete, 0);
    cut.CarvedReason = "no end marker before the next file";
    w.Sink().AddFoundFile(carved(u"2021-07-14 10-20-30 (1293).jpg", 1293, zr::TCarvedState::Ok,
                                 FileTime(2021, 7, 14, 10, 20, 30)));
    w.Sink().AddFoundFile(cut);
    // Two rows must appear while ScanFinish has not been called yet. The checks that follow
    // confirm that the grid is shown and the waiting text is gone although the scan goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Proxy->rowCount() == 2; }, kLongWaitMs));
    EXPECT_TRUE(w.Scanning());
    EXPECT_TRUE(w.GridListOfFiles->isVisibleTo(&w));
    EXPECT_FALSE(w.lbPleaseWait->isVisibleTo(&w));

    constexpr int64_t GiB = 1LL << 30;
    struct Case {
        int64_t searched, total;
        double seconds;
        QString speed, left;  // empty: too early to tell
    };
    // Speed is bytes over seconds, and time left is the rest over the speed. 1 GiB in 8 s is 128
    // MiB/s, so the remaining 3 GiB need 24 s. In 4096 s it is 256 KiB/s, leaving 12288 s or
    // 3:24:48. After 0 s, and after 0.5 s even with data read, no speed is given yet.
    const Case cases[] = {
        {0, 4 * GiB, 0, {}, {}},
        {GiB / 8, 4 * GiB, 0.5, {}, {}},
        {GiB, 4 * GiB, 8, suite::BytesToStr(128LL << 20), "0:24"},
        {GiB, 4 * GiB, 4096, suite::BytesToStr(256LL << 10), "3:24:48"},
        {4 * GiB, 4 * GiB, 30, suite::BytesToStr(4 * GiB / 30), "0:00"},
    };
    for (const Case& k : cases) {
        // Without a speed the line uses the text for a search just begun, which tells the amounts
        // only. Both texts are filled in the same way, and the replacements for speed and time
        // left do nothing where the text has no place for them.
        QString expected = suite::Lng(k.speed.isEmpty() ? "DeepScanStarted" : "DeepScanProgress");
        expected.replace("%1", drive).replace("%2", suite::BytesToStr(k.searched)).replace("%3", suite::BytesToStr(k.total));
        expected.replace("%4", k.speed).replace("%5", k.left);
        w.Sink().SetSearchProgress(k.searched, k.total, k.seconds);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.lbRecoveryStatus->text() == expected; }, 5000))
            << w.lbRecoveryStatus->text().toStdString() << " instead of " << expected.toStdString();
    }
    w.ScanFinish();

    const QString incomplete = suite::Lng("CarvedIncompleteTip").replace("%1", QString::fromStdString(cut.CarvedReason));
    w.Model->SetWarningColor(QColor(176, 64, 0));
    // The two names change places between the orders, so reading the right reason, key and tooltip
    // in both shows that they travel with their rows.
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        w.Model->sort(TFoundFilesModel::colName, order);
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(w.Model->Row(r).Name.toStdString());
            const bool whole = w.Model->Row(r).Name.startsWith("2021");
            auto tip = [&](int column) { return w.Model->index(r, column).data(Qt::ToolTipRole).toString(); };
            EXPECT_EQ(w.Model->CellText(r, TFoundFilesModel::colRecord), QString());
            EXPECT_EQ(w.Model->CellText(r, TFoundFilesModel::colFolder), "<by content>");
            EXPECT_EQ(w.Model->CellText(r, TFoundFilesModel::colDeleted).isEmpty(), !whole);
            // The date cell explains itself in both cases: for the whole file, that the time comes
            // from inside the file; for the cut one, why it is incomplete. The size cell has a
            // tooltip for the cut file only.
            EXPECT_EQ(tip(TFoundFilesModel::colDeleted), whole ? suite::Lng("TimeInFileTip") : incomplete);
            EXPECT_EQ(tip(TFoundFilesModel::colSize), whole ? QString() : incomplete);
            EXPECT_EQ(w.Model->CarvedReason(r), whole ? QString() : QString::fromStdString(cut.CarvedReason));
            EXPECT_EQ(w.Model->index(r, TFoundFilesModel::colSize).data(Qt::ForegroundRole).isValid(), !whole);
            EXPECT_EQ(w.Model->Key(r).Sector, whole ? 1293 : 1451);
        }
    }
}

TEST(ResultsWindow, CheckBoxesTheHeaderBoxAndTheRowFilter) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());  // ends at once with an empty list
    TfmZaruRedovezuResults& w = *c.window;
    EXPECT_FALSE(w.IsCheckedSomething());
    // Turning the header box on by this call does not check rows by itself; the following call for
    // cell (0, 1) applies it. With an empty list there must be nothing to reach.
    w.SetHeaderChecked(true);
    w.GridListOfFilesClickCell(0, 1);  // nothing to check
    EXPECT_FALSE(w.IsCheckedSomething());

    std::vector<zr::TFoundFile> files{File(u"a.txt", 1, 0, 1), File(u"b.doc", 2, 0, 2), File(u"c.txt", 3, 0, 3)};
    w.Model->AddFoundFiles(files);
    w.show();
    // The position of a cell and the delivery of mouse clicks depend on a laid-out, visible grid,
    // so the test waits for the window before it asks for the rectangle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // One click in a file row's box checks it, although the row was not selected.
    const QRect box = w.GridListOfFiles->visualRect(w.Proxy->index(1, 1));
    QTest::mouseClick(w.GridListOfFiles->viewport(), Qt::LeftButton, {}, box.center());
    // The click is aimed at a row of the view, but the check is stored in the model. The row is
    // mapped back first, because a filter can make the two numbers differ.
    EXPECT_TRUE(w.Model->Row(w.Proxy->mapToSource(w.Proxy->index(1, 1)).row()).Checked);
    EXPECT_TRUE(w.IsCheckedSomething());
    w.Model->SetChecked(nullptr, false);

    // With the filter on, the header box reaches only the shown rows.
    w.Proxy->SetRowFilter([](const QString& name) { return name.endsWith(".txt"); });
    EXPECT_EQ(w.Proxy->rowCount(), 2);
    w.SetHeaderChecked(true);
    w.GridListOfFilesClickCell(0, 1);
    EXPECT_TRUE(w.IsCheckedSomething());
    w.Proxy->SetRowFilter(nullptr);
    // Read with the filter off, so that b.doc is looked at as well. It was hidden when the header
    // box was applied and must have stayed unchecked.
    std::vector<bool> checked;
    for (int r = 0; r < 3; ++r) checked.push_back(w.Model->Row(r).Checked);
    EXPECT_EQ(checked, (std::vector<bool>{true, false, true}));
    // A filter that hides the checked rows: nothing checked among the shown ones.
    w.Proxy->SetRowFilter([](const QString& name) { return name.endsWith(".doc"); });
    EXPECT_FALSE(w.IsCheckedSomething());
    // Clicking the header box itself clears the shown rows.
    w.Proxy->SetRowFilter(nullptr);
    w.SetHeaderChecked(true);
    auto* header = w.GridListOfFiles->horizontalHeader();
    // The click goes to the middle of section 1 in the coordinates of the header's viewport. a.txt
    // and c.txt are still checked at this point, so the click has something to clear.
    const int x = header->sectionViewportPosition(1) + header->sectionSize(1) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    EXPECT_FALSE(w.HeaderChecked());
    EXPECT_FALSE(w.IsCheckedSomething());
}

TEST(ResultsWindow, TheFilterButtonsHideAndShowRowsKeepingTheirChecks) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    TfmZaruRedovezuResults& w = *c.window;
    std::vector<zr::TFoundFile> files{File(u"a.txt", 1, 0, 1), File(u"b.doc", 2, 0, 2), File(u"README", 3, 0, 3)};
    w.Model->AddFoundFiles(files);
    EXPECT_TRUE(w.btEnableFilter->isEnabled());
    EXPECT_FALSE(w.btDisableFilter->isEnabled());
    // Checks the three rows before any filtering, so the later answers of IsCheckedSomething
    // depend on which rows are shown and not on which are checked.
    w.Model->SetChecked(nullptr, true);

    // The first mask shows 2 of 3 rows because *.* asks for a dot in the name and README has none.
    // A bar joins two masks, a plain name matches that file, and an empty text lets all three
    // through.
    struct Step {
        const char* text;
        int shown;
    } steps[] = {{"*.*", 2}, {"*.doc | *.txt", 2}, {"b.doc", 1}, {"nothing", 0}, {"", 3}};
    for (const auto& s : steps) {
        w.edFilterName->setText(QString::fromUtf8(s.text));
        w.btEnableFilter->click();
        EXPECT_EQ(w.Proxy->rowCount(), s.shown) << s.text;
        // Stays true for the empty text too, which hides nothing: the button follows whether a
        // filter was applied, not whether it had an effect.
        EXPECT_TRUE(w.btDisableFilter->isEnabled());
        EXPECT_EQ(w.IsCheckedSomething(), s.shown > 0) << s.text;
    }
    w.btDisableFilter->click();
    EXPECT_EQ(w.Proxy->rowCount(), 3);
    EXPECT_FALSE(w.btDisableFilter->isEnabled());
    EXPECT_EQ(w.edFilterName->text(), QString());  // the text stays as typed
    // Filtering must not touch the checks. Rows that were hidden in between, even by the mask that
    // showed none, come back checked.
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(w.Model->Row(r).Checked) << r;
    EXPECT_EQ(w.lbMaskEnabled->text().contains(QStringLiteral("*.*")), true);  // the scan's mask, not the filter
}

TEST(ResultsWindow, AHeaderClickSortsWithTheIndicator) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    TfmZaruRedovezuResults& w = *c.window;
    std::vector<zr::TFoundFile> files{File(u"b", 100, 0, 1), File(u"a", 9, 0, 2), File(u"c", 10, 0, 3)};
    w.Model->AddFoundFiles(files);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* header = w.GridListOfFiles->horizontalHeader();
    const int col = TFoundFilesModel::colSize;
    // The middle of the size column's header, clear of the edges, where a press would resize the
    // column instead of sorting.
    const QPoint at(header->sectionViewportPosition(col) + header->sectionSize(col) / 2, header->height() / 2);
    auto sizes = [&] {
        std::vector<QString> s;
        for (int r = 0; r < w.Proxy->rowCount(); ++r) s.push_back(w.Proxy->index(r, col).data().toString());
        return s;
    };
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    // The order by value. As texts the sizes would come out as 10, 100, 9. The second click on the
    // same header then turns the order round.
    EXPECT_EQ(sizes(), (std::vector<QString>{"9", "10", "100"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), col);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(sizes(), (std::vector<QString>{"100", "10", "9"}));
}

TEST(ResultsWindow, RestoreWithNothingCheckedSaysSo) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    QString shown;
    // Queued before the click because the message box runs its own event loop and click() returns
    // only after it closes. The timer fires inside that loop, reads the text and accepts the box.
    // If no box is up, shown stays empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    c.window->btRestore->click();
    EXPECT_EQ(shown, suite::Lng("NotSelected"));
}

TEST(ResultsWindow, TheMenuDispatcherFollowsTheButtons) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    QString topic;
    // Replaces the viewer, so the test learns the topic without opening help.
    c.window->HelpViewer = [&](const QString& t) { topic = t; };
    c.window->mmOpenHelp->trigger();
    EXPECT_EQ(topic, "UtilZaruRedovezu");
    c.window->show();
    // Cleared first so that the change to true can be put down to the command for a new scan. Both
    // commands close the window, and is_back is what tells the caller whether to return to the
    // choice of drives.
    c.controller->is_back = false;
    c.window->mmNewScan->trigger();
    EXPECT_TRUE(c.controller->is_back);
    EXPECT_FALSE(c.window->isVisible());
    c.window->show();
    c.window->mmExit->trigger();  // leaves is_back as it is
    EXPECT_TRUE(c.controller->is_back);
    EXPECT_FALSE(c.window->isVisible());
}

TEST(ResultsWindow, F1OpensHelpAndTheSavedPlaceIsAppliedOnTheFirstActivationOnly) {
    {
        // Stores a place under the name that the results window looks up. It is done before Cycle
        // creates the window, and in its own block so that the probe is gone before the test deals
        // with activation.
        QWidget probe;
        probe.setGeometry(140, 120, 700, 450);
        suite::SaveWndPosition(&probe, "fmZaruRedovezuResults");
    }
    Cycle c;
    TfmZaruRedovezuResults& w = *c.window;
    QString topic;
    w.HelpViewer = [&](const QString& t) { topic = t; };
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(w.isLoaded);
    EXPECT_EQ(w.size(), QSize(700, 450));
    // The key is sent to the filter field, not to the window: help must open also while a child
    // has the focus.
    QTest::keyClick(w.edFilterName, Qt::Key_F1);
    EXPECT_EQ(topic, "UtilZaruRedovezu");

    // A size different from the saved 700 x 450. If the saved place were applied again on the next
    // activation, the window would jump back, so 600 x 420 surviving shows that it is used once.
    w.resize(600, 420);
    // A second window takes the activation away, so that the results window can be activated a
    // second time.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.size(), QSize(600, 420));
}

TEST(ResultsWindow, EscapeKeepsAListOfFoundFilesAndTabLeavesTheGrid) {
    {
        Cycle c;
        c.AddDrive("/nonexistent/none.img", "None");
        ASSERT_TRUE(c.Scan());  // nothing found: Escape may close
        c.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window.get()));
        QTest::keyClick(c.window.get(), Qt::Key_Escape);
        EXPECT_FALSE(c.window->isVisible());
    }
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    TfmZaruRedovezuResults& w = *c.window;
    std::vector<zr::TFoundFile> files{File(u"a.txt", 1, 0, 1), File(u"b.doc", 2, 0, 2)};
    w.Model->AddFoundFiles(files);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.GridListOfFiles->setFocus();
    w.GridListOfFiles->setCurrentIndex(w.Proxy->index(0, TFoundFilesModel::colName));
    // The same key that closes the window with an empty list must leave it open here, since
    // closing would lose the two listed files.
    QTest::keyClick(w.GridListOfFiles, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Model->Count(), 2);
    // Space acts on the current row even though the current cell is in the name column, so the box
    // can be reached from the keyboard without moving to its column.
    QTest::keyClick(w.GridListOfFiles, Qt::Key_Space);
    EXPECT_TRUE(w.Model->Row(w.Proxy->mapToSource(w.Proxy->index(0, 0)).row()).Checked);
    // By default a table view uses Tab to go from cell to cell. Here it must leave the grid, or a
    // keyboard user would have to pass through the cells to reach the buttons.
    QTest::keyClick(w.GridListOfFiles, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), w.GridListOfFiles);
    // The check boxes are named by their files.
    EXPECT_EQ(w.Proxy->index(1, TFoundFilesModel::colCheck).data(Qt::AccessibleTextRole).toString(),
              w.Proxy->index(1, TFoundFilesModel::colName).data(Qt::DisplayRole).toString());
}

TEST(ResultsWindow, FitsASmallScreenWithEveryCommandInSightAndOkStaysPut) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    TfmZaruRedovezuResults& w = *c.window;
    std::vector<zr::TFoundFile> files{File(u"a.txt", 1, 0, 1), File(u"b.doc", 2, 0, 2)};
    w.Model->AddFoundFiles(files);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect room = w.screen()->availableGeometry();
    // The test has meaning on a small screen only. On a wide one the window could keep its usual
    // width and the limits below would be met without any fitting.
    ASSERT_LE(room.width(), 1000) << "a screen narrower than the window's usual width";
    EXPECT_LE(w.width(), room.width());
    EXPECT_LE(w.height(), room.height());
    EXPECT_LE(w.minimumWidth(), 800);
    EXPECT_LE(w.minimumHeight(), 600);
    for (QPushButton* b : {w.btRestore, w.btBack, w.btClose, w.btEnableFilter}) {
        // Takes the button's rectangle in window coordinates. contains() then asks for the whole
        // button to be inside, so one that is cut at an edge fails.
        const QRect r(b->mapTo(&w, QPoint(0, 0)), b->size());
        EXPECT_TRUE(w.rect().contains(r)) << b->objectName().toStdString();
    }
    // "Show all" appears beside OK, not under the mouse that pressed it.
    const QPoint ok = w.btEnableFilter->mapTo(&w, QPoint(0, 0));
    w.btEnableFilter->click();
    // Lets the layout run after the second button appears; the position of OK is compared once
    // things have moved to their final places.
    QApplication::processEvents();
    ASSERT_TRUE(w.btDisableFilter->isVisible());
    EXPECT_EQ(w.btEnableFilter->mapTo(&w, QPoint(0, 0)), ok);
}

TEST(ResultsWindow, ColumnsFitTheirTextsWithinTheRoomAndCutNamesAreWholeInTheTooltip) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    TfmZaruRedovezuResults& w = *c.window;
    const char16_t* longName = u"a-very-long-name-of-a-report-that-someone-wrote-in-2024-and-deleted-again.txt";
    std::vector<zr::TFoundFile> files{File(u"a.txt", 1, 0, 1), File(longName, 2, 0, 2)};
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.Model->AddFoundFiles(files);
    // The rows went into the model directly, not through a scan, so the fitting that depends on
    // their texts has to be asked for.
    w.FitColumns();
    const QFontMetrics fm(w.GridListOfFiles->font());
    const int name = TFoundFilesModel::colName;
    int used = 0;
    for (int col = 0; col < TFoundFilesModel::ColumnCount; ++col)
        if (!w.GridListOfFiles->isColumnHidden(col)) used += w.GridListOfFiles->columnWidth(col);
    // Too long for the room: the name gives way (down to a readable width), the other
    // columns keep their texts.
    const bool fits = used <= w.GridListOfFiles->viewport()->width();
    // Either the visible columns fit the viewport, or both columns that can give way are at their
    // narrowest, 110 for the drive and 150 for the name. An overflow with room left in one of them
    // is a failure.
    EXPECT_TRUE(fits || (w.GridListOfFiles->columnWidth(TFoundFilesModel::colDrive) == 110 &&
                         w.GridListOfFiles->columnWidth(name) == 150))
        << used;
    EXPECT_GE(w.GridListOfFiles->columnWidth(name), 150);
    EXPECT_LT(w.GridListOfFiles->columnWidth(name), fm.horizontalAdvance(QString::fromUtf16(longName)));
    const QModelIndex cut = w.Proxy->index(1, name);
    EXPECT_EQ(cut.data(Qt::ToolTipRole).toString(), cut.data(Qt::DisplayRole).toString());
    EXPECT_EQ(cut.data(Qt::DisplayRole).toString(), QString::fromUtf16(longName));
    const int size = TFoundFilesModel::colSize;
    EXPECT_GE(w.GridListOfFiles->columnWidth(size), fm.horizontalAdvance(w.Proxy->index(1, size).data().toString()));
    // With only short names, the name column is as wide as its widest text, not a set width.
    w.Model->Clear();
    std::vector<zr::TFoundFile> shortFiles{File(u"a.txt", 1, 0, 1)};
    w.Model->AddFoundFiles(shortFiles);
    w.FitColumns();
    // The 150 is the limit down to which a long name gives way, not a least width for the column:
    // with a.txt alone it must be narrower than that.
    EXPECT_LT(w.GridListOfFiles->columnWidth(name), 150);
}

// The share's header is wider than its figures; the long drive captions and names give
// up their room before it is cut, and a cut header is whole in its tooltip.
TEST(ResultsWindow, TheRecoverableHeaderStaysWholeWhileCaptionsAndNamesCanGiveWay) {
    Cycle c;
    c.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(c.Scan());
    TfmZaruRedovezuResults& w = *c.window;
    std::vector<zr::TFoundFile> files{File(u"a.txt", 1, 0, 1), File(u"Grüße_документ_файл.txt", 3000, 0, 2)};
    // The long caption is set on both rows, so the drive column asks for much room and competes
    // with the header of the share.
    for (auto& f : files) f.DriveCaption = u"TESTVOL (/tmp/zaruredovezu-shots.AbCdEf/sample-ntfs.img)";
    w.Model->AddFoundFiles(files);
    const int share = TFoundFilesModel::colRecoverable;
    const QString header = w.Model->headerData(share, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(w.Model->headerData(share, Qt::Horizontal, Qt::ToolTipRole).toString(), header);
    // Measured with the header's own font, which may differ from that of the cells.
    const int headerWidth = w.GridListOfFiles->horizontalHeader()->fontMetrics().horizontalAdvance(header);
    for (const int width : {1100, 1680}) {
        SCOPED_TRACE(width);
        w.resize(width, 484);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
        w.FitColumns();
        const bool captionsAtTheirNarrowest = w.GridListOfFiles->columnWidth(TFoundFilesModel::colDrive) == 110 &&
                                              w.GridListOfFiles->columnWidth(TFoundFilesModel::colName) == 150;
        // The header may be cut only when the drive and name columns have nothing left to give.
        // The comparison is strict, so the column has to be wider than the bare text.
        EXPECT_TRUE(w.GridListOfFiles->columnWidth(share) > headerWidth || captionsAtTheirNarrowest);
        // At 1100 the stronger demand applies, that the header is whole without exception,
        // provided the window really got the width. On a small screen the viewport stays below
        // 1000 and this check is left out.
        if (width == 1100 && w.GridListOfFiles->viewport()->width() >= 1000) {
            EXPECT_GT(w.GridListOfFiles->columnWidth(share), headerWidth);
        }
    }
}

TEST(ResultsWindow, ALongScanThatEndsWhileTheWindowIsInTheBackgroundIsNotified) {
    // A limit of 0 ms makes even this short scan a long one, while 3600 * 1000 ms, one hour, is
    // out of its reach. The notice needs both a long run and a window that is not active, and two
    // of the cases lack one of these.
    struct Case {
        qint64 longRunMs;
        bool active;
        bool notified;
    } cases[] = {{0, false, true}, {3600 * 1000, false, false}, {0, true, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.longRunMs);
        SCOPED_TRACE(k.active);
        Cycle c;
        c.AddDrive("/nonexistent/none.img", "None");
        TfmZaruRedovezuResults& w = *c.window;
        QStringList told;
        // Takes the place of the desktop notification and collects title and text, so an empty
        // list proves that none was sent.
        w.Notifier = [&](const QString& title, const QString& text) { told << title << text; };
        w.LongRunMs = k.longRunMs;
        if (k.active) {
            w.show();
            w.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        }
        ASSERT_TRUE(c.Scan());
        if (k.notified) {
            EXPECT_EQ(told, QStringList({w.windowTitle(), w.lbRecoveryStatus->text()}));
        } else {
            EXPECT_TRUE(told.isEmpty());
        }
    }
}

}  // namespace

// The recoverable share: after the eleven row columns in the model, numbers by value,
// rows with clusters in use in the warning colour with their owner in the tooltip.
// Rows of one folder share its text; a Recycle Bin file shows its original name and
// folder, its $R name in the name's tooltip, and restores from its original path.
TEST(FoundFilesModel, FolderColumnAndRecycleBinRows) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    std::vector<zr::TFoundFile> files{File(u"b.txt", 1, 0, 1), File(u"a.txt", 2, 0, 2), File(u"$RAB12CD.xlsx", 3, 0, 3),
                                      File(u"c.txt", 4, 0, 4)};
    files[0].Folder = u"/docs/2024";
    files[1].Folder = u"/Docs";
    files[2].Folder = u"/$Recycle.Bin/S-1-5-21-1-1001";
    files[2].OriginalPath = u"C:\\Users\\Ann\\Budget 2024.xlsx";
    files[3].Folder = u"/docs/2024";
    model.AddFoundFiles(files);
    const int col = TFoundFilesModel::colFolder;
    EXPECT_EQ(model.CellText(0, col), "/docs/2024");
    // Compares the addresses of the text data, not the texts: rows 0 and 3 have the same folder
    // and must share one buffer, which keeps a long list from holding a copy per row.
    EXPECT_EQ(model.Folder(0).constData(), model.Folder(3).constData()) << "one text per folder";
    EXPECT_EQ(model.CellText(2, TFoundFilesModel::colName), "Budget 2024.xlsx");
    // The original path is split at its last backslash: the part after it becomes the shown name
    // and the part before it the shown folder, in place of the folder inside the bin.
    EXPECT_EQ(model.CellText(2, col), "C:\\Users\\Ann");
    EXPECT_EQ(model.index(2, TFoundFilesModel::colName).data(Qt::ToolTipRole).toString(), "Budget 2024.xlsx\n$RAB12CD.xlsx");
    EXPECT_EQ(model.index(0, TFoundFilesModel::colName).data(Qt::ToolTipRole).toString(), "b.txt");
    EXPECT_EQ(model.RecordName(2), "$RAB12CD.xlsx");
    EXPECT_EQ(model.OriginalPath(2), "C:\\Users\\Ann\\Budget 2024.xlsx");
    EXPECT_TRUE(model.OriginalPath(0).isEmpty());

    model.sort(col, Qt::AscendingOrder);  // case ignored, ties in their order
    std::vector<QString> names;
    for (int r = 0; r < model.Count(); ++r) names.push_back(model.Row(r).Name);
    EXPECT_EQ(names, (std::vector<QString>{"a.txt", "b.txt", "c.txt", "Budget 2024.xlsx"}));
    model.sort(col, Qt::DescendingOrder);
    EXPECT_EQ(model.Row(0).Name, "Budget 2024.xlsx");
}

TEST(FoundFilesModel, RecoverableColumnSortsByValueAndMarksOverwrittenRows) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    model.SetWarningColor(QColor(176, 64, 0));
    model.SetOwnerTip(QStringLiteral("held by %1"));
    std::vector<zr::TFoundFile> files{File(u"full.txt", 1, 0, 1), File(u"nine.txt", 2, 0, 2), File(u"half.txt", 3, 0, 3),
                                      File(u"unknown.txt", 4, 0, 4)};
    // The four shares cover a whole file, a partly overwritten one with a known owner, one without
    // an owner, and -1 for an unknown share, which is shown as a question mark.
    files[0].Recoverable = 100;
    files[1].Recoverable = 9;
    files[1].OverwrittenBy = u"pagefile.sys";
    files[2].Recoverable = 50;
    files[3].Recoverable = -1;
    model.AddFoundFiles(files);
    // Fixes the numbers of the two added columns. They come after the row columns 0 to 10, so the
    // numbers of those stay as they were.
    EXPECT_EQ(TFoundFilesModel::colRecoverable, 11);
    EXPECT_EQ(TFoundFilesModel::colFolder, 12);
    EXPECT_EQ(model.columnCount(), 13);
    const int col = TFoundFilesModel::colRecoverable;
    EXPECT_EQ(model.CellText(0, col), "100%");
    EXPECT_EQ(model.CellText(1, col), "9%");
    EXPECT_EQ(model.CellText(3, col), "?");
    EXPECT_EQ(model.CellText(1, TFoundFilesModel::colSize), "2");  // the row columns keep their meaning
    EXPECT_EQ(model.CellText(1, TFoundFilesModel::colRecord), "2");
    EXPECT_EQ(model.index(0, col).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(model.index(0, TFoundFilesModel::colName).data(Qt::ForegroundRole).isValid());
    // An unknown share is not a warning: the row keeps its normal colour although -1 is below 100.
    EXPECT_FALSE(model.index(3, TFoundFilesModel::colName).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.index(1, TFoundFilesModel::colName).data(Qt::ForegroundRole).value<QColor>(), QColor(176, 64, 0));
    EXPECT_EQ(model.index(2, col).data(Qt::ForegroundRole).value<QColor>(), QColor(176, 64, 0));
    EXPECT_EQ(model.index(1, col).data(Qt::ToolTipRole).toString(), "held by pagefile.sys");
    EXPECT_EQ(model.index(1, TFoundFilesModel::colName).data(Qt::ToolTipRole).toString(), "nine.txt\nheld by pagefile.sys");
    EXPECT_EQ(model.index(0, TFoundFilesModel::colName).data(Qt::ToolTipRole).toString(), "full.txt");
    EXPECT_EQ(model.OverwrittenBy(1), "pagefile.sys");
    // The row is coloured, but without a known owner there is nothing to tell, so the tooltip is
    // absent and not a text with an empty name in it.
    EXPECT_FALSE(model.index(2, col).data(Qt::ToolTipRole).isValid());

    model.sort(col, Qt::AscendingOrder);
    std::vector<QString> names;
    for (int r = 0; r < model.Count(); ++r) names.push_back(model.Row(r).Name);
    // Sorted by the numbers -1, 9, 50 and 100, which puts the unknown share first. By text 100%
    // would come before 50% and 9%.
    EXPECT_EQ(names, (std::vector<QString>{"unknown.txt", "nine.txt", "half.txt", "full.txt"}));
    EXPECT_EQ(model.OverwrittenBy(1), "pagefile.sys");  // the owner moves with its row
}

// Rows listed from damaged records: the warning colour whatever their recoverable share,
// and the kind of damage in the tooltip, also after a sort.
TEST(FoundFilesModel, DamagedRecordRowsAreMarkedWithTheirDamage) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    model.SetWarningColor(QColor(176, 64, 0));
    model.SetDamageTip(zr::TRecordDamage::TornWrite, QStringLiteral("torn"));
    model.SetDamageTip(zr::TRecordDamage::Name, QStringLiteral("name"));
    std::vector<zr::TFoundFile> files{File(u"b sound.txt", 1, 0, 1), File(u"c torn.txt", 2, 0, 2),
                                      File(u"a record-3", 3, 0, 3)};
    // With a full share in all three rows the warning colour cannot come from lost clusters, so
    // where it appears it comes from the damage.
    for (auto& f : files) f.Recoverable = 100;
    files[1].Damage = zr::TRecordDamage::TornWrite;
    files[2].Damage = zr::TRecordDamage::Name;
    model.AddFoundFiles(files);
    const int name = TFoundFilesModel::colName, size = TFoundFilesModel::colSize;
    EXPECT_FALSE(model.index(0, name).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.index(1, size).data(Qt::ForegroundRole).value<QColor>(), QColor(176, 64, 0));
    EXPECT_EQ(model.index(1, name).data(Qt::ToolTipRole).toString(), "c torn.txt\ntorn");
    EXPECT_EQ(model.index(1, size).data(Qt::ToolTipRole).toString(), "torn");
    EXPECT_EQ(model.index(0, name).data(Qt::ToolTipRole).toString(), "b sound.txt");
    // The order changes from b, c, a to a, b, c, so row 1 now holds the sound file that was in row
    // 0. It must show no colour, and the damage of the name must have moved to row 0.
    model.sort(name, Qt::AscendingOrder);
    EXPECT_EQ(model.Row(0).Name, "a record-3");
    EXPECT_EQ(model.Damage(0), zr::TRecordDamage::Name);
    EXPECT_EQ(model.index(0, size).data(Qt::ToolTipRole).toString(), "name");
    EXPECT_FALSE(model.index(1, size).data(Qt::ForegroundRole).isValid());
}

// A row whose name is lost says so in its tooltip; a Recycle Bin $I record is typed as
// what it is, not as what its extension says, while a real file of that extension keeps
// its registered type; a file of a folder sent to the bin shows the original folder.
TEST(FoundFilesModel, NameLostRecycleRecordAndRecycledFolderRows) {
    TFileTypes types{QIcon(), QIcon()};
    TFoundFilesModel model(types);
    model.SetNameLostTip(QStringLiteral("name lost"));
    model.SetRecycleInfoType(QStringLiteral("bin record"));
    std::vector<zr::TFoundFile> files{File(u"record-64.jpg", 1, 0, 64), File(u"$IX7Y8Z9.xlsx", 2, 0, 65),
                                      File(u"Budget.xlsx", 3, 0, 66), File(u"plan.txt", 4, 0, 67),
                                      File(u"$IA1.xlsx", 5, 0, 68)};
    files[0].NameLost = true;
    files[0].Folder = u"<unknown>";
    // Two records of the bin are marked, both with the extension .xlsx, next to Budget.xlsx, which
    // is not. This tells apart a type chosen by the mark from one chosen by the extension.
    files[1].RecycleInfo = files[4].RecycleInfo = true;
    files[3].Folder = u"/$Recycle.Bin/S-1-5-21-1-1001/$RX7Y8Z9/Notes";
    // The file lies in a subfolder of a recycled folder, so its own name is unchanged and just the
    // folder has to be taken from the original path.
    files[3].OriginalPath = u"C:\\Users\\Ann\\Documents\\Trip\\Notes\\plan.txt";
    model.AddFoundFiles(files);
    const int name = TFoundFilesModel::colName, type = TFoundFilesModel::colFriendlyName;
    EXPECT_EQ(model.index(0, name).data(Qt::ToolTipRole).toString(), "record-64.jpg\nname lost");
    // The name cell puts the name before the notice, other cells give the notice alone.
    EXPECT_EQ(model.index(0, TFoundFilesModel::colSize).data(Qt::ToolTipRole).toString(), "name lost");
    EXPECT_EQ(model.index(2, name).data(Qt::ToolTipRole).toString(), "Budget.xlsx");
    EXPECT_EQ(model.CellText(1, type), "bin record");
    EXPECT_EQ(model.CellText(1, TFoundFilesModel::colExt), ".xlsx");
    EXPECT_EQ(model.Row(1).Type, model.Row(4).Type) << "one type for the $I records of one extension";
    // The marked record and the real file share the extension text, but must not share the type
    // entry, or naming one as a bin record would rename the other.
    EXPECT_NE(model.Row(1).Type, model.Row(2).Type);
    EXPECT_EQ(model.CellText(2, type), types.GetFriednlyName(".xlsx"));
    EXPECT_EQ(model.CellText(3, name), "plan.txt");
    EXPECT_EQ(model.CellText(3, TFoundFilesModel::colFolder), "C:\\Users\\Ann\\Documents\\Trip\\Notes");
}
