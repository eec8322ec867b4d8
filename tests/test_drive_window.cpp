// The drive selection window, its drive map and the drive sources, offscreen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

#include <sstream>

#include "DataResInfo.h"
#include "DonutChart.h"
#include "DriveSource.h"
#include "linux/DriveSourceLinux.h"
#include "QuorvaneSuite.h"
#include "ZaruRedovezu_FirstForm.h"

namespace {

// Tests the drive selection window, its ring-shaped drive map and the Linux code that finds
// drives, without reading a user's settings. The tests built on the fixture get cleared settings,
// a new global controller and a fake drive list. The window reads that list when it is built, so a
// test changes the list, the controller or the stored settings first, then drives the widgets and
// reads the result back from them, the controller or the settings. Plain tests call the geometry
// and parsing functions with tables of inputs and expected results. Image tests build disk files
// in temporary folders, and main moves the settings folder before anything reads it.
constexpr qint64 GB = 1000LL * 1000 * 1000;

// Hands out a copy of List at each call. A window therefore keeps the drives it was built with,
// while List stays in the test as the source of the expected figures.
struct FakeSource : IDriveSource {
    std::vector<TDriveInfo> List;
    std::vector<TDriveInfo> Drives() override { return List; }
};

// Short and DevicePath get the same text here. They differ for a partition inside an image, where
// Short carries a number after the path. Offset is not set, so it keeps the default of TDriveInfo.
TDriveInfo Drive(const char* dev, const char* label, const char* fs, qint64 freeBytes, qint64 total, bool system = false) {
    TDriveInfo d;
    d.Short = d.DevicePath = QString::fromLatin1(dev);
    d.Label = QString::fromUtf8(label);
    d.FileSystem = QString::fromLatin1(fs);
    d.Free = freeBytes;
    d.Total = total;
    d.IsSystem = system;
    return d;
}

// The window with its message boxes and help calls recorded instead of shown.
class TestWindow : public TfmZaruRedovezu1 {
public:
    using TfmZaruRedovezu1::TfmZaruRedovezu1;
    // Messages and Captions grow together, one entry each per message box, so the same index in
    // both belongs to the same box.
    QStringList Messages, Captions, HelpTopics;
    // The path the next image prompt answers with. It has to be set before the add-image command
    // runs, because no dialog opens.
    QString NextImage;

protected:
    // Returning at once matters: a real message box would run its own event loop and stop the test
    // until someone closed it.
    void ShowMessage(const QString& text, const QString& caption) override {
        Messages << text;
        Captions << caption;
    }
    void OpenHelpTopic(const QString& topic) override { HelpTopics << topic; }
    QString AskImagePath() override { return NextImage; }
};

// Column numbers of the drive grid, which are also the numbers in the header text keys
// GridDiskList_2 to GridDiskList_6. Some tests write 4 and 5 directly for the free and total
// columns.
enum { colCheck = 1, colName = 2, colLabel = 3, colFree = 4, colTotal = 5, colFileSystem = 6 };

// Tells a row without a box from a row with an empty one. checkState() answers Unchecked for both,
// because a missing role converts to 0; only the validity of the role's data shows the difference.
bool HasCheckBox(QTableWidget* grid, int row) {
    return grid->item(row, colCheck)->data(Qt::CheckStateRole).isValid();
}

// The grid shows names with a leading blank, so the blank is added before comparing. Returns -1
// when no row matches, and item(-1, ...) is null, so tests that add rows assert the result before
// using it.
int RowOf(QTableWidget* grid, const QString& shortForm) {
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, colName)->text() == " " + shortForm) return r;
    return -1;
}

// Clicks the middle of the label cell, so the row is chosen without touching its check box.
// visualRect is in viewport coordinates, which is why the click goes to the viewport and not to
// the grid.
void ClickRow(QTableWidget* grid, int row) {
    const QRect rect = grid->visualRect(grid->model()->index(row, colLabel));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
}

// The header paints its own box, so there is no child widget to click; CheckRect gives its place
// inside the header's viewport.
void ClickHeaderBox(TfmZaruRedovezu1& w) {
    QTest::mouseClick(w.GridDiskListHeader->viewport(), Qt::LeftButton, {}, w.GridDiskListHeader->CheckRect().center());
}

// Writes the check state straight into the item, with no mouse involved. On a row without a box
// this would create one, so it is meant for rows that can already be checked.
void SetChecked(QTableWidget* grid, const QString& shortForm) {
    grid->item(RowOf(grid, shortForm), colCheck)->setCheckState(Qt::Checked);
}

// The controller and the source are made before the window and outlive it, since each window is a
// local of the test body and is gone before TearDown runs.
class DriveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Windows store the hidden help, the deep scan choice and the last scan date here. Without
        // clearing, one test's choice would change how the next test's window opens.
        QSettings(QStringLiteral("Quorvane"), QStringLiteral("ZaruRedovezu")).clear();
        DataModResInfo = new TDataModResInfo;
        // One row for each case the window treats differently: a system drive that is not NTFS, an
        // NTFS drive with free space, an NTFS drive with no label and nothing free, a vfat stick,
        // and a file system spelled "ntfs" in small letters. Several tests rely on this order and
        // on these sizes.
        source.List = {
            Drive("/dev/nvme0n1p2", "root", "ext4", 20 * GB, 100 * GB, true),
            Drive("/dev/sda1", "Data", "NTFS", 3100LL * 1000 * 1000, 7500LL * 1000 * 1000),
            Drive("/dev/sda2", "", "NTFS", 0, 50 * GB),
            Drive("/dev/sdb1", "USB STICK", "vfat", 1 * GB, 2 * GB),
            Drive("/dev/sdc1", "Lower", "ntfs", 1 * GB, 4 * GB),
        };
    }
    void TearDown() override {
        // The window code reaches the controller through this global pointer, so it is set back to
        // null once the object is gone.
        delete DataModResInfo;
        DataModResInfo = nullptr;
    }
    FakeSource source;
};

}  // namespace

// ---------------------------------------------------------------------------
// Drive map geometry

TEST(DonutGeometry, FreeShareRoundsToTenthsHalfToEven) {
    // The two ties are real ones: 1/16 is 6.25 % and 3/16 is 18.75 %, both exact in binary, so the
    // result depends on the rounding rule and not on representation error. A share that cannot be
    // told is -1, which keeps it apart from a true 0.
    struct Case { qint64 free, total; double share; } cases[] = {
        {3100LL * 1000 * 1000, 7500LL * 1000 * 1000, 41.3},
        {1, 16, 6.2},    // 62.5 tenths: down to even
        {3, 16, 18.8},   // 187.5 tenths: up to even
        {0, 100, 0.0},
        {100, 100, 100.0},
        {-1, 100, -1},   // free unknown
        {5, 0, -1},      // nothing to share
        {5, -1, -1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(donut::FreeShare(c.free, c.total), c.share) << c.free << "/" << c.total;
    EXPECT_EQ(donut::ValueText(41.3), "41.3");
    // The used share is shown as 100 less the rounded free share, so the two texts add up to 100:
    // 41.3 and 58.7.
    EXPECT_EQ(donut::ValueText(100 - 41.3), "58.7");
}

TEST(DonutGeometry, ArcsFollowValuesAndCloseTheCircle) {
    // The sets cover a usual pair, a zero slice on either side, three slices, and a tiny slice
    // whose set does not add up to 100.
    const std::vector<std::vector<double>> cases = {{58.7, 41.3}, {100, 0}, {0, 100}, {33.3, 33.3, 33.4}, {1e-9, 99.999}};
    for (const auto& values : cases) {
        std::vector<donut::TSlice> slices;
        double sum = 0;
        for (double v : values) {
            slices.push_back({v, {}, {}, {}});
            sum += v;
        }
        const auto arcs = donut::SliceArcs(slices);
        ASSERT_EQ(arcs.size(), values.size());
        double total = 0;
        for (size_t i = 0; i < arcs.size(); ++i) {
            // Spans are shares of the sum, not of 100. With 33.3, 33.3 and 33.4 the arcs are
            // 119.88, 119.88 and 120.24 degrees; the last set adds up to just over 99.999 and must
            // still fill the circle.
            EXPECT_NEAR(arcs[i].Span, values[i] / sum * 360.0, 1e-9);
            // Each arc starts where the one before it ended, so there is neither a gap nor an
            // overlap for a hit test to fall into.
            EXPECT_DOUBLE_EQ(arcs[i].Start, total);
            total += arcs[i].Span;
        }
        EXPECT_DOUBLE_EQ(total, 360.0);
    }
    EXPECT_TRUE(donut::SliceArcs({}).empty());
    // When all values are zero there is no sum to divide by, so the expected answer is no arcs at
    // all rather than arcs of undefined size.
    EXPECT_TRUE(donut::SliceArcs({{0, {}, {}, {}}, {0, {}, {}, {}}}).empty());
}

TEST(DonutGeometry, AnglesRunClockwiseFromTwelve) {
    const QPointF c(100, 100);
    // Window coordinates grow downwards, so (100, 50) is straight above the centre and has angle
    // 0, and (150, 100) to its right has 90.
    struct Case { QPointF p; double angle; } cases[] = {
        {{100, 50}, 0}, {{150, 100}, 90}, {{100, 150}, 180}, {{50, 100}, 270}, {{150, 50}, 45},
    };
    for (const auto& k : cases) {
        EXPECT_NEAR(donut::AngleOf(c, k.p), k.angle, 1e-9);
        // PointAt must undo AngleOf. The diagonal point (150, 50) is 50 away on both axes, hence
        // 50 times the square root of 2 from the centre, while the other points are exactly 50
        // away.
        const QPointF back = donut::PointAt(c, 50 * (k.angle == 45 ? std::sqrt(2.0) : 1.0), k.angle);
        EXPECT_NEAR(back.x(), k.p.x(), 1e-9);
        EXPECT_NEAR(back.y(), k.p.y(), 1e-9);
    }
}

TEST(DonutGeometry, HitTestFindsTheSliceUnderThePoint) {
    // At 58.7 and 41.3 the border between the slices lies at 211.32 degrees.
    const std::vector<donut::TSlice> slices = {{58.7, {}, {}, {}}, {41.3, {}, {}, {}}};
    const auto arcs = donut::SliceArcs(slices);
    const QPointF c(120, 90);
    // The ring runs from radius 35 to 70. Radius 50 is therefore on it, 20 is in the hole and 71
    // is just outside.
    const double inner = 35, outer = 70;
    for (size_t i = 0; i < arcs.size(); ++i) {
        EXPECT_EQ(donut::HitTest(arcs, c, inner, outer, donut::PointAt(c, 50, arcs[i].Mid())), int(i));
        // Just inside each edge of the arc.
        EXPECT_EQ(donut::HitTest(arcs, c, inner, outer, donut::PointAt(c, 50, arcs[i].Start + 0.5)), int(i));
        // The probes stay half a degree off the borders, so the test does not settle which slice
        // owns the border angle itself.
        EXPECT_EQ(donut::HitTest(arcs, c, inner, outer, donut::PointAt(c, 50, arcs[i].Start + arcs[i].Span - 0.5)), int(i));
    }
    EXPECT_EQ(donut::HitTest(arcs, c, inner, outer, c), -1);                                   // the hole
    EXPECT_EQ(donut::HitTest(arcs, c, inner, outer, donut::PointAt(c, 20, 10)), -1);           // still the hole
    EXPECT_EQ(donut::HitTest(arcs, c, inner, outer, donut::PointAt(c, 71, 10)), -1);           // outside
    EXPECT_EQ(donut::HitTest({}, c, inner, outer, donut::PointAt(c, 50, 10)), -1);             // no slices
}

TEST(DonutGeometry, LayoutKeepsThePieSizeAndTheTitleStripAtTheBottom) {
    // A height of 260 less the strip of 22 puts the title at 238, and a pie of 140 has an outer
    // radius of 70.
    const auto l = donut::Layout(QSizeF(254, 260), 140, 22);
    EXPECT_DOUBLE_EQ(l.Title.top(), 238);
    EXPECT_DOUBLE_EQ(l.Title.height(), 22);
    EXPECT_DOUBLE_EQ(l.Outer, 70);
    EXPECT_LT(l.Inner, l.Outer);
    // The square around the whole ring must lie in the plot area, or the pie would be cut off or
    // run into the title.
    EXPECT_TRUE(l.Plot.contains(QRectF(l.Center.x() - l.Outer, l.Center.y() - l.Outer, 2 * l.Outer, 2 * l.Outer)));
    // Too small for the designed size: the ring shrinks to fit, never below nothing.
    const auto small = donut::Layout(QSizeF(120, 100), 140, 22);
    // A height of 100 leaves 78 above the title strip, too little for a ring 140 across.
    EXPECT_LT(small.Outer, 70);
    EXPECT_GE(small.Outer, 0);
    // Here the strip alone is higher than the widget. The radius must stop at 0, since a negative
    // one could not be drawn.
    EXPECT_EQ(donut::Layout(QSizeF(10, 10), 140, 22).Outer, 0);
}

// ---------------------------------------------------------------------------
// Small rules of the window

TEST(DriveWindowRules, FontsKeepTheirSizeFromDesignWidthUpAndNeverGoBelowTheDesktops) {
    // The fields are the designed size, the screen width, the desktop's size and the result. At
    // width 800 sizes are halved: 24 becomes 12. The desktop's size is the lower bound, so 12 at
    // width 840 gives 9, but the designed size is the upper one, so 8 at width 400 stays 8. A
    // desktop size of 0 or -1 sets no lower bound, and 9 at width 800 then gives 4.
    struct Case { int size, width, desktop, expected; } cases[] = {
        {9, 1680, 9, 9}, {9, 1920, 9, 9}, {9, 3840, 9, 9}, {12, 840, 9, 9}, {9, 800, 9, 9}, {24, 800, 9, 12},
        {8, 400, 9, 8}, {1, 100, 9, 1}, {9, 0, 9, 9}, {12, 800, 0, 6}, {9, 800, -1, 4},
    };
    for (const auto& c : cases) {
        const int got = TfmZaruRedovezu1::AdaptFontSize(c.size, c.width, c.desktop);
        EXPECT_EQ(got, c.expected) << c.size << " at " << c.width;
        // Qt accepts only point sizes above zero, so even size 1 on a screen 100 wide must not
        // shrink to nothing.
        EXPECT_GT(got, 0);
        EXPECT_LE(got, c.size);
    }
}

TEST(DriveWindowRules, FirstColonAndBlanks) {
    // Only the first colon goes; the one after "start" stays.
    EXPECT_EQ(TfmZaruRedovezu1::RemoveFirstColon("Please check a drive: then start: now"), "Please check a drive then start: now");
    EXPECT_EQ(TfmZaruRedovezu1::RemoveFirstColon("No colon"), "No colon");
    EXPECT_EQ(TfmZaruRedovezu1::RemoveFirstColon(":"), "");
    // Blanks inside a name go too, so "my file.txt" becomes "myfile.txt", while the separators ;
    // and | are left in place.
    EXPECT_EQ(TfmZaruRedovezu1::RemoveBlanks("  *.doc ; my file.txt|*.tmp  "), "*.doc;myfile.txt|*.tmp");
    EXPECT_EQ(TfmZaruRedovezu1::RemoveBlanks("   "), "");
}

TEST(DriveWindowRules, DaysSince1899) {
    // Day 0 is 30 December 1899 at midnight and the fraction is the time of day, so 18:00 on the
    // next day is 1.75. The last case falls on a leap day. The fractions are halves and quarters,
    // which a double holds exactly, so the way back can be compared for equality.
    struct Case { QDateTime t; double days; } cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1899, 12, 31), QTime(18, 0)), 1.75},
        {QDateTime(QDate(2024, 2, 29), QTime(12, 0)), 45351.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TfmZaruRedovezu1::DateTimeToDays(c.t), c.days);
        EXPECT_EQ(TfmZaruRedovezu1::DaysToDateTime(c.days), c.t);
    }
}

// ---------------------------------------------------------------------------
// The drive list

TEST_F(DriveWindow, ListsEveryDriveAndOnlyNtfsRowsAreCheckable) {
    TestWindow w(&source);
    QTableWidget* grid = w.GridDiskList;
    ASSERT_EQ(grid->rowCount(), 5);
    // Picture 1 marks the system drive and 0 any other. The table is in the order of the source's
    // list, because the grid is expected to keep that order.
    struct Case { const char* dev; bool checkable; int picture; QString label; } cases[] = {
        {"/dev/nvme0n1p2", false, 1, " root"},
        {"/dev/sda1", true, 0, " Data"},
        {"/dev/sda2", true, 0, " " + suite::Lng("No label")},
        {"/dev/sdb1", false, 0, " USB STICK"},
        {"/dev/sdc1", false, 0, " Lower"},  // "ntfs" in small letters is not NTFS
    };
    for (int r = 0; r < 5; ++r) {
        const auto& c = cases[r];
        EXPECT_EQ(grid->item(r, colName)->text(), QString(" ") + c.dev);
        EXPECT_EQ(HasCheckBox(grid, r), c.checkable) << c.dev;
        if (c.checkable) {
            EXPECT_EQ(grid->item(r, colCheck)->checkState(), Qt::Unchecked);
        }
        EXPECT_EQ(grid->item(r, colName)->data(TfmZaruRedovezu1::PictureIndexRole).toInt(), c.picture) << c.dev;
        EXPECT_EQ(grid->item(r, colLabel)->text(), c.label);
        EXPECT_EQ(grid->item(r, 4)->text(), suite::BytesToStr(source.List[size_t(r)].Free));
        EXPECT_EQ(grid->item(r, 5)->text(), suite::BytesToStr(source.List[size_t(r)].Total));
        // The grid shows rounded texts, so the exact byte counts are kept beside it, free before
        // total, under the same row number.
        EXPECT_EQ(w.InvisibleGridDiskInfos[size_t(r)], std::make_pair(source.List[size_t(r)].Free, source.List[size_t(r)].Total));
    }
    EXPECT_FALSE(w.IsCheckedSomething());
}

TEST_F(DriveWindow, ADriveThatWillAskForPermissionWearsALockAndSaysSo) {
    // Only this row is marked, so /dev/sda2, also NTFS, serves as the comparison for the same
    // picture without a lock.
    source.List[1].AsksPermission = true;  // /dev/sda1
    TestWindow w(&source);
    QTableWidget* grid = w.GridDiskList;
    const int locked = RowOf(grid, "/dev/sda1"), plain = RowOf(grid, "/dev/sda2");
    EXPECT_TRUE(grid->item(locked, colName)->data(TfmZaruRedovezu1::AsksPermissionRole).toBool());
    EXPECT_FALSE(grid->item(plain, colName)->data(TfmZaruRedovezu1::AsksPermissionRole).toBool());
    // The hint is looked for inside the tooltip, so other text may stand around it. The plain
    // row's tooltip must be the device name and nothing else.
    EXPECT_TRUE(grid->item(locked, colName)->toolTip().contains(suite::ReplaceFirst(suite::Lng("WillAskPermission"), "/dev/sda1")));
    EXPECT_EQ(grid->item(plain, colName)->toolTip(), "/dev/sda2");
    // The same picture, with the lock drawn on it.
    const QImage lockedPicture = grid->item(locked, colName)->icon().pixmap(16, 16).toImage();
    const QImage plainPicture = grid->item(plain, colName)->icon().pixmap(16, 16).toImage();
    EXPECT_NE(lockedPicture, plainPicture);
    // The top left quarter of the 16 by 16 picture must stay as it was, so the lock may cover only
    // the rest and the drive remains recognisable.
    EXPECT_EQ(lockedPicture.copy(0, 0, 8, 8), plainPicture.copy(0, 0, 8, 8));
    EXPECT_TRUE(HasCheckBox(grid, locked));  // it can still be chosen
}

TEST_F(DriveWindow, SystemPictureAlsoFollowsTheControllersSystemDrive) {
    // The source does not mark this drive as the system's, so picture 1 can come only from the
    // controller's string. It has to be set before the window is built, as the rows are filled
    // then.
    DataModResInfo->SystemDriveStr = "/dev/sdb1";
    TestWindow w(&source);
    EXPECT_EQ(w.GridDiskList->item(RowOf(w.GridDiskList, "/dev/sdb1"), colName)->data(TfmZaruRedovezu1::PictureIndexRole).toInt(), 1);
    EXPECT_EQ(w.GridDiskList->item(RowOf(w.GridDiskList, "/dev/sda1"), colName)->data(TfmZaruRedovezu1::PictureIndexRole).toInt(), 0);
}

TEST_F(DriveWindow, EmptyListHasNothingCheckedAndAnEmptyMap) {
    source.List.clear();
    TestWindow w(&source);
    EXPECT_EQ(w.GridDiskList->rowCount(), 0);
    EXPECT_FALSE(w.IsCheckedSomething());
    // With no drives the total is 0 and no share can be told, so the map holds no slices instead
    // of a ring of zeros.
    EXPECT_TRUE(w.AdvGDIPChartView1->Slices().empty());
    EXPECT_EQ(w.AdvGDIPChartView1->Title(), suite::Lng("Drive Map"));
}

TEST_F(DriveWindow, HeaderBoxChecksAndClearsOnlyNtfsRows) {
    TestWindow w(&source);
    // The click is sent to a position, so the header must be shown and laid out first.
    w.show();
    QTableWidget* grid = w.GridDiskList;
    ClickHeaderBox(w);
    EXPECT_TRUE(w.GridDiskListHeader->Checked);
    for (int r = 0; r < grid->rowCount(); ++r) {
        // RowDrives runs parallel to the grid's rows, so the same index gives the drive behind a
        // row.
        const bool ntfs = w.RowDrives[size_t(r)].FileSystem == "NTFS";
        ASSERT_EQ(HasCheckBox(grid, r), ntfs) << r;  // no box appears on other rows
        if (ntfs) {
            EXPECT_EQ(grid->item(r, colCheck)->checkState(), Qt::Checked) << r;
        }
    }
    EXPECT_TRUE(w.IsCheckedSomething());
    // The second click must clear the rows the first one checked, and again leave the rows without
    // a box alone.
    ClickHeaderBox(w);
    for (int r = 0; r < grid->rowCount(); ++r) {
        if (HasCheckBox(grid, r)) {
            EXPECT_EQ(grid->item(r, colCheck)->checkState(), Qt::Unchecked) << r;
        }
    }
    EXPECT_FALSE(w.IsCheckedSomething());
}

TEST_F(DriveWindow, OneCheckedRowIsSomething) {
    TestWindow w(&source);
    SetChecked(w.GridDiskList, "/dev/sda2");
    EXPECT_TRUE(w.IsCheckedSomething());
}

// ---------------------------------------------------------------------------
// The drive map

TEST_F(DriveWindow, FirstMapShowsTheShareOfAllDrives) {
    TestWindow w(&source);
    // The first map is the share of the summed bytes, not the mean of the drives' shares. Here
    // 25.1 GB are free of 163.5 GB, which gives 15.4 free and 84.6 used.
    qint64 freeSum = 0, totalSum = 0;
    for (const auto& d : source.List) {
        freeSum += d.Free;
        totalSum += d.Total;
    }
    const double f = donut::FreeShare(freeSum, totalSum);
    const auto& slices = w.AdvGDIPChartView1->Slices();
    ASSERT_EQ(slices.size(), 2u);
    // The order is fixed: slice 0 is the used space and slice 1 the free space. Other tests read
    // the free share by index 1.
    EXPECT_EQ(slices[0].Label, suite::Lng("Used Space"));
    EXPECT_EQ(slices[1].Label, suite::Lng("Free Space"));
    EXPECT_DOUBLE_EQ(slices[1].Value, f);
    EXPECT_DOUBLE_EQ(slices[0].Value, 100 - f);
    EXPECT_EQ(slices[0].From, QColor(128, 64, 64));
    EXPECT_EQ(slices[1].To, QColor(0, 255, 0));
    EXPECT_EQ(w.AdvGDIPChartView1->Title(), suite::Lng("Drive Map"));
}

TEST_F(DriveWindow, ClickingADriveShowsItsShareAndAFullDriveChangesNothing) {
    TestWindow w(&source);
    w.show();
    ClickRow(w.GridDiskList, RowOf(w.GridDiskList, "/dev/sda1"));  // 3.1 GB free of 7.5 GB
    const auto& slices = w.AdvGDIPChartView1->Slices();
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(donut::ValueText(slices[1].Value), "41.3");
    EXPECT_EQ(donut::ValueText(slices[0].Value), "58.7");
    EXPECT_EQ(w.AdvGDIPChartView1->Title(), suite::Lng("Drive Map") + " - /dev/sda1");

    // A drive with nothing free leaves the map as it was, title included, so both still describe
    // /dev/sda1 after this click.
    ClickRow(w.GridDiskList, RowOf(w.GridDiskList, "/dev/sda2"));  // 0 bytes free
    EXPECT_EQ(donut::ValueText(w.AdvGDIPChartView1->Slices()[1].Value), "41.3");
    EXPECT_EQ(w.AdvGDIPChartView1->Title(), suite::Lng("Drive Map") + " - /dev/sda1");
}

// ---------------------------------------------------------------------------
// Start and exit

TEST_F(DriveWindow, StartHandsCheckedDrivesMaskAndDateToTheController) {
    TestWindow w(&source);
    w.show();
    SetChecked(w.GridDiskList, "/dev/sda1");
    SetChecked(w.GridDiskList, "/dev/sda2");
    w.edFilterName->setText("  *.doc ; my file.txt  ");
    // The moment of the start is not known exactly, so it is bracketed: the stored date must lie
    // between the clock read before the click and the one read after it.
    const double before = TfmZaruRedovezu1::DateTimeToDays(QDateTime::currentDateTime());
    QTest::mouseClick(w.btStart, Qt::LeftButton);
    const double after = TfmZaruRedovezu1::DateTimeToDays(QDateTime::currentDateTime());

    EXPECT_TRUE(w.Messages.isEmpty());
    // The window does not open the next one itself. It sets this flag, fills the controller's
    // lists and closes.
    EXPECT_TRUE(DataModResInfo->isSecondWindowShowNeeded);
    EXPECT_FALSE(DataModResInfo->is_aborted);
    EXPECT_EQ(DataModResInfo->DisksMassive, QStringList({"/dev/sda1", "/dev/sda2"}));
    // Captions run parallel to DisksMassive: a blank, the label, then the device in brackets. A
    // drive without a label gets the translated "No label" text.
    EXPECT_EQ(DataModResInfo->DisksCaptionsMassive,
              QStringList({" Data (/dev/sda1)", " " + suite::Lng("No label") + " (/dev/sda2)"}));
    // Details are handed over for the two checked drives, not for all five that are listed.
    ASSERT_EQ(DataModResInfo->DriveInfos.size(), 2u);
    EXPECT_EQ(DataModResInfo->DriveInfos.at("/dev/sda1").DevicePath, "/dev/sda1");
    EXPECT_EQ(DataModResInfo->SearchMask, "*.doc;myfile.txt");
    EXPECT_FALSE(w.isVisible());
    // isHidden() is asked because a child of a closed window is not visible in any case; this
    // shows that the button itself was hidden.
    EXPECT_TRUE(w.btStart->isHidden());
    EXPECT_FALSE(w.mmScan->isEnabled());
    EXPECT_FALSE(w.GridDiskList->isEnabled());

    const QByteArray stamp = QSettings("Quorvane", "ZaruRedovezu").value("ZaruRedovezuScanLastDate").toByteArray();
    // The date is stored as the eight raw bytes of a little-endian double. The size must be
    // checked first, because the next line reads eight bytes from the buffer.
    ASSERT_EQ(stamp.size(), 8);
    const double days = qFromLittleEndian<double>(stamp.constData());
    EXPECT_GE(days, before);
    EXPECT_LE(days, after);
}

TEST_F(DriveWindow, StartWithoutACheckedDriveSaysSoAndStaysOpen) {
    TestWindow w(&source);
    w.show();
    ClickHeaderBox(w);  // checks, then clears
    ClickHeaderBox(w);
    QTest::mouseClick(w.btStart, Qt::LeftButton);
    ASSERT_EQ(w.Messages.size(), 1);
    // The language text is shown without its first colon, so the expected text goes through the
    // same function.
    EXPECT_EQ(w.Messages[0], TfmZaruRedovezu1::RemoveFirstColon(suite::Lng("DiskNotSelected")));
    EXPECT_EQ(w.Captions[0], suite::LngCommon("Error"));
    EXPECT_TRUE(w.isVisible());
    // A refused start must leave no trace: no flag, no drives, no stored scan date, and the
    // controls usable for another try.
    EXPECT_FALSE(DataModResInfo->isSecondWindowShowNeeded);
    EXPECT_TRUE(DataModResInfo->DisksMassive.isEmpty());
    EXPECT_TRUE(w.btStart->isVisible());
    EXPECT_TRUE(w.GridDiskList->isEnabled());
    EXPECT_FALSE(QSettings("Quorvane", "ZaruRedovezu").contains("ZaruRedovezuScanLastDate"));
}

TEST_F(DriveWindow, ExitClosesWithNothingSet) {
    TestWindow w(&source);
    w.show();
    // Set to true beforehand, so the check below proves that leaving clears it and does not merely
    // find its initial value.
    DataModResInfo->is_back = true;
    QTest::mouseClick(w.btExit, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(DataModResInfo->is_back);
    EXPECT_FALSE(DataModResInfo->isSecondWindowShowNeeded);
}

// ---------------------------------------------------------------------------
// Menu, quick help, F1

TEST_F(DriveWindow, MenuDispatcherRunsTheCommandOfEachItem) {
    {
        // A start closes its window, so the remaining commands get a window of their own in the
        // second block. Both blocks share the fixture's controller.
        TestWindow w(&source);
        w.show();
        w.mmScan->trigger();  // nothing checked: the start command's message
        EXPECT_EQ(w.Messages.size(), 1);
        SetChecked(w.GridDiskList, "/dev/sda1");
        w.mmScan->trigger();
        EXPECT_EQ(DataModResInfo->DisksMassive, QStringList({"/dev/sda1"}));
        EXPECT_FALSE(w.isVisible());
    }
    {
        TestWindow w(&source);
        w.show();
        w.mmOpenHelp->trigger();
        EXPECT_EQ(w.HelpTopics, QStringList({"UtilZaruRedovezu"}));
        // One item does both jobs: the first trigger hides the help and the second shows it again.
        w.mmQuickHelp->trigger();
        EXPECT_TRUE(w.agbHelp->isHidden());
        w.mmQuickHelp->trigger();
        EXPECT_FALSE(w.agbHelp->isHidden());
        w.mmExit->trigger();
        EXPECT_FALSE(w.isVisible());
    }
}

TEST_F(DriveWindow, QuickHelpMovesTheListAndRemembersItsState) {
    TestWindow w(&source);
    // Positions before anything is toggled. With the help hidden the list moves to the top and
    // grows to 337; when it comes back the list goes to 142, not to this 144, with the same height
    // of 198.
    EXPECT_EQ(w.gbDiskList->y(), 144);
    EXPECT_EQ(w.gbDiskList->height(), 198);
    w.imgCloseQuickTip->click();
    EXPECT_TRUE(w.agbHelp->isHidden());
    // The help box is disabled as well as hidden.
    EXPECT_FALSE(w.agbHelp->isEnabled());
    EXPECT_EQ(w.gbDiskList->y(), 0);
    EXPECT_EQ(w.gbDiskList->height(), 337);
    // The state is stored when it changes, not when the window closes, so it can be read here
    // while the window is still open.
    EXPECT_EQ(QSettings("Quorvane", "ZaruRedovezu").value("isHelpHidden").toInt(), 1);
    w.ShowHideHelp(true);
    EXPECT_FALSE(w.agbHelp->isHidden());
    EXPECT_EQ(w.gbDiskList->y(), 142);
    EXPECT_EQ(w.gbDiskList->height(), 198);
    EXPECT_EQ(QSettings("Quorvane", "ZaruRedovezu").value("isHelpHidden").toInt(), 0);
}

TEST_F(DriveWindow, StoredHiddenHelpOpensHiddenAndTheMenuShowsIt) {
    // Must be stored before the window is built, since it decides how the window opens.
    QSettings("Quorvane", "ZaruRedovezu").setValue("isHelpHidden", 1);
    TestWindow w(&source);
    EXPECT_TRUE(w.agbHelp->isHidden());
    EXPECT_EQ(w.gbDiskList->y(), 0);
    EXPECT_EQ(w.gbDiskList->height(), 337);
    // The first trigger has to show the help. That works only if the menu item took over the
    // stored state and did not start from "shown".
    w.mmQuickHelp->trigger();
    EXPECT_FALSE(w.agbHelp->isHidden());
    EXPECT_EQ(w.gbDiskList->y(), 142);
    EXPECT_EQ(QSettings("Quorvane", "ZaruRedovezu").value("isHelpHidden").toInt(), 0);
}

TEST_F(DriveWindow, F1OpensHelpWhereverTheFocusIs) {
    TestWindow w(&source);
    w.show();
    // A text field, a grid and a button treat keys differently, and F1 must get through from all
    // three.
    for (QWidget* target : std::initializer_list<QWidget*>{w.edFilterName, w.GridDiskList, w.btStart}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_F1);
    }
    EXPECT_EQ(w.HelpTopics, QStringList({"UtilZaruRedovezu", "UtilZaruRedovezu", "UtilZaruRedovezu"}));
    // Another function key must not open help, so the count stays at the three from F1.
    QTest::keyClick(w.edFilterName, Qt::Key_F2);
    EXPECT_EQ(w.HelpTopics.size(), 3);
}

TEST_F(DriveWindow, CaptionsComeFromTheLanguageFiles) {
    TestWindow w(&source);
    EXPECT_EQ(w.windowTitle(), suite::WindowName());
    EXPECT_EQ(w.albLogoText->text(), suite::Lng("Data Recovery"));
    EXPECT_EQ(w.gbDiskList->title(), suite::Lng("Disk will be scanned"));
    EXPECT_EQ(w.btStart->text(), suite::Lng("Start"));
    // The menu item and the button carry the same text for the same command.
    EXPECT_EQ(w.mmScan->text(), w.btStart->text());
    EXPECT_EQ(w.btExit->text(), suite::LngCommon("Exit"));
    EXPECT_EQ(w.edFilterName->text(), "*.*");
    for (int n = 2; n <= 6; ++n)
        EXPECT_EQ(w.GridDiskList->horizontalHeaderItem(n)->text(), suite::Lng(QString("GridDiskList_%1").arg(n)));
}

// ---------------------------------------------------------------------------
// Theme

TEST_F(DriveWindow, WithoutThemeFileEveryKeyTakesItsDefault) {
    TestWindow w(&source);
    // The path names a file in a folder that does not exist, so no key can be read and each value
    // checked below is a default.
    w.ApplyThemeFile(QDir::temp().filePath("no-such-theme/Theme.ini"));
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(240, 240, 240));
    EXPECT_EQ(w.albLogoText->palette().color(QPalette::WindowText), QColor(53, 65, 79));
    EXPECT_EQ(w.shapeDescription->Pen.style(), Qt::SolidLine);
    EXPECT_EQ(w.shapeDescription->Pen.color(), QColor(197, 214, 224));
    EXPECT_EQ(w.ShapeBottom->Brush.color(), QColor(243, 245, 248));
    // The logo background is shown by default; a theme has to switch it off.
    EXPECT_FALSE(w.imgLogoBack->isHidden());
}

TEST_F(DriveWindow, ThemeFileSetsColoursPenAndPictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage pic(8, 8, QImage::Format_ARGB32);
    pic.fill(Qt::blue);
    ASSERT_TRUE(pic.save(dir.filePath("back.png")));
    // Type 0 is solid and 2 is dashed. The rest expect dots: 1, the unlisted 3, and "x", which is
    // no number.
    struct Case { const char* penType; Qt::PenStyle style; } pens[] = {
        {"0", Qt::SolidLine}, {"1", Qt::DotLine}, {"2", Qt::DashLine}, {"3", Qt::DotLine}, {"x", Qt::DotLine},
    };
    for (const auto& c : pens) {
        const QString file = dir.filePath(QString("Theme-%1.ini").arg(c.penType));
        {
            // The block closes the file, and so writes it out, before the window reads it.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // %1 stands in the text twice and both places get the picture's path; %2 gets the pen
            // type.
            f.write(QString("[Utilities]\nWndColor=10,20,30\nUtilCaptionFontColor=200,100,50\nLogoBackImageShow=0\n"
                            "LogoBackImagePath=%1\nQuickTipQuestionImagePath=%1\nQuickTipBackPenType=%2\n")
                        .arg(dir.filePath("back.png"), c.penType)
                        .toUtf8());
        }
        TestWindow w(&source);  // designed dotted outline until the theme speaks
        w.ApplyThemeFile(file);
        EXPECT_EQ(w.shapeDescription->Pen.style(), c.style) << c.penType;
        EXPECT_EQ(w.palette().color(QPalette::Window), QColor(10, 20, 30));
        EXPECT_EQ(w.albLogoText->palette().color(QPalette::WindowText), QColor(200, 100, 50));
        // The picture and its visibility are separate: the pixmap is loaded although
        // LogoBackImageShow is 0.
        EXPECT_TRUE(w.imgLogoBack->isHidden());  // hidden though its picture exists
        EXPECT_FALSE(w.imgLogoBack->pixmap().isNull());
        EXPECT_FALSE(w.imgQuickHelp->icon().isNull());
        // Keys the file leaves out keep their defaults.
        EXPECT_EQ(w.ShapeBottom->Brush.color(), QColor(243, 245, 248));
    }
}

// ---------------------------------------------------------------------------
// Images and the machine's drives

namespace {

// Unpacks with -c, which writes to standard output and leaves the sample as it is. The output is
// sent to the file before the start, so the data does not pass through this process's memory.
// Returns the path written when the exit code is 0.
QString Gunzip(const QString& gz, const QString& out) {
    QProcess p;
    p.setStandardOutputFile(out);
    p.start("gunzip", {"-c", gz});
    p.waitForFinished(-1);
    return p.exitCode() == 0 ? out : QString();
}

// Creates the file at its full size first, because mkntfs takes the volume's size from what it is
// given. -F is needed as the target is a plain file and not a block device, and -f skips clearing
// the clusters. Returns an empty string when the file cannot be made or mkntfs fails, so callers
// test for that.
QString MakeNtfsImage(const QString& path, qint64 size, const QString& label = QStringLiteral("IMG")) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return {};
    // Closed before the other program opens and formats the same file.
    f.close();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(ZR_MKNTFS, {"-F", "-q", "-f", "-L", label, path});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? path : QString();
}

}  // namespace

TEST_F(DriveWindow, ExtraVolumesListWholeDiskAndPlainImagesChecked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The blank in the file name is deliberate: the path is later joined with " #1" and must still
    // come apart correctly.
    const QString disk = Gunzip(ZR_NTFS_SAMPLES_DIR "/ntfs-ptrn.raw.gz", dir.filePath("ptrn disk.raw"));
    ASSERT_FALSE(disk.isEmpty());
    QFile junk(dir.filePath("zeros.img"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // A mebibyte of zeros holds neither a partition table nor a file system, which makes it the
    // image that is listed but cannot be checked.
    junk.write(QByteArray(1 << 20, '\0'));
    junk.close();
    QStringList paths{disk, junk.fileName()};
    // Without mkntfs the macro is empty and this third image is left out; the rest of the test
    // still runs.
    const QString plain = QStringLiteral(ZR_MKNTFS).isEmpty() ? QString() : MakeNtfsImage(dir.filePath("plain.img"), 8 << 20);
    if (!plain.isEmpty()) paths << plain;

    TestWindow w(&source);
    const int before = w.GridDiskList->rowCount();
    w.SetExtraVolumes(paths);
    EXPECT_TRUE(w.Messages.isEmpty());
    // Each path adds exactly one row, the partitioned disk too, as its one NTFS volume stands for
    // it.
    ASSERT_EQ(w.GridDiskList->rowCount(), before + paths.size());

    // The sample's NTFS volume is the first partition of its table.
    const QString partitionName = disk + " #1";
    const int r = RowOf(w.GridDiskList, partitionName);
    ASSERT_GE(r, 0);
    // 65536 bytes is sector 128 of 512 bytes, the place inside the file where the volume begins.
    EXPECT_EQ(w.RowDrives[size_t(r)].Offset, 65536);
    EXPECT_EQ(w.RowDrives[size_t(r)].FileSystem, "NTFS");
    // The partition's own size and free space, not the whole file's.
    const TDriveInfo& partition = w.RowDrives[size_t(r)];
    EXPECT_GT(partition.Total, 0);
    EXPECT_LT(partition.Total, QFileInfo(disk).size());
    EXPECT_GE(partition.Free, 0);
    EXPECT_LE(partition.Free, partition.Total);
    // The label must not be the image's file name.
    EXPECT_NE(w.GridDiskList->item(r, colLabel)->text(), " ptrn disk.raw");
    EXPECT_EQ(w.GridDiskList->item(r, colCheck)->checkState(), Qt::Checked);
    EXPECT_EQ(w.GridDiskList->item(r, 4)->text(), suite::BytesToStr(partition.Free));

    const int z = RowOf(w.GridDiskList, junk.fileName());
    ASSERT_GE(z, 0);
    // Naming an image lists it even when it holds no NTFS, but a plain scan gives it no box.
    EXPECT_FALSE(HasCheckBox(w.GridDiskList, z));

    if (!plain.isEmpty()) {
        const int p = RowOf(w.GridDiskList, plain);
        ASSERT_GE(p, 0);
        // A volume that fills the file from its first byte has offset 0, and its row is named by
        // the bare path without a number.
        EXPECT_EQ(w.RowDrives[size_t(p)].Offset, 0);
        EXPECT_EQ(w.GridDiskList->item(p, colCheck)->checkState(), Qt::Checked);
        // mkntfs -L IMG: the label is the volume's; most of a new volume is free.
        EXPECT_EQ(w.RowDrives[size_t(p)].Label, "IMG");
        EXPECT_GT(w.RowDrives[size_t(p)].Free, w.RowDrives[size_t(p)].Total / 2);
        EXPECT_LE(w.RowDrives[size_t(p)].Total, 8 << 20);
    }

    // Listed again: no second row.
    w.SetExtraVolumes({disk});
    // The row is recognised by its name, so adding the same image twice cannot lead to scanning it
    // twice.
    EXPECT_EQ(w.GridDiskList->rowCount(), before + paths.size());

    // The start command carries path and offset to the controller.
    w.show();
    w.btStartClick();
    // The key is the numbered name, while DevicePath stays the plain file to open and Offset tells
    // where in it the volume starts. All three are needed to read the right partition.
    ASSERT_TRUE(DataModResInfo->DriveInfos.count(partitionName));
    EXPECT_EQ(DataModResInfo->DriveInfos.at(partitionName).Offset, 65536);
    EXPECT_EQ(DataModResInfo->DriveInfos.at(partitionName).DevicePath, disk);
    EXPECT_TRUE(DataModResInfo->DisksMassive.contains(partitionName));
}

TEST_F(DriveWindow, SeveralNtfsPartitionsBecomeOneRowEachWithItsNumberLabelAndSpace) {
    ASSERT_FALSE(QStringLiteral(ZR_MKNTFS).isEmpty()) << "mkntfs is not installed (scripts/install-deps.sh)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Partition {
        qint64 size;
        QString label;
        QByteArray bytes;
    } partitions[] = {{4 << 20, "FIRST", {}}, {6 << 20, "SECOND", {}}};
    for (Partition& p : partitions) {
        // Each partition starts life as an image of its own, whose bytes are then copied into the
        // disk image.
        const QString vol = MakeNtfsImage(dir.filePath(p.label + ".img"), p.size, p.label);
        ASSERT_FALSE(vol.isEmpty());
        QFile volFile(vol);
        ASSERT_TRUE(volFile.open(QIODevice::ReadOnly));
        p.bytes = volFile.readAll();
    }
    QByteArray mbr(512, '\0');
    // The first volume starts at sector 2048. It is 4 MiB, or 8192 sectors, long, so the second
    // follows directly at sector 10240.
    const quint32 lbas[] = {2048, quint32(2048 + partitions[0].size / 512)};
    for (int i = 0; i < 2; ++i) {
        // The partition table of a master boot record starts at byte 446 with 16 bytes per entry:
        // the type at byte 4, the first sector at 8 and the sector count at 12, both
        // little-endian. Type 0x07 is the one used for NTFS.
        char* e = mbr.data() + 446 + 16 * i;
        e[4] = 0x07;
        qToLittleEndian<quint32>(lbas[i], e + 8);
        qToLittleEndian<quint32>(quint32(partitions[i].size / 512), e + 12);
    }
    // Without the bytes 55 AA at the end of the sector it does not count as a boot record, and its
    // table would not be valid.
    mbr[510] = char(0x55);
    mbr[511] = char(0xAA);
    const QString diskPath = dir.filePath("disk.img");
    QFile disk(diskPath);
    ASSERT_TRUE(disk.open(QIODevice::WriteOnly));
    disk.write(mbr);
    // Fills the gap after the 512 bytes already written, so the first volume begins at exactly
    // 2048 * 512, or 1 MiB, as its table entry says.
    disk.write(QByteArray(2048 * 512 - 512, '\0'));
    for (const Partition& p : partitions) disk.write(p.bytes);
    disk.close();

    TestWindow w(&source);
    w.NextImage = diskPath;
    // This test uses the button; others reach the same command through the menu.
    w.btAddImage->click();
    EXPECT_TRUE(w.Messages.isEmpty());
    for (int i = 0; i < 2; ++i) {
        const QString shortForm = diskPath + " #" + QString::number(i + 1);
        const int r = RowOf(w.GridDiskList, shortForm);
        ASSERT_GE(r, 0) << shortForm.toStdString();
        const TDriveInfo& row = w.RowDrives[size_t(r)];
        EXPECT_EQ(row.Offset, qint64(lbas[i]) * 512);
        EXPECT_EQ(row.DevicePath, diskPath);
        EXPECT_EQ(w.GridDiskList->item(r, colCheck)->checkState(), Qt::Checked);
        // Each its own volume: label, size within its partition, free space within that.
        EXPECT_EQ(w.GridDiskList->item(r, colLabel)->text(), " " + partitions[i].label);
        EXPECT_LE(row.Total, partitions[i].size);
        // The volume may be a little smaller than its partition, so its size is checked as a
        // range: above nine tenths and at most the whole.
        EXPECT_GT(row.Total, partitions[i].size * 9 / 10);
        EXPECT_GT(row.Free, row.Total / 2);
        EXPECT_LT(row.Free, row.Total);
        EXPECT_EQ(w.GridDiskList->item(r, 5)->text(), suite::BytesToStr(row.Total));
        // Clicking the row shows its own share on the drive map.
        w.GridDiskList->setCurrentCell(r, colLabel);
        // The window is not shown here, so the cell is set and the click handler called directly
        // instead of sending a mouse click.
        w.GridDiskListClick();
        EXPECT_EQ(w.AdvGDIPChartView1->Title(), suite::Lng("Drive Map") + " - " + shortForm);
        EXPECT_DOUBLE_EQ(w.AdvGDIPChartView1->Slices()[1].Value, donut::FreeShare(row.Free, row.Total));
    }
}

// A long image path takes the room the headers hold beyond their figures before it is
// cut; figures are never cut, and cut texts are whole in their tooltips.
TEST_F(DriveWindow, ColumnsFitTheirTextsAndALongPathTakesTheRoomThereIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A long folder name makes the path wider than the column can be, which is the case this test
    // is about.
    ASSERT_TRUE(QDir(dir.path()).mkpath("recovery-work.AbCdEf123/images of the old laptop"));
    const QString disk = Gunzip(ZR_NTFS_SAMPLES_DIR "/ntfs-ptrn.raw.gz",
                                dir.filePath("recovery-work.AbCdEf123/images of the old laptop/ptrn disk.raw"));
    ASSERT_FALSE(disk.isEmpty());
    TestWindow w(&source);
    w.SetExtraVolumes({disk});
    w.show();
    // Column widths are fitted to the real viewport, so they mean nothing until the window is on
    // the screen and its pending events have run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    QTableWidget* grid = w.GridDiskList;
    const QFontMetrics fm(grid->font());
    // The width of the longest cell text in a column, without padding and without the header.
    auto widest = [&](int column) {
        int width = 0;
        for (int r = 0; r < grid->rowCount(); ++r) width = std::max(width, fm.horizontalAdvance(grid->item(r, column)->text()));
        return width;
    };
    int used = 0;
    for (int c = 0; c < grid->columnCount(); ++c) used += grid->columnWidth(c);
    EXPECT_LE(used, grid->viewport()->width());
    // A maximum of 0 means there is nothing to scroll to sideways, so no column lies outside the
    // view.
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    for (int c : {colLabel, colFree, colTotal, colFileSystem}) EXPECT_GE(grid->columnWidth(c), widest(c)) << c;
    // The path could not fit whole: the headers beyond their figures gave way first.
    const int name = grid->columnWidth(colName);
    // The test's own precondition: if the path fitted whole, no column would have had to give way
    // and the checks below would show nothing.
    ASSERT_LT(name, widest(colName) + 16);
    EXPECT_GT(name, 110);
    // The other columns may keep up to 16 pixels beyond their figures; more would be room that the
    // path should have had.
    for (int c : {colLabel, colFree, colTotal}) EXPECT_LE(grid->columnWidth(c), widest(c) + 16) << c;
    const int r = RowOf(grid, disk + " #1");
    ASSERT_GE(r, 0);
    // The cut path can still be read in full here, and likewise the header texts that may be cut
    // now.
    EXPECT_EQ(grid->item(r, colName)->toolTip(), disk + " #1");
    for (int c = colName; c <= colFileSystem; ++c)
        EXPECT_EQ(grid->horizontalHeaderItem(c)->toolTip(), grid->horizontalHeaderItem(c)->text());
    // Short device names only: every column fits its widest text, headers included.
    TestWindow plain(&source);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    for (int c = colName; c <= colFileSystem; ++c) {
        const int header = plain.GridDiskList->horizontalHeader()->fontMetrics().horizontalAdvance(
            plain.GridDiskList->horizontalHeaderItem(c)->text());
        // With short names there is room enough, so the headers must not be cut here, unlike in
        // the window above.
        EXPECT_GE(plain.GridDiskList->columnWidth(c), header) << c;
    }
}

TEST_F(DriveWindow, AddingAnImageWithoutNtfsSaysSoAndListsNothing) {
    QTemporaryDir dir;
    QFile junk(dir.filePath("notes.img"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // A file of one repeated letter has no NTFS signature and no partition table.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    TestWindow w(&source);
    const int before = w.GridDiskList->rowCount();
    w.NextImage = junk.fileName();
    w.mmAddImage->trigger();
    ASSERT_EQ(w.Messages.size(), 1);
    // The message names the file: %1 in the language text is replaced by its path.
    EXPECT_EQ(w.Messages[0], suite::Lng("AddImageNotNtfs").replace("%1", junk.fileName()));
    EXPECT_EQ(w.GridDiskList->rowCount(), before);
}

// The deep scan reads any volume's bytes: with it every row can be checked, a named
// image without NTFS comes in checked, and the choice is kept for the next window.
TEST_F(DriveWindow, DeepScanMakesEveryVolumeCheckableAndIsKeptForTheNextStart) {
    QTemporaryDir dir;
    QFile fat(dir.filePath("camera.img"));
    ASSERT_TRUE(fat.open(QIODevice::WriteOnly));
    // The name suggests a camera card, but the content is 64 KiB of zeros. No file system has to
    // be recognised for a deep scan to accept it.
    fat.write(QByteArray(1 << 16, '\0'));
    fat.close();
    const QStringList others{"/dev/nvme0n1p2", "/dev/sdb1", "/dev/sdc1"};
    {
        TestWindow w(&source);
        w.show();
        EXPECT_FALSE(w.cbDeepScan->isChecked());
        EXPECT_FALSE(w.cbDeepScan->toolTip().isEmpty());
        // Added while the deep scan is off, so the row begins without a box and has to gain one
        // when the option is switched on.
        w.SetExtraVolumes({fat.fileName()});
        const int image = RowOf(w.GridDiskList, fat.fileName());
        ASSERT_GE(image, 0);
        EXPECT_FALSE(HasCheckBox(w.GridDiskList, image));
        SetChecked(w.GridDiskList, "/dev/sda1");

        // A check box reacts to clicks on its mark and text, not on its whole area, so the click
        // goes near the left edge where the mark is.
        QTest::mouseClick(w.cbDeepScan, Qt::LeftButton, {}, QPoint(8, w.cbDeepScan->height() / 2));
        ASSERT_TRUE(w.cbDeepScan->isChecked());
        for (const QString& other : others) {
            const int r = RowOf(w.GridDiskList, other);
            ASSERT_TRUE(HasCheckBox(w.GridDiskList, r)) << other.toStdString();
            // A box that appears starts empty, so switching the option on does not choose the
            // machine's own drives for scanning.
            EXPECT_EQ(w.GridDiskList->item(r, colCheck)->checkState(), Qt::Unchecked) << other.toStdString();
            EXPECT_EQ(w.GridDiskList->item(r, colCheck)->data(Qt::AccessibleTextRole).toString(),
                      suite::ReplaceFirst(suite::Lng("CheckToScan"), other));
        }
        // The image the user named is wanted; the NTFS rows keep their state.
        EXPECT_EQ(w.GridDiskList->item(image, colCheck)->checkState(), Qt::Checked);
        EXPECT_EQ(w.GridDiskList->item(RowOf(w.GridDiskList, "/dev/sda1"), colCheck)->checkState(), Qt::Checked);
        EXPECT_EQ(w.GridDiskList->item(RowOf(w.GridDiskList, "/dev/sda2"), colCheck)->checkState(), Qt::Unchecked);
        SetChecked(w.GridDiskList, "/dev/sdb1");
        w.btStartClick();
        EXPECT_TRUE(w.Messages.isEmpty());
        EXPECT_TRUE(DataModResInfo->DeepScan);
        // The drives are handed over in row order, not in the order of checking: the image was
        // checked before /dev/sdb1 but comes last.
        EXPECT_EQ(DataModResInfo->DisksMassive, QStringList({"/dev/sda1", "/dev/sdb1", fat.fileName()}));
        // The file system goes along with the drive, so the controller can tell a vfat volume from
        // an NTFS one.
        EXPECT_EQ(DataModResInfo->DriveInfos.at("/dev/sdb1").FileSystem, "vfat");
    }
    // Read after the first window is gone, so the value comes from the settings and not from the
    // window.
    EXPECT_TRUE(QSettings("Quorvane", "ZaruRedovezu").value("DeepScan").toBool());

    TestWindow w(&source);
    EXPECT_TRUE(w.cbDeepScan->isChecked());
    // The stored choice must reach the rows as well as the option's own box: a vfat row is
    // checkable from the start.
    EXPECT_TRUE(HasCheckBox(w.GridDiskList, RowOf(w.GridDiskList, "/dev/sdb1")));
    // An image without NTFS is listed checked, without the message that it holds none.
    w.NextImage = fat.fileName();
    w.mmAddImage->trigger();
    EXPECT_TRUE(w.Messages.isEmpty());
    EXPECT_EQ(w.GridDiskList->item(RowOf(w.GridDiskList, fat.fileName()), colCheck)->checkState(), Qt::Checked);
    EXPECT_EQ(w.AddedImages, QStringList{fat.fileName()});  // offered again in the next cycle
    // Off again: the other rows lose their boxes, and with them their checks.
    w.cbDeepScan->click();
    for (const QString& other : others + QStringList{fat.fileName()})
        EXPECT_FALSE(HasCheckBox(w.GridDiskList, RowOf(w.GridDiskList, other))) << other.toStdString();
    // The image was the only row checked, so once its box is gone nothing counts as checked. A
    // hidden check left behind would still be scanned.
    EXPECT_FALSE(w.IsCheckedSomething());
    EXPECT_TRUE(HasCheckBox(w.GridDiskList, RowOf(w.GridDiskList, "/dev/sda1")));
    EXPECT_FALSE(QSettings("Quorvane", "ZaruRedovezu").value("DeepScan").toBool());
    SetChecked(w.GridDiskList, "/dev/sda1");
    w.btStartClick();
    // The controller still holds true from the first window's start, so each start has to write
    // the option, also when it is off.
    EXPECT_FALSE(DataModResInfo->DeepScan);
    EXPECT_EQ(DataModResInfo->DisksMassive, QStringList({"/dev/sda1"}));
}

TEST(LinuxDrives, FileSystemNamesForDisplay) {
    // The names of the NTFS drivers, ntfs and ntfs3, are turned into "NTFS", the exact spelling
    // the window looks for when it decides on a check box. Other names and the empty one pass
    // through unchanged.
    struct Case { const char* in; const char* out; } cases[] = {
        {"ntfs", "NTFS"}, {"ntfs3", "NTFS"}, {"NTFS", "NTFS"}, {"vfat", "vfat"}, {"ext4", "ext4"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayFileSystem(c.in), c.out);
}

TEST(LinuxDrives, MountInfoLinesAndDeviceNames) {
    // The kernel writes a blank in a path as \040. The number of optional fields, such as shared:5
    // and master:1, varies, so the file system and source are found after the separate "-". Of
    // these four lines the last is no mount entry and must be dropped without spoiling the others.
    std::istringstream in(
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 8:17 / /media/u/USB\\040STICK rw,nosuid shared:5 master:1 - vfat /dev/sdb1 rw\n"
        "41 27 0:45 / /home rw - btrfs /dev/nvme0n1p3 rw,subvol=/home\n"
        "garbage\n");
    const auto mounts = zr::ParseMountInfo(in);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].MountPoint, "/");
    EXPECT_EQ(mounts[0].Major, 254u);
    EXPECT_EQ(mounts[0].Source, "/dev/vda");
    EXPECT_EQ(mounts[1].MountPoint, "/media/u/USB STICK");
    EXPECT_EQ(mounts[1].FileSystem, "vfat");
    EXPECT_EQ(mounts[1].Minor, 17u);
    EXPECT_EQ(mounts[2].Source, "/dev/nvme0n1p3");

    // RAM disks, optical drives and the boot areas of memory cards are left out whatever their
    // size. A loop device is left out only when it is empty, whereas a partition of size 0 is
    // still listed.
    struct Ignored { const char* name; int64_t size; bool ignored; } names[] = {
        {"ram0", 4096, true}, {"zram0", 1 << 20, true}, {"loop0", 0, true}, {"loop1", 1 << 20, false},
        {"sr0", 1 << 20, true}, {"sda1", 1 << 20, false}, {"mmcblk0boot0", 1 << 20, true}, {"nvme0n1p2", 0, false},
    };
    for (const auto& n : names) EXPECT_EQ(zr::IsIgnoredBlockDevice(n.name, n.size), n.ignored) << n.name;

    std::vector<std::string> devs = {"/dev/sda10", "/dev/sdb1", "/dev/sda2", "/dev/sda1", "/dev/nvme0n1p2"};
    // Numbers inside a name compare by value, so sda10 comes after sda2. Comparing letter by
    // letter would put it between sda1 and sda2.
    std::sort(devs.begin(), devs.end(), zr::NaturalLess);
    EXPECT_EQ(devs, (std::vector<std::string>{"/dev/nvme0n1p2", "/dev/sda1", "/dev/sda2", "/dev/sda10", "/dev/sdb1"}));
}

TEST(LinuxDrives, UdevNamesTheFileSystemOfADeviceThisUserCannotRead) {
    struct Case {
        const char* data;
        const char* fileSystem;
        const char* label;
    } cases[] = {
        {"S:disk/by-uuid/1234\nE:ID_FS_TYPE=ntfs\nE:ID_FS_LABEL=USB_STICK\nE:ID_FS_LABEL_ENC=USB\\x20STICK\n", "ntfs", "USB STICK"},
        {"E:ID_FS_LABEL=Data\nE:ID_FS_TYPE=vfat\n", "vfat", "Data"},
        {"E:ID_FS_TYPE=ntfs\nE:ID_FS_LABEL_ENC=a\\x2fb\\x5c\n", "ntfs", "a/b\\"},
        {"E:ID_FS_LABEL_ENC=cut\\x2\n", "", "cut\\x2"},
        {"I:123\nG:systemd\n", "", ""},
    };
    for (const auto& c : cases) {
        // The encoded label is wanted where there is one, since the plain one has its blanks
        // replaced: USB\x20STICK gives "USB STICK", not USB_STICK. An escape cut short, such as
        // \x2 at the end, stays as it stands.
        std::istringstream in(c.data);
        std::string fileSystem, label;
        // Both strings are empty beforehand, so a key the data does not hold shows up as an empty
        // result.
        zr::ParseUdevFileSystem(in, fileSystem, label);
        EXPECT_EQ(fileSystem, c.fileSystem) << c.data;
        EXPECT_EQ(label, c.label) << c.data;
    }
}

TEST(LinuxDrives, TheLastMountOfRootIsTheSystemDrive) {
    // Several mounts can lie on "/", and a later one covers the earlier, so the last counts: in
    // the second case that is the overlay and not /dev/sda1.
    struct Case {
        const char* text;
        const char* source;  // empty: no mount on "/"
    } cases[] = {
        {"22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n23 22 0:5 / /dev rw - devtmpfs udev rw\n", "/dev/sda2"},
        {"1 0 8:1 / / rw - ext4 /dev/sda1 rw\n30 1 0:40 / / rw - overlay overlay rw\n", "overlay"},
        {"5 1 8:3 / /home rw - ext4 /dev/sda3 rw\n", ""},
        {"7 1 8:3 / / rw shared:2 master:1 - btrfs /dev/mapper/root\\040vol rw\n", "/dev/mapper/root vol"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        const auto mounts = zr::ParseMountInfo(in);
        const zr::TMountEntry* root = zr::RootMount(mounts);
        // The result is null when nothing is mounted on "/", as in the case with only /home. It
        // has to be tested before its source is read.
        EXPECT_EQ(root ? root->Source : std::string(), c.source) << c.text;
    }
}

TEST(LinuxDrives, ThisMachinesDrivesIncludeTheRootDevice) {
    // Runs against the real machine, so it checks only what must hold on any: how the names look,
    // that sizes fit together, and how many system drives there are.
    TSystemDriveSource source;
    const auto drives = source.Drives();  // must not throw, with or without root
    const std::string root = zr::SystemDrive();
    int systems = 0;
    for (const auto& d : drives) {
        EXPECT_TRUE(d.Short.startsWith("/dev/"));
        EXPECT_FALSE(d.Short.contains("zram") || d.Short.contains("/ram"));
        if (d.IsSystem) {
            ++systems;
            EXPECT_EQ(d.Short.toStdString(), root);
            // The system drive is mounted, so its free space can be asked for and must lie between
            // 0 and its size.
            EXPECT_GT(d.Total, 0);
            EXPECT_GE(d.Free, 0);
            EXPECT_LE(d.Free, d.Total);
        }
    }
    // Where "/" lies on no block device (an overlay, a network root) no row is the system's.
    EXPECT_EQ(systems, root.empty() ? 0 : 1);
}

namespace {

// The window as a user sees it, with drives like a laptop's and the images given.
int SaveScreenshot(const QString& png, const QStringList& images) {
    // Sets up what the fixture does for the tests, because no fixture exists when main calls this
    // directly.
    DataModResInfo = new TDataModResInfo;
    FakeSource source;
    source.List = {
        Drive("/dev/nvme0n1p2", "root", "ext4", 61 * GB, 243 * GB, true),
        Drive("/dev/sda1", "Data", "NTFS", 312 * GB, 1000 * GB),
        Drive("/dev/sdb1", "USB STICK", "vfat", 3100LL * 1000 * 1000, 7500LL * 1000 * 1000),
    };
    TfmZaruRedovezu1 w(&source);
    w.SetExtraVolumes(images);
    w.show();
    // Runs the event loop for 200 ms so that layout and painting are done before the picture is
    // taken.
    QTest::qWait(200);
    const bool ok = w.grab().save(png);
    delete DataModResInfo;
    DataModResInfo = nullptr;
    // Becomes the program's exit code: 0 when the picture was saved, 1 when not.
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    // Sends the settings to a temporary folder, so clearing them for a test cannot touch the
    // user's own. It has to come before the first QSettings is made, and the folder is removed
    // when main ends.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Handled before the offscreen platform is chosen, so the picture is drawn by the desktop's
    // own platform. The first argument after the option is the output file, and the rest are
    // images to list.
    if (argc >= 3 && QByteArray(argv[1]) == "--screenshot") {
        QApplication app(argc, argv);
        QStringList images;
        for (int i = 3; i < argc; ++i) images << QString::fromLocal8Bit(argv[i]);
        return SaveScreenshot(QString::fromLocal8Bit(argv[2]), images);
    }
    // Qt picks its platform while QApplication is being built, so setting this any later would
    // have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Tests register themselves before main begins, so the ones defined below it run as well.
    return RUN_ALL_TESTS();
}

// ---------------------------------------------------------------------------
// Keyboard and names

TEST_F(DriveWindow, TabLeavesTheListAndSpaceChecksTheCurrentRow) {
    TestWindow w(&source);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int ntfs = RowOf(w.GridDiskList, "/dev/sda1");
    const int other = RowOf(w.GridDiskList, "/dev/sdb1");
    w.GridDiskList->setFocus();
    w.GridDiskList->setCurrentCell(ntfs, colLabel);
    // The current cell is in the label column, so the space bar must act on the row's box from any
    // column and not just from the box's own cell.
    QTest::keyClick(w.GridDiskList, Qt::Key_Space);
    EXPECT_EQ(w.GridDiskList->item(ntfs, colCheck)->checkState(), Qt::Checked);
    QTest::keyClick(w.GridDiskList, Qt::Key_Space);
    EXPECT_EQ(w.GridDiskList->item(ntfs, colCheck)->checkState(), Qt::Unchecked);
    // A row without a check box stays without one.
    w.GridDiskList->setCurrentCell(other, colName);
    // Space must not create a box: setting a check state on this item would make one appear.
    QTest::keyClick(w.GridDiskList, Qt::Key_Space);
    EXPECT_FALSE(HasCheckBox(w.GridDiskList, other));

    // Tab reaches the mask and the commands, not the next cell.
    QStringList reached;
    // Eight steps are enough to pass the mask and the start button. The loop ends early if no
    // widget has the focus.
    for (int i = 0; i < 8 && QApplication::focusWidget(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    // The column is still the one set before the first Tab, which shows that Tab left the grid
    // instead of walking through its cells.
    EXPECT_EQ(w.GridDiskList->currentColumn(), colName);
    EXPECT_TRUE(reached.contains("edFilterName")) << reached.join(",").toStdString();
    EXPECT_TRUE(reached.contains("btStart")) << reached.join(",").toStdString();
}

TEST_F(DriveWindow, EscapeClosesAsExitDoes) {
    TestWindow w(&source);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A drive is checked on purpose: Escape must leave without starting, even when a start would
    // be possible.
    SetChecked(w.GridDiskList, "/dev/sda1");
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(DataModResInfo->isSecondWindowShowNeeded);
    EXPECT_FALSE(DataModResInfo->is_back);
}

TEST_F(DriveWindow, ControlsHaveNamesAndPlainDescriptions) {
    TestWindow w(&source);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (QWidget* c : w.findChildren<QWidget*>()) {
        // Only widgets a user can reach with the keyboard need a name; hidden ones and those that
        // take no focus are passed over.
        if (!c->isVisibleTo(&w) || c->focusPolicy() == Qt::NoFocus) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << c->objectName().toStdString();
        // Tooltips may hold markup, and a screen reader would read the tags aloud, so no "<" may
        // get into a description.
        EXPECT_FALSE(a->text(QAccessible::Description).contains('<')) << c->objectName().toStdString();
    }
    // Asked for by name, since the loop above passes over buttons that take no focus.
    for (QToolButton* b : {w.imgQuickHelp, w.imgCloseQuickTip})
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).isEmpty()) << b->objectName().toStdString();
    const int row = RowOf(w.GridDiskList, "/dev/sda1");
    // The box itself shows no text, so its item carries a sentence naming the drive it would
    // choose.
    EXPECT_EQ(w.GridDiskList->item(row, colCheck)->data(Qt::AccessibleTextRole).toString(),
              suite::ReplaceFirst(suite::Lng("CheckToScan"), "/dev/sda1"));
}

TEST_F(DriveWindow, FitsASmallScreenWithTheDesktopsFontSize) {
    TestWindow w(&source);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect room = w.screen()->availableGeometry();
    // The test's precondition: 1680 is the width from which fonts keep their designed size, so on
    // a wider screen nothing would have to shrink.
    ASSERT_LT(room.width(), 1680) << "a screen narrower than the designed one";
    EXPECT_LE(w.width(), room.width());
    EXPECT_LE(w.height(), room.height());
    const int desktop = QApplication::font().pointSize();
    // Both bounds must hold at once: the window has to fit the small screen, yet none of these
    // texts may fall below the desktop's own font size.
    for (QWidget* c : std::initializer_list<QWidget*>{&w, w.lbFilterName, w.edFilterName, w.btStart, w.btExit, w.gbDiskList})
        EXPECT_GE(c->font().pointSize(), desktop) << c->objectName().toStdString();
}
