// Restoring from the results window, offscreen: the commands, the folder dialog, the
// completion window, the guard while files are written, and the bytes that come back
// from a real volume built at test time.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QCryptographicHash>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "Drives.h"
#include "QuorvaneSuite.h"
#include "ZaruRedovezu_Msg.h"
#include "ZaruRedovezu_Results.h"
#include "support/MemoryPlatform.h"
#include "support/ResultsCycle.h"
#include "support/VolumeBuilder.h"
#include "support/WatchedPlatform.h"
#include "uFuncs.h"

namespace {

namespace fs = std::filesystem;

using suite::Lng;

// ---------------------------------------------------------------- helpers

// The deleted files of a test volume as its manifest lists them.
struct TManifestLine {
    // Joins a manifest line to a row of the results window, whose Record is looked up against it.
    uint32_t Record = 0;
    std::string Path, Kind;
    QByteArray Sha;
};

// Reads manifest.tsv from the image's own folder. The columns are record, path, size, sha256 and
// kind, separated by tabs. A missing file yields an empty list rather than an error, so callers
// that loop over the lines need a check of their own that there were some.
std::vector<TManifestLine> ManifestLines(const std::string& image) {
    std::vector<TManifestLine> lines;
    std::ifstream in(fs::path(image).parent_path() / "manifest.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string record, size, sha;
        TManifestLine m;
        // A line with fewer than four filled fields is skipped as a whole. The size is read just
        // to get past its column, and the fifth field may be absent, which leaves Kind empty.
        if (std::getline(fields, record, '\t') && std::getline(fields, m.Path, '\t') && std::getline(fields, size, '\t') &&
            std::getline(fields, sha, '\t')) {
            std::getline(fields, m.Kind, '\t');
            m.Record = uint32_t(std::stoul(record));
            m.Sha = QByteArray::fromStdString(sha);
            lines.push_back(std::move(m));
        }
    }
    return lines;
}

// The sha256 of every deleted file of the test volume, by record number.
std::map<uint32_t, QByteArray> ManifestHashes(const std::string& image) {
    std::map<uint32_t, QByteArray> hashes;
    // Should a record number occur twice, the later line wins.
    for (const TManifestLine& m : ManifestLines(image)) hashes[m.Record] = m.Sha;
    return hashes;
}

// Returns the hash as lowercase hex, the form the manifest's hashes are compared in. A file that
// cannot be opened gives an empty array, which differs from the hash of an empty file and so
// cannot pass for one.
QByteArray Sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// What a folder holds: name -> sha256.
std::multiset<QByteArray> FolderHashes(const QString& folder, QStringList* names = nullptr) {
    // A multiset, so two files with the same content count twice. The names stay out of the
    // comparison because a restored file may get a number added to its name.
    std::multiset<QByteArray> hashes;
    // QDir::Files leaves out subfolders and hidden files, so leftovers with hidden names have to
    // be looked for separately.
    QStringList files = QDir(folder).entryList(QDir::Files);
    std::sort(files.begin(), files.end());
    for (const QString& f : files) hashes.insert(Sha256(folder + QLatin1Char('/') + f));
    if (names) *names = files;
    return hashes;
}

// Calls `act` once with the first modal window of type T, while the command that shows
// it runs; modal windows appear after the restore has turned the event loop itself.
template <class T>
std::unique_ptr<QTimer> OnModal(std::function<void(T&)> act) {
    auto timer = std::make_unique<QTimer>();
    // The lambda holds the plain pointer because the owner moves to the caller. The caller has to
    // keep the returned timer for as long as the window may appear; dropping it ends the watch.
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, act] {
        // Looks again every 5 ms. With no modal window, or one of another type, the cast gives
        // null and the timer keeps running, so watchers for a message box and for the completion
        // window can be active together.
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, because act may turn the event loop itself and would then
            // be entered a second time for the same window. It also means that one timer serves
            // one window, and a second restore needs a new one.
            t->stop();
            act(*w);
        }
    });
    timer->start(5);
    return timer;
}

// What the completion window showed. When one object is used for several restores, shown adds up
// while the other fields hold the latest window, so a test can tell a second window from a stale
// first one.
struct Completion {
    int shown = 0;
    QString title, text, link;
    QStringList notRestored;
    QSize size;
    bool listShown = false;
};

// Reads the completion window, clicks its link, then OK.
std::unique_ptr<QTimer> CatchCompletion(Completion& seen) {
    return OnModal<TfmMsg>([&seen](TfmMsg& m) {
        // Writes into the caller's object by reference, so that object has to outlive the timer.
        ++seen.shown;
        seen.title = m.windowTitle();
        seen.text = m.lbRecoveryStatus->text();
        seen.link = m.linkOpenFolder->text();
        // Asks whether the list would be visible inside its window, apart from whether the window
        // itself is on screen.
        seen.listShown = m.lbNotRestored->isVisibleTo(&m);
        seen.notRestored.clear();
        for (int i = 0; i < m.lbNotRestored->count(); ++i) seen.notRestored << m.lbNotRestored->item(i)->text();
        seen.size = m.size();
        // The link has to be clicked before OK, because OK closes the window and ends the modal
        // loop the restore is waiting in.
        QTest::mouseClick(m.linkOpenFolder, Qt::LeftButton);
        QTest::mouseClick(m.btOK, Qt::LeftButton);
    });
}

// Each arg call fills the lowest numbered place that is left, so the whole files come first and
// the total second: Whole(1, 2) stands for one of two.
QString Whole(size_t whole, size_t total) { return Lng("RestoredWhole").arg(whole).arg(total); }
QString RestoredText(qint64 n) { return Lng("lbStatRestored") + QStringLiteral(": ") + QString::number(n); }
QString Named(const QString& name) { return Lng("SelectedRestored").replace(QLatin1String("%1"), name); }

// A scanned real volume in a shown results window, with the dialogs replaced.
struct Scanned {
    Cycle c;
    // Bound to the window that c owns. Members are initialised in the order they are declared, so
    // c has to stay above this line.
    TfmZaruRedovezuResults& w = *c.window;
    QStringList opened;  // folders the completion window's link opened
    int dialogs = 0;     // folder dialogs shown
    QString lastTitle, lastStatus;
    // Left empty, it stands for a cancelled dialog.
    QString answer;      // what the folder dialog returns

    // Adds the image to whatever drives the test has already put into the controller, then scans
    // them together.
    bool Scan(const std::string& image) {
        c.AddDrive(QString::fromStdString(image), "Test");
        return ScanDrives();
    }
    // Scans the drives added to the controller.
    bool ScanDrives() {
        w.FolderOpener = [this](const QString& f) { opened << f; };
        // Stands in for the folder dialog: it counts the call, keeps the texts it was given and
        // returns the prepared answer at once. It captures this, as does the opener above, so a
        // Scanned object has to stay where it was made.
        w.SelectDir.Run = [this](QWidget*, const QString& title, const QString& status, const QString&) {
            ++dialogs;
            lastTitle = title;
            lastStatus = status;
            return answer;
        };
        if (!c.Scan()) return false;
        w.show();
        // Waits until the window is really exposed, since the tests send mouse clicks to it and
        // ask whether its parts are visible.
        return QTest::qWaitForWindowExposed(&w);
    }
    // A volume built with options of its own: its build log when there is none.
    ::testing::AssertionResult ScanBuilt(const results_test::TestVolume& volume) {
        // Turns a failed build into a test failure that carries the build log, so an ASSERT_TRUE
        // on the result prints why there was no volume.
        if (volume.image.empty()) return ::testing::AssertionFailure() << volume.log;
        if (!Scan(volume.image)) return ::testing::AssertionFailure() << "the scan did not end";
        return ::testing::AssertionSuccess();
    }
    // Gives the first match as a row of the proxy, or -1. The number is good until the next filter
    // or sort; for the model it has to go through mapToSource.
    int RowNamed(const QString& name) const {  // shown row
        for (int r = 0; r < w.Proxy->rowCount(); ++r)
            if (w.Proxy->index(r, TFoundFilesModel::colName).data().toString() == name) return r;
        return -1;
    }
    // sha256 of the deleted files behind the given shown rows.
    std::multiset<QByteArray> Expected(const std::string& image, const std::vector<int>& shownRows) const {
        const auto hashes = ManifestHashes(image);
        std::multiset<QByteArray> expected;
        for (int r : shownRows) {
            // Goes from the shown row to the model row, from there to its record number and on to
            // the manifest's hash. Reading the model with the shown row number would pick another
            // file as soon as a filter or a sort is active.
            const auto it = hashes.find(w.Model->Row(w.Proxy->mapToSource(w.Proxy->index(r, 0)).row()).Record);
            // A record the manifest lacks adds a text that equals no hash, so the comparison fails
            // visibly instead of leaving the row out.
            expected.insert(it == hashes.end() ? QByteArray("not in the manifest") : it->second);
        }
        return expected;
    }
    // Every row checked; returns how many there are.
    int CheckAll() {
        w.Model->SetChecked(nullptr, true);
        // Counts the shown rows, which equals the checked ones only while no filter hides any.
        return w.Proxy->rowCount();
    }
    std::vector<int> Shown() const {
        std::vector<int> rows(size_t(w.Proxy->rowCount()));
        for (int r = 0; r < w.Proxy->rowCount(); ++r) rows[size_t(r)] = r;
        return rows;
    }
};

// Collects the log lines of a restore.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        // The handler holds this object, which is why the destructor takes it out again before the
        // lines are gone. Other log output is dropped; only the line that starts each file is
        // kept.
        zr::SetLogHandler([this](std::string_view l) {
            if (l.rfind("Recovering #", 0) == 0) lines.emplace_back(l);
        });
    }
    ~LogLines() { zr::SetLogHandler(nullptr); }
};

// ---------------------------------------------------------------- restore commands

TEST(Restore, CheckedShownRowsComeBackWholeWithTheFilterOnAndOff) {
    // Supplies image, the path of the test volume used below.
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    const int total = w.Proxy->rowCount();
    ASSERT_GE(total, 10);
    w.Model->SetChecked(nullptr, true);

    // Filter on: only the checked rows that are shown are restored, in the order shown.
    w.edFilterName->setText(QStringLiteral("*.txt"));
    w.btEnableFilter->click();
    const int shown = w.Proxy->rowCount();
    // The filter must leave several rows and hide some, otherwise the comparison below could not
    // tell shown rows from checked ones.
    ASSERT_GT(shown, 2);
    ASSERT_LT(shown, total);
    // The expected lines are built from the rows in shown order before the restore starts, so the
    // comparison checks the order as well as the set.
    std::vector<std::string> expectedLog;
    for (int r = 0; r < shown; ++r) {
        const TFoundRow& row = w.Model->Row(w.Proxy->mapToSource(w.Proxy->index(r, 0)).row());
        expectedLog.push_back("Recovering #" + std::to_string(row.Record) + " sector " + std::to_string(row.Sector));
    }
    QTemporaryDir first, second;
    s.answer = first.path();
    // Has to exist before the click, because the whole restore runs inside it.
    LogLines log;
    Completion seen;
    auto catcher = CatchCompletion(seen);
    // Does not return until the restore is over and the catcher has closed the completion window,
    // so everything below can be checked without waiting.
    w.btRestore->click();

    EXPECT_EQ(s.dialogs, 1);
    EXPECT_EQ(s.lastTitle, Lng("RestoreToTheFolder"));
    EXPECT_EQ(s.lastStatus, Lng("SelectDir_StatusText_All"));
    EXPECT_EQ(w.SelectedDir, first.path());
    QStringList names;
    // Compares contents alone; the next line looks at the names, where the second of two files
    // called same.txt must have become "same (2).txt" rather than replace the first.
    EXPECT_EQ(FolderHashes(first.path(), &names), s.Expected(image, s.Shown()));
    EXPECT_TRUE(names.contains(QStringLiteral("same.txt")) && names.contains(QStringLiteral("same (2).txt"))) << names.join(", ").toStdString();
    EXPECT_EQ(log.lines, expectedLog);
    EXPECT_EQ(w.lbStatRestored->text(), RestoredText(shown));
    EXPECT_EQ(w.lbRecoveryStatus->text(), Lng("AllCheckedRestored") + " " + Whole(size_t(shown), size_t(shown)));
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.title, suite::LngCommon("Successfully"));
    EXPECT_EQ(seen.text, Lng("AllCheckedRestored") + " " + Whole(size_t(shown), size_t(shown)));
    EXPECT_EQ(seen.link, Lng("linkOpenFolder"));
    EXPECT_FALSE(seen.listShown);
    EXPECT_EQ(seen.size, QSize(387, 120));
    EXPECT_EQ(s.opened, QStringList{first.path()});
    // The bar belongs to the running restore and must be hidden again when it ends.
    EXPECT_FALSE(w.ProgressBarScanning->isVisibleTo(&w));

    // Filter off: every row, and the counter goes on from where it was.
    w.btDisableFilter->click();
    s.answer = second.path();
    s.opened.clear();
    // The first catcher stopped itself after its window. Without a new one nobody would press OK
    // and the click on the menu command would not return.
    catcher = CatchCompletion(seen);
    w.mmRestoreChecked->trigger();
    EXPECT_EQ(FolderHashes(second.path()), s.Expected(image, s.Shown()));
    // The counter adds up rows over the restores, including files that were already written to the
    // first folder: with 3 shown and 12 in total it would read 15.
    EXPECT_EQ(w.lbStatRestored->text(), RestoredText(shown + total));
    EXPECT_EQ(seen.shown, 2);
    EXPECT_EQ(s.opened, QStringList{second.path()});  // the link follows the latest folder
    for (int r = 0; r < w.Model->Count(); ++r) EXPECT_TRUE(w.Model->Row(r).Checked);  // checks stay for another folder
}

TEST(Restore, OneRowByDoubleClickAndByTheContextMenu) {
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    const int notes = s.RowNamed(QStringLiteral("notes.txt"));
    const int pdf = s.RowNamed(QStringLiteral("report.pdf"));
    ASSERT_GE(notes, 0);
    ASSERT_GE(pdf, 0);
    // Another row is checked on purpose: if the double click went by the check boxes, notes.txt
    // would be written in place of report.pdf.
    w.Model->setData(w.Proxy->mapToSource(w.Proxy->index(notes, TFoundFilesModel::colCheck)), Qt::Checked,
                     Qt::CheckStateRole);
    QTemporaryDir first, second;
    s.answer = first.path();
    Completion seen;
    auto catcher = CatchCompletion(seen);

    // A double click on a name restores that row, checked or not, and only it.
    w.GridListOfFiles->scrollTo(w.Proxy->index(pdf, TFoundFilesModel::colName));
    const QRect cell = w.GridListOfFiles->visualRect(w.Proxy->index(pdf, TFoundFilesModel::colName));
    QTest::mouseClick(w.GridListOfFiles->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w.GridListOfFiles->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(s.dialogs, 1);
    EXPECT_EQ(s.lastTitle, Lng("RestoreToTheFolder"));
    EXPECT_EQ(s.lastStatus, Lng("SelectDir_StatusText_One"));
    QStringList names;
    EXPECT_EQ(FolderHashes(first.path(), &names), s.Expected(image, {pdf}));
    EXPECT_EQ(names, QStringList{QStringLiteral("report.pdf")});
    EXPECT_EQ(w.lbRecoveryStatus->text(), Named(QStringLiteral("report.pdf")));
    EXPECT_EQ(w.lbStatRestored->text(), RestoredText(1));
    EXPECT_EQ(seen.title, suite::LngCommon("Successfully"));
    EXPECT_EQ(seen.text, Named(QStringLiteral("report.pdf")) + " " + Whole(1, 1));

    // The context menu acts on the current row among the shown ones, not on the checks.
    w.edFilterName->setText(QStringLiteral("*.jpg"));
    w.btEnableFilter->click();
    ASSERT_EQ(w.Proxy->rowCount(), 2);
    // Row 1 of the filtered list, not row 0, so that a command which took the first shown row
    // would be noticed. The hidden notes.txt is still checked at this point.
    w.GridListOfFiles->setCurrentIndex(w.Proxy->index(1, TFoundFilesModel::colName));
    const QString current = w.Proxy->index(1, TFoundFilesModel::colName).data().toString();
    s.answer = second.path();
    catcher = CatchCompletion(seen);
    w.popupMenuRestoreToTheFolder->trigger();
    EXPECT_EQ(FolderHashes(second.path(), &names), s.Expected(image, {1}));
    EXPECT_EQ(names, QStringList{current});
    EXPECT_EQ(seen.text, Named(current) + " " + Whole(1, 1));
    EXPECT_EQ(w.lbStatRestored->text(), RestoredText(2));

    // Double clicks on a check box toggle it twice; the header row only sets the texts.
    const int dialogs = s.dialogs;
    // Aims at the check column, where a double click must not open the folder dialog; the dialog
    // count kept above shows it.
    const QRect box = w.GridListOfFiles->visualRect(w.Proxy->index(0, TFoundFilesModel::colCheck));
    QTest::mouseDClick(w.GridListOfFiles->viewport(), Qt::LeftButton, {}, box.center());
    // Stale texts are put in first, so the two checks below can pass only if the call really sets
    // them.
    w.SelectDir.Title = w.SelectDir.StatusText = QStringLiteral("stale");
    // Row 0 is the header in this call and the list's rows begin at 1.
    w.GridListOfFilesDblClickCell(0, 2);
    EXPECT_EQ(s.dialogs, dialogs);
    EXPECT_EQ(w.SelectDir.Title, Lng("RestoreToTheFolder"));
    EXPECT_EQ(w.SelectDir.StatusText, Lng("SelectDir_StatusText_One"));
    EXPECT_EQ(seen.shown, 2);
}

TEST(Restore, NothingCheckedACancelledDialogOrAnEmptyListChangeNothing) {
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    QString boxText, boxTitle;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    // Set up before the click, since the message box is modal and the click returns only after it
    // has been accepted.
    auto box = OnModal<QMessageBox>([&](QMessageBox& m) {
        boxText = m.text();
        boxTitle = m.windowTitle();
        boxIcon = m.icon();
        m.accept();
    });
    w.btRestore->click();
    EXPECT_EQ(boxText, Lng("NotSelected"));
    EXPECT_EQ(boxTitle, suite::LngCommon("Error"));
    EXPECT_EQ(boxIcon, QMessageBox::Information);
    // The check for a selection comes before the question for a folder, so no dialog may have been
    // shown.
    EXPECT_EQ(s.dialogs, 0);

    // Cancelled: no restore, no completion window, the old folder kept.
    w.Model->SetChecked(nullptr, true);
    // A made-up earlier folder: if a cancelled dialog stored its empty answer, the comparison
    // below would show it.
    w.SelectedDir = QStringLiteral("/previous");
    const QString status = w.lbRecoveryStatus->text();
    s.answer.clear();
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();
    w.GridListOfFiles->setCurrentIndex(w.Proxy->index(0, TFoundFilesModel::colName));
    w.popupMenuRestoreToTheFolder->trigger();
    // Gives the catcher, which looks every 5 ms, several chances to see a completion window that
    // should not be there.
    QTest::qWait(30);
    // One dialog for the checked rows and one for the current row, both cancelled.
    EXPECT_EQ(s.dialogs, 2);
    EXPECT_EQ(seen.shown, 0);
    EXPECT_EQ(w.SelectedDir, QStringLiteral("/previous"));
    EXPECT_EQ(w.lbStatRestored->text(), RestoredText(0));
    EXPECT_EQ(w.lbRecoveryStatus->text(), status);
    EXPECT_EQ(s.c.controller->FilesRestored, 0);

    // An empty list: the one-file command does not start a restore.
    Cycle empty;
    // An image that does not exist: the scan still has to end normally and leaves a window without
    // rows.
    empty.AddDrive("/nonexistent/none.img", "None");
    ASSERT_TRUE(empty.Scan());
    int emptyDialogs = 0;
    empty.window->SelectDir.Run = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++emptyDialogs;
        return QStringLiteral("/tmp");
    };
    // The command is tried both through its menu action and through the handler directly, because
    // the handler can be reached when the action is not.
    empty.window->mmRestoreToTheFolder->trigger();
    empty.window->popupMenuRestoreToTheFolderClick();
    EXPECT_EQ(emptyDialogs, 0);
}

TEST(Restore, CommandsAreHeldBackWhileFilesAreWritten) {
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    w.Model->SetChecked(nullptr, true);
    const int total = w.Proxy->rowCount();
    QTemporaryDir target;
    s.answer = target.path();
    // Cleared first, so that it shows whether the Back handler got through while files were being
    // written.
    s.c.controller->is_back = false;

    // The starting values are the opposite of what is expected, so the checks fail if the lambda
    // does not run at all.
    struct During {
        bool seen = false, restoring = false, anyEnabled = true, stillOpen = false;
        QString progress;
        int dialogs = -1;
    } d;
    // Runs inside the restore: the window turns the event loop before each file.
    QTimer::singleShot(0, [&] {
        d.seen = true;
        d.restoring = w.Restoring();
        d.anyEnabled = w.btRestore->isEnabled() || w.btBack->isEnabled() || w.btClose->isEnabled() ||
                       w.mmRestoreChecked->isEnabled() || w.mmNewScan->isEnabled() || w.mmExit->isEnabled() ||
                       w.mmRestoreToTheFolder->isEnabled() || w.popupMenuRestoreToTheFolder->isEnabled();
        // The text counts only when the bar can be seen; a hidden bar gives an empty string and
        // fails the comparison.
        d.progress = w.ProgressBarScanning->isVisible() ? w.ProgressBarScanning->text() : QString();
        // Calls the handlers directly. Disabled buttons would swallow a click, whereas these
        // calls, the close and the Escape key test that the window itself refuses while a restore
        // is running.
        w.btRestoreClick();
        w.GridListOfFilesDblClickCell(1, 3);
        w.btBackClick();
        w.btCloseClick();
        w.close();
        QTest::keyClick(&w, Qt::Key_Escape);
        d.stillOpen = w.isVisible();
        // Still 1 if neither the Restore handler nor the double click opened a second dialog.
        d.dialogs = s.dialogs;
    });
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();

    ASSERT_TRUE(d.seen);
    EXPECT_TRUE(d.restoring);
    EXPECT_FALSE(d.anyEnabled);
    QString progress = Lng("RestoreProgress");
    // The lambda runs when the loop is first turned, so the bar has to speak of file 1 of the
    // total.
    progress.replace(QLatin1String("%1"), QStringLiteral("1")).replace(QLatin1String("%2"), QString::number(total));
    EXPECT_EQ(d.progress, progress);
    EXPECT_TRUE(d.stillOpen);
    EXPECT_EQ(d.dialogs, 1);
    EXPECT_FALSE(s.c.controller->is_back);
    EXPECT_EQ(seen.shown, 1);
    // One entry for each row handed over, so the attempts made in between neither ended the
    // restore early nor began another.
    EXPECT_EQ(int(s.c.controller->LastRestore.size()), total);
    // Afterwards everything is back.
    EXPECT_FALSE(w.Restoring());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.ProgressBarScanning->isVisibleTo(&w));
    for (QAction* a : {w.mmRestoreChecked, w.mmNewScan, w.mmExit, w.mmRestoreToTheFolder}) EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(w.btRestore->isEnabled() && w.btBack->isEnabled() && w.btClose->isEnabled());
    // The same close that was refused during the restore has to work now.
    EXPECT_TRUE(w.close());
}

// ---------------------------------------------------------------- the two safeguards

TEST(Restore, TheCompletionWindowListsWhatDidNotComeBackWhole) {
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    // A row of a drive that was never loaded: nothing can be read for it.
    zr::TFoundFile ghost;
    ghost.DriveCaption = u"Gone (/dev/none)";
    ghost.FileName = u"ghost.txt";
    ghost.Extension = u".txt";
    ghost.RecordNumber = 99;
    ghost.Sector = 12345;
    // Added without a volume number, unlike rows that are to be read from a scanned drive, so the
    // controller finds no engine for it.
    w.Model->AddFoundFiles({ghost});
    // The bar separates alternatives: a row is shown when its name fits one of them.
    w.edFilterName->setText(QStringLiteral("ghost.txt | notes.txt"));
    w.btEnableFilter->click();
    ASSERT_EQ(w.Proxy->rowCount(), 2);
    // The rows are checked through the header and its click handler instead of the model, with row
    // 0 standing for the header.
    w.SetHeaderChecked(true);
    w.GridListOfFilesClickCell(0, 1);
    QTemporaryDir target;
    s.answer = target.path();
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();

    QStringList names;
    FolderHashes(target.path(), &names);
    EXPECT_EQ(names, QStringList{QStringLiteral("notes.txt")});
    // The counter and the completion text count different things: two rows were handed over, but
    // one file came back whole.
    EXPECT_EQ(w.lbStatRestored->text(), RestoredText(2));  // rows handed over, as counted
    EXPECT_EQ(seen.title, Lng("NotAllRestored"));
    EXPECT_EQ(seen.text, Whole(1, 2) + " " + Lng("NotRestoredList"));
    EXPECT_TRUE(seen.listShown);
    EXPECT_EQ(seen.notRestored, QStringList{QStringLiteral("ghost.txt: ") + Lng("ReasonNotFound")});
    EXPECT_EQ(s.opened, QStringList{target.path()});
}

// An image mounted read-only with ntfs-3g, unmounted at the end.
struct Mounted {
    QTemporaryDir dir;
    bool ok = false;
    explicit Mounted(const std::string& image) {
        // A return of 0 means the mount succeeded. A tool that is missing, crashes or reports an
        // error gives another value, which keeps ok false and the destructor from unmounting.
        ok = QProcess::execute(QStringLiteral("ntfs-3g"), {QStringLiteral("-o"), QStringLiteral("ro"),
                                                          QString::fromStdString(image), dir.path()}) == 0;
    }
    ~Mounted() {
        // The destructor's body runs before its members are destroyed, so the volume is unmounted
        // before QTemporaryDir removes the folder and does not get its files deleted through the
        // mount.
        if (ok) QProcess::execute(QStringLiteral("umount"), {dir.path()});
    }
};

TEST(Restore, ATargetOnAScannedVolumeIsRefusedAndTheFolderAskedForAgain) {
    REQUIRE_VOLUME();
    Mounted mnt(image);
    ASSERT_TRUE(mnt.ok) << "ntfs-3g could not mount the test volume";
    QTemporaryDir elsewhere;
    // Checks the test behind the refusal by itself first: a path in the mounted folder belongs to
    // the image, another temporary folder does not, and an image that does not exist simply gives
    // false.
    EXPECT_TRUE(zr::PathLiesOnVolume(mnt.dir.path().toStdString(), image));
    EXPECT_FALSE(zr::PathLiesOnVolume(elsewhere.path().toStdString(), image));
    EXPECT_FALSE(zr::PathLiesOnVolume(elsewhere.path().toStdString(), "/nonexistent/volume.img"));

    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    const int notes = s.RowNamed(QStringLiteral("notes.txt"));
    ASSERT_GE(notes, 0);
    w.Model->setData(w.Proxy->mapToSource(w.Proxy->index(notes, TFoundFilesModel::colCheck)), Qt::Checked,
                     Qt::CheckStateRole);
    w.SelectedDir = QStringLiteral("/previous");
    QStringList answers;  // what the folder dialog gives, one per showing
    w.SelectDir.Run = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++s.dialogs;
        // Hands out the answers one by one; when none are left the empty string stands for Cancel,
        // which also keeps the repeated question from going on for ever.
        return answers.isEmpty() ? QString() : answers.takeFirst();
    };
    QStringList warnings;
    auto box = OnModal<QMessageBox>([&](QMessageBox& m) {
        warnings << m.text();
        m.button(QMessageBox::Ok)->click();
    });
    Completion seen;
    auto catcher = CatchCompletion(seen);
    // A folder below the mount point that does not exist, so the refusal has to work for a target
    // that is yet to be made.
    const QString onSource = mnt.dir.path() + QStringLiteral("/restored");
    const QString refused = Lng("TargetOnScannedVolume")
                                .replace(QLatin1String("%1"), onSource)
                                .replace(QLatin1String("%2"), QString::fromStdString(image));

    // Refused; the dialog comes again, and cancelling it leaves everything as it was.
    answers = {onSource};
    // Two dialogs result from this click: the first answer is refused with a warning, and the
    // second, with the list used up, cancels.
    w.btRestore->click();
    QTest::qWait(30);
    EXPECT_EQ(warnings, QStringList{refused});
    EXPECT_EQ(s.dialogs, 2);
    EXPECT_EQ(seen.shown, 0);
    EXPECT_EQ(w.SelectedDir, QStringLiteral("/previous"));
    EXPECT_EQ(s.c.controller->FilesRestored, 0);
    // The refusal has to come before anything creates the folder.
    EXPECT_FALSE(QFileInfo::exists(onSource));

    // Refused, then another volume: the restore goes there.
    answers = {onSource, elsewhere.path()};
    // The earlier watcher stopped itself after the first warning, so the second one needs its own.
    box = OnModal<QMessageBox>([&](QMessageBox& m) {
        warnings << m.text();
        m.button(QMessageBox::Ok)->click();
    });
    w.btRestore->click();
    EXPECT_EQ(warnings.size(), 2);
    // Two more dialogs on top of the first two: the refused folder and the accepted one.
    EXPECT_EQ(s.dialogs, 4);
    EXPECT_EQ(w.SelectedDir, elsewhere.path());
    EXPECT_EQ(seen.shown, 1);
    EXPECT_TRUE(seen.notRestored.isEmpty());
    QStringList names;
    FolderHashes(elsewhere.path(), &names);
    EXPECT_EQ(names, QStringList{QStringLiteral("notes.txt")});
}

// A folder mounted for one test (root), unmounted at the end.
struct TargetMount {
    QTemporaryDir dir;
    bool ok = false;
    explicit TargetMount(const QString& options) {
        // Mounts a tmpfs whose options set its size and whether it can be written, which gives a
        // target that is full or read-only without touching a real disk.
        ok = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                       options, QStringLiteral("tmpfs"), dir.path()}) == 0;
    }
    ~TargetMount() {
        // As with the image mount, unmounting has to come before the folder is removed, which the
        // order of destructor body and members ensures.
        if (ok) QProcess::execute(QStringLiteral("umount"), {dir.path()});
    }
};

// Each way a write fails has its own reason in the completion window, and the status
// line says how many files came back whole.
TEST(Restore, TheCompletionWindowSaysWhyAFileCouldNotBeWritten) {
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    const int total = s.CheckAll();
    // 64 KB is enough for some of the files but not for all, while nothing at all can be written
    // to the read-only one.
    TargetMount full(QStringLiteral("size=64k")), readOnly(QStringLiteral("ro,size=1m"));
    ASSERT_TRUE(full.ok && readOnly.ok) << "tmpfs mounts need root";
    QTemporaryDir scratch;
    // An ordinary file stands where the target folder should be, so creating anything below it
    // fails with "Not a directory".
    QFile notAFolder(scratch.path() + QStringLiteral("/file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    // A single name of 4096 characters is far above the 255 bytes that Linux file systems usually
    // allow, so the system refuses it.
    const QString tooLong = scratch.path() + QLatin1Char('/') + QString(4096, QLatin1Char('n'));
    struct Case {
        const char* what;
        QString folder;
        QString reason;
        bool every;  // every file fails so
    } cases[] = {
        {"full", full.dir.path(), Lng("ReasonNoSpace"), false},
        {"read-only", readOnly.dir.path(), Lng("ReasonReadOnly"), true},
        {"name too long", tooLong, Lng("ReasonNameRefused"), true},
        {"not a folder", notAFolder.fileName(), Lng("ReasonCannotWrite").replace(QLatin1String("%1"), "Not a directory"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.answer = c.folder;
        // Made anew for each case, so shown must be exactly 1 and no list from the case before can
        // be taken for this one. The rows themselves need no new checks, because a restore leaves
        // them checked.
        Completion seen;
        auto catcher = CatchCompletion(seen);
        w.btRestore->click();
        ASSERT_EQ(seen.shown, 1);
        EXPECT_EQ(seen.title, Lng("NotAllRestored"));
        QStringList written;
        // Two of the targets are not folders that can be listed; for them the listing is empty,
        // which fits the expectation that nothing was written.
        FolderHashes(c.folder, &written);
        if (c.every) {
            EXPECT_EQ(seen.notRestored.size(), total);
        } else {
            EXPECT_FALSE(written.isEmpty());
            EXPECT_GT(seen.notRestored.size(), 0);
        }
        // Lines read "name: reason", so comparing the end checks the reason without knowing which
        // files failed.
        for (const QString& line : seen.notRestored) EXPECT_TRUE(line.endsWith(": " + c.reason)) << line.toStdString();
        // With 12 rows and 5 listed failures the line would have to say 7 of 12.
        EXPECT_EQ(w.lbRecoveryStatus->text(), Whole(size_t(total - seen.notRestored.size()), size_t(total)));
        // Nothing half written, nothing hidden left over.
        EXPECT_EQ(written.size() + seen.notRestored.size(), total);
        // Asks for hidden files as well, since the plain listing above would not show a temporary
        // file with a hidden name.
        EXPECT_TRUE(QDir(c.folder).entryList(QDir::Hidden | QDir::Files).filter(".part").isEmpty());
    }
}

// Cancel, shown in place of Restore while files are written, stops the restore: the file
// being written is removed and those not begun are listed as stopped.
TEST(Restore, CancelStopsTheRestoreAndListsWhatWasNotWritten) {
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    const int total = s.CheckAll();
    QTemporaryDir target;
    s.answer = target.path();
    // Start values opposite to the expected ones, so a lambda that did not run cannot pass the
    // checks.
    bool cancelShown = false, restoreShown = true;
    QString caption;
    // Queued before the click and run when the restore first turns the event loop, which is the
    // only moment at which the Cancel button can be seen and pressed.
    QTimer::singleShot(0, [&] {
        cancelShown = w.btCancel->isVisible() && w.btCancel->isEnabled();
        restoreShown = w.btRestore->isVisible();
        caption = w.btCancel->text();
        w.btCancel->click();
    });
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();
    EXPECT_TRUE(cancelShown);
    EXPECT_FALSE(restoreShown);
    EXPECT_EQ(caption, Lng("CancelRestore"));
    QStringList written;
    FolderHashes(target.path(), &written);
    EXPECT_LE(written.size(), 1);  // at most the file that was being written when Cancel came
    // The number written is not fixed, since one file may have been finished; what counts is that
    // the rest are listed.
    EXPECT_EQ(seen.notRestored.size(), total - written.size());
    for (const QString& line : seen.notRestored) EXPECT_TRUE(line.endsWith(": " + Lng("ReasonCancelled"))) << line.toStdString();
    EXPECT_EQ(seen.text, Lng("RestoreStopped") + " " + Whole(size_t(written.size()), size_t(total)) + " " +
                             Lng("NotRestoredList"));
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::Hidden | QDir::Files).filter(".part").isEmpty());
    // Afterwards Restore is back and Cancel gone.
    EXPECT_TRUE(w.btRestore->isVisible());
    EXPECT_FALSE(w.btCancel->isVisible());
}

// "Restore to folder..." restores the row the user selected, never one a filter moved the
// cursor to; with none selected it says so.
TEST(Restore, RestoreToFolderTakesOnlyTheSelectedRow) {
    REQUIRE_VOLUME();
    Scanned s;
    ASSERT_TRUE(s.Scan(image));
    TfmZaruRedovezuResults& w = s.w;
    const int pdf = s.RowNamed(QStringLiteral("report.pdf"));
    ASSERT_GE(pdf, 0);
    w.GridListOfFiles->setCurrentIndex(w.Proxy->index(pdf, TFoundFilesModel::colName));
    // The filter hides the selected row.
    w.edFilterName->setText(QStringLiteral("*.jpg"));
    // Filtering removes the selected row from the view, which may then put its cursor on a
    // neighbour. The command must not take that neighbour for the user's choice.
    w.btEnableFilter->click();
    QTemporaryDir target;
    s.answer = target.path();
    QString boxText;
    auto box = OnModal<QMessageBox>([&](QMessageBox& m) {
        boxText = m.text();
        m.accept();
    });
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.mmRestoreToTheFolder->trigger();
    // Leaves time for a completion window to turn up by mistake before its count is checked.
    QTest::qWait(30);
    EXPECT_EQ(boxText, Lng("NotSelected"));
    EXPECT_EQ(s.dialogs, 0);
    EXPECT_EQ(seen.shown, 0);
    EXPECT_TRUE(QDir(target.path()).isEmpty());

    // A selected row that stays shown through a filter change is still the one.
    const QString jpg = w.Proxy->index(1, TFoundFilesModel::colName).data().toString();
    w.GridListOfFiles->setCurrentIndex(w.Proxy->index(1, TFoundFilesModel::colName));
    w.edFilterName->setText(QStringLiteral("*.jpg | *.pdf"));
    w.btEnableFilter->click();
    // Replaces the catcher from the first half, so that the completion window is certain to be
    // watched for this restore.
    catcher = CatchCompletion(seen);
    w.mmRestoreToTheFolder->trigger();
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList{jpg});
}

// ---------------------------------------------------------------- the controller

TEST(Restore, EachRowIsReadThroughTheEngineOfItsOwnDrive) {
    REQUIRE_VOLUME();
    Scanned s;
    // Every offset read, per drive.
    std::map<QString, std::unique_ptr<TWatchedPlatform>> platforms;
    std::map<QString, std::vector<int64_t>> offsets;
    // The suffixes make three drives out of one image: the names differ, so each drive gets its
    // own platform and offset list, while the factory below opens the same image for all of them.
    s.c.AddDrive(QString::fromStdString(image) + "?C", "C");
    s.c.AddDrive(QString::fromStdString(image) + "?D", "D");
    s.c.controller->EngineFactory = [&](const TDriveInfo& d) {
        auto& p = platforms[d.Short];
        p = std::make_unique<TWatchedPlatform>();
        // Keeps a reference to this drive's entry. That holds while other drives are added,
        // because inserting into a std::map does not move its existing elements.
        p->BeforeRead = [&seen = offsets[d.Short]](size_t, int64_t at) { seen.push_back(at); };
        return std::make_unique<zr::TMFTClass>(image, 0, *p);
    };
    ASSERT_TRUE(s.Scan(image));  // and the image itself, as a third drive
    TfmZaruRedovezuResults& w = s.w;
    ASSERT_EQ(platforms.size(), 3u);
    const QString c = " C (" + QString::fromStdString(image) + "?C)";
    int rowC = -1, rowD = -1;
    for (int r = 0; r < w.Model->Count(); ++r) {
        // The name occurs once on each of the three drives, so the caption decides which row
        // belongs to C and which to D.
        if (w.Model->Row(r).Name != QStringLiteral("notes.txt")) continue;
        if (w.Model->DriveCaption(r) == c.trimmed()) rowC = r;
        if (w.Model->DriveCaption(r).startsWith(QStringLiteral("D ("))) rowD = r;
    }
    ASSERT_GE(rowC, 0);
    ASSERT_GE(rowD, 0);
    // A row far beyond 1 TiB with 512-byte sectors, on drive D.
    zr::TFoundFile far;
    far.DriveCaption = w.Model->DriveCaption(rowD).toStdU16String();
    far.FileName = u"far.bin";
    far.RecordNumber = 7;
    // The number does not fit a signed 32-bit integer, whose limit is 2147483647. In bytes it is
    // 3000000000 x 512 = 1536000000000, so a product cut to 32 bits would read a different place.
    far.Sector = 3000000000LL;
    far.Key = {zr::TFoundSource::Mft, 7, 3000000000LL};
    // Passing the volume of D's row ties the new row to D's engine.
    w.Model->AddFoundFiles({far}, w.Model->Volume(rowD));
    const int rowFar = w.Model->Count() - 1;
    // The scan has read from all three drives, so the lists are emptied to leave just the reads of
    // the restore.
    for (auto& [name, seen] : offsets) seen.clear();
    for (int r : {rowC, rowD, rowFar}) w.Model->setData(w.Model->index(r, TFoundFilesModel::colCheck), Qt::Checked, Qt::CheckStateRole);
    QTemporaryDir target;
    s.answer = target.path();
    LogLines log;
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();

    const auto& offC = offsets[QString::fromStdString(image) + "?C"];
    const auto& offD = offsets[QString::fromStdString(image) + "?D"];
    EXPECT_FALSE(offC.empty());
    EXPECT_FALSE(offD.empty());
    // No row of the third drive is checked, so its engine must not have been asked for anything.
    EXPECT_TRUE(offsets[QString::fromStdString(image)].empty());
    // The full byte offset has to turn up among D's reads, even though nothing can be found there.
    EXPECT_NE(std::find(offD.begin(), offD.end(), 3000000000LL * 512), offD.end());
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Recovering #7 sector 3000000000"), 1);
    QStringList names;
    FolderHashes(target.path(), &names);
    // Both drives deliver a notes.txt into the same folder, so one of them is numbered. The
    // listing is sorted, and a blank sorts before a dot, which puts "notes (2).txt" first.
    EXPECT_EQ(names, (QStringList{QStringLiteral("notes (2).txt"), QStringLiteral("notes.txt")}));
    // The row far beyond the end of the image is the one that does not come back.
    EXPECT_EQ(seen.notRestored.size(), 1);
}

// A row names its volume and its file by the key the scan gave it: not by the caption two
// volumes can share, nor by the texts its columns show. Each volume is built in memory and
// restores into its own platform, so where a file lands tells which engine read it.
TEST(Restore, ARowIsReadByItsKeyWhateverItsTextsSay) {
    Scanned s;
    std::map<QString, zr::test::MemoryPlatform> platforms;
    zr::test::VolumeBuilder vb;
    vb.Init();
    const int64_t sector = vb.RecordSector(16);
    // The same builder is used twice and record 16 is written over, so the two volumes agree in
    // everything but the text inside the file, which names the volume it came from.
    for (const char* drive : {"memA", "memB"}) {
        const std::string text = std::string("from ") + drive;
        zr::test::RecordBuilder notes;
        // Flags of 0 leave out the in-use bit of an NTFS file record, which is what marks the file
        // as deleted.
        notes.Flags(0).StdInfo().FileName(zr::test::Name(u"notes.txt")).ResidentData(zr::test::Bytes(text.begin(), text.end()));
        vb.PutRecord(16, notes);
        platforms[drive].AddVolume(drive, vb.Finish());
        s.c.AddDrive(drive, "Same");
    }
    // Gives both drives the same caption, so a lookup by caption could not tell them apart.
    s.c.controller->DisksCaptionsMassive = QStringList{QStringLiteral(" Same"), QStringLiteral(" Same")};
    s.c.controller->EngineFactory = [&](const TDriveInfo& d) {
        // Uses at, which throws for an unknown drive instead of quietly making an empty platform
        // for it.
        return std::make_unique<zr::TMFTClass>(d.DevicePath.toStdString(), 0, platforms.at(d.Short));
    };
    ASSERT_TRUE(s.ScanDrives());
    TfmZaruRedovezuResults& w = s.w;
    ASSERT_EQ(w.Model->Count(), 2);
    EXPECT_EQ(w.Model->DriveCaption(0), w.Model->DriveCaption(1));
    // The order in which the two volumes were listed is not assumed: the row of volume 0 is looked
    // up, and with two rows the other one is 1 - rowA.
    const int rowA = w.Model->Volume(0) == 0 ? 0 : 1, rowB = 1 - rowA;
    const zr::TFoundKey key = w.Model->Key(rowB);
    EXPECT_EQ(key, (zr::TFoundKey{zr::TFoundSource::Mft, 16, sector}));
    // B's notes.txt under the texts of another file.
    zr::TFoundFile told;
    told.DriveCaption = u"Same";
    told.FileName = u"told.bin";
    told.RecordNumber = 7;
    told.Sector = 3000000000LL;
    // The key points at B's record 16 while the name, record and sector above tell of something
    // else. Whatever the restore brings back shows which of the two it followed.
    told.Key = key;
    w.Model->AddFoundFiles({told}, w.Model->Volume(rowB));
    EXPECT_EQ(w.Model->CellText(2, TFoundFilesModel::colSector), QStringLiteral("3000000000"));
    // B's own row stays unchecked, so a file in B's platform can only come from the row with the
    // wrong texts, which is row 2.
    for (int r : {rowA, 2}) w.Model->setData(w.Model->index(r, TFoundFilesModel::colCheck), Qt::Checked, Qt::CheckStateRole);
    s.answer = QStringLiteral("/out");
    LogLines log;
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();

    EXPECT_TRUE(seen.notRestored.isEmpty()) << seen.notRestored.join(QLatin1Char('\n')).toStdString();
    const std::string recovering = "Recovering #16 sector " + std::to_string(sector);
    // Both lines must name record 16 and its sector; a 7 or 3000000000 here would mean that the
    // row's texts had been used.
    EXPECT_EQ(log.lines, (std::vector<std::string>{recovering, recovering}));
    for (const char* drive : {"memA", "memB"}) {
        SCOPED_TRACE(drive);
        const auto& files = platforms[drive].Files;
        ASSERT_EQ(files.size(), 1u);
        // The name comes from the record as well, not told.bin from the row. Both files keep the
        // plain name because they land in separate platforms.
        EXPECT_EQ(files.begin()->first, "/out/notes.txt");
        const std::string text = std::string("from ") + drive;
        EXPECT_EQ(files.begin()->second->Bytes, zr::test::Bytes(text.begin(), text.end()));
    }
}

// With the deep scan on, an NTFS volume is searched by content after its record scan and
// a volume that is not NTFS instead of one; the checked rows of both kinds come back byte
// for byte, each carved file under its row's name (its key has none).
TEST(Restore, FilesFoundByContentAreListedBesideTheRecordsAndRestoredUnderTheirRowsNames) {
    Scanned s;
    zr::test::MemoryPlatform platform;
    auto picture = [](int side, Qt::GlobalColor color) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(color);
        // The changing diagonal keeps the picture from being one flat colour. The largest value is
        // 239 x 997 = 238283, which stays within the lower 24 bits and leaves the alpha byte at
        // 0xFF.
        for (int i = 0; i < side; ++i) image.setPixel(i, i, 0xFF000000u | uint32_t(i * 997));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return zr::test::Bytes(buffer.data().begin(), buffer.data().end());
    };
    // Different sizes and colours give the pictures different bytes, so a mix-up between the two
    // volumes would show in the hashes.
    const zr::test::Bytes inNtfs = picture(200, Qt::red), inOther = picture(240, Qt::blue);
    zr::test::VolumeBuilder vb;
    vb.Init();
    const std::string text = "kept in its record";
    zr::test::RecordBuilder notes;
    notes.Flags(0).StdInfo().FileName(zr::test::Name(u"notes.txt")).ResidentData(zr::test::Bytes(text.begin(), text.end()));
    vb.PutRecord(16, notes);
    // The expected name further down is 800.png: cluster 100 at 8 sectors each begins at sector
    // 800, and a carved file is named after its first sector.
    vb.PutClusters(100, inNtfs);
    platform.AddVolume("memN", vb.Finish());
    // One MiB of zeros has no NTFS boot sector. The picture begins at byte 300 x 512 = 153600,
    // which is where the name 300.png comes from.
    zr::test::Bytes other(1 << 20, 0);
    std::copy(inOther.begin(), inOther.end(), other.begin() + 300 * 512);
    platform.AddVolume("memF", other);
    s.c.AddDrive("memN", "N");
    s.c.AddDrive("memF", "F");
    s.c.controller->DeepScan = true;
    s.c.controller->EngineFactory = [&](const TDriveInfo& d) {
        return std::make_unique<zr::TMFTClass>(d.DevicePath.toStdString(), 0, platform);
    };
    ASSERT_TRUE(s.ScanDrives());
    TfmZaruRedovezuResults& w = s.w;
    EXPECT_EQ(w.lbRecoveryStatus->text(), Lng("lbRecoveryStatus_result"));
    struct Row {
        QString name, record, folder;
        int volume;
    };
    std::vector<Row> rows;
    for (int r = 0; r < w.Model->Count(); ++r)
        rows.push_back({w.Model->Row(r).Name, w.Model->CellText(r, TFoundFilesModel::colRecord), w.Model->Folder(r),
                        w.Model->Volume(r)});
    // Sorted by name so that the checks do not depend on the order in which the scan delivered the
    // rows.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    ASSERT_EQ(rows.size(), 3u);
    const QString byContent = Lng("FoundByContent");
    // A carved file has no record number, so that cell is empty, and the folder column says how
    // the file was found.
    EXPECT_EQ((std::vector<QString>{rows[0].name, rows[0].record, rows[0].folder}), (std::vector<QString>{"300.png", "", byContent}));
    EXPECT_EQ((std::vector<QString>{rows[1].name, rows[1].record, rows[1].folder}), (std::vector<QString>{"800.png", "", byContent}));
    EXPECT_EQ((std::vector<QString>{rows[2].name, rows[2].record}), (std::vector<QString>{"notes.txt", "16"}));
    // Volumes count in the order the drives were added: 300.png lies on the second, the other two
    // on the first.
    EXPECT_EQ((std::vector<int>{rows[0].volume, rows[1].volume, rows[2].volume}), (std::vector<int>{1, 0, 0}));

    s.CheckAll();
    s.answer = QStringLiteral("/out");
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();
    EXPECT_EQ(seen.shown, 1);
    EXPECT_TRUE(seen.notRestored.isEmpty()) << seen.notRestored.join(QLatin1Char('\n')).toStdString();
    auto sha = [](const zr::test::Bytes& b) {
        return QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())),
                                        QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    };
    // Comparing whole maps checks names, contents and the absence of further files in one step.
    // Both volumes share one platform here, so its file list holds the complete result.
    std::map<std::string, std::string> written;
    for (const auto& [path, file] : platform.Files) written[path] = sha(file->Bytes);
    EXPECT_EQ(written, (std::map<std::string, std::string>{{"/out/300.png", sha(inOther)},
                                                           {"/out/800.png", sha(inNtfs)},
                                                           {"/out/notes.txt", sha(zr::test::Bytes(text.begin(), text.end()))}}));
}

// The controller's own rules, on a window that only records.
class RecordingWindow final : public IRestoreWindow {
public:
    // Empty until a test sets it, which to the controller means that no folder was chosen.
    QString folder;
    std::vector<TRestoreRow> rows;
    bool hasCurrent = true;
    // A start text the controller would not produce, so a test can tell a label that was left
    // alone from one that was set.
    QString counter = QStringLiteral("untouched"), status = QStringLiteral("untouched");
    QString TargetFolder() const override { return folder; }
    std::vector<TRestoreRow> CheckedShownRows() const override { return rows; }
    // Takes the first row as the current one and reports false, leaving row as it was, when there
    // is none.
    bool CurrentRow(TRestoreRow& row) const override {
        if (!hasCurrent || rows.empty()) return false;
        row = rows.front();
        return true;
    }
    void SetRestoredCounter(const QString& t) override { counter = t; }
    void SetRecoveryStatus(const QString& t) override { status = t; }
    std::vector<std::string> progress;  // "index/count name done/total"
    int stopBefore = 0;                 // asks to stop before this file (from 1); 0: never
    void RestoreProgress(int index, int count, const TRestoreRow& row, qint64 done, qint64 total) override {
        progress.push_back(std::to_string(index) + "/" + std::to_string(count) + " " + row.FileName.toStdString() + " " +
                           std::to_string(done) + "/" + std::to_string(total));
    }
    // Null means that nobody follows the progress within a file, so what gets recorded is the
    // start of each one.
    zr::IRestoreProgress* RestoreSink() override { return nullptr; }
    // The number of recorded starts plus one is the file that comes next. With stopBefore at 2 the
    // first question compares 1 with 2 and goes on; after one start it compares 2 with 2 and
    // stops.
    bool RestoreStopRequested() const override { return stopBefore > 0 && int(progress.size()) + 1 >= stopBefore; }
};

// A row of no scanned volume.
TRestoreRow Nowhere(const char* name, uint32_t record, int64_t sector, qint64 size) {
    // Volume -1 belongs to no engine, so these rows go through the controller's counting and
    // reporting without any file being read.
    return {-1, {zr::TFoundSource::Mft, record, sector}, name, size, {}, {}};
}

TEST(Restore, TheControllerCountsRowsAndLeavesEverythingWithoutAFolder) {
    TDataModResInfo controller;
    RecordingWindow win;
    controller.RestoreWindow = &win;
    win.rows = {Nowhere("a.txt", 1, 2, 100), Nowhere("b.txt", 3, 4, 5000), Nowhere("c.txt", 5, 6, 20)};
    // Without a folder both commands have to return before they touch the counter, the status line
    // or the window's texts.
    controller.RecoverySelected();  // no folder
    controller.RecoverySelectedOne();
    EXPECT_EQ(win.counter, QStringLiteral("untouched"));
    EXPECT_EQ(win.status, QStringLiteral("untouched"));
    EXPECT_EQ(controller.FilesRestored, 0);

    win.folder = QDir::tempPath();
    LogLines log;
    controller.RecoverySelected();
    // Counts the rows handed over, not the files that came back, so it reaches 3 although none
    // could be read.
    EXPECT_EQ(controller.FilesRestored, 3);
    EXPECT_EQ(win.counter, RestoredText(3));
    // Nothing could be written: the line says so, not that the files were restored.
    EXPECT_EQ(win.status, Whole(0, 3));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Recovering #1 sector 2", "Recovering #3 sector 4", "Recovering #5 sector 6"}));
    // The progress goes by bytes: each file starts where the sizes before it end.
    EXPECT_EQ(win.progress, (std::vector<std::string>{"1/3 a.txt 0/5120", "2/3 b.txt 100/5120", "3/3 c.txt 5100/5120"}));
    ASSERT_EQ(controller.LastRestore.size(), 3u);
    EXPECT_FALSE(controller.LastRestore[0].Whole());
    // Two rows bring the counter from 3 to 5, and the single-row command then brings it to 6.
    win.rows.resize(2);
    controller.RecoverySelected();
    EXPECT_EQ(win.counter, RestoredText(5));
    controller.RecoverySelectedOne();
    EXPECT_EQ(win.counter, RestoredText(6));
    EXPECT_EQ(win.status, Whole(0, 1));
    // The results are those of the latest command; the entries of the earlier restores are gone.
    EXPECT_EQ(controller.LastRestore.size(), 1u);

    // Stopped before the second file: it and the rest are not begun, and say so.
    win.rows = {Nowhere("a.txt", 1, 2, 1), Nowhere("b.txt", 3, 4, 1), Nowhere("c.txt", 5, 6, 1)};
    // The stop request is worked out from the number of recorded starts, so the list has to be
    // emptied first or the restore would stop before its first file.
    win.progress.clear();
    win.stopBefore = 2;
    controller.RecoverySelected();
    EXPECT_EQ(win.progress.size(), 1u);
    // Only the file that was begun is counted, which takes the counter from 6 to 7.
    EXPECT_EQ(win.counter, RestoredText(7));
    ASSERT_EQ(controller.LastRestore.size(), 3u);
    // The first row was tried and failed for want of a volume; the two after it get their own
    // outcome, so a user can tell a failure from a file that was not attempted. All three still
    // have an entry.
    EXPECT_STREQ(zr::SaveStatusText(controller.LastRestore[0].Report.Outcome), "error");
    for (size_t i : {1u, 2u}) EXPECT_EQ(controller.LastRestore[i].Report.Outcome, zr::TSaveOutcome::Cancelled);
    EXPECT_EQ(win.status, Lng("RestoreStopped") + " " + Whole(0, 3));
}

}  // namespace

TEST(Restore, TheCompletionWindowTakesReturnAsOkAndSpaceOnItsLink) {
    TfmMsg msg;
    msg.linkOpenFolder->setText(QStringLiteral("Open the folder"));
    msg.Folder = QStringLiteral("/tmp/restored");
    QStringList opened;
    msg.FolderOpener = [&](const QString& folder) { opened << folder; };
    msg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&msg));
    // OK has the focus at the start, so Return or Space closes the window unless the user moves to
    // the link.
    EXPECT_EQ(QApplication::focusWidget(), msg.btOK);
    EXPECT_TRUE(msg.btOK->isDefault());
    msg.linkOpenFolder->setFocus();
    // Space acts on the focused link, while Return, sent to the same link below, has to go to the
    // default button. The list staying at one entry shows that Return did not open the folder a
    // second time.
    QTest::keyClick(msg.linkOpenFolder, Qt::Key_Space);
    EXPECT_EQ(opened, QStringList({"/tmp/restored"}));
    QTest::keyClick(msg.linkOpenFolder, Qt::Key_Return);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(msg.isVisible());
    EXPECT_EQ(msg.result(), QDialog::Accepted);
}

// A deleted file half of whose clusters a growing live file took: its row says so, and the
// completion window names the owner; the untouched file beside it comes back whole.
TEST(Restore, AnOverwrittenFileIsShownAndListedWithItsOwner) {
    Scanned s;
    // Prints the build log when the volume could not be made.
    ASSERT_TRUE(s.ScanBuilt(results_test::OverwrittenVolume()));
    TfmZaruRedovezuResults& w = s.w;
    const int victim = s.RowNamed(QStringLiteral("overwritten.bin")), untouched = s.RowNamed(QStringLiteral("untouched.bin"));
    ASSERT_GE(victim, 0);
    ASSERT_GE(untouched, 0);
    const int col = TFoundFilesModel::colRecoverable;
    const QString percent = w.Proxy->index(victim, col).data().toString();
    // The exact share depends on where the growing file was placed, so any whole number between 1
    // and 99 is accepted. chopped(1) drops the percent sign, and text that is no number turns into
    // 0 and fails.
    EXPECT_TRUE(percent.endsWith('%') && percent.chopped(1).toInt() > 0 && percent.chopped(1).toInt() < 100) << percent.toStdString();
    EXPECT_EQ(w.Proxy->index(untouched, col).data().toString(), "100%");
    EXPECT_TRUE(w.Proxy->index(victim, TFoundFilesModel::colName).data(Qt::ForegroundRole).isValid());
    EXPECT_TRUE(w.Proxy->index(victim, col).data(Qt::ToolTipRole).toString().contains("growing.log"));
    // Shown right after the size.
    const QHeaderView* header = w.GridListOfFiles->horizontalHeader();
    // Visual positions are compared, since the order on screen can differ from the column numbers.
    EXPECT_EQ(header->visualIndex(col), header->visualIndex(TFoundFilesModel::colSize) + 1);
    EXPECT_FALSE(w.GridListOfFiles->isColumnHidden(col));

    w.Model->SetChecked(nullptr, true);
    QTemporaryDir target;
    s.answer = target.path();
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();
    // Both files are written, but the damaged one does not count as whole, which gives one of two.
    EXPECT_EQ(seen.text, Whole(1, 2) + " " + Lng("NotRestoredList"));
    EXPECT_EQ(seen.notRestored,
              QStringList{QStringLiteral("overwritten.bin: ") + Lng("ReasonOverwritten").replace("%1", "growing.log")});
    QStringList names;
    FolderHashes(target.path(), &names);
    // The damaged file stays in the folder in spite of being listed, so whatever part of it
    // survived is not lost to the user.
    EXPECT_EQ(names, (QStringList{QStringLiteral("overwritten.bin"), QStringLiteral("untouched.bin")}));
}

TEST(Restore, AFolderNothingCanOpenIsNamedInAMessage) {
    TfmMsg msg;
    msg.Folder = QStringLiteral("/tmp/restored here");
    std::vector<QUrl> asked;
    // Runs the link once with an opener that succeeds and once with one that fails. The success
    // comes first, because a message box from the failure would still be a child of the window and
    // be found in the other pass.
    for (bool opens : {true, false}) {
        msg.UrlOpener = [&](const QUrl& url) {
            asked.push_back(url);
            return opens;
        };
        msg.linkOpenFolderClick();
        // Finds the box by its object name right after the call has returned, so the handler must
        // not wait for the user to close it.
        auto* box = msg.findChild<QMessageBox*>(QStringLiteral("OpenFolderBox"));
        EXPECT_EQ(box != nullptr, !opens);
        if (box) {
            EXPECT_TRUE(box->text().contains(msg.Folder)) << box->text().toStdString();
        }
    }
    ASSERT_EQ(asked.size(), 2u);
    // The blank in the folder name has to survive the way into a file URL.
    EXPECT_EQ(asked[0], QUrl::fromLocalFile(msg.Folder));
}

// Deleted files in folders and a file of an emptied Recycle Bin: the Folder column beside
// the name, the original name and $I deletion time of the Recycle Bin file, and the folder
// dialog's check box, off at first, which puts each file at its place under the target.
TEST(Restore, TheFolderColumnAndTheCheckBoxThatKeepsTheOriginalFolders) {
    const auto& volume = results_test::FolderVolume();
    Scanned s;
    ASSERT_TRUE(s.ScanBuilt(volume));
    TfmZaruRedovezuResults& w = s.w;
    const int col = TFoundFilesModel::colFolder;
    const QHeaderView* header = w.GridListOfFiles->horizontalHeader();
    EXPECT_EQ(header->visualIndex(col), header->visualIndex(TFoundFilesModel::colName) + 1);
    EXPECT_FALSE(w.GridListOfFiles->isColumnHidden(col));
    EXPECT_EQ(w.Model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString(), Lng("Folder"));

    const int thesis = s.RowNamed(QStringLiteral("thesis.docx"));
    ASSERT_GE(thesis, 0);
    // The folder is put together from the volume's own records, whereas the Recycle Bin file below
    // shows the full Windows path it was deleted from.
    EXPECT_EQ(w.Proxy->index(thesis, col).data().toString(), "/Docs/2024");
    const int recycled = s.RowNamed(QStringLiteral("Budget 2024.xlsx"));
    ASSERT_GE(recycled, 0) << "the Recycle Bin file is listed under its original name";
    // The name the Recycle Bin stores the file under must not appear as a row; it is kept in the
    // tooltip of the original name.
    EXPECT_EQ(s.RowNamed(QStringLiteral("$RA1B2C3.xlsx")), -1);
    EXPECT_EQ(w.Proxy->index(recycled, col).data().toString(), "C:\\Users\\Ann\\Documents");
    EXPECT_TRUE(w.Proxy->index(recycled, TFoundFilesModel::colName).data(Qt::ToolTipRole).toString().contains("$RA1B2C3.xlsx"));
    EXPECT_EQ(w.Proxy->index(recycled, TFoundFilesModel::colDeleted).data().toString(),
              w.Model->DateText(133800000000000000ull));

    // Sorted by folder, the texts come in order, case ignored.
    w.Proxy->sort(col, Qt::AscendingOrder);
    for (int r = 1; r < w.Proxy->rowCount(); ++r)
        EXPECT_LE(w.Proxy->index(r - 1, col).data().toString().compare(w.Proxy->index(r, col).data().toString(),
                                                                       Qt::CaseInsensitive),
                  0);
    // The view filter still tests the name column.
    w.edFilterName->setText(QStringLiteral("Budget*"));
    w.btEnableFilter->click();
    EXPECT_EQ(w.Proxy->rowCount(), 1);
    w.btDisableFilter->click();

    // The real folder dialog: the check box is off at first; ticked, it keeps the tree,
    // and the next dialog starts ticked.
    s.c.controller->Registry.remove(QStringLiteral("KeepOriginalFolders"));
    w.SelectDir.Run = nullptr;
    QTemporaryDir target;
    std::vector<bool> offered;
    auto dialog = std::make_unique<QTimer>();
    QObject::connect(dialog.get(), &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* box = d ? d->findChild<QCheckBox*>(QStringLiteral("SelectDirKeepFolders")) : nullptr;
        // The timer keeps firing during the restore and while the completion window is up. Both
        // casts then lead to null, and those windows are left to the catcher.
        if (!box) return;
        // Noted before the box is changed, so the list records how each dialog started out.
        offered.push_back(box->isChecked());
        EXPECT_EQ(box->text(), Lng("KeepOriginalFolders"));
        box->setChecked(true);
        d->setDirectory(target.path());
        static_cast<QDialog*>(d)->accept();  // QFileDialog's own accept, reached through the public one
    });
    dialog->start(5);
    w.Model->SetChecked(nullptr, true);
    Completion seen;
    auto catcher = CatchCompletion(seen);
    w.btRestore->click();
    EXPECT_EQ(offered, std::vector<bool>{false});
    EXPECT_TRUE(s.c.controller->Registry.value(QStringLiteral("KeepOriginalFolders")).toBool());

    int files = 0;
    for (const TManifestLine& m : ManifestLines(volume.image)) {
        // The expected place under the target: a recycled file goes to its original folders
        // without the drive letter, a file of kind "reused" has the first six characters of its
        // path replaced by "<unknown>", and others keep the path from the manifest.
        const std::string place = m.Kind == "recycled" ? "Users/Ann/Documents/Budget 2024.xlsx"
                                  : m.Kind == "reused" ? "<unknown>" + m.Path.substr(6)
                                                       : m.Path;
        // A missing file gives an empty hash, so this checks the place and the content together.
        EXPECT_EQ(Sha256(target.path() + "/" + QString::fromStdString(place)), m.Sha) << place;
        ++files;
    }
    // Makes sure the manifest was really read; with an empty list the loop above would have
    // checked nothing.
    EXPECT_GE(files, 10);
    EXPECT_EQ(seen.notRestored, QStringList());

    // Again into another folder: the dialog starts ticked, as left.
    QTemporaryDir again;
    // The first handler would otherwise go on firing beside the new one, tick the box again and
    // send the files to the first folder.
    QObject::disconnect(dialog.get(), nullptr, nullptr, nullptr);
    QObject::connect(dialog.get(), &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* box = d ? d->findChild<QCheckBox*>(QStringLiteral("SelectDirKeepFolders")) : nullptr;
        if (!box) return;
        offered.push_back(box->isChecked());
        // Unticked this time, so the files have to land directly in the target, and the stored
        // choice has to follow the box back to false.
        box->setChecked(false);
        d->setDirectory(again.path());
        static_cast<QDialog*>(d)->accept();  // QFileDialog's own accept, reached through the public one
    });
    auto catcher2 = CatchCompletion(seen);
    w.btRestore->click();
    EXPECT_EQ(offered, (std::vector<bool>{false, true}));
    EXPECT_TRUE(QFile::exists(again.path() + "/Budget 2024.xlsx")) << "flat, still under the original name";
    EXPECT_TRUE(QFile::exists(again.path() + "/thesis.docx"));
    EXPECT_FALSE(s.c.controller->Registry.value(QStringLiteral("KeepOriginalFolders")).toBool());
}
