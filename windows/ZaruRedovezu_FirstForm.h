// TfmZaruRedovezu1: the drive selection window. Lists the drives, lets the NTFS
// ones be checked (any, with the deep scan), shows the drive map, takes the mask and
// hands the choice to the scan controller.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QHeaderView>
#include <QIcon>
#include <QPen>

#include <memory>
#include <utility>
#include <vector>

#include "DataResInfo.h"
#include "DriveSource.h"
#include "WindowFrame.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTableWidget;
class QToolButton;
class TDonutChart;

class TfmZaruRedovezu1 : public QDialog {
    Q_OBJECT
public:
    // source: null takes the machine's block devices.
    explicit TfmZaruRedovezu1(IDriveSource* source = nullptr, QWidget* parent = nullptr);
    ~TfmZaruRedovezu1() override;

    // Images and devices named on the command line: listed like "Add image…" lists
    // them, without messages; a path without NTFS gets its check box (checked) only
    // with the deep scan.
    void SetExtraVolumes(const QStringList& paths);

    // Drive list and drive map.
    void FillDisks();
    void GridDiskListClick();
    void GridDiskListClickCell(int ARow, int ACol);
    bool IsCheckedSomething() const;
    void DrawDriveMap(qint64 freeBytes, qint64 totalBytes, const QString& title);

    // Commands.
    void btStartClick();
    void btExitClick();
    void btAddImageClick();
    void imgQuickHelpClick();
    void imgCloseQuickTipClick();
    void mmExitClick();  // the menu dispatcher; tells the items apart by name
    void Dispatch(const QString& name);
    void ShowHideHelp(bool isShow);
    // Lists the NTFS volumes of an image file or device, checked, or with the deep scan
    // the whole of one without NTFS; false when nothing could be checked.
    bool AddImage(const QString& path, bool interactive);
    // The images and devices listed so far that can be scanned, in the order they came.
    QStringList AddedImages;
    // The deep scan check box changed: volumes other than NTFS get or lose their check
    // boxes, and the choice is kept for the next start.
    void cbDeepScanClick();

    // Themes and logo.
    void ApplyTheme();
    void ApplyThemeFile(const QString& themeFile);
    void LoadPNG2Prog(const QString& dllname, const QString& resname, QLabel* imgobj);

    // Small rules, kept apart for the tests.
    // Never below the desktop's own size (or the designed one, when that is smaller).
    static int AdaptFontSize(int designedPointSize, int screenWidth, int desktopPointSize);
    static double DateTimeToDays(const QDateTime& local);  // days since 1899-12-30 00:00
    static QDateTime DaysToDateTime(double days);
    static QString RemoveFirstColon(QString text);
    static QString RemoveBlanks(QString text);

    // Components, named as the window declares them.
    QMenuBar* MainMenuZaruRedovezu = nullptr;
    QMenu* mmMainFile = nullptr;
    QMenu* mmMainHelp = nullptr;
    QAction *mmScan = nullptr, *mmAddImage = nullptr, *mmFoundAnError = nullptr, *mmExit = nullptr;
    QAction *mmOpenHelp = nullptr, *mmQuickHelp = nullptr, *mmWebSite = nullptr, *mmAbout = nullptr;

    QWidget* pnClient = nullptr;
    TLogoBand* agbLogo = nullptr;
    QLabel* imgLogoBack = nullptr;
    TShape* ThemeShapeMainCaption = nullptr;
    QLabel* ThemeImgMainCaption = nullptr;
    QLabel* albLogoText = nullptr;
    QLabel* imgQuorvane = nullptr;
    TShape* ShapeLeft = nullptr;
    TShape* ShapeBottom = nullptr;
    TDonutChart* AdvGDIPChartView1 = nullptr;

    QWidget* pnRight = nullptr;
    QWidget* agbHelp = nullptr;
    TShape* shapeDescription = nullptr;
    QToolButton* imgQuickHelp = nullptr;
    QLabel* lbQuickHelp = nullptr;
    QToolButton* imgCloseQuickTip = nullptr;
    QLabel* lbInfoDescription = nullptr;

    QGroupBox* gbDiskList = nullptr;
    QTableWidget* GridDiskList = nullptr;
    TCheckHeader* GridDiskListHeader = nullptr;
    QLabel* lbFilterName = nullptr;
    QLineEdit* edFilterName = nullptr;
    QCheckBox* cbDeepScan = nullptr;
    QPushButton* btAddImage = nullptr;
    QPushButton* btStart = nullptr;
    QPushButton* btExit = nullptr;

    std::vector<QIcon> imgsDisksPictures;  // 0 a drive, 1 the system drive
    // Row k-1 belongs to list row k (the header is row 0): free and total bytes, -1 unknown.
    std::vector<std::pair<qint64, qint64>> InvisibleGridDiskInfos;
    std::vector<TDriveInfo> RowDrives;  // parallel to it: how to open each row's drive
    qint64 TotalFree = 0, TotalSize = 0;
    QString ThemeName;

    // Roles of the list cells the tests read.
    static constexpr int PictureIndexRole = Qt::UserRole + 1;
    static constexpr int AsksPermissionRole = Qt::UserRole + 2;  // the padlock on the picture

protected:
    // Message boxes and the help go through these, so that the tests can watch them.
    virtual void ShowMessage(const QString& text, const QString& caption);
    virtual void OpenHelpTopic(const QString& topic);
    virtual QString AskImagePath();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's regions, top left to bottom right.
    void CreateComponents();
    void CreateMenu();
    void CreateLogoAndDriveMap();
    void CreateQuickHelp();
    void CreateDiskList();
    void CreateMaskAndCommands();
    void SetLanguageTexts();
    void AdaptFonts();
    void AddDriveRow(const TDriveInfo& drive, bool checked);
    // Gives row r its check box, or takes it away.
    void SetCheckable(int r, bool checkable, bool checked);
    bool Scannable(const TDriveInfo& drive) const;
    void FitColumns();
    int RowOf(const QString& shortForm) const;
    void FormKeyDown(int key);

    IDriveSource* fSource = nullptr;
    // Images named by the user that hold no NTFS: checked when the deep scan gives them a box.
    QStringList fNamedOthers;
    std::unique_ptr<IDriveSource> fOwnSource;
};
