// The window loop's cycles and exits, and the single-instance guard, offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTableWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "DataResInfo.h"
#include "Previnst.h"
#include "WindowLoop.h"
#include "ZaruRedovezu_FirstForm.h"
#include "ZaruRedovezu_Results.h"

namespace fs = std::filesystem;

namespace {

// The process id in the path keeps two test runs on one machine from sharing a directory. The
// destructor uses the error_code overload, so a cleanup that fails does not throw out of a
// destructor.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("zr-loop-" + std::to_string(getpid()));
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Builds the test volume on the first call and hands the same image to later callers, so the
// script runs once per process. An empty string means the script failed, and the tests using it
// assert on that first. The directory belongs to the static TempDir and goes away at program exit.
const std::string& TestImage() {
    static const TempDir temp;
    static const std::string image = [] {
        const fs::path dir = temp.path;
        // A directory left behind under the same process id would otherwise mix its old files into
        // the new volume.
        fs::remove_all(dir);
        fs::create_directories(dir);
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral(ZR_SOURCE_DIR "/scripts/make-test-volume.sh"),
                                         QString::fromStdString(dir.string())});
        p.waitForFinished(-1);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? (dir / "volume.img").string()
                                                                           : std::string();
    }();
    return image;
}

// NewScan is the one way out that the tests expect to lead into another cycle; the other three
// must end the loop.
enum class Leave { NewScan, Exit, MenuExit, CloseBox };

// Acts on the results window once its scan has finished.
void LeaveResultsWhenDone(Leave how) {
    // Polls every 10 ms, because callers arm this before the results window exists and so have no
    // object to connect to. The timer has no parent and frees itself with deleteLater once it has
    // acted.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, how] {
        TfmZaruRedovezuResults* w = fmZaruRedovezuResults;
        if (!w || !w->isVisible() || w->Scanning()) return;
        timer->deleteLater();
        // Stopped before the action, so that a later tick cannot act on the window a second time
        // if the action itself processes events.
        timer->stop();
        switch (how) {
        case Leave::NewScan: w->btBack->click(); break;
        case Leave::Exit: w->btClose->click(); break;
        case Leave::MenuExit: w->mmExit->trigger(); break;
        case Leave::CloseBox: w->close(); break;
        }
    });
    timer->start(10);
}

// Scripted user choices, one pair per pass of the loop. When the first member is false the results
// window is not reached, and the second member has no effect.
struct Script {
    // Per cycle: does the drive window start a scan, and how is the results window left.
    std::vector<std::pair<bool, Leave>> cycles;
};

// What a scripted run recorded. starts gets an entry per controller made, foundAtEnd only per
// results window closed, so their indexes agree only as long as no earlier cycle skipped the scan.
struct Seen {
    struct CycleStart {
        qint64 found;
        QString mask;
        int drives;
        bool isBack;
    };
    std::vector<CycleStart> starts;
    std::vector<qint64> foundAtEnd;
    std::vector<bool> driveWindowDuringResults;
    int resultsShown = 0;
};

// Runs the real loop with a scripted drive window and the default results window. The controller
// factory and the results step are wrapped to record state before and after a scan. The lambdas
// refer to locals here, which is fine because they are used only until RunWindowLoop returns.
int RunScript(const Script& script, const QString& drive, Seen& seen) {
    TWindowLoopParts parts = DefaultWindowLoopParts({});
    size_t cycle = 0;
    // Copied out before the member is overwritten; a wrapper that called parts.MakeController
    // would call itself without end.
    auto make = parts.MakeController;
    parts.MakeController = [&, make] {
        auto c = make();
        // Recorded before the drive window step can touch the controller, so leftovers from the
        // previous cycle would show up here.
        seen.starts.push_back({c->Control.FilesFound.load(), c->SearchMask, int(c->DisksMassive.size()), c->is_back});
        return c;
    };
    parts.RunDriveWindow = [&](TDataModResInfo& c) {
        // at() throws if the loop runs more cycles than the script holds, so an unexpected extra
        // pass cannot go on unnoticed.
        const auto& [start, leave] = script.cycles.at(cycle++);
        if (!start) return;  // the drive window's exit: nothing set
        c.DisksMassive << drive;
        c.DisksCaptionsMassive << " Test (" + drive + ")";
        c.SearchMask = QStringLiteral("*.dat;*.txt;*");
        c.isSecondWindowShowNeeded = true;
        // Armed now, while no results window is up; the timer fires once that window's event loop
        // runs.
        LeaveResultsWhenDone(leave);
    };
    auto results = parts.RunResultsWindow;
    parts.RunResultsWindow = [&, results](TDataModResInfo& c) {
        ++seen.resultsShown;
        // Posted to the event loop rather than checked here, because at this point the results
        // window has not opened yet. The shot fires while results(c) is processing events.
        QTimer::singleShot(0, [&] { seen.driveWindowDuringResults.push_back(DriveWindowWidget() != nullptr); });
        results(c);
        seen.foundAtEnd.push_back(c.Control.FilesFound.load());
    };
    return RunWindowLoop(parts);
}

// The first cycle sets a mask and a drive on its controller. The second must still start with no
// files found, the mask "*.*" and no drives, which holds only if nothing carries over.
TEST(WindowLoop, ANewScanRunsOnAFreshController) {
    const std::string image = TestImage();
    ASSERT_FALSE(image.empty()) << "no test volume (needs root and FUSE)";
    Seen seen;
    const int cycles = RunScript({{{true, Leave::NewScan}, {true, Leave::Exit}}}, QString::fromStdString(image), seen);
    EXPECT_EQ(cycles, 2);
    ASSERT_EQ(seen.starts.size(), 2u);
    ASSERT_EQ(seen.foundAtEnd.size(), 2u);
    // Without this, two scans that found nothing would satisfy the equality check below.
    EXPECT_GT(seen.foundAtEnd[0], 0);
    for (const auto& s : seen.starts) {
        EXPECT_EQ(s.found, 0);
        EXPECT_EQ(s.mask, "*.*");
        EXPECT_EQ(s.drives, 0);
        EXPECT_FALSE(s.isBack);
    }
    // The same image gives the same count when counting restarts at zero. A counter carried over
    // would give 10 instead of 5 for a volume with five files.
    EXPECT_EQ(seen.foundAtEnd[1], seen.foundAtEnd[0]);
    // While the results window shows, there is no drive window for a second instance to raise.
    for (bool shown : seen.driveWindowDuringResults) EXPECT_FALSE(shown);
    EXPECT_EQ(DataModResInfo, nullptr);
    EXPECT_EQ(fmZaruRedovezuResults, nullptr);
}

TEST(WindowLoop, EveryOtherWayOutEndsTheProgram) {
    // Failing volumes keep these quick: the scan ends at once with an empty list.
    const QString drive = QStringLiteral("/nonexistent/zr.img");
    // cycles is the expected return value of RunWindowLoop and results the number of results
    // windows shown. In the last case they differ: cycle 1 scans and goes back, cycle 2 leaves at
    // the drive window, giving 2 and 1.
    struct Case {
        const char* name;
        Script script;
        int cycles;
        int results;
    };
    const Case cases[] = {
        {"drive window exit", {{{false, Leave::Exit}}}, 1, 0},
        {"results exit button", {{{true, Leave::Exit}}}, 1, 1},
        {"results menu exit", {{{true, Leave::MenuExit}}}, 1, 1},
        {"results close box", {{{true, Leave::CloseBox}}}, 1, 1},
        {"new scan, then drive window exit", {{{true, Leave::NewScan}, {false, Leave::Exit}}}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        EXPECT_EQ(RunScript(c.script, drive, seen), c.cycles);
        EXPECT_EQ(seen.resultsShown, c.results);
    }
}

// Runs act once the drive window of this cycle is shown.
void WhenDriveWindowShown(const std::function<void(TfmZaruRedovezu1&)>& act) {
    // Polls like LeaveResultsWhenDone, since the window is created later, inside the loop. act is
    // copied into the lambda, so the caller's function object may be gone by the time it runs.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        TfmZaruRedovezu1* w = fmZaruRedovezu1;
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(*w);
    });
    timer->start(10);
}

// Uses the real drive window in both cycles: the first adds the image and starts a scan, the
// second counts the rows that list it and exits.
TEST(WindowLoop, AnAddedImageIsStillListedAfterANewScan) {
    const std::string image = TestImage();
    ASSERT_FALSE(image.empty()) << "no test volume (needs root and FUSE)";
    const QString path = QString::fromStdString(image);
    TWindowLoopParts parts = DefaultWindowLoopParts({});
    int cycle = 0;
    std::vector<int> imageRows;  // per cycle: the rows that list the image
    std::vector<bool> checked;
    auto drives = parts.RunDriveWindow;
    parts.RunDriveWindow = [&, drives](TDataModResInfo& c) {
        // Captured by value below, so the callback keeps the number of its own cycle while the
        // counter moves on.
        const int now = ++cycle;
        WhenDriveWindowShown([&, now](TfmZaruRedovezu1& w) {
            if (now == 1) {
                ASSERT_TRUE(w.AddImage(path, true));  // what "Add image…" does with the chosen file
                LeaveResultsWhenDone(Leave::NewScan);
                w.btStartClick();
                return;
            }
            int rows = 0;
            for (size_t r = 0; r < w.RowDrives.size(); ++r) {
                if (w.RowDrives[r].Short != path) continue;
                ++rows;
                // Grid row r belongs to RowDrives[r], and the item in column 1 carries the check
                // box.
                checked.push_back(w.GridDiskList->item(int(r), 1)->checkState() == Qt::Checked);
            }
            imageRows.push_back(rows);
            w.btExitClick();
        });
        drives(c);
    };
    EXPECT_EQ(RunWindowLoop(parts), 2);
    // One entry, because only the second cycle counts rows, and its value is 1: a lost image would
    // give 0, one listed twice would give 2.
    EXPECT_EQ(imageRows, std::vector<int>({1}));
    EXPECT_EQ(checked, std::vector<bool>({true}));
}

// ---------------------------------------------------------------- single instance

QString UniqueName(const char* tag) {
    // The process id keeps test runs side by side from reaching each other's instance.
    return QStringLiteral("zr-test-%1-%2").arg(QString::fromLatin1(tag)).arg(QCoreApplication::applicationPid());
}

// A non-empty WAYLAND_DISPLAY wins over DISPLAY, and with both empty the name ends in "console".
// Colons and slashes become underscores, so "host/../x:0" yields "host_.._x_0", which has no path
// separator left.
TEST(SingleInstance, TheNameBelongsToOneUserAndOneDisplay) {
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY"), x11 = qgetenv("DISPLAY");
    struct Case {
        const char* wayland;
        const char* display;
        const char* place;
    } cases[] = {{"", ":0", "_0"}, {"", ":1.0", "_1.0"}, {"wayland-0", ":0", "wayland-0"}, {"", "", "console"},
                 {"", "host/../x:0", "host_.._x_0"}};
    QStringList names;
    for (const auto& c : cases) {
        qputenv("WAYLAND_DISPLAY", c.wayland);
        qputenv("DISPLAY", c.display);
        const QString name = TPrevInst::DefaultName();
        EXPECT_EQ(name, QStringLiteral("ZaruRedovezu-%1-%2").arg(::getuid()).arg(QLatin1String(c.place))) << c.display;
        names << name;
    }
    qputenv("WAYLAND_DISPLAY", wayland);
    qputenv("DISPLAY", x11);
    // A set drops duplicates, so equal sizes prove that no two displays share a name.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

TEST(SingleInstance, ASecondInstanceAsksTheFirstToRaiseItsWindow) {
    const QString name = UniqueName("raise");
    TPrevInst first(name);
    ASSERT_FALSE(first.AlreadyRunning());
    QWidget window;
    window.setWindowTitle(QStringLiteral("drive window"));
    window.showMinimized();
    QObject::connect(&first, &TPrevInst::RaiseRequested, [&] { RaiseWindow(&window); });
    QSignalSpy spy(&first, &TPrevInst::RaiseRequested);

    // Created after the handler and the spy are connected, so neither can miss the request.
    TPrevInst second(name);
    EXPECT_TRUE(second.AlreadyRunning());
    // Both instances live in this thread; wait runs the event loop for up to 30 seconds so that
    // the request can be delivered.
    ASSERT_TRUE(spy.wait(30000));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.isVisible());
}

TEST(SingleInstance, ANameLeftByADeadInstanceIsTakenOver) {
    const QString name = UniqueName("stale");
    // A socket file that nobody listens on, as a crashed instance leaves it.
    const QByteArray path = QDir(QDir::tempPath()).filePath(name).toLocal8Bit();
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and the copy stops one byte short, so the path stays terminated even if it
    // is cut.
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // Closing a Unix socket does not remove its file, which is what makes the leftover name.
    ASSERT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(path)));

    TPrevInst first(name);
    EXPECT_FALSE(first.AlreadyRunning());
    // A second instance shows that the first really holds the name again, and did not merely
    // report that nobody else was running.
    TPrevInst second(name);
    EXPECT_TRUE(second.AlreadyRunning());
}

// No drive window exists outside the loop, so DriveWindowWidget gives null, and RaiseWindow has to
// accept that value.
TEST(SingleInstance, RaisingNoWindowDoesNothing) {
    RaiseWindow(nullptr);
    EXPECT_EQ(DriveWindowWidget(), nullptr);
}

}  // namespace
