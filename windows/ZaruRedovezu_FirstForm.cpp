/*
 * Runs the window in which the user picks what to scan: it lists drives and added images, charts
 * their free space, and takes the name mask and the deep scan choice. FillDisks and AddImage both
 * add rows through AddDriveRow, which keeps the table, RowDrives and InvisibleGridDiskInfos in
 * step, so one row number serves all three. Whether a row can be scanned is told by its check cell
 * having a check state at all. btStartClick copies the checked rows and the options into the
 * shared DataModResInfo object and closes the window. Menu items and F1 lead to the same handlers
 * as the buttons.
 */
#include "ZaruRedovezu_FirstForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cmath>

#include "DonutChart.h"
#include "QuorvaneSuite.h"
#include "ThemeFile.h"

namespace {

constexpr int kClientWidth = 756;
constexpr int kClientHeight = 432;
constexpr int kHelpHeight = 139;
constexpr int kDiskListTop = 144;
// In pixels: from 144 the list box runs 198 down to 342, which keeps it inside the 344 of pnRight.
constexpr int kDiskListHeight = 198;
const char* kHelpTopic = "UtilZaruRedovezu";
const QString kDeepScanKey = QStringLiteral("DeepScan");

// These numbers are also the order of the header labels and the digits of their text keys, so
// moving a column means changing SetLanguageTexts too.
enum Column { colFixed = 0, colCheck = 1, colName = 2, colLabel = 3, colFree = 4, colTotal = 5, colFileSystem = 6 };

// The controller's registry object; a window shown without one reads the same store.
QSettings& Store() {
    // Tested on each call, so the shared store is used as soon as the controller exists; the
    // fallback is created on first need and kept.
    if (DataModResInfo) return DataModResInfo->Registry;
    static QSettings fallback(QStringLiteral("Quorvane"), QStringLiteral("ZaruRedovezu"));
    return fallback;
}

void SetBackground(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    // A plain child widget does not paint its palette's background unless this is switched on.
    w->setAutoFillBackground(true);
}

QIcon DrivePicture(const QString& file) {
    const QString path = suite::DataFolder() + QStringLiteral("/icons/") + file;
    // Three sources in turn: the suite's own file, the desktop theme's icon, and the style's
    // built-in one when the theme has none.
    if (QFileInfo::exists(path)) return QIcon(path);
    QIcon icon = QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    return icon;
}

// The drive's picture with a padlock in its lower right corner: reading it will ask.
QIcon WithLock(const QIcon& icon) {
    QPixmap pix = icon.pixmap(16, 16);
    // An icon that gives no picture is replaced by an empty transparent one, so the padlock is
    // drawn in either case.
    if (pix.isNull()) {
        pix = QPixmap(16, 16);
        pix.fill(Qt::transparent);
    }
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.2));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half turn. It forms the
    // shackle, whose ends come down to 6.5 + 3 = 9.5, the top of the body drawn next.
    p.drawArc(QRectF(9.5, 6.5, 5, 6), 0, 180 * 16);
    p.setBrush(QColor(230, 170, 30));
    p.drawRoundedRect(QRectF(8.5, 9.5, 7, 6), 1, 1);
    return QIcon(pix);
}

}  // namespace

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

TfmZaruRedovezu1::TfmZaruRedovezu1(IDriveSource* source, QWidget* parent) : QDialog(parent), fSource(source) {
    // A source passed in stays the caller's and has to live as long as FillDisks may be called;
    // without one the window creates and owns its own.
    if (!fSource) {
        fOwnSource = std::make_unique<TSystemDriveSource>();
        fSource = fOwnSource.get();
    }
    setObjectName(QStringLiteral("fmZaruRedovezu1"));
    // Its own taskbar button: a top-level window, not a dialog of another.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Everything after this works on the widgets and pictures made here, so it comes first.
    CreateComponents();

    // FormCreate.
    AdaptFonts();
    LoadPNG2Prog(QStringLiteral("qvbrand"), EditionLogo(), imgQuorvane);
    setWindowTitle(suite::WindowName());
    // The texts and fonts are set before the list is filled, because FitColumns measures the
    // headers as well as the cells.
    SetLanguageTexts();
    // Restored before the signal is connected, so that loading the setting does not write it back,
    // and before FillDisks, because Scannable reads this box to decide which rows get a check.
    cbDeepScan->setChecked(Store().value(kDeepScanKey, false).toBool());
    connect(cbDeepScan, &QCheckBox::toggled, this, &TfmZaruRedovezu1::cbDeepScanClick);
    FillDisks();
    ApplyTheme();
    const QVariant hidden = Store().value(QStringLiteral("isHelpHidden"));
    // ShowHideHelp resizes the list relative to its present height, so it is called just for the
    // hidden case; a call to show the panel that is already showing would take its height off the
    // list a second time.
    if (hidden.isValid() && hidden.toInt() != 0) ShowHideHelp(false);

    // On the application the filter sees the events of every widget, other windows included;
    // eventFilter sorts out which ones concern this window. Qt removes the filter when the window
    // is destroyed.
    qApp->installEventFilter(this);  // F1 wherever the focus is
}

TfmZaruRedovezu1::~TfmZaruRedovezu1() = default;

void TfmZaruRedovezu1::CreateComponents() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The window takes the size its layout asks for and cannot be resized, which the fixed
    // coordinates used inside it depend on.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    CreateMenu();
    outer->setMenuBar(MainMenuZaruRedovezu);
    pnClient = new QWidget(this);
    pnClient->setFixedSize(kClientWidth, kClientHeight);
    outer->addWidget(pnClient);
    CreateLogoAndDriveMap();
    CreateQuickHelp();
    CreateDiskList();
    CreateMaskAndCommands();
    // Index 0 is an ordinary drive and index 1 the system drive. AddDriveRow picks by these
    // numbers, so the pictures must exist before the first FillDisks.
    imgsDisksPictures = {DrivePicture(QStringLiteral("drive.png")), DrivePicture(QStringLiteral("drive-system.png"))};
}

void TfmZaruRedovezu1::CreateMenu() {
    MainMenuZaruRedovezu = BuildMainMenu(this, QStringLiteral("MainMenuZaruRedovezu"),
                                         {{"mmMainFile", true}, {"mmScan"}, {"mmAddImage"}, {"mmFoundAnError"}, {"-"}, {"mmExit"},
                                          {"mmMainHelp", true}, {"mmOpenHelp"}, {"mmQuickHelp"}, {"mmWebSite"}, {"-"}, {"mmAbout"}},
                                         [this](QAction* a) { connect(a, &QAction::triggered, this, &TfmZaruRedovezu1::mmExitClick); });
    // The menus and items are looked up by the object names BuildMainMenu gave them; a row renamed
    // above without its lookup here would leave a null pointer.
    mmMainFile = MainMenuZaruRedovezu->findChild<QMenu*>(QStringLiteral("mmMainFile"));
    mmMainHelp = MainMenuZaruRedovezu->findChild<QMenu*>(QStringLiteral("mmMainHelp"));
    auto item = [this](const char* name) { return MainMenuZaruRedovezu->findChild<QAction*>(QLatin1String(name)); };
    mmScan = item("mmScan");
    mmAddImage = item("mmAddImage");
    mmFoundAnError = item("mmFoundAnError");
    mmExit = item("mmExit");
    mmOpenHelp = item("mmOpenHelp");
    mmQuickHelp = item("mmQuickHelp");
    mmWebSite = item("mmWebSite");
    mmAbout = item("mmAbout");
    mmOpenHelp->setShortcutContext(Qt::WidgetShortcut);  // shown only; the key filter acts on F1
}

void TfmZaruRedovezu1::CreateLogoAndDriveMap() {
    // The logo's background fills the band inside its outline; the caption band lies
    // on its lower part.
    agbLogo = new TLogoBand(pnClient, {QSize(256, 104), QRect(1, 1, 254, 102), QRect(8, 5, 240, 60),
                                       QRect(0, 70, 256, 34), QRect(8, 70, 240, 34), 1.3});
    agbLogo->move(6, 6);
    // Shortcuts to the band's parts, which remain its children; they must not be deleted here.
    imgLogoBack = agbLogo->imgLogoBack;
    imgQuorvane = agbLogo->imgQuorvane;
    ThemeShapeMainCaption = agbLogo->ThemeShapeMainCaption;
    ThemeImgMainCaption = agbLogo->ThemeImgMainCaption;
    albLogoText = agbLogo->albLogoText;

    ShapeLeft = new TShape(pnClient);
    ShapeLeft->setObjectName(QStringLiteral("ShapeLeft"));
    ShapeLeft->setGeometry(6, 116, 256, 262);
    AdvGDIPChartView1 = new TDonutChart(pnClient);
    AdvGDIPChartView1->setObjectName(QStringLiteral("AdvGDIPChartView1"));
    // One pixel inside ShapeLeft on every side, 254 by 260 within 256 by 262, so the outline stays
    // visible around the chart.
    AdvGDIPChartView1->setGeometry(7, 117, 254, 260);
}

void TfmZaruRedovezu1::CreateQuickHelp() {
    // Right: quick help above the drive list; their places are the panel's.
    pnRight = new QWidget(pnClient);
    pnRight->setGeometry(270, 2, 480, 344);
    agbHelp = new QWidget(pnRight);
    agbHelp->setObjectName(QStringLiteral("agbHelp"));
    agbHelp->setGeometry(0, 2, 480, kHelpHeight);
    // Created before the texts and buttons of the panel, so it lies behind them as their
    // background.
    shapeDescription = new TShape(agbHelp);
    shapeDescription->setObjectName(QStringLiteral("shapeDescription"));
    shapeDescription->setGeometry(0, 0, 480, kHelpHeight);
    shapeDescription->Pen.setStyle(Qt::DotLine);  // as designed; the theme may change it
    imgQuickHelp = new QToolButton(agbHelp);
    imgQuickHelp->setObjectName(QStringLiteral("imgQuickHelp"));
    imgQuickHelp->setGeometry(8, 8, 16, 16);
    imgQuickHelp->setAutoRaise(true);
    imgQuickHelp->setIconSize(QSize(16, 16));
    imgQuickHelp->setCursor(Qt::PointingHandCursor);
    connect(imgQuickHelp, &QToolButton::clicked, this, &TfmZaruRedovezu1::imgQuickHelpClick);
    lbQuickHelp = new QLabel(agbHelp);
    lbQuickHelp->setObjectName(QStringLiteral("lbQuickHelp"));
    lbQuickHelp->setGeometry(30, 6, 300, 20);
    {
        QFont f = lbQuickHelp->font();
        f.setUnderline(true);
        f.setBold(true);
        lbQuickHelp->setFont(f);
    }
    imgCloseQuickTip = new QToolButton(agbHelp);
    imgCloseQuickTip->setObjectName(QStringLiteral("imgCloseQuickTip"));
    imgCloseQuickTip->setGeometry(456, 8, 16, 16);
    imgCloseQuickTip->setAutoRaise(true);
    imgCloseQuickTip->setIconSize(QSize(16, 16));
    imgCloseQuickTip->setCursor(Qt::PointingHandCursor);
    connect(imgCloseQuickTip, &QToolButton::clicked, this, &TfmZaruRedovezu1::imgCloseQuickTipClick);
    lbInfoDescription = new QLabel(agbHelp);
    lbInfoDescription->setObjectName(QStringLiteral("lbInfoDescription"));
    lbInfoDescription->setGeometry(10, 30, 460, kHelpHeight - 36);
    lbInfoDescription->setTextFormat(Qt::RichText);
    lbInfoDescription->setWordWrap(true);
    lbInfoDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TfmZaruRedovezu1::CreateDiskList() {
    gbDiskList = new QGroupBox(pnRight);
    gbDiskList->setObjectName(QStringLiteral("gbDiskList"));
    gbDiskList->setGeometry(0, kDiskListTop, 480, kDiskListHeight);
    auto* listLayout = new QVBoxLayout(gbDiskList);
    listLayout->setContentsMargins(6, 4, 6, 6);
    GridDiskList = new QTableWidget(0, 7, gbDiskList);
    GridDiskList->setObjectName(QStringLiteral("GridDiskList"));
    // Installed before the header settings that follow, which would otherwise go to the header it
    // replaces.
    GridDiskListHeader = new TCheckHeader(GridDiskList);
    GridDiskList->setHorizontalHeader(GridDiskListHeader);
    GridDiskList->verticalHeader()->hide();
    // FitColumns multiplies this height by the number of rows to tell whether a scroll bar will be
    // needed.
    GridDiskList->verticalHeader()->setDefaultSectionSize(22);
    GridDiskList->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridDiskList->setSelectionMode(QAbstractItemView::SingleSelection);
    GridDiskList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridDiskList->setShowGrid(false);
    GridDiskList->setWordWrap(false);
    // A cut path keeps its end: the image's file name and the partition's number.
    GridDiskList->setTextElideMode(Qt::ElideLeft);
    GridDiskList->setTabKeyNavigation(false);  // Tab goes on to the commands
    {
        // Seven columns in a list 480 pixels wide: a grid font a step smaller.
        QFont f = GridDiskList->font();
        // A 9 point font becomes 8, while 8 stays as it is. A font sized in pixels reports -1 here
        // and is left alone too.
        if (f.pointSizeF() > 8) f.setPointSizeF(f.pointSizeF() - 1);
        GridDiskList->setFont(f);
        GridDiskList->horizontalHeader()->setFont(f);
    }
    GridDiskList->setIconSize(QSize(16, 16));
    GridDiskList->horizontalHeader()->setHighlightSections(false);
    GridDiskList->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    // Lowered so that FitColumns can make the first column just 2 pixels wide; a section is not
    // drawn narrower than this minimum.
    GridDiskList->horizontalHeader()->setMinimumSectionSize(2);
    GridDiskList->horizontalHeader()->setStretchLastSection(true);
    GridDiskList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    listLayout->addWidget(GridDiskList);
    connect(GridDiskList, &QTableWidget::cellClicked, this, [this](int, int) { GridDiskListClick(); });
    // The header has no table row of its own, so its click is passed on as row 0 of the check
    // column, the form that GridDiskListClickCell expects.
    connect(GridDiskListHeader, &TCheckHeader::CheckClicked, this, [this] { GridDiskListClickCell(0, colCheck); });
}

void TfmZaruRedovezu1::CreateMaskAndCommands() {
    // Mask row, aligned with the list.
    auto* maskRow = new QWidget(pnClient);
    maskRow->setGeometry(270, 350, 480, 28);
    auto* maskLayout = new QHBoxLayout(maskRow);
    maskLayout->setContentsMargins(0, 0, 0, 0);
    lbFilterName = new QLabel(maskRow);
    lbFilterName->setObjectName(QStringLiteral("lbFilterName"));
    edFilterName = new QLineEdit(QStringLiteral("*.*"), maskRow);
    edFilterName->setObjectName(QStringLiteral("edFilterName"));
    // In milliseconds: the long explanation stays up for 80 seconds unless the pointer leaves.
    edFilterName->setToolTipDuration(80000);
    lbFilterName->setBuddy(edFilterName);
    cbDeepScan = new QCheckBox(maskRow);
    cbDeepScan->setObjectName(QStringLiteral("cbDeepScan"));
    cbDeepScan->setToolTipDuration(80000);
    maskLayout->addWidget(lbFilterName);
    maskLayout->addWidget(edFilterName, 1);
    maskLayout->addSpacing(8);
    maskLayout->addWidget(cbDeepScan);

    // Bottom strip with the commands.
    ShapeBottom = new TShape(pnClient);
    ShapeBottom->setObjectName(QStringLiteral("ShapeBottom"));
    // One pixel wider than the client area on the left, the right and at the bottom, so those
    // three edges of the outline fall outside and just the top line shows. It starts at -1 and is
    // 756 + 2 wide, which puts its right line at 756, past the last visible column 755.
    ShapeBottom->setGeometry(-1, 386, kClientWidth + 2, kClientHeight - 386 + 1);
    auto* buttons = new QWidget(pnClient);
    buttons->setGeometry(270, 394, 480, 30);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    btAddImage = new QPushButton(buttons);
    btAddImage->setObjectName(QStringLiteral("btAddImage"));
    btStart = new QPushButton(buttons);
    btStart->setObjectName(QStringLiteral("btStart"));
    btExit = new QPushButton(buttons);
    btExit->setObjectName(QStringLiteral("btExit"));
    for (QPushButton* b : {btAddImage, btStart, btExit}) {
        // In a dialog, push buttons are auto-default and Enter goes to the one with the focus.
        // Switched off, Enter stays with btStart, made the default below.
        b->setAutoDefault(false);
        b->setMinimumWidth(104);
        b->setMinimumHeight(28);
    }
    btStart->setDefault(true);
    buttonLayout->addWidget(btAddImage);
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(btStart);
    buttonLayout->addWidget(btExit);
    connect(btStart, &QPushButton::clicked, this, &TfmZaruRedovezu1::btStartClick);
    connect(btExit, &QPushButton::clicked, this, &TfmZaruRedovezu1::btExitClick);
    connect(btAddImage, &QPushButton::clicked, this, &TfmZaruRedovezu1::btAddImageClick);
}

void TfmZaruRedovezu1::SetLanguageTexts() {
    using suite::Lng;
    using suite::LngCommon;
    albLogoText->setText(Lng(QStringLiteral("Data Recovery")));
    gbDiskList->setTitle(Lng(QStringLiteral("Disk will be scanned")));
    // The two empty captions belong to the narrow first column and the check column; the loop adds
    // those of columns 2 to 6.
    QStringList headers{QString(), QString()};
    for (int n = 2; n <= 6; ++n) headers << Lng(QStringLiteral("GridDiskList_%1").arg(n));
    GridDiskList->setHorizontalHeaderLabels(headers);
    // A header that gives up its room to the names is whole in its tooltip.
    for (int n = 2; n <= 6; ++n) GridDiskList->horizontalHeaderItem(n)->setToolTip(headers[n]);
    btStart->setText(Lng(QStringLiteral("Start")));
    btExit->setText(LngCommon(QStringLiteral("Exit")));
    btAddImage->setText(Lng(QStringLiteral("AddImage")));
    lbFilterName->setText(Lng(QStringLiteral("lbFilterName")));
    edFilterName->setToolTip(Lng(QStringLiteral("lbFilterName_tip")));
    // The tooltips may hold markup, which a screen reader would read out, so the accessible text
    // is made from their plain form.
    edFilterName->setAccessibleDescription(QTextDocumentFragment::fromHtml(edFilterName->toolTip()).toPlainText());
    cbDeepScan->setText(Lng(QStringLiteral("DeepScan")));
    cbDeepScan->setToolTip(Lng(QStringLiteral("DeepScan_tip")));
    cbDeepScan->setAccessibleDescription(QTextDocumentFragment::fromHtml(cbDeepScan->toolTip()).toPlainText());
    GridDiskList->setAccessibleName(gbDiskList->title());
    imgQuickHelp->setAccessibleName(LngCommon(QStringLiteral("OpenHelp")));
    imgCloseQuickTip->setAccessibleName(LngCommon(QStringLiteral("CloseQuickHelp")));
    lbQuickHelp->setText(LngCommon(QStringLiteral("QuickHelp")));
    imgCloseQuickTip->setToolTip(LngCommon(QStringLiteral("CloseQuickHelp")));
    imgQuickHelp->setToolTip(LngCommon(QStringLiteral("OpenHelp")));
    lbQuickHelp->setToolTip(LngCommon(QStringLiteral("OpenHelp")));
    for (QWidget* w : std::initializer_list<QWidget*>{imgCloseQuickTip, imgQuickHelp, lbQuickHelp})
        w->setToolTipDuration(80000);
    // The menu repeats the captions of the buttons, so this has to come after their texts are set.
    mmScan->setText(btStart->text());
    mmAddImage->setText(btAddImage->text());
    lbInfoDescription->setText(Lng(QStringLiteral("lbInfoDescription")));
    lbInfoDescription->setAccessibleName(QTextDocumentFragment::fromHtml(lbInfoDescription->text()).toPlainText());
}

int TfmZaruRedovezu1::AdaptFontSize(int designedPointSize, int screenWidth, int desktopPointSize) {
    // A font sized in pixels reports -1 and an unknown screen gives width 0; both leave the size
    // unchanged and avoid the division by zero below.
    if (designedPointSize <= 0 || screenWidth <= 0) return designedPointSize;
    // Fonts were designed for 1680 pixels; a narrower screen gets them smaller only down
    // to what the desktop reads at, a wider one keeps them.
    const int factor = std::max(1, 1680 / screenWidth);
    // Integer division means that nothing shrinks until the screen is 840 pixels wide or less. At
    // 840 the factor is 2: a 12 point font would become 6, but with a 9 point desktop font the
    // floor is 9, so 9 is returned. The floor does not exceed the designed size, so an 8 point
    // font stays 8 and is not enlarged.
    const int floor = std::min(designedPointSize, std::max(desktopPointSize, 1));
    return std::max(floor, designedPointSize / factor);
}

void TfmZaruRedovezu1::AdaptFonts() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int width = screen ? screen->geometry().width() : 0;
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.prepend(this);
    for (QWidget* w : widgets) {
        QFont f = w->font();
        const int size = f.pointSize();
        const int adapted = AdaptFontSize(size, width, QApplication::font().pointSize());
        // The font is written just where the size differs, since setting one makes the widget stop
        // following that attribute of its parent.
        if (size > 0 && adapted != size) {
            f.setPointSize(adapted);
            w->setFont(f);
        }
    }
}

// The member hides the free function of the same name, so the "::" in its body is what keeps it
// from calling itself.
void TfmZaruRedovezu1::LoadPNG2Prog(const QString& dllname, const QString& resname, QLabel* imgobj) {
    ::LoadPNG2Prog(dllname, resname, imgobj);
}

// ---------------------------------------------------------------------------
// Drive list and drive map

void TfmZaruRedovezu1::AddDriveRow(const TDriveInfo& drive, bool checked) {
    const QString label = drive.Label.isEmpty() ? suite::Lng(QStringLiteral("No label")) : drive.Label;
    // Either the source marks the drive as the system's or its short name equals the one the
    // controller holds; an empty controller value is ignored so it cannot match a drive without a
    // name.
    const bool isSystem =
        drive.IsSystem || (DataModResInfo && !DataModResInfo->SystemDriveStr.isEmpty() && DataModResInfo->SystemDriveStr == drive.Short);
    const int row = GridDiskList->rowCount();
    GridDiskList->insertRow(row);
    auto cell = [](const QString& text) {
        auto* it = new QTableWidgetItem(text);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return it;
    };
    // Every cell gets an item, even an empty one, because SetCheckable, GridDiskListClick and
    // btStartClick use the items of a row without testing all of them for null.
    GridDiskList->setItem(row, colFixed, cell(QString()));
    GridDiskList->setItem(row, colCheck, cell(QString()));
    // The leading blank is just spacing for the eye. Code that reads the name back from the cell
    // has to trim it, as btStartClick does.
    auto* name = cell(QStringLiteral(" ") + drive.Short);
    name->setIcon(drive.AsksPermission ? WithLock(imgsDisksPictures[isSystem ? 1 : 0]) : imgsDisksPictures[isSystem ? 1 : 0]);
    name->setData(PictureIndexRole, isSystem ? 1 : 0);
    name->setData(AsksPermissionRole, drive.AsksPermission);
    name->setToolTip(drive.AsksPermission ? drive.Short + QLatin1Char('\n') +
                                                suite::ReplaceFirst(suite::Lng(QStringLiteral("WillAskPermission")), drive.Short)
                                          : drive.Short);
    GridDiskList->setItem(row, colName, name);
    auto* labelCell = cell(QStringLiteral(" ") + label);
    labelCell->setToolTip(label);
    GridDiskList->setItem(row, colLabel, labelCell);
    auto* freeCell = cell(suite::BytesToStr(drive.Free));
    freeCell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    GridDiskList->setItem(row, colFree, freeCell);
    auto* totalCell = cell(suite::BytesToStr(drive.Total));
    totalCell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    GridDiskList->setItem(row, colTotal, totalCell);
    GridDiskList->setItem(row, colFileSystem, cell(QStringLiteral(" ") + drive.FileSystem));
    // These two lists grow together with the table, one entry per row. A row added or removed
    // elsewhere without them would make later clicks and scans use another drive's data.
    InvisibleGridDiskInfos.emplace_back(drive.Free, drive.Total);
    RowDrives.push_back(drive);
    // Comes last because SetCheckable reads the short name from RowDrives at this row.
    SetCheckable(row, Scannable(drive), checked);
}

// Reads the deep scan box as it stands at that moment, so after a toggle the rows have to be asked
// again; cbDeepScanClick does so.
bool TfmZaruRedovezu1::Scannable(const TDriveInfo& drive) const {
    // The records of NTFS, and with the deep scan any volume's bytes.
    return drive.FileSystem.trimmed() == QLatin1String("NTFS") || cbDeepScan->isChecked();
}

void TfmZaruRedovezu1::SetCheckable(int r, bool checkable, bool checked) {
    QTableWidgetItem* check = GridDiskList->item(r, colCheck);
    // A row that already is as wanted is left alone, so the user's tick survives a toggle that
    // does not concern it. The checked argument therefore counts just when a box appears.
    if (checkable == check->data(Qt::CheckStateRole).isValid()) return;
    if (checkable) {
        check->setFlags(check->flags() | Qt::ItemIsUserCheckable);
        check->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        check->setData(Qt::AccessibleTextRole,
                       suite::ReplaceFirst(suite::Lng(QStringLiteral("CheckToScan")), RowDrives[size_t(r)].Short));
    } else {
        check->setFlags(check->flags() & ~Qt::ItemIsUserCheckable);
        // An invalid value removes the box altogether, whereas Unchecked would still show an empty
        // one and mark the row as one that can be scanned.
        check->setData(Qt::CheckStateRole, QVariant());
        check->setData(Qt::AccessibleTextRole, QVariant());
    }
}

void TfmZaruRedovezu1::cbDeepScanClick() {
    Store().setValue(kDeepScanKey, cbDeepScan->isChecked());
    for (int r = 0; r < GridDiskList->rowCount(); ++r) {
        const TDriveInfo& drive = RowDrives[size_t(r)];
        // Switching the deep scan off takes the box and its tick away from rows without NTFS.
        // Switching it on brings the boxes back, ticked for the volumes the user named through
        // AddImage and empty for the rest.
        SetCheckable(r, Scannable(drive), fNamedOthers.contains(drive.Short));
    }
    GridDiskList->viewport()->update();
}

void TfmZaruRedovezu1::FitColumns() {
    GridDiskList->resizeColumnsToContents();
    for (int c = 0; c < GridDiskList->columnCount(); ++c)
        GridDiskList->setColumnWidth(c, GridDiskList->columnWidth(c) + 4);
    GridDiskList->setColumnWidth(colFixed, 2);
    GridDiskList->setColumnWidth(colCheck, 24);
    // Long device and image paths would push the space columns out of sight: the
    // name and label columns give up room (their texts are elided, full in the tooltip).
    // The group box keeps its width, so the room is known before the window is shown.
    const QMargins margins = gbDiskList->layout()->contentsMargins();
    // What remains inside the group box for columns: its inner width less the layout margins and
    // the table's frame on both sides.
    int room = gbDiskList->contentsRect().width() - margins.left() - margins.right() - 2 * GridDiskList->frameWidth();
    const int rowsHeight = gbDiskList->contentsRect().height() - margins.top() - margins.bottom() -
                           GridDiskList->horizontalHeader()->sizeHint().height() - 2 * GridDiskList->frameWidth();
    // The bar itself may not be laid out yet, so its need is worked out from the row count and its
    // width taken from the size hint. With rows of 22 pixels, 8 rows need 176.
    if (GridDiskList->rowCount() * GridDiskList->verticalHeader()->defaultSectionSize() > rowsHeight)
        room -= GridDiskList->verticalScrollBar()->sizeHint().width();
    int used = 0;
    for (int c = 0; c < GridDiskList->columnCount(); ++c) used += GridDiskList->columnWidth(c);
    if (used <= room) return;
    // The headers of the label, space and file-system columns are wider than their
    // figures: that room goes to the names first (the cut headers are whole in their
    // tooltips).
    const int padding = 2 * (GridDiskList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 4;
    // Gives the width a column needs for its cells alone, ignoring the header. The padding adds
    // the style's text margin on both sides and the same 4 pixels by which the columns were
    // widened above.
    auto cells = [this, padding](int column) {
        int widest = 0;
        for (int r = 0; r < GridDiskList->rowCount(); ++r)
            if (const QTableWidgetItem* it = GridDiskList->item(r, column))
                widest = std::max(widest, GridDiskList->fontMetrics().horizontalAdvance(it->text()));
        return widest + padding;
    };
    // NarrowColumns does not report how much it took, so the four widths are summed before and
    // after. If 520 are used, 460 are there and the first pass gains 45, used becomes 475 and 15
    // are left for the second pass; at zero or less that pass does nothing.
    const int before = GridDiskList->columnWidth(colLabel) + GridDiskList->columnWidth(colFree) +
                       GridDiskList->columnWidth(colTotal) + GridDiskList->columnWidth(colFileSystem);
    NarrowColumns(GridDiskList, used - room,
                  {{colLabel, cells(colLabel)}, {colFree, cells(colFree)}, {colTotal, cells(colTotal)},
                   {colFileSystem, cells(colFileSystem)}});
    used -= before - (GridDiskList->columnWidth(colLabel) + GridDiskList->columnWidth(colFree) +
                      GridDiskList->columnWidth(colTotal) + GridDiskList->columnWidth(colFileSystem));
    // Device paths need more room than labels before they become unreadable.
    NarrowColumns(GridDiskList, used - room, {{colName, 110}, {colLabel, 70}});
}

void TfmZaruRedovezu1::FillDisks() {
    // The table and its two companion lists are emptied together, as they are indexed by the same
    // row.
    GridDiskList->setRowCount(0);
    InvisibleGridDiskInfos.clear();
    RowDrives.clear();
    TotalFree = 0;
    TotalSize = 0;
    std::vector<TDriveInfo> drives;
    // A source that throws leaves the list empty, and the window still opens so that an image can
    // be added.
    try {
        drives = fSource->Drives();
    } catch (...) {
    }
    for (const TDriveInfo& drive : drives) {
        // Caught per drive, so that one that fails does not keep the following ones off the list.
        try {
            // Only drives whose free space is known tell what share of the whole is free.
            if (drive.Free >= 0 && drive.Total > 0) {
                TotalFree += drive.Free;
                TotalSize += drive.Total;
            }
            AddDriveRow(drive, false);
        } catch (...) {
        }
    }
    // The new rows start unchecked, so the header's box must not go on claiming that all are
    // checked.
    GridDiskListHeader->Checked = false;
    FitColumns();
    AdvGDIPChartView1->ClearSlices();
    DrawDriveMap(TotalFree, TotalSize, suite::Lng(QStringLiteral("Drive Map")));
}

void TfmZaruRedovezu1::DrawDriveMap(qint64 freeBytes, qint64 totalBytes, const QString& title) {
    AdvGDIPChartView1->ClearSlices();
    const double f = donut::FreeShare(freeBytes, totalBytes);
    // A negative share means that there is nothing to chart, so just the title is set. Otherwise
    // the share is in percent and both slices add up to 100: a share of 25 gives 75 used and 25
    // free.
    if (f >= 0) {
        AdvGDIPChartView1->AddSlice({100.0 - f, suite::Lng(QStringLiteral("Used Space")), QColor(128, 64, 64), QColor(255, 0, 0)});
        AdvGDIPChartView1->AddSlice({f, suite::Lng(QStringLiteral("Free Space")), QColor(0, 128, 0), QColor(0, 255, 0)});
    }
    AdvGDIPChartView1->SetTitle(title);
    AdvGDIPChartView1->PieSize = 140;  // its colours are the theme's
}

void TfmZaruRedovezu1::GridDiskListClick() {
    const int row = GridDiskList->currentRow();  // the list's row r is our row r-1
    if (row < 0 || size_t(row) >= InvisibleGridDiskInfos.size()) return;
    const auto [freeBytes, totalBytes] = InvisibleGridDiskInfos[size_t(row)];
    // A drive with no free space or an unknown amount leaves the chart as it was.
    if (freeBytes <= 0) return;
    // The name cell begins with a blank, so " -" and " sda1" join to " - sda1" after the title.
    DrawDriveMap(freeBytes, totalBytes, suite::Lng(QStringLiteral("Drive Map")) + QStringLiteral(" -") + GridDiskList->item(row, colName)->text());
    AdvGDIPChartView1->update();
}

void TfmZaruRedovezu1::GridDiskListClickCell(int ARow, int ACol) {
    if (ARow != 0 || ACol != colCheck) return;
    // The header has already switched its state before it sent the signal, so this is the new one.
    const Qt::CheckState state = GridDiskListHeader->Checked ? Qt::Checked : Qt::Unchecked;
    for (int r = 0; r < GridDiskList->rowCount(); ++r) {
        QTableWidgetItem* it = GridDiskList->item(r, colCheck);
        // Rows without a box are passed over, because setCheckState would give them one and make
        // them look scannable.
        if (it && it->data(Qt::CheckStateRole).isValid()) it->setCheckState(state);
    }
}

bool TfmZaruRedovezu1::IsCheckedSomething() const {
    for (int r = 0; r < GridDiskList->rowCount(); ++r) {
        const QTableWidgetItem* it = GridDiskList->item(r, colCheck);
        if (it && it->data(Qt::CheckStateRole).isValid() && it->checkState() == Qt::Checked) return true;
    }
    return false;
}

// The short name serves as the identity of a volume. The first row that has it is returned, or -1
// when there is none.
int TfmZaruRedovezu1::RowOf(const QString& shortForm) const {
    for (size_t i = 0; i < RowDrives.size(); ++i)
        if (RowDrives[i].Short == shortForm) return int(i);
    return -1;
}

bool TfmZaruRedovezu1::AddImage(const QString& path, bool interactive) {
    // Device paths are kept as typed; others are made absolute, so that the same image given by a
    // relative and by a full path is recognised as one.
    const QString absolute = path.startsWith(QLatin1String("/dev/")) ? path : QFileInfo(path).absoluteFilePath();
    bool ntfs = false, readable = false;
    // Both flags are set by the call: ntfs decides whether the image can be scanned in the usual
    // way, readable whether the deep scan has anything to work on.
    const std::vector<TDriveInfo> rows = ProbeImageVolumes(absolute, ntfs, readable);
    // Without NTFS there is nothing but its bytes: what the deep scan searches.
    const bool deep = !ntfs && readable && cbDeepScan->isChecked();
    // An image picked by hand that cannot be scanned now is refused with a message and the list
    // stays untouched. One passed in by SetExtraVolumes goes on without a message, and the rows
    // found are listed unchecked.
    if (interactive && !ntfs && !deep) {
        ShowMessage(suite::ReplaceFirst(suite::Lng(readable ? QStringLiteral("AddImageNotNtfs") : QStringLiteral("DeviceNoAccess")), absolute),
                    windowTitle());
        return false;
    }
    for (const TDriveInfo& drive : rows) {
        // Remembered so that switching on the deep scan later ticks this volume by itself.
        if (!ntfs && readable && !fNamedOthers.contains(drive.Short)) fNamedOthers << drive.Short;
        const int existing = RowOf(drive.Short);
        // A volume already listed gets its tick instead of a second row, provided that its row has
        // a box.
        if (existing >= 0) {
            QTableWidgetItem* it = GridDiskList->item(existing, colCheck);
            if ((ntfs || deep) && it && it->data(Qt::CheckStateRole).isValid()) it->setCheckState(Qt::Checked);
            continue;
        }
        // The tick is a wish: AddDriveRow still asks Scannable for each volume, so one without
        // NTFS gets no box while the deep scan is off, even if another volume of the image has
        // NTFS.
        AddDriveRow(drive, ntfs || deep);
    }
    if ((ntfs || deep) && !AddedImages.contains(absolute)) AddedImages << absolute;
    FitColumns();
    return ntfs || deep;
}

void TfmZaruRedovezu1::SetExtraVolumes(const QStringList& paths) {
    for (const QString& path : paths)
        if (!path.isEmpty()) AddImage(path, false);
}

// ---------------------------------------------------------------------------
// Commands

QString TfmZaruRedovezu1::RemoveFirstColon(QString text) {
    const int at = text.indexOf(QLatin1Char(':'));
    if (at >= 0) text.remove(at, 1);
    return text;
}

QString TfmZaruRedovezu1::RemoveBlanks(QString text) {
    return text.remove(QLatin1Char(' '));
}

double TfmZaruRedovezu1::DateTimeToDays(const QDateTime& local) {
    const QDateTime t = local.toLocalTime();
    // Whole days since 30 December 1899 with the time of day as the fraction, in local time: 1
    // January 1900 at 18:00 is 2.75. A day has 86400000 milliseconds.
    return double(QDate(1899, 12, 30).daysTo(t.date())) + double(t.time().msecsSinceStartOfDay()) / 86400000.0;
}

QDateTime TfmZaruRedovezu1::DaysToDateTime(double days) {
    // Rounding down keeps the time part from being negative: 2.75 gives day 2 and 64800000 ms,
    // which is 18:00, and -1.25 gives day -2 and the same 18:00. The milliseconds are rounded
    // because the fraction is seldom exact in binary; a full day's worth simply carries over into
    // the next date.
    const qint64 whole = qint64(std::floor(days));
    const qint64 ms = qint64(std::llround((days - double(whole)) * 86400000.0));
    return QDateTime(QDate(1899, 12, 30).addDays(whole), QTime(0, 0)).addMSecs(ms);
}

void TfmZaruRedovezu1::ShowMessage(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, this);
    box.exec();
}

void TfmZaruRedovezu1::OpenHelpTopic(const QString& topic) {
    suite::ViewHelp(topic);
}

QString TfmZaruRedovezu1::AskImagePath() {
    return QFileDialog::getOpenFileName(this, suite::Lng(QStringLiteral("AddImage")), QString(),
                                        suite::Lng(QStringLiteral("AddImageFilter")));
}

void TfmZaruRedovezu1::btStartClick() {
    // Nothing has been changed yet at this point, so after the message the window is still ready
    // for another try.
    if (!IsCheckedSomething()) {
        ShowMessage(RemoveFirstColon(suite::Lng(QStringLiteral("DiskNotSelected"))), suite::LngCommon(QStringLiteral("Error")));
        return;
    }
    btStart->setEnabled(false);
    btStart->hide();
    mmScan->setEnabled(false);
    btExit->setEnabled(true);
    btExit->show();
    GridDiskList->setEnabled(false);

    // Without the controller there is no one to hand the choice to, and the window just closes.
    if (DataModResInfo) {
        TDataModResInfo& c = *DataModResInfo;
        c.isSecondWindowShowNeeded = true;
        c.is_aborted = false;
        // Emptied first, so that a second start from this window does not add to the volumes of
        // the one before.
        c.DisksMassive.clear();
        c.DisksCaptionsMassive.clear();
        c.DriveInfos.clear();
        for (int r = 0; r < GridDiskList->rowCount(); ++r) {
            const QTableWidgetItem* it = GridDiskList->item(r, colCheck);
            // The same test as in IsCheckedSomething, so at least one row gets through to the
            // lists.
            if (!it || !it->data(Qt::CheckStateRole).isValid() || it->checkState() != Qt::Checked) continue;
            const QString shortForm = GridDiskList->item(r, colName)->text().trimmed();
            c.DisksMassive << shortForm;
            // The label cell carries its own leading blank, so " Data" and "sda1" give " Data
            // (sda1)". This list runs parallel to DisksMassive.
            c.DisksCaptionsMassive << GridDiskList->item(r, colLabel)->text() + QStringLiteral(" (") + shortForm + QStringLiteral(")");
            // Filed under the trimmed short name, the same text as in DisksMassive, so that either
            // leads to the other.
            c.DriveInfos[shortForm] = RowDrives[size_t(r)];
        }
        const double days = DateTimeToDays(QDateTime::currentDateTime());
        QByteArray stamp(8, '\0');
        // Stored as the 8 bytes of a double in a fixed order, which makes the value read the same
        // on machines of either byte order.
        qToLittleEndian(days, stamp.data());
        c.Registry.setValue(QStringLiteral("ZaruRedovezuScanLastDate"), stamp);
        c.Registry.sync();  // a failure to store the date does not stop the scan
        c.SearchMask = RemoveBlanks(edFilterName->text());
        // The mask is kept twice, as a QString and as a UTF-16 standard string; both have to be
        // set together.
        c.Control.SearchMask = c.SearchMask.toStdU16String();
        c.DeepScan = cbDeepScan->isChecked();
    }
    close();
}

void TfmZaruRedovezu1::btExitClick() {
    if (DataModResInfo) DataModResInfo->is_back = false;
    close();
}

void TfmZaruRedovezu1::btAddImageClick() {
    const QString path = AskImagePath();
    // An empty path means that the file dialog was cancelled.
    if (!path.isEmpty()) AddImage(path, true);
}

void TfmZaruRedovezu1::imgQuickHelpClick() {
    OpenHelpTopic(QString::fromLatin1(kHelpTopic));
}

void TfmZaruRedovezu1::imgCloseQuickTipClick() {
    // isHidden tells whether the panel itself was hidden; isVisible would also be false while the
    // window is not on screen yet.
    ShowHideHelp(agbHelp->isHidden());
}

void TfmZaruRedovezu1::FormKeyDown(int key) {
    if (key == Qt::Key_F1) imgQuickHelpClick();
}

bool TfmZaruRedovezu1::eventFilter(QObject* watched, QEvent* event) {
    // The filter gets the key before the table does. It is consumed even if the row has no box or
    // no row is current, so the table cannot toggle the cell a second time.
    if (watched == GridDiskList && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Space checks the current row wherever the cursor cell is.
        QTableWidgetItem* it = GridDiskList->item(GridDiskList->currentRow(), colCheck);
        if (it && it->data(Qt::CheckStateRole).isValid())
            it->setCheckState(it->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return true;
    }
    // Key events also pass through objects that are not widgets, such as the native window, and
    // the cast below needs a widget.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // Other windows of the program, message boxes included, keep their own F1. Returning true
        // also stops the key from travelling up to the parent widgets, where the filter would open
        // the help again for each of them.
        if (w->window() == this && key->key() == Qt::Key_F1) {
            FormKeyDown(key->key());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfmZaruRedovezu1::mmExitClick() {
    // sender() is null when this is called directly and not through a signal; nothing happens
    // then.
    if (const QObject* s = sender()) Dispatch(s->objectName());
}

void TfmZaruRedovezu1::Dispatch(const QString& name) {
    if (name == QLatin1String("mmScan")) btStartClick();
    if (name == QLatin1String("mmAddImage")) btAddImageClick();
    if (name == QLatin1String("mmExit")) close();
    if (name == QLatin1String("mmOpenHelp")) imgQuickHelpClick();
    if (name == QLatin1String("mmQuickHelp")) ShowHideHelp(agbHelp->isHidden());
    // Receives every name, including those handled above, and returns false for the ones it does
    // not know; that answer is not needed here.
    RunCommonCommand(this, name);
}

void TfmZaruRedovezu1::ShowHideHelp(bool isShow) {
    QSettings reg(QStringLiteral("Quorvane"), QStringLiteral("ZaruRedovezu"));
    agbHelp->setEnabled(isShow);
    agbHelp->setVisible(isShow);
    reg.setValue(QStringLiteral("isHelpHidden"), isShow ? 0 : 1);
    // The list takes over the height of the help panel or gives it back: 198 + 139 = 337 when the
    // panel is hidden, 198 again when it is shown. As the change is relative, calls to show and to
    // hide have to alternate.
    QRect g = gbDiskList->geometry();
    if (isShow) {
        g.moveTop(agbHelp->height() + 3);
        g.setHeight(g.height() - agbHelp->height());
    } else {
        g.setHeight(g.height() + agbHelp->height());
        g.moveTop(0);
    }
    gbDiskList->setGeometry(g);
}

// ---------------------------------------------------------------------------
// Theme

void TfmZaruRedovezu1::ApplyTheme() {
    // Set before ApplyThemeFile, which passes ThemeName on to the theme reader along with the
    // path.
    ThemeName = suite::GetProgParam(QStringLiteral("theme"));
    ApplyThemeFile(suite::DataFolder() + QStringLiteral("/Themes/") + ThemeName + QStringLiteral("/Theme.ini"));
}

void TfmZaruRedovezu1::ApplyThemeFile(const QString& themeFile) {
    const suite::TThemeFile theme(ThemeName, themeFile);
    // Serves labels and buttons alike: a QLabel gets a pixmap, any other target an icon, chosen at
    // compile time from the pointer's type. A missing key or unreadable file leaves the target as
    // it was.
    auto picture = [&](const char* key, auto* target) {
        const QString path = theme.Picture(QLatin1String(key));
        if (path.isEmpty()) return;
        const QPixmap pix(path);
        if (pix.isNull()) return;
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(target)>, QLabel>)
            target->setPixmap(pix);
        else
            target->setIcon(QIcon(pix));
    };

    const TFrameTheme frame(theme);
    ApplyWindowColours(this, frame);
    // pnClient covers the window below the menu, so it needs the colour as well.
    SetBackground(pnClient, frame.Wnd);
    agbLogo->ApplyTheme(frame);
    ShapeLeft->Pen.setColor(frame.Border);
    ApplyBottomStrip(ShapeBottom, frame);
    shapeDescription->setVisible(theme.Bool(QStringLiteral("QuickTipBackShow"), true));
    const QColor tipBack = theme.Color(QStringLiteral("QuickTipBackColorBrush"), "251,252,253");
    shapeDescription->Brush = QBrush(tipBack);
    // The two labels lie on top of the shape and fill their own background, so they take its
    // colour to blend in.
    SetBackground(lbQuickHelp, tipBack);
    SetBackground(lbInfoDescription, tipBack);
    shapeDescription->Pen.setColor(theme.Color(QStringLiteral("QuickTipBackColorPen"), "197,214,224"));
    const QString penType = theme.Text(QStringLiteral("QuickTipBackPenType"), QStringLiteral("0"));
    // A theme without the key gets "0", a solid line; the dotted line is for "1" and for values
    // that are not known.
    if (penType == QLatin1String("0")) shapeDescription->Pen.setStyle(Qt::SolidLine);
    else if (penType == QLatin1String("1")) shapeDescription->Pen.setStyle(Qt::DotLine);
    else if (penType == QLatin1String("2")) shapeDescription->Pen.setStyle(Qt::DashLine);
    else shapeDescription->Pen.setStyle(Qt::DotLine);  // unknown: as designed
    // The drive map's pane: as designed unless the theme says otherwise (a dark theme must).
    AdvGDIPChartView1->BackFrom = theme.Color(QStringLiteral("DriveMapBackColorFrom"), "255,255,255");
    AdvGDIPChartView1->BackTo = theme.Color(QStringLiteral("DriveMapBackColorTo"), "234,234,234");
    AdvGDIPChartView1->LabelColor = theme.Color(QStringLiteral("DriveMapFontColor"), "83,83,83");
    AdvGDIPChartView1->ValueColor = theme.Color(QStringLiteral("DriveMapValueColor"), "255,0,0");
    AdvGDIPChartView1->TitleColor = theme.Color(QStringLiteral("DriveMapTitleFontColor"), "83,83,83");
    AdvGDIPChartView1->update();
    picture("QuickTipQuestionImagePath", imgQuickHelp);
    picture("QuickTipCloseImagePath", imgCloseQuickTip);
    // Their pens and brushes are plain fields that cause no repaint by themselves. The bottom
    // strip and the logo band have already been updated by their own functions.
    for (TShape* s : {ShapeLeft, shapeDescription}) s->update();
}
