// The frame the windows share, offscreen: the menu builder and its common captions, the
// theme keys and their defaults, the logo band, the brand logo, the header check box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QGroupBox>

#include <cmath>
#include <map>

#include "DonutChart.h"
#include "QuorvaneSuite.h"
#include "ThemeFile.h"
#include "WindowFrame.h"
#include "ZaruRedovezu_FirstForm.h"
#include "ZaruRedovezu_Msg.h"
#include "ZaruRedovezu_Results.h"

namespace {

using suite::LngCommon;

// Writes a theme file into the test's temporary folder and returns its path. The name is fixed, so
// a second call with the same folder replaces the earlier file.
QString WriteTheme(const QTemporaryDir& dir, const QString& body) {
    const QString file = dir.filePath(QStringLiteral("Theme.ini"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    // The section line is put in front here, so callers pass bare key=value lines, each ended by a
    // newline.
    f.write(("[Utilities]\n" + body).toUtf8());
    return file;
}

// A band small enough to check by hand: 70 rows above and a 30-row caption strip below make up the
// height of 100, and the first inner rectangle leaves one pixel free on each side (1 + 198 = 199
// of 200).
TLogoBandLayout SmallBand() {
    return {QSize(200, 100), QRect(1, 1, 198, 98), QRect(0, 0, 200, 70), QRect(0, 70, 200, 30), QRect(4, 70, 192, 30), 1.0};
}

}  // namespace

TEST(WindowFrame, MenuRowsBuildMenusItemsAndSeparatorsWithCommonCaptions) {
    QWidget window;
    // Filled by the callback, so it records both which rows are handed to it and in what order.
    QStringList bound;
    QMenuBar* bar = BuildMainMenu(&window, QStringLiteral("Bar"),
                                  {{"mmMainFile", true}, {"mmOwn"}, {"mmFoundAnError"}, {"-"}, {"mmExit"},
                                   {"mmSelected", true}, {"mmMainHelp", true}, {"mmOpenHelp"}, {"mmAbout"}},
                                  [&](QAction* a) { bound << a->objectName(); });
    EXPECT_EQ(bar->objectName(), "Bar");
    // The callback gets the plain items only, in row order: the three rows marked true become
    // menus and "-" a separator, and none of them is bound.
    EXPECT_EQ(bound, QStringList({"mmOwn", "mmFoundAnError", "mmExit", "mmOpenHelp", "mmAbout"}));

    QStringList menus;
    // Each action on the bar must carry a menu; an item placed straight on the bar would give a
    // null menu here.
    for (QAction* a : bar->actions()) menus << a->menu()->objectName();
    EXPECT_EQ(menus, QStringList({"mmMainFile", "mmSelected", "mmMainHelp"}));
    const QMenu* file = bar->findChild<QMenu*>("mmMainFile");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), LngCommon("File"));
    QStringList items;
    for (QAction* a : file->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    // Rows go into the latest menu row above them. mmOwn to mmExit therefore land in mmMainFile,
    // while mmSelected, followed at once by another menu row, gets no items.
    EXPECT_EQ(items, QStringList({"mmOwn", "mmFoundAnError", "-", "mmExit"}));

    struct Caption {
        const char* name;
        const char* key;
    } captions[] = {{"mmFoundAnError", "ErrorReport"}, {"mmExit", "Exit"}, {"mmOpenHelp", "OpenHelp"}, {"mmAbout", "About"}};
    for (const auto& c : captions) {
        const QAction* a = bar->findChild<QAction*>(c.name);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->text(), LngCommon(c.key)) << c.name;
        // The comparison above would also pass if both texts were empty, so emptiness is ruled out
        // separately.
        EXPECT_FALSE(a->text().isEmpty()) << c.name;
    }
    EXPECT_EQ(bar->findChild<QMenu*>("mmSelected")->title(), LngCommon("Selected"));
    EXPECT_EQ(bar->findChild<QMenu*>("mmMainHelp")->title(), LngCommon("Help"));
    EXPECT_TRUE(bar->findChild<QAction*>("mmOwn")->text().isEmpty());  // the window's own caption
    EXPECT_EQ(bar->findChild<QAction*>("mmOpenHelp")->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST(WindowFrame, ThemeKeysTakeTheirDefaultsWithoutAFileAndTheFileValuesWithOne) {
    // The path points into a folder that is not expected to exist, so each value below has to come
    // from the defaults.
    const TFrameTheme none(suite::TThemeFile(QStringLiteral("x"), QDir::temp().filePath("no-such-theme/Theme.ini")));
    EXPECT_EQ(none.Wnd, QColor(240, 240, 240));
    // With no key the window's text colour stays invalid instead of becoming some real colour, so
    // "not set" can be told from a set black.
    EXPECT_FALSE(none.WndFont.isValid());
    EXPECT_TRUE(none.LogoBackShow);
    EXPECT_TRUE(none.CaptionBackShow);
    EXPECT_TRUE(none.LogoBackPicture.isEmpty());
    EXPECT_EQ(none.CaptionFont, QColor(53, 65, 79));
    EXPECT_EQ(none.CaptionBack, QColor(243, 243, 243));
    EXPECT_EQ(none.Border, QColor(210, 220, 227));
    EXPECT_EQ(none.BottomFill, QColor(243, 245, 248));

    QTemporaryDir dir;
    QImage pic(4, 4, QImage::Format_ARGB32);
    // The size of 4x4 matters more than the colour: further down it shows that the caption picture
    // was loaded from this file.
    pic.fill(Qt::red);
    ASSERT_TRUE(pic.save(dir.filePath("band.png")));
    const QString file = WriteTheme(dir, QStringLiteral("WndColor=1,2,3\nWndFontColor=9,8,7\nLogoBackImageShow=0\n"
                                                        "UtilCaptionBackImagePath=%1\nUtilCaptionBackgroundColor=4,5,6\n"
                                                        "UtilCaptionBorderColor=7,8,9\nBorderBottomColor=10,11,12\n"
                                                        "UtilCaptionFontColor=bad\n")
                                             .arg(dir.filePath("band.png")));
    const TFrameTheme theme(suite::TThemeFile(QStringLiteral("x"), file));
    EXPECT_EQ(theme.Wnd, QColor(1, 2, 3));
    EXPECT_EQ(theme.WndFont, QColor(9, 8, 7));
    EXPECT_FALSE(theme.LogoBackShow);
    EXPECT_EQ(theme.CaptionBackPicture, dir.filePath("band.png"));
    EXPECT_EQ(theme.CaptionBack, QColor(4, 5, 6));
    EXPECT_EQ(theme.Border, QColor(7, 8, 9));
    EXPECT_EQ(theme.BottomFill, QColor(10, 11, 12));
    // A missing key and an unreadable one differ: without the key this colour is 53,65,79, as
    // checked above, but a present key with bad text gives black and not that default.
    EXPECT_EQ(theme.CaptionFont, QColor(0, 0, 0));  // unreadable colour text: black

    // Applied: the band, the window and a bottom strip take them.
    QWidget window;
    TLogoBand band(&window, SmallBand());
    TShape strip(&window);
    // The logo background gets a picture first, so the band has something to hide when
    // LogoBackImageShow=0 is applied.
    band.imgLogoBack->setPixmap(QPixmap(2, 2));
    band.ApplyTheme(theme);
    ApplyWindowColours(&window, theme);
    ApplyBottomStrip(&strip, theme);
    // The window is never shown, so isVisible() would be false for all the children. isHidden()
    // tells a part hidden on its own account from one that merely waits for its parent.
    EXPECT_TRUE(band.imgLogoBack->isHidden());
    EXPECT_FALSE(band.ThemeImgMainCaption->isHidden());
    EXPECT_EQ(band.ThemeImgMainCaption->pixmap().size(), QSize(4, 4));
    EXPECT_EQ(band.ThemeShapeMainCaption->Brush.color(), QColor(4, 5, 6));
    EXPECT_EQ(band.ThemeShapeMainCaption->Pen.color(), QColor(7, 8, 9));
    EXPECT_EQ(band.Pen.color(), QColor(7, 8, 9));
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(1, 2, 3));
    EXPECT_EQ(window.palette().color(QPalette::WindowText), QColor(9, 8, 7));
    EXPECT_EQ(strip.Brush.color(), QColor(10, 11, 12));
    EXPECT_EQ(strip.Pen.color(), QColor(7, 8, 9));
    // A picture path whose file is missing keeps the picture there was.
    const QPixmap before = band.ThemeImgMainCaption->pixmap();
    // This rewrites the same Theme.ini, now with a single key whose picture was never created. The
    // theme read earlier has already been applied and checked by then.
    const TFrameTheme missing(suite::TThemeFile(
        QStringLiteral("x"), WriteTheme(dir, QStringLiteral("UtilCaptionBackImagePath=%1\n").arg(dir.filePath("gone.png")))));
    band.ApplyTheme(missing);
    // The cache key stays the same only while the label holds the same pixmap data; comparing
    // sizes would miss a reload of an equal picture.
    EXPECT_EQ(band.ThemeImgMainCaption->pixmap().cacheKey(), before.cacheKey());
}

TEST(WindowFrame, LogoBandPartsLieWhereTheLayoutPutsThem) {
    QWidget window;
    TLogoBand band(&window, SmallBand());
    EXPECT_EQ(band.objectName(), "agbLogo");
    EXPECT_EQ(band.size(), QSize(200, 100));
    EXPECT_EQ(band.imgLogoBack->geometry(), QRect(1, 1, 198, 98));
    EXPECT_EQ(band.ThemeShapeMainCaption->geometry(), QRect(0, 70, 200, 30));
    // One pixel inside the caption shape on each side (0+1, 70+1, 200-2, 30-2), so the picture
    // leaves the shape's outline uncovered.
    EXPECT_EQ(band.ThemeImgMainCaption->geometry(), QRect(1, 71, 198, 28));
    EXPECT_EQ(band.albLogoText->geometry(), QRect(4, 70, 192, 30));
    EXPECT_TRUE(band.albLogoText->font().bold());
    for (const char* name : {"imgLogoBack", "imgQuorvane", "ThemeShapeMainCaption", "ThemeImgMainCaption", "albLogoText"})
        EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << name;
}

TEST(WindowFrame, LogoComesFromTheNamedLibraryAsItIs) {
    // Both ends of the accepted range, 1 and 4, and the values just outside it, 0 and 5, which
    // give an empty name.
    struct Case {
        int edition;
        const char* logo;
    } editions[] = {{1, "logo_qv_ed1"}, {4, "logo_qv_ed4"}, {0, ""}, {5, ""}};
    // The settings lie in this process's own folder (see gui_main).
    QSettings suiteConf(QStringLiteral("Quorvane"), QStringLiteral("Suite"));
    for (const auto& e : editions) {
        // The edition changes on each pass within one process, so EditionLogo has to read the
        // setting at each call; a value remembered from the first pass would fail at the second.
        suiteConf.setValue(QStringLiteral("edition"), e.edition);
        suiteConf.sync();
        EXPECT_EQ(EditionLogo(), QString::fromLatin1(e.logo)) << e.edition;
    }
    // The key is removed so that later tests in this process do not run under the last edition
    // tried, 5.
    suiteConf.remove(QStringLiteral("edition"));
    suiteConf.sync();

    // Larger than its label: given as it is, not scaled.
    QLabel small;
    small.resize(20, 10);
    LoadPNG2Prog(QStringLiteral("qvbrand"), QStringLiteral("logo_qv_ed2"), &small);
    ASSERT_FALSE(small.pixmap().isNull());
    // The expected size is read straight from the resource: the library name is the folder and the
    // picture name the file in it.
    EXPECT_EQ(small.pixmap().size(), QImage(QStringLiteral(":/qvbrand/logo_qv_ed2")).size());
    // Shows that the picture really is wider than the 20-pixel label; otherwise the size check
    // above could not rule out scaling.
    EXPECT_GT(small.pixmap().width(), 20);

    // A missing library, a missing picture or no name: the label keeps what it had.
    for (const auto& [library, picture] : std::initializer_list<std::pair<const char*, const char*>>{
             {"nolibrary", "logo_qv_ed1"}, {"qvbrand", "logo_qv_ed9"}, {"qvbrand", ""}, {"../qvbrand", "logo_qv_ed1"}}) {
        // A new label for each case, marked with a 3x3 picture, so a picture left by one case
        // cannot hide a failure in the next. The last case pairs a valid picture name with a
        // library name holding a path step, so it is the library name that is turned down.
        QLabel label;
        QPixmap mark(3, 3);
        mark.fill(Qt::green);
        label.setPixmap(mark);
        LoadPNG2Prog(QLatin1String(library), QLatin1String(picture), &label);
        EXPECT_EQ(label.pixmap().size(), QSize(3, 3)) << library << " " << picture;
    }
}

TEST(WindowFrame, HeaderBoxTogglesOnAClickOfItsSectionOnly) {
    QTableView view;
    QStandardItemModel model(3, 4);
    view.setModel(&model);
    // The view is the header's parent and deletes it, so there is no delete in the test.
    auto* header = new TCheckHeader(&view);
    view.setHorizontalHeader(header);
    // Sorting has to be on, or the check that the box's section never sorts would prove nothing.
    view.setSortingEnabled(true);
    view.resize(400, 200);
    view.show();
    // Section positions and the box's rectangle are used for mouse events below, so the view must
    // be laid out and on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    int clicks = 0;
    QObject::connect(header, &TCheckHeader::CheckClicked, [&] { ++clicks; });
    // The rectangle is in the header viewport's coordinates, the same ones the mouse events and
    // logicalIndexAt take.
    const QPoint box = header->CheckRect().center();
    EXPECT_EQ(header->logicalIndexAt(box), 1);

    // A press alone changes nothing; the release completes the click.
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(header->Checked);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, box);
    EXPECT_TRUE(header->Checked);
    EXPECT_EQ(clicks, 1);
    // The box's section never sorts.
    EXPECT_FALSE(header->isSortIndicatorShown() && header->sortIndicatorSection() == 1);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(header->Checked);
    // The right button and other sections leave it.
    QTest::mouseClick(header->viewport(), Qt::RightButton, {}, box);
    // A point in section 2, five pixels in from its left edge and half way down, well away from
    // the box in section 1.
    const QPoint other(header->sectionViewportPosition(2) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, other);
    EXPECT_FALSE(header->Checked);
    // Two signals in all: one from the press and release, one from the left click that cleared the
    // box. The right click and the click on section 2 added none.
    EXPECT_EQ(clicks, 2);
    // Not yet shown (a list still filling): a click does nothing.
    header->CheckShown = false;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(header->Checked);
    // The hidden box holds back the signal as well as the change of state.
    EXPECT_EQ(clicks, 2);
}

TEST(WindowFrame, ErrorReportProgramIsTheSuitesOneBesideThisProgram) {
    const QString folder = suite::ProgramFolder();
    const QString program = folder + QStringLiteral("qvfeedback");
    // The test creates and deletes a file at this very path, so it stops here if one is already
    // there rather than overwrite and remove it.
    ASSERT_FALSE(QFile::exists(program));
    EXPECT_EQ(ErrorReportProgram(), QString());
    // The Windows file name is not this system's program.
    QFile windowsName(folder + QStringLiteral("qvfeedback.exe"));
    ASSERT_TRUE(windowsName.open(QIODevice::WriteOnly));
    windowsName.close();
    EXPECT_EQ(ErrorReportProgram(), QString());
    windowsName.remove();
    QFile installed(program);
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.close();
    // An empty file is enough: the program is found by its name and place, and its content plays
    // no part.
    EXPECT_EQ(ErrorReportProgram(), program);
    // The menu item is there only with the program.
    for (bool present : {true, false}) {
        QWidget window;
        QMenuBar* bar = BuildMainMenu(&window, QStringLiteral("Bar"), {{"mmMainFile", true}, {"mmFoundAnError"}},
                                      [](QAction*) {});
        // The item is found on both passes, so it is always created and only its visibility
        // changes. An action's visibility is its own property, so the window need not be shown.
        EXPECT_EQ(bar->findChild<QAction*>("mmFoundAnError")->isVisible(), present);
        installed.remove();
    }
    // A command it does not handle is answered with false, and for this the null window does not
    // matter.
    EXPECT_FALSE(RunCommonCommand(nullptr, QStringLiteral("mmScan")));
}

TEST(WindowFrame, PartialOutlineDrawsOnlyItsEdgesOverTheFill) {
    TShape strip;
    strip.resize(20, 10);
    strip.Brush = QBrush(QColor(10, 20, 30));
    strip.Pen = QPen(QColor(200, 0, 0));
    strip.Sides = Qt::TopEdge;
    // grab() paints the widget into a pixmap without showing it. At 20x10 the outer pixels are
    // columns 0 and 19 and rows 0 and 9.
    const QImage image = strip.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 0), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(5, 9), QColor(10, 20, 30));
    EXPECT_EQ(image.pixelColor(0, 5), QColor(10, 20, 30));
    strip.Sides = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
    // Sides is a plain field, but each grab() paints anew, so the new edges show without a call to
    // update().
    const QImage full = strip.grab().toImage();
    for (const QPoint p : {QPoint(5, 0), QPoint(5, 9), QPoint(0, 5), QPoint(19, 5)})
        EXPECT_EQ(full.pixelColor(p), QColor(200, 0, 0)) << p.x() << "," << p.y();
    EXPECT_EQ(full.pixelColor(5, 5), QColor(10, 20, 30));
}

TEST(WindowFrame, NarrowColumnsTakesFromTheWidestDownToTheirLimits) {
    // Columns 0 and 1 have limits of 110 and 70 in every case; column 2 is given none and must
    // keep its 50. For {300, 200, 50} and 250 the spare widths are 190 and 130: the first 60 come
    // from column 0, which makes both 130, and the other 190 are shared as 95 each, giving 145 and
    // 105. In the fourth case both columns are already under their limits, and they are not
    // widened to them either.
    struct Case {
        std::vector<int> widths;
        int excess;
        std::vector<int> expected;
    } cases[] = {
        {{300, 100, 50}, 120, {180, 100, 50}},  // all from the one with most to spare
        {{300, 200, 50}, 250, {145, 105, 50}},  // then both alike above their limits
        {{300, 200, 50}, 1000, {110, 70, 50}},  // never below the narrowest
        {{100, 60, 50}, 40, {100, 60, 50}},     // nothing to spare
        {{300, 200, 50}, 0, {300, 200, 50}},
    };
    for (const auto& c : cases) {
        QTableView view;
        QStandardItemModel model(1, 3);
        view.setModel(&model);
        // The widths are set after the model, since the columns exist only once the view has it.
        for (int i = 0; i < 3; ++i) view.setColumnWidth(i, c.widths[size_t(i)]);
        NarrowColumns(&view, c.excess, {{0, 110}, {1, 70}});
        std::vector<int> got;
        for (int i = 0; i < 3; ++i) got.push_back(view.columnWidth(i));
        EXPECT_EQ(got, c.expected) << c.excess;
    }
}

// ---------------------------------------------------------------- contrast

namespace {

// Relative luminance of an sRGB colour: each channel is made linear, then weighted by how bright
// it looks. The weights add up to 1, so black gives 0 and white 1.
double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour is always put on top, so the order of the arguments does not matter. Equal
// colours give 1, black on white 1.05 / 0.05 = 21; the added 0.05 also keeps the divisor above
// zero.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a part of a shot shows: its most frequent colour is the background, the text is
// the pixel that stands out most from it.
double SampledContrast(const QImage& shot, const QRect& where, QColor* text = nullptr, QColor* back = nullptr) {
    std::map<QRgb, int> counts;
    // Cut to the picture, since reading a pixel outside it is not valid. A part wholly outside
    // leaves no counts and returns 0, which fails any minimum asked for.
    const QRect r = where.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y) & 0xffffff];
    if (counts.empty()) return 0;
    // Only a strictly higher count replaces the candidate, so between equally frequent colours the
    // one with the lowest RGB value wins, as the map is ordered by it.
    QRgb background = counts.begin()->first;
    for (const auto& [rgb, n] : counts)
        if (n > counts[background]) background = rgb;
    // 1 is the contrast of a colour with itself. An area of one single colour, such as a text
    // drawn in its background's colour, therefore returns 1 and reports that colour as the text
    // too.
    double best = 1;
    QColor strongest = QColor(background);
    // Smoothed glyph edges are blends of text and background, so the pixel furthest from the
    // background comes nearest to the real text colour.
    for (const auto& [rgb, n] : counts) {
        const double c = Contrast(QColor(rgb), QColor(background));
        if (c > best) {
            best = c;
            strongest = QColor(rgb);
        }
    }
    if (text) *text = strongest;
    if (back) *back = QColor(background);
    return best;
}

// A fixed list of one drive, so the window shows the same texts whatever disks the test machine
// has.
struct OneDrive : IDriveSource {
    std::vector<TDriveInfo> Drives() override {
        TDriveInfo d;
        d.Short = d.DevicePath = QStringLiteral("/dev/sdx1");
        d.Label = QStringLiteral("Data");
        d.FileSystem = QStringLiteral("NTFS");
        d.Free = 1000;
        d.Total = 4000;
        return {d};
    }
};

// Every text of a window that shows one: labels, group titles, the menu bar, and the
// second line of a two-line caption.
void ExpectReadable(QWidget& window, const char* theme) {
    window.show();
    // ASSERT leaves only this function; the calling test goes on with its next window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // One shot serves all the checks, so everything has to be laid out and painted before this
    // point.
    const QImage shot = window.grab().toImage();
    const bool dark = QLatin1String(theme) == QLatin1String("Dark");
    auto check = [&](QWidget* w, QRect part, const QString& what, bool onThemeBackground = true) {
        // The part comes in the widget's own coordinates and the shot is in the window's.
        part.translate(w->mapTo(&window, QPoint(0, 0)));
        QColor text, back;
        const double ratio = SampledContrast(shot, part, &text, &back);
        // 4.5 is the usual accessibility minimum for text of normal size.
        EXPECT_GE(ratio, 4.5) << theme << ": " << what.toStdString() << " " << text.name().toStdString() << " on "
                              << back.name().toStdString();
        // A dark theme leaves no light pane behind a text (the drive map's orange title
        // strip is the same in every theme).
        if (dark && onThemeBackground) {
            EXPECT_LT(back.lightnessF(), 0.5) << what.toStdString() << " lies on " << back.name().toStdString();
        }
    };
    for (QLabel* l : window.findChildren<QLabel*>()) {
        // Hidden or blank labels and those holding a picture have no text to measure; a blank one
        // would give a contrast of 1 and fail for nothing.
        if (!l->isVisibleTo(&window) || l->text().trimmed().isEmpty() || !l->pixmap().isNull()) continue;
        check(l, l->contentsRect(), l->objectName());
        if (l->text().contains(QLatin1String("<br>"))) {
            // The lower half is measured by itself because the strongest pixel decides: a clear
            // first line would hide a faint second one.
            const QRect lower = l->contentsRect().adjusted(0, l->contentsRect().height() / 2, 0, 0);
            check(l, lower, l->objectName() + QStringLiteral(" (second line)"));
        }
    }
    for (QGroupBox* g : window.findChildren<QGroupBox*>())
        if (g->isVisibleTo(&window) && !g->title().isEmpty())
            check(g, QRect(0, 0, g->width(), g->fontMetrics().height()), g->objectName());
    for (QMenuBar* bar : window.findChildren<QMenuBar*>()) check(bar, bar->rect(), bar->objectName());
    for (TDonutChart* chart : window.findChildren<TDonutChart*>()) {
        // With no texts the loop below would pass without checking anything.
        ASSERT_FALSE(chart->TextPlaces().empty());
        const auto texts = chart->TextPlaces();
        // The last text is the title on the coloured strip, so it alone is excused from the dark
        // background rule; with three texts, i = 2 gives 3 < 3, false. Its contrast is still
        // checked.
        for (size_t i = 0; i < texts.size(); ++i)
            check(chart, texts[i].Rect.toAlignedRect(), texts[i].Text, i + 1 < texts.size());
    }
}

// Stores the theme under test in the settings before the test body builds its windows, and removes
// the key afterwards so that other tests do not inherit it.
class ThemeContrast : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        QSettings suiteConf(QStringLiteral("Quorvane"), QStringLiteral("Suite"));
        suiteConf.setValue(QStringLiteral("theme"), QString::fromLatin1(GetParam()));
        suiteConf.sync();
    }
    void TearDown() override {
        QSettings suiteConf(QStringLiteral("Quorvane"), QStringLiteral("Suite"));
        suiteConf.remove(QStringLiteral("theme"));
    }
};

}  // namespace

TEST_P(ThemeContrast, EveryTextOfTheWindowsReadsAgainstItsBackground) {
    // Declared before the window that holds a pointer to it, so it is destroyed after that window.
    OneDrive source;
    TfmZaruRedovezu1 drives(&source);
    ExpectReadable(drives, GetParam());

    TfmZaruRedovezuResults results;
    std::vector<zr::TFoundFile> files(2);
    files[0].FileName = u"a.txt";
    files[1].FileName = u"b.doc";
    results.Model->AddFoundFiles(files);
    results.ScanFinish();
    ExpectReadable(results, GetParam());

    TfmMsg msg;
    // The texts are set before the check because ExpectReadable passes over blank labels.
    msg.lbRecoveryStatus->setText(QStringLiteral("All 2 files were restored."));
    msg.linkOpenFolder->setText(QStringLiteral("Open the folder"));
    ExpectReadable(msg, GetParam());

    TfmMsg partly;
    partly.lbRecoveryStatus->setText(QStringLiteral("1 of 2 files was restored whole."));
    partly.linkOpenFolder->setText(QStringLiteral("Open the folder"));
    partly.SetNotRestored({QStringLiteral("b.doc: some of its clusters now belong to pagefile.sys")});
    ExpectReadable(partly, GetParam());
    // The list of files sits on the body, in the body's text colour.
    const QPalette list = partly.lbNotRestored->palette();
    // Taken from the palette rather than from pixels, so it holds for the colours the list is
    // given, whatever rows are in view.
    EXPECT_GE(Contrast(list.color(QPalette::Text), list.color(QPalette::Base)), 4.5) << GetParam();
    if (QLatin1String(GetParam()) == QLatin1String("Dark")) {
        EXPECT_LT(list.color(QPalette::Base).lightnessF(), 0.5);
    }
}

// The body runs once for each name. "Dark" must match the text compared in ExpectReadable and
// above, or the checks for dark backgrounds would be skipped without notice.
INSTANTIATE_TEST_SUITE_P(BothThemes, ThemeContrast, ::testing::Values("Default", "Dark"));
