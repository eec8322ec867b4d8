/*
 * Runs the results window of a recovery: it collects found files during a scan, lets the user
 * sort, filter, check and preview them, and restores the chosen ones to a folder. Rows come in
 * through a queued sink to the model; a proxy filters them for the grid and the thumbnail view,
 * which share one selection model. ScanBegin detaches the proxy and locks the commands, and
 * ScanFinish attaches it again and unlocks them. A restore runs inside the click that starts it
 * and keeps the window alive by turning the event loop from its progress calls. The flags
 * fScanning and fRestoring guard the commands, sorting and closing in the meantime, so both must
 * be right before any method that reads them is called.
 */
#include "ZaruRedovezu_Results.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "QuorvaneSuite.h"
#include "SuitePaths.h"
#include "ThemeFile.h"
#include "Notification.h"
#include "PreviewPane.h"
#include "ThumbnailView.h"
#include "TaskbarProgress.h"
#include "ViewFilter.h"
#include "WindowFrame.h"
#include "ZaruRedovezu_Msg.h"

namespace {

const QString kPositionName = QStringLiteral("fmZaruRedovezuResults");
const QString kHelpTopic = QStringLiteral("UtilZaruRedovezu");
const QString kPreviewGroup = QStringLiteral("Preview");
constexpr int kLeftPanelWidth = 249;
constexpr int kRestoreSteps = 1000;  // of the progress bar during a restore

using suite::Css;
using suite::ReplaceFirst;

// Turns the outcome of one file into the text shown after its name. Outcomes that need details
// return at once with the text filled in; the others pick a key that is looked up at the end.
QString ReasonText(const zr::TSaveReport& report) {
    using R = zr::TSaveOutcome;
    const char* key = "ReasonNotFound";
    switch (report.Outcome) {
    case R::Overwritten:
        // The text for a known owner has a place for a name, so a report without one needs its own
        // wording.
        if (report.OverwrittenBy.empty()) return suite::Lng(QStringLiteral("ReasonOverwrittenNoOwner"));
        return ReplaceFirst(suite::Lng(QStringLiteral("ReasonOverwritten")), QStr(report.OverwrittenBy));
    case R::Reused: key = "ReasonReused"; break;
    case R::NoData: key = "ReasonNoData"; break;
    // Both kinds of write failure share one text. The system's own words are preferred, and the
    // report's message fills in when there are none.
    case R::CreateFailed:
    case R::WriteFailed:
        return ReplaceFirst(suite::Lng(QStringLiteral("ReasonCannotWrite")),
                            QString::fromStdString(report.SystemText.empty() ? report.Message : report.SystemText));
    case R::NoSpace: key = "ReasonNoSpace"; break;
    case R::ReadOnly: key = "ReasonReadOnly"; break;
    case R::NameRefused: key = "ReasonNameRefused"; break;
    case R::Cancelled: key = "ReasonCancelled"; break;
    case R::DataMissing:
    case R::DataUnreadable:
    case R::DataDamaged:
    case R::DataIncomplete: key = "ReasonIncomplete"; break;
    case R::Encrypted: key = "ReasonEncrypted"; break;
    case R::DamagedRecord: key = "ReasonDamagedRecord"; break;
    // These outcomes have no wording of their own and leave the key at its first value,
    // ReasonNotFound. They are listed rather than covered by a default, so a compiler can warn
    // when a new outcome is added without a decision here.
    case R::Ok:
    case R::NotLoaded:
    case R::RecordUnreadable:
    case R::RecordGone:
    case R::RecordUnusable:
    case R::Internal: break;
    }
    return suite::Lng(QString::fromLatin1(key));
}


}  // namespace

namespace {

// Whole-row hover highlight, and check boxes that toggle on the first click anywhere in
// their cell, whether or not the row is selected.
class TGridDelegate final : public QStyledItemDelegate {
public:
    explicit TGridDelegate(QTableView* view) : QStyledItemDelegate(view), fView(view) {}
    // The row under the mouse, or -1 for none. It is a row number of the view, so after sorting or
    // filtering it can stand for another file until the mouse moves.
    int HoverRow = -1;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        // A selected row already has the full highlight, so the tint is left out there. Alpha 40
        // of 255 lets about 16 percent of the highlight colour through, and the row's own
        // background stays visible.
        if (index.row() == HoverRow && !selected) {
            QColor c = option.palette.color(QPalette::Highlight);
            c.setAlpha(40);
            painter->fillRect(option.rect, c);
        }
        if (index.column() == TFoundFilesModel::colCheck) {
            // The base class does not paint this cell, so the selection background has to be
            // filled in here or the selected row would show a gap at its check box.
            if (selected) painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
            DrawCheck(painter, option.rect, index.data(Qt::CheckStateRole).toInt() == Qt::Checked, fView);
            return;
        }
        QStyleOptionViewItem opt = option;
        // The style would otherwise add its own hover and focus marks to a single cell, on top of
        // the whole-row tint. The option is a const reference, hence the copy.
        opt.state &= ~QStyle::State_MouseOver;
        opt.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, opt, index);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (index.column() != TFoundFilesModel::colCheck)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            // Letting go outside the cell, or with another button, leaves the check as it was.
            if (me->button() != Qt::LeftButton || !option.rect.contains(me->position().toPoint())) return false;
            const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        if (event->type() == QEvent::MouseButtonDblClick) return true;  // two clicks, two toggles: no restore
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // The view sends keys here for its current cell. Space in the grid is taken earlier by
            // TResultsGrid::keyPressEvent, which does the same for whichever column is current.
            if (key == Qt::Key_Space || key == Qt::Key_Select) {
                const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
        }
        return false;
    }

private:
    QTableView* fView;
};

// The file grid: tracks the row under the mouse for the delegate's highlight.
class TResultsGrid final : public QTableView {
public:
    explicit TResultsGrid(QWidget* parent) : QTableView(parent) {
        // Without tracking, Qt sends move events only while a button is held down, and the
        // highlight would not follow the mouse.
        setMouseTracking(true);
        fDelegate = new TGridDelegate(this);
        setItemDelegate(fDelegate);
    }

protected:
    void mouseMoveEvent(QMouseEvent* e) override {
        // rowAt gives -1 below the last row, which is the same value as no row, so the highlight
        // goes out there without a special case.
        SetHover(rowAt(e->position().toPoint().y()));
        QTableView::mouseMoveEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        SetHover(-1);
        QTableView::leaveEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Space toggles the current row's check box wherever the cursor cell is.
        if (e->key() == Qt::Key_Space && currentIndex().isValid() && model()) {
            // The index belongs to the view's model, which is the proxy, so the change reaches the
            // right source row even when the list is filtered.
            const QModelIndex box = model()->index(currentIndex().row(), TFoundFilesModel::colCheck);
            const bool checked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            model()->setData(box, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            return;
        }
        QTableView::keyPressEvent(e);
    }

private:
    void SetHover(int row) {
        // Moves within one row are frequent, and repainting the viewport for each of them would be
        // wasted work. When the row does change, the old and the new one both need painting, so
        // the whole viewport is updated.
        if (row == fDelegate->HoverRow) return;
        fDelegate->HoverRow = row;
        viewport()->update();
    }
    TGridDelegate* fDelegate;
};

}  // namespace

// What the restorer reports while it copies a long file: its progress, shown now and then
// with a turn of the event loop so that the window paints and Cancel is heard; and
// whether to stop.
class TRestoreSink final : public zr::IRestoreProgress {
public:
    // Holds a plain reference, so it must not be used after the window is gone; the window owns it
    // through fRestoreSink. A click on Cancel is handled in the event loop turn inside
    // FileProgress and sets fRestoreStop, which the next StopRequested then returns.
    explicit TRestoreSink(TfmZaruRedovezuResults& window) : fWindow(window) {}
    void FileProgress(uint64_t written, uint64_t size) override { fWindow.RestoreFileProgress(written, size); }
    bool StopRequested() override { return fWindow.fRestoreStop; }

private:
    TfmZaruRedovezuResults& fWindow;
};

// ---------------------------------------------------------------- creation

TfmZaruRedovezuResults::TfmZaruRedovezuResults(QWidget* parent)
    : QDialog(parent),
      FileTypes(QIcon(suite::DataFolder() + QStringLiteral("/icons/drive.png")),
                QIcon(suite::DataFolder() + QStringLiteral("/icons/drive-system.png"))),
      fTaskbar(MakeTaskbarProgress()),
      fPreviewEngines(std::make_shared<TPreviewEngines>()) {
    setObjectName(QStringLiteral("fmZaruRedovezuResults"));
    HelpViewer = [](const QString& topic) { suite::ViewHelp(topic); };
    // Looks up DataModResInfo at each call, so it may be set after this window is made. Without
    // it, or when the hook itself is cleared, previews get an empty maker.
    PreviewEngines = [](int volume) { return DataModResInfo ? DataModResInfo->EngineMakerAt(volume) : TEngineMaker(); };
    Notifier = [](const QString& title, const QString& body) { NotifyDesktop(title.toStdString(), body.toStdString()); };
    // A window of its own on the task bar, not a child of the drive window.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // Stays false until the window is first activated; changeEvent then loads the saved place
    // once.
    isLoaded = false;
    // Model and proxy come before BuildControls, because the grid is given the proxy while it is
    // being built. SetTexts and ApplyTheme come after it, since they write to the finished
    // controls and to the model.
    Model = new TFoundFilesModel(FileTypes, this);
    Proxy = new TFoundFilesProxy(this);
    Proxy->setSourceModel(Model);
    fSink = new TQueuedSink(*this, this);
    BuildControls();
    fRestoreSink = std::make_unique<TRestoreSink>(*this);
    LoadPNG2Prog(QStringLiteral("qvbrand"), EditionLogo(), imgQuorvane);
    SetTexts();
    fTaskbar->Update(0, false);
    // One more than the number of rows added since the scan began; AddFoundFiles moves it on.
    last_index = 1;
    ApplyTheme();
}

TfmZaruRedovezuResults::~TfmZaruRedovezuResults() {
    // The worker must not outlive the sink it writes to.
    if (DataModResInfo) {
        DataModResInfo->ReleaseWindow(this);
        // Another results window may have registered itself in the meantime, so the pointer is
        // cleared only when it still names this one.
        if (DataModResInfo->RestoreWindow == this) DataModResInfo->RestoreWindow = nullptr;
    }
    // If the window goes while a scan is still marked as running, ScanFinish will not come to
    // clear the task bar's progress.
    if (fScanning) fTaskbar->Update(0, false);
}

// The order of the parts matters. The menu has to exist before it is given to the layout, and
// BuildBottomPanel comes last because it also sets up buttons made by the filter row and the
// progress row.
void TfmZaruRedovezuResults::BuildControls() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    BuildMenu();
    root->setMenuBar(MainMenuZaruRedovezu2);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(8, 8, 8, 6);
    body->setSpacing(8);
    root->addLayout(body, 1);
    body->addWidget(BuildLeftPanel());
    // Right: view filter, the grid, progress and the restore/cancel place.
    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    body->addLayout(right, 1);
    right->addLayout(BuildFilterRow());
    // The list and the preview pane share the room; the user moves the line between them.
    SplitterPreview = new QSplitter(Qt::Horizontal, this);
    SplitterPreview->setObjectName(QStringLiteral("SplitterPreview"));
    // Without this the user could drag the line until the list or the pane had no width at all,
    // and it would look lost.
    SplitterPreview->setChildrenCollapsible(false);
    SplitterPreview->addWidget(BuildFileGrid());
    PreviewPane = new TPreviewPane(fPreviewEngines, SplitterPreview);
    SplitterPreview->addWidget(PreviewPane);
    SplitterPreview->setStretchFactor(0, 3);
    SplitterPreview->setStretchFactor(1, 2);
    // The pane starts hidden to match its unchecked menu item; LoadPreviewPlace shows it when the
    // saved settings say so.
    PreviewPane->hide();
    right->addWidget(SplitterPreview, 1);
    right->addLayout(BuildProgressRow());
    root->addWidget(BuildBottomPanel());

    connect(btBack, &QPushButton::clicked, this, &TfmZaruRedovezuResults::btBackClick);
    connect(btClose, &QPushButton::clicked, this, &TfmZaruRedovezuResults::btCloseClick);
    connect(btCancel, &QPushButton::clicked, this, &TfmZaruRedovezuResults::btCancelClick);
    connect(btRestore, &QPushButton::clicked, this, &TfmZaruRedovezuResults::btRestoreClick);
    connect(btEnableFilter, &QPushButton::clicked, this, &TfmZaruRedovezuResults::btEnableFilterClick);
    connect(btDisableFilter, &QPushButton::clicked, this, &TfmZaruRedovezuResults::btDisableFilterClick);
    // Return goes through the button's click(), which does nothing while the button is disabled,
    // so a filter cannot be started during a scan this way.
    connect(edFilterName, &QLineEdit::returnPressed, btEnableFilter, &QPushButton::click);

    setMinimumSize(520, 400);
    // Wider than the drive window so that every shown column fits, where the screen has
    // the room; a saved place wins.
    QSize size(1100, 484);
    // On a screen with 1024 by 728 free, the wished 1100 by 484 becomes 1024 by 484. The minimum
    // is applied afterwards, so it wins over a screen that is smaller still.
    if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size());
    resize(size.expandedTo(minimumSize()));
}

void TfmZaruRedovezuResults::BuildMenu() {
    // The entries are created from their names, and the pointers are then looked up by the same
    // names. A spelling that differs between the two gives a null pointer, and the loop below
    // would use it. The triggered signals all lead to mmExitClick, which tells the entries apart
    // by object name.
    MainMenuZaruRedovezu2 = BuildMainMenu(
        this, QStringLiteral("MainMenuZaruRedovezu2"),
        {{"mmMainFile", true}, {"mmRestoreChecked"}, {"mmNewScan"}, {"-"}, {"mmFoundAnError"}, {"-"}, {"mmExit"},
         {"mmSelected", true}, {"mmRestoreToTheFolder"},
         {"mmMainHelp", true}, {"mmOpenHelp"}, {"mmWebSite"}, {"-"}, {"mmAbout"}},
        [this](QAction* a) { connect(a, &QAction::triggered, this, &TfmZaruRedovezuResults::mmExitClick); });
    auto menu = [this](const char* name) { return MainMenuZaruRedovezu2->findChild<QMenu*>(QLatin1String(name)); };
    auto item = [this](const char* name) { return MainMenuZaruRedovezu2->findChild<QAction*>(QLatin1String(name)); };
    mmMainFile = menu("mmMainFile");
    mmSelected = menu("mmSelected");
    mmMainHelp = menu("mmMainHelp");
    mmRestoreChecked = item("mmRestoreChecked");
    mmNewScan = item("mmNewScan");
    mmFoundAnError = item("mmFoundAnError");
    mmExit = item("mmExit");
    mmRestoreToTheFolder = item("mmRestoreToTheFolder");
    mmOpenHelp = item("mmOpenHelp");
    mmWebSite = item("mmWebSite");
    mmAbout = item("mmAbout");
    // There is nothing to restore before the first scan, so these wait for
    // SetCommandsEnabled(true) at its end. The help entries and the error report do not depend on
    // results and stay enabled.
    for (QAction* a : {mmRestoreChecked, mmNewScan, mmExit, mmRestoreToTheFolder}) a->setEnabled(false);
    BuildViewMenu();
}

void TfmZaruRedovezuResults::BuildViewMenu() {
    mmView = new QMenu(MainMenuZaruRedovezu2);
    mmView->setObjectName(QStringLiteral("mmView"));
    // Inserted before the Help menu, so Help stays at the right end.
    MainMenuZaruRedovezu2->insertMenu(mmMainHelp->menuAction(), mmView);
    // Makes one checkable entry without a text; SetTexts fills that in later. An empty key
    // sequence leaves the entry without a shortcut.
    auto add = [this](const char* name, const QKeySequence& key) {
        QAction* a = mmView->addAction(QString());
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        addAction(a);  // the key works while the menu bar is closed
        return a;
    };
    mmPreviewPane = add("mmPreviewPane", QKeySequence(Qt::Key_F3));
    mmPreviewBelow = add("mmPreviewBelow", {});
    mmView->addSeparator();
    mmThumbnails = add("mmThumbnails", QKeySequence(Qt::CTRL | Qt::Key_T));
    // toggled also fires when code changes the check mark, so the menu, the saved settings and a
    // direct call of these methods all go through the same path. The methods therefore have to
    // bear being called from within themselves.
    connect(mmThumbnails, &QAction::toggled, this, &TfmZaruRedovezuResults::SetThumbnails);
    connect(mmPreviewPane, &QAction::toggled, this, &TfmZaruRedovezuResults::SetPreviewShown);
    connect(mmPreviewBelow, &QAction::toggled, this, &TfmZaruRedovezuResults::SetPreviewBelow);
}

QWidget* TfmZaruRedovezuResults::BuildLeftPanel() {
    // Logo, status, mask.
    ShapeLeft = new TShape(this);
    ShapeLeft->setObjectName(QStringLiteral("ShapeLeft"));
    ShapeLeft->Brush = Qt::NoBrush;
    ShapeLeft->setFixedWidth(kLeftPanelWidth);
    // setFixedWidth has set both limits to 249. Raising the upper one leaves a panel that may grow
    // to 400 but does not shrink below 249.
    ShapeLeft->setMaximumWidth(400);
    auto* left = new QVBoxLayout(ShapeLeft);
    left->setContentsMargins(2, 2, 2, 9);  // a pixel more than the outline
    left->setSpacing(8);

    // As in the drive window: the logo on its background, the caption band below it.
    constexpr int w = kLeftPanelWidth - 4;
    // The width w is 249 less the two side margins of 2, so 245. The upper 90 of the 120 pixels
    // are for the logo and the lower 30 for the caption; the last rectangle is inset by 4 on both
    // sides, which leaves 237.
    agbLogo = new TLogoBand(ShapeLeft, {QSize(w, 120), QRect(0, 0, w, 90), QRect(0, 0, w, 90), QRect(0, 90, w, 30),
                                        QRect(4, 90, w - 8, 30), 1.2});
    // These members are shortcuts to parts of the band and do not create anything. The constructor
    // loads the logo into imgQuorvane, so the band has to exist by then.
    imgLogoBack = agbLogo->imgLogoBack;
    imgQuorvane = agbLogo->imgQuorvane;
    ThemeShapeMainCaption = agbLogo->ThemeShapeMainCaption;
    ThemeImgMainCaption = agbLogo->ThemeImgMainCaption;
    albLogoText = agbLogo->albLogoText;
    left->addWidget(agbLogo);

    gbStatus = new QGroupBox(ShapeLeft);
    gbStatus->setObjectName(QStringLiteral("gbStatus"));
    gbStatus->setFlat(true);
    auto* status = new QVBoxLayout(gbStatus);
    status->setContentsMargins(10, 4, 10, 4);
    status->setSpacing(6);
    lbResCaption = new QLabel(gbStatus);
    lbResCaption->setObjectName(QStringLiteral("lbResCaption"));
    // ApplyTheme puts a coloured second line into this label as markup. The counters below it take
    // plain text.
    lbResCaption->setTextFormat(Qt::RichText);
    QFont captionFont = lbResCaption->font();
    captionFont.setBold(true);
    lbResCaption->setFont(captionFont);
    lbStatFound = new QLabel(gbStatus);
    lbStatFound->setObjectName(QStringLiteral("lbStatFound"));
    lbStatFound->setTextFormat(Qt::PlainText);
    lbStatRestored = new QLabel(gbStatus);
    lbStatRestored->setObjectName(QStringLiteral("lbStatRestored"));
    lbStatRestored->setTextFormat(Qt::PlainText);
    status->addWidget(lbResCaption);
    status->addSpacing(4);
    status->addWidget(lbStatFound);
    status->addWidget(lbStatRestored);
    left->addWidget(gbStatus);

    lbMaskEnabled = new QLabel(ShapeLeft);
    lbMaskEnabled->setObjectName(QStringLiteral("lbMaskEnabled"));
    lbMaskEnabled->setTextFormat(Qt::PlainText);
    lbMaskEnabled->setWordWrap(true);
    lbMaskEnabled->setContentsMargins(10, 0, 10, 0);
    left->addWidget(lbMaskEnabled);
    left->addStretch(1);
    return ShapeLeft;
}

QLayout* TfmZaruRedovezuResults::BuildFilterRow() {
    auto* filter = new QHBoxLayout;
    filter->setSpacing(6);
    lbListFilterName = new QLabel(this);
    lbListFilterName->setObjectName(QStringLiteral("lbListFilterName"));
    edFilterName = new QLineEdit(QStringLiteral("*.*"), this);
    edFilterName->setObjectName(QStringLiteral("edFilterName"));
    btEnableFilter = new QPushButton(QStringLiteral("OK"), this);
    btEnableFilter->setObjectName(QStringLiteral("btEnableFilter"));
    btDisableFilter = new QPushButton(this);
    btDisableFilter->setObjectName(QStringLiteral("btDisableFilter"));
    lbListFilterName->setBuddy(edFilterName);
    // A filter makes sense once there is a full list, so the row stays disabled until ScanFinish.
    // "Show all" is handled apart: it appears when a filter is switched on and is hidden again
    // with it.
    for (QWidget* w : std::initializer_list<QWidget*>{lbListFilterName, edFilterName, btEnableFilter, btDisableFilter})
        w->setEnabled(false);
    btDisableFilter->hide();
    filter->addWidget(lbListFilterName);
    filter->addWidget(edFilterName, 1);
    // "Show all" comes and goes left of OK, so that OK stays under the mouse.
    filter->addWidget(btDisableFilter);
    filter->addWidget(btEnableFilter);
    return filter;
}

QWidget* TfmZaruRedovezuResults::BuildFileGrid() {
    agbFiles = new QGroupBox(this);
    agbFiles->setObjectName(QStringLiteral("agbFiles"));
    auto* files = new QGridLayout(agbFiles);
    files->setContentsMargins(0, 0, 0, 0);
    // This label, the grid and the thumbnail view share one cell of the layout. They take turns by
    // being shown and hidden, so a change in one place has to keep at most one of them visible.
    lbPleaseWait = new QLabel(agbFiles);
    lbPleaseWait->setObjectName(QStringLiteral("lbPleaseWait"));
    lbPleaseWait->setAlignment(Qt::AlignCenter);
    auto* grid = new TResultsGrid(agbFiles);
    GridListOfFiles = grid;
    GridListOfFiles->setObjectName(QStringLiteral("GridListOfFiles"));
    fHeader = new TCheckHeader(GridListOfFiles);
    fHeader->CheckSection = TFoundFilesModel::colCheck;
    fHeader->CheckShown = false;  // until the scan ends
    fHeader->setSortIndicatorShown(false);
    fHeader->setHighlightSections(false);
    fHeader->setFixedHeight(22);
    fHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fHeader->setMinimumSectionSize(2);
    // Row 0 stands for the header here, while file rows are counted from 1. The double-click
    // connections below add 1 for the same reason.
    connect(fHeader, &TCheckHeader::CheckClicked, this, [this] { GridListOfFilesClickCell(0, TFoundFilesModel::colCheck); });
    GridListOfFiles->setHorizontalHeader(fHeader);
    // setModel creates the selection model. The thumbnail view and the connections below take that
    // object, so they have to come after this line, and a later setModel on the grid would leave
    // them with the old one.
    GridListOfFiles->setModel(Proxy);
    GridListOfFiles->setTextElideMode(Qt::ElideMiddle);
    GridListOfFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridListOfFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    GridListOfFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridListOfFiles->setShowGrid(false);
    GridListOfFiles->setAlternatingRowColors(true);
    GridListOfFiles->setWordWrap(false);
    GridListOfFiles->setIconSize(QSize(16, 16));
    GridListOfFiles->verticalHeader()->hide();
    // With one fixed height the view does not have to measure rows, which matters for lists with
    // very many files.
    GridListOfFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    GridListOfFiles->verticalHeader()->setDefaultSectionSize(20);
    GridListOfFiles->horizontalHeader()->setStretchLastSection(true);
    GridListOfFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    GridListOfFiles->setTabKeyNavigation(false);  // Tab goes on to the commands
    GridListOfFiles->hide();
    connect(fHeader, &QHeaderView::sectionClicked, this, [this](int section) {
        // Sort on a header click; the check columns have nothing to sort by.
        // The header flips its own indicator on a click; ours is the one that counts.
        // Rows still arriving would land after the sorted ones: no sort until the scan ends.
        if (section <= TFoundFilesModel::colCheck || fScanning || Proxy->rowCount() < 2) {
            // The click has already moved the header's indicator, so it is put back to the sort
            // that is really in force.
            if (fSortColumn >= 0) fHeader->setSortIndicator(fSortColumn, fSortOrder);
            return;
        }
        // A second click on the same column turns ascending into descending, and a third turns it
        // back. A click on another column starts ascending again.
        fSortOrder = section == fSortColumn && fSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        fSortColumn = section;
        fHeader->setSortIndicatorShown(true);
        fHeader->setSortIndicator(section, fSortOrder);
        // The source model is sorted, not the proxy, so source row numbers change here. A row
        // number kept from before the sort can point to another file afterwards.
        Model->sort(section, fSortOrder);
    });
    files->addWidget(lbPleaseWait, 0, 0);
    files->addWidget(GridListOfFiles, 0, 0);
    // The same rows, filter, order, checks and selection as the list.
    ThumbnailView = new TThumbnailView(fPreviewEngines, agbFiles);
    ThumbnailView->setModel(Proxy);
    // With a shared selection model, a file chosen in one view is also chosen in the other, and
    // the commands can go on asking the grid.
    ThumbnailView->setSelectionModel(GridListOfFiles->selectionModel());
    // The view hands over a proxy index, while the model's data is read by source row. The request
    // starts with an empty maker, which is filled in when previews are possible.
    ThumbnailView->RequestOf = [this](const QModelIndex& index) {
        const int source = Proxy->mapToSource(index).row();
        TPreviewRequest r{Model->Volume(source), Model->Key(source), Model->Row(source).Name, Model->Row(source).Size, {}};
        // While a scan runs its volumes are still being added: thumbnails wait for its end.
        if (PreviewEngines && !fScanning) r.Maker = PreviewEngines(r.Volume);
        return r;
    };
    ThumbnailView->hide();
    files->addWidget(ThumbnailView, 0, 0);
    ThumbnailView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ThumbnailView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // In a scrolling view the position is relative to the viewport, so it is the viewport that
        // has to translate it to the screen.
        if (!fScanning && Proxy->rowCount() > 0) popupMenuFiles->popup(ThumbnailView->viewport()->mapToGlobal(p));
    });
    connect(ThumbnailView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) GridListOfFilesDblClickCell(index.row() + 1, TFoundFilesModel::colName);
    });

    popupMenuFiles = new QMenu(this);
    popupMenuFiles->setObjectName(QStringLiteral("popupMenuFiles"));
    popupMenuRestoreToTheFolder = popupMenuFiles->addAction(QString());
    popupMenuRestoreToTheFolder->setObjectName(QStringLiteral("popupMenuRestoreToTheFolder"));
    connect(popupMenuRestoreToTheFolder, &QAction::triggered, this,
            &TfmZaruRedovezuResults::popupMenuRestoreToTheFolderClick);
    connect(GridListOfFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (!fScanning && Proxy->rowCount() > 0) popupMenuFiles->popup(GridListOfFiles->viewport()->mapToGlobal(p));
    });

    // The two signals do not always come together: a selection can be cleared while the current
    // row stays, and the reverse. UpdatePreview depends on both through SelectedRow, so it listens
    // to both.
    connect(GridListOfFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfmZaruRedovezuResults::UpdatePreview);
    connect(GridListOfFiles->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TfmZaruRedovezuResults::UpdatePreview);
    connect(GridListOfFiles, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Quick clicks on check boxes toggle them; they do not ask for a folder.
        if (index.isValid() && index.column() != TFoundFilesModel::colCheck)
            GridListOfFilesDblClickCell(index.row() + 1, index.column());
    });
    return agbFiles;
}

QLayout* TfmZaruRedovezuResults::BuildProgressRow() {
    auto* progress = new QHBoxLayout;
    progress->setSpacing(8);
    ProgressBarScanning = new QProgressBar(this);
    ProgressBarScanning->setObjectName(QStringLiteral("ProgressBarScanning"));
    // The scale is percent during a scan. SetRestoring changes it to kRestoreSteps for a restore
    // and puts it back afterwards.
    ProgressBarScanning->setRange(0, 100);
    ProgressBarScanning->setValue(0);
    ProgressBarScanning->setTextVisible(false);
    ProgressBarScanning->setFixedHeight(16);
    btCancel = new QPushButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btRestore = new QPushButton(this);
    btRestore->setObjectName(QStringLiteral("btRestore"));
    btRestore->setDefault(false);
    btRestore->setAutoDefault(false);
    btCancel->setAutoDefault(false);
    progress->addWidget(ProgressBarScanning, 1);
    progress->addStretch(0);
    progress->addWidget(btCancel);
    progress->addWidget(btRestore);
    // Cancel and Restore share one place in the row. Just one of them is shown at a time: Cancel
    // during a scan or a restore, Restore otherwise.
    btCancel->hide();
    return progress;
}

QWidget* TfmZaruRedovezuResults::BuildBottomPanel() {
    // Status line, new scan, exit.
    ShapeBottom = new TShape(this);
    ShapeBottom->setObjectName(QStringLiteral("ShapeBottom"));
    ShapeBottom->Sides = Qt::TopEdge;
    auto* bottom = new QHBoxLayout(ShapeBottom);
    bottom->setContentsMargins(8, 9, 8, 8);
    bottom->setSpacing(8);
    lbRecoveryStatus = new QLabel(ShapeBottom);
    lbRecoveryStatus->setObjectName(QStringLiteral("lbRecoveryStatus"));
    // File names appear in this line and may contain characters that look like markup. As plain
    // text they are shown as they are.
    lbRecoveryStatus->setTextFormat(Qt::PlainText);
    lbRecoveryStatus->setWordWrap(true);
    lbRecoveryStatus->setMinimumHeight(36);
    lbRecoveryStatus->setContentsMargins(8, 2, 8, 2);
    lbRecoveryStatus->setAutoFillBackground(true);
    // An ignored width keeps a long status or file name from forcing the window wider. The text
    // wraps instead.
    lbRecoveryStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    btBack = new QPushButton(ShapeBottom);
    btBack->setObjectName(QStringLiteral("btBack"));
    btClose = new QPushButton(ShapeBottom);
    btClose->setObjectName(QStringLiteral("btClose"));
    // In a dialog, Return in an input field presses an auto-default button. Switching that off for
    // these buttons leaves Return in the filter field to its own connection, so it cannot close
    // the window.
    for (QPushButton* b : {btBack, btClose, btEnableFilter, btDisableFilter}) b->setAutoDefault(false);
    for (QPushButton* b : {btBack, btClose, btCancel, btRestore}) b->setMinimumWidth(110);
    bottom->addWidget(lbRecoveryStatus, 1);
    bottom->addWidget(btBack, 0, Qt::AlignVCenter);
    bottom->addWidget(btClose, 0, Qt::AlignVCenter);
    return ShapeBottom;
}

void TfmZaruRedovezuResults::SetTexts() {
    using suite::Lng;
    using suite::LngCommon;
    setWindowTitle(suite::WindowName());
    albLogoText->setText(Lng(QStringLiteral("Data Recovery")));
    lbPleaseWait->setText(Lng(QStringLiteral("LoadCat")));
    btBack->setText(Lng(QStringLiteral("btBack")));
    btRestore->setText(Lng(QStringLiteral("btRestore")));
    btCancel->setText(Lng(QStringLiteral("btCancel")));
    lbStatFound->setText(Lng(QStringLiteral("lbStatFound")) + QStringLiteral(": 0"));
    lbStatRestored->setText(Lng(QStringLiteral("lbStatRestored")) + QStringLiteral(": 0"));
    lbMaskEnabled->setText(Lng(QStringLiteral("lbMaskEnabled")));
    lbListFilterName->setText(Lng(QStringLiteral("lbListFilterName")));
    btDisableFilter->setText(Lng(QStringLiteral("btDisableFilter")));
    const std::pair<int, const char*> headers[] = {{TFoundFilesModel::colDrive, "Drive"},
                                                   {TFoundFilesModel::colName, "Filename"},
                                                   {TFoundFilesModel::colDeleted, "Deleted"},
                                                   {TFoundFilesModel::colSize, "Size"},
                                                   {TFoundFilesModel::colFriendlyName, "FriendlyName"},
                                                   {TFoundFilesModel::colRecoverable, "Recoverable"},
                                                   {TFoundFilesModel::colFolder, "Folder"}};
    for (const auto& [column, key] : headers)
        Model->setHeaderData(column, Qt::Horizontal, Lng(QString::fromLatin1(key)), Qt::DisplayRole);
    Model->SetOwnerTip(Lng(QStringLiteral("OverwrittenByTip")));
    Model->SetDamageTip(zr::TRecordDamage::TornWrite, Lng(QStringLiteral("DamageTornWrite")));
    Model->SetDamageTip(zr::TRecordDamage::Header, Lng(QStringLiteral("DamageHeader")));
    Model->SetDamageTip(zr::TRecordDamage::Name, Lng(QStringLiteral("DamageName")));
    Model->SetNameLostTip(Lng(QStringLiteral("NameLostTip")));
    Model->SetRecycleInfoType(Lng(QStringLiteral("RecycleBinRecord")));
    Model->SetTimeInFileTip(Lng(QStringLiteral("TimeInFileTip")));
    Model->SetIncompleteTip(Lng(QStringLiteral("CarvedIncompleteTip")));
    btClose->setText(LngCommon(QStringLiteral("Exit")));
    // The menu entries copy the captions of the buttons, so the buttons must have their texts
    // first.
    mmRestoreChecked->setText(btRestore->text());
    mmNewScan->setText(btBack->text());
    mmRestoreToTheFolder->setText(Lng(QStringLiteral("RestoreToTheFolder")));
    popupMenuRestoreToTheFolder->setText(mmRestoreToTheFolder->text());
    mmView->setTitle(Lng(QStringLiteral("mmView")));
    mmPreviewPane->setText(Lng(QStringLiteral("mmPreviewPane")));
    mmPreviewBelow->setText(Lng(QStringLiteral("mmPreviewBelow")));
    mmThumbnails->setText(Lng(QStringLiteral("mmThumbnails")));
    // Before the first scan ends: column 0 narrow, the others 70.
    for (int c = 0; c < TFoundFilesModel::ColumnCount; ++c) GridListOfFiles->setColumnWidth(c, c == 0 ? 2 : 70);
}

// The leading :: calls the free function of the same name. Without it the method would call itself
// without end.
void TfmZaruRedovezuResults::LoadPNG2Prog(const QString& dllname, const QString& resname, QLabel* imgobj) {
    ::LoadPNG2Prog(dllname, resname, imgobj);
}

void TfmZaruRedovezuResults::ApplyTheme() {
    // The theme name is read anew at each call, so calling this again is enough to take on a
    // changed theme.
    ThemeName = suite::GetProgParam(QStringLiteral("theme"));
    const suite::TThemeFile file(ThemeName);
    const TFrameTheme theme(file);
    ApplyWindowColours(this, theme);
    agbLogo->ApplyTheme(theme);
    // The second line of the status caption: dark blue on the light theme's background,
    // the theme's own colour on a dark one.
    const QColor deleted = file.Color(QStringLiteral("ResultCaptionFontColor"), "16,34,95");
    lbResCaption->setText(suite::Lng(QStringLiteral("Search Result")) +
                          QStringLiteral("<font size=1><font color=\"%1\"><br>").arg(deleted.name()) +
                          suite::Lng(QStringLiteral("Deleted files")).toHtmlEscaped() + QStringLiteral("</font></font>"));
    // Found files that other files have partly overwritten.
    Model->SetWarningColor(file.Color(QLatin1String("WarningFontColor"), "176,64,0"));
    // The status line has the caption band's fill, not the bottom strip's.
    QPalette status = lbRecoveryStatus->palette();
    status.setColor(QPalette::Window, theme.CaptionBack);
    lbRecoveryStatus->setPalette(status);
    ShapeLeft->Pen.setColor(theme.Border);
    // The strip is coloured after the label that lies in it. The label keeps its own fill because
    // it was given autoFillBackground when it was built.
    ApplyBottomStrip(ShapeBottom, theme);
}

// ---------------------------------------------------------------- scan

zr::IResultsSink& TfmZaruRedovezuResults::Sink() { return *fSink; }
void TfmZaruRedovezuResults::BeginVolume(int volume) { fSink->SetVolume(volume); }
void TfmZaruRedovezuResults::BeginSearch(const QString& drive) { fSink->BeginSearch(drive); }

void TfmZaruRedovezuResults::ScanBegin() {
    // NotifyIfLong measures from here to decide whether the end is worth a desktop message.
    fRunTimer.start();
    // Set before the views are touched, because the thumbnail requests, the sort handler and
    // UpdatePreview read it. From here on they answer for a running scan.
    fScanning = true;
    fSearchDrive.clear();
    last_index = 1;
    GridListOfFiles->hide();
    // Painting stays off until ShowList turns it on again. A path that ends a scan without
    // ShowList would leave the grid blank.
    GridListOfFiles->setUpdatesEnabled(false);
    // The pane and the thumbnails let go of the old rows before their engines and the model are
    // cleared.
    PreviewPane->ShowNothing();
    ThumbnailView->hide();
    ThumbnailView->Clear();
    fPreviewEngines->Clear();  // the volumes of the last scan
    // Rows arrive unsorted and unseen: the proxy maps them once, when the scan ends.
    Proxy->setSourceModel(nullptr);
    Model->Clear();
    lbPleaseWait->show();
    if (DataModResInfo) lbMaskEnabled->setText(ReplaceFirst(lbMaskEnabled->text(), DataModResInfo->SearchMask));
    ProgressBarScanning->setValue(0);
    ProgressBarScanning->show();
    btRestore->hide();
    btCancel->show();
    // An earlier press of Cancel has disabled the button during a restore, and ScanFinish also
    // disables it, so it has to be enabled again for each scan.
    btCancel->setEnabled(true);
    SetCommandsEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{lbListFilterName, edFilterName, btEnableFilter}) w->setEnabled(false);
    fTaskbar->Update(0, true);
}

void TfmZaruRedovezuResults::ScanFinish() {
    // Rows still waiting in the queue are delivered first. The count, the column widths and the
    // list below would otherwise miss the last files.
    fSink->FlushNow();
    // A stopped scan says so: the list holds what was found until then.
    const bool stopped = DataModResInfo && DataModResInfo->Control.isStop;
    // The status is put together from up to three parts. With no failure it is the result alone;
    // with a failure and found files it is the result followed by the failure; with a failure and
    // nothing found it is the failure alone. Notes on the volumes are added at the end in each
    // case.
    const QString result = suite::Lng(stopped ? QStringLiteral("ScanStopped") : QStringLiteral("lbRecoveryStatus_result"));
    const QString failure = DataModResInfo ? DataModResInfo->LoadFailureText : QString();
    // The counter of the scan is preferred over the number of rows. The model's count serves when
    // there is no data module to ask.
    const qint64 found = DataModResInfo ? DataModResInfo->Control.FilesFound.load() : Model->Count();
    // A volume that could not be opened is the news; with rows from other volumes both are.
    QString status = failure.isEmpty() ? result : found > 0 ? result + QLatin1Char(' ') + failure : failure;
    // A backup boot sector, the MFT mirror or damaged records: what was found may be less sure.
    if (DataModResInfo && !DataModResInfo->VolumeNotes.isEmpty()) status += QLatin1Char(' ') + DataModResInfo->VolumeNotes;
    lbRecoveryStatus->setText(status);
    NotifyIfLong(lbRecoveryStatus->text());
    ProgressBarScanning->hide();
    btRestore->show();
    btCancel->hide();
    btCancel->setEnabled(false);
    SetCommandsEnabled(true);
    lbStatFound->setText(suite::Lng(QStringLiteral("lbStatFound")) + QStringLiteral(": ") + QString::number(found));
    for (QWidget* w : std::initializer_list<QWidget*>{lbListFilterName, edFilterName, btEnableFilter}) w->setEnabled(true);
    fTaskbar->Update(0, false);
    // This has to come before the calls below. While it is true the thumbnails get no engine and
    // UpdatePreview clears the pane, so both would stay empty after the scan.
    fScanning = false;
    ThumbnailView->Clear();  // those asked for during the scan are made now
    ShowList();
    fHeader->CheckShown = true;
    // The header box starts empty for the new list. Setting the fields does not repaint the
    // header, hence the update of its viewport.
    fHeader->Checked = false;
    fHeader->viewport()->update();
    UpdatePreview();
}

void TfmZaruRedovezuResults::ShowList() {
    // Runs when a search by content begins and again at the end of the scan. The second time the
    // proxy is already attached, and attaching it anew would reset the views and lose the user's
    // place in the list.
    if (Proxy->sourceModel() != Model) Proxy->setSourceModel(Model);
    // The share still recoverable reads best beside the size.
    fHeader->moveSection(fHeader->visualIndex(TFoundFilesModel::colRecoverable),
                         fHeader->visualIndex(TFoundFilesModel::colSize) + 1);
    // Where each file was, beside its name.
    fHeader->moveSection(fHeader->visualIndex(TFoundFilesModel::colFolder),
                         fHeader->visualIndex(TFoundFilesModel::colName) + 1);
    for (int c : {TFoundFilesModel::colRecord, TFoundFilesModel::colSector, TFoundFilesModel::colAttr,
                  TFoundFilesModel::colExt})
        GridListOfFiles->setColumnHidden(c, true);
    lbPleaseWait->hide();
    GridListOfFiles->show();
    // The room the columns share is the list's laid-out width, which a hidden list lacks.
    if (layout()) layout()->activate();
    FitColumns();
    GridListOfFiles->setUpdatesEnabled(true);
    // Shows the grid or the thumbnails according to the menu. The grid was shown above in either
    // case, because its width was needed for the columns.
    ShowFilesView();
}

void TfmZaruRedovezuResults::ShowFilesView() {
    if (lbPleaseWait->isVisibleTo(this)) return;  // no list yet
    // The check mark of the menu entry is the only record of which view is wanted, so this method
    // can be called at any time to bring the views in line with it.
    const bool thumbnails = mmThumbnails->isChecked();
    GridListOfFiles->setVisible(!thumbnails);
    ThumbnailView->setVisible(thumbnails);
    QAbstractItemView* shown = thumbnails ? static_cast<QAbstractItemView*>(ThumbnailView) : GridListOfFiles;
    // The views share the current index but scroll separately, so the one now shown may stand far
    // from the chosen file.
    if (shown->currentIndex().isValid()) shown->scrollTo(shown->currentIndex());
}

void TfmZaruRedovezuResults::SetThumbnails(bool on) {
    // When the mark differs, setChecked emits toggled and this method runs once inside itself,
    // finding the mark equal. The outer call then repeats the same steps, which changes nothing
    // more.
    if (mmThumbnails->isChecked() != on) mmThumbnails->setChecked(on);
    // Asked before the switch, because hiding the view that has the focus moves the focus
    // elsewhere. Without this the keyboard user would lose the list on each change of view.
    const bool focus = GridListOfFiles->hasFocus() || ThumbnailView->hasFocus();
    ShowFilesView();
    // The focus moves only if one of the two views had it, so a switch made while typing a filter
    // does not take the cursor away.
    if (focus) (on ? static_cast<QWidget*>(ThumbnailView) : GridListOfFiles)->setFocus();
}

void TfmZaruRedovezuResults::ScanFailed(const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Critical, suite::LngCommon(QStringLiteral("Error")), message,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("ScanErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not wait for the user, so the caller can go on to finish the scan while the
    // message is on the screen.
    box->open();
}

// Sets the column widths in three passes: measure headers and cell texts, cap each column, then
// take back what does not fit the window. It needs the proxy attached and the grid laid out, which
// ShowList sees to.
void TfmZaruRedovezuResults::FitColumns() {
    const QFontMetrics fm(GridListOfFiles->font());
    const QFontMetrics hfm(fHeader->font());
    const int rows = Proxy->rowCount();
    // Every row of a small list; of a large one the first, the last and an even spread.
    std::vector<int> sample;
    constexpr int kSample = 500;
    // Up to 1500 rows are all measured. With 10000 rows it takes 0 to 499, then 500 + 18 * i up to
    // 9482, then 9500 to 9999: again 1500 rows, so the time stays bounded however long the list
    // is.
    if (rows <= 3 * kSample) {
        for (int r = 0; r < rows; ++r) sample.push_back(r);
    } else {
        for (int r = 0; r < kSample; ++r) sample.push_back(r);
        // The product is formed in 64 bits, because 499 times several million rows no longer fits
        // an int.
        for (int i = 0; i < kSample; ++i) sample.push_back(kSample + int(int64_t(i) * (rows - 2 * kSample) / kSample));
        for (int r = rows - kSample; r < rows; ++r) sample.push_back(r);
    }
    // Allows for the margin the style leaves at both sides of a cell's text, plus 4 pixels. A
    // style margin of 2 gives 2 * 3 + 4 = 10.
    const int padding = 2 * (GridListOfFiles->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 4;
    int shares = 0;  // the widest recoverable share, without its header
    for (int c = TFoundFilesModel::colDrive; c < TFoundFilesModel::ColumnCount; ++c) {
        if (GridListOfFiles->isColumnHidden(c)) continue;
        int width = hfm.horizontalAdvance(Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 24;
        // The drive and name columns show a 16 pixel icon before the text, with 6 more for the gap
        // around it.
        const int icon = c == TFoundFilesModel::colDrive || c == TFoundFilesModel::colName ? 16 + 6 : 0;
        for (int r : sample) {
            const int source = Proxy->mapToSource(Proxy->index(r, c)).row();
            const int text = fm.horizontalAdvance(Model->CellText(source, c)) + icon;
            width = std::max(width, text);
            // Kept with the padding already in it, because it serves later as a finished column
            // width. The header's width is left out on purpose: this is the least the figures
            // themselves need.
            if (c == TFoundFilesModel::colRecoverable) shares = std::max(shares, text + padding);
        }
        // A single very long name or path may not push the other columns out of sight, so each
        // column stops at 600.
        GridListOfFiles->setColumnWidth(c, std::min(width + padding, 600));
    }
    GridListOfFiles->setColumnWidth(TFoundFilesModel::colFixed, 2);
    GridListOfFiles->setColumnWidth(TFoundFilesModel::colCheck, 20);
    // Where the texts need more than the room there is, the drive captions and names
    // give it up, the wider first, down to a readable width: the date, size and type
    // stay in view. Their cut texts are whole in the tooltip.
    int used = 0;
    for (int c = 0; c < TFoundFilesModel::ColumnCount; ++c)
        if (!GridListOfFiles->isColumnHidden(c)) used += GridListOfFiles->columnWidth(c);
    // Before the grid is laid out its viewport may report a tiny width. A value of 100 or less is
    // not used, and the grid's own width without its frame takes its place.
    const int room = GridListOfFiles->viewport()->width() > 100 ? GridListOfFiles->viewport()->width()
                                                                 : GridListOfFiles->width() - 2 * GridListOfFiles->frameWidth();
    // Asks for the excess to be taken from the listed columns, each with its lower limit, and then
    // counts those columns again. If 1300 are used, 1100 are there and the first call frees 150,
    // the next call is asked for the remaining 50. If everything fits, the excess is zero or
    // negative.
    auto narrow = [&](std::initializer_list<std::pair<int, int>> columns) {
        int before = 0;
        for (const auto& c : columns) before += GridListOfFiles->columnWidth(c.first);
        NarrowColumns(GridListOfFiles, used - room, columns);
        used -= before;
        for (const auto& c : columns) used += GridListOfFiles->columnWidth(c.first);
    };
    narrow({{TFoundFilesModel::colDrive, 110}, {TFoundFilesModel::colName, 150}, {TFoundFilesModel::colFolder, 110}});
    // Then, on a small screen, the recoverable share's header, wider than its figures
    // (whole in the header's tooltip).
    narrow({{TFoundFilesModel::colRecoverable, shares}});
}

// ---------------------------------------------------------------- sink target

void TfmZaruRedovezuResults::AddFoundFiles(std::vector<TPendingRow>& rows) {
    Model->AddFoundRows(rows);
    last_index += int(rows.size());
}

void TfmZaruRedovezuResults::SetProgress(int percent) { ProgressBarScanning->setValue(percent); }
// Takes its value from the progress bar, so SetProgress has to run first for the task bar to show
// the new percentage.
void TfmZaruRedovezuResults::SetTaskbarProgress() { fTaskbar->Update(ProgressBarScanning->value(), true); }
void TfmZaruRedovezuResults::SetStatusLine(const QString& text) { lbRecoveryStatus->setText(text); }
void TfmZaruRedovezuResults::SetFoundCounter(const QString& text) { lbStatFound->setText(text); }

void TfmZaruRedovezuResults::SearchBegins(const QString& drive) {
    // Kept for the progress line, which names the drive again at each update.
    fSearchDrive = drive;
    // A search by content is long and finds few files: they are shown as they come.
    ShowList();
}

void TfmZaruRedovezuResults::SetSearchProgress(int64_t searched, int64_t total, double seconds) {
    // The speed and the time left once a second's reading tells them.
    const bool timed = seconds >= 1 && searched > 0 && total >= searched;
    // Without a usable reading the simpler text is taken, which has no speed or time. The same
    // condition guarantees that both the seconds and the rate below are above zero, so neither
    // division can fail.
    QString text = suite::Lng(timed ? QStringLiteral("DeepScanProgress") : QStringLiteral("DeepScanStarted"));
    text = ReplaceFirst(ReplaceFirst(ReplaceFirst(text, fSearchDrive), suite::BytesToStr(searched), QLatin1String("%2")),
                        suite::BytesToStr(total), QLatin1String("%3"));
    if (timed) {
        // With 500,000,000 of 2,000,000,000 bytes searched in 50 seconds, the rate is 10,000,000
        // bytes a second and 150 seconds are left, shown as 2:30. From one hour on a third part
        // appears: 7500 seconds read 2:05:00. The time is rounded up, so it reaches 0:00 only when
        // nothing is left.
        const double rate = double(searched) / seconds;
        const qint64 left = qint64(std::ceil(double(total - searched) / rate));
        const QString time = left >= 3600 ? QStringLiteral("%1:%2:%3")
                                                .arg(left / 3600)
                                                .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
                                                .arg(left % 60, 2, 10, QLatin1Char('0'))
                                          : QStringLiteral("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
        text = ReplaceFirst(ReplaceFirst(text, suite::BytesToStr(qint64(rate)), QLatin1String("%4")), time,
                            QLatin1String("%5"));
    }
    lbRecoveryStatus->setText(text);
}

// ---------------------------------------------------------------- check boxes

std::vector<int> TfmZaruRedovezuResults::ShownSourceRows() const {
    std::vector<int> rows;
    // While the proxy is detached no rows count as shown, so the result is empty. Otherwise it
    // lists source row numbers in the order on the screen.
    const int n = Proxy->sourceModel() ? Proxy->rowCount() : 0;
    rows.reserve(size_t(n));
    for (int r = 0; r < n; ++r) rows.push_back(Proxy->mapToSource(Proxy->index(r, 0)).row());
    return rows;
}

bool TfmZaruRedovezuResults::IsCheckedSomething() const {
    if (!Proxy->sourceModel()) return false;
    // Without a filter the model can answer for the whole list, which saves walking through it.
    // With one, checks on hidden rows do not count, in agreement with CheckedShownRows.
    if (!Proxy->FilterOn()) return Model->AnyChecked();
    for (int r : ShownSourceRows())
        if (Model->Row(r).Checked) return true;
    return false;
}

void TfmZaruRedovezuResults::GridListOfFilesClickCell(int ARow, int ACol) {
    // Only the header's check box is handled here, which is row 0 of the check column. Single
    // boxes are toggled by the delegate.
    if (ARow != 0 || ACol != TFoundFilesModel::colCheck || !Proxy->sourceModel()) return;
    if (!Proxy->FilterOn()) {
        // A null list means the whole model. With a filter on, just the shown rows are passed, so
        // the checks of hidden files stay as the user left them.
        Model->SetChecked(nullptr, fHeader->Checked);
    } else {
        const std::vector<int> rows = ShownSourceRows();
        Model->SetChecked(&rows, fHeader->Checked);
    }
}

bool TfmZaruRedovezuResults::HeaderChecked() const { return fHeader->Checked; }

void TfmZaruRedovezuResults::SetHeaderChecked(bool checked) {
    // Changes the picture of the box alone; the checks of the rows are not touched.
    fHeader->Checked = checked;
    fHeader->viewport()->update();
}

// ---------------------------------------------------------------- commands

void TfmZaruRedovezuResults::SetCaptionColor(QPushButton* button, const QColor& color) {
    // The colour is set for all three palette groups, because a disabled button would otherwise
    // take its caption colour from the style and ignore the one given here.
    QPalette p = button->palette();
    p.setColor(QPalette::Active, QPalette::ButtonText, color);
    p.setColor(QPalette::Inactive, QPalette::ButtonText, color);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, color);
    button->setPalette(p);
}

void TfmZaruRedovezuResults::btBackClick() {
    if (fScanning || fRestoring) return;
    // Set before close(), so that whatever runs during closing already finds the right answer to
    // whether the user goes back for a new scan or leaves.
    if (DataModResInfo) DataModResInfo->is_back = true;
    close();
}

void TfmZaruRedovezuResults::btCloseClick() {
    if (fScanning || fRestoring) return;
    if (DataModResInfo) DataModResInfo->is_back = false;
    close();
}

void TfmZaruRedovezuResults::KeepSelectionAcross(const std::function<void()>& change) {
    TRestoreRow unused;
    // The source row is remembered, because the change moves the proxy rows: a file at proxy row 7
    // may be at row 1 after filtering, or gone. The value -1 stands for no selection.
    const int selected = SelectedRow(unused) ? Proxy->mapToSource(GridListOfFiles->currentIndex()).row() : -1;
    change();
    // The view moves its cursor to a neighbour of a row the filter hid; the commands on
    // the selected row must not take that one for the user's choice.
    GridListOfFiles->selectionModel()->clearSelection();
    // mapFromSource gives an invalid index for a row the filter hides. The selection then stays
    // empty, and the current index is cleared too, so no other file is taken for the chosen one.
    const QModelIndex shown = selected >= 0 ? Proxy->mapFromSource(Model->index(selected, TFoundFilesModel::colName))
                                            : QModelIndex();
    if (shown.isValid())
        GridListOfFiles->setCurrentIndex(shown);
    else
        GridListOfFiles->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
}

void TfmZaruRedovezuResults::btEnableFilterClick() {
    // A new text replaces the old condition; filters never pile up.
    const TViewFilter filter(edFilterName->text());
    // Captures by reference, which is fine because the change runs before KeepSelectionAcross
    // returns. The inner function is kept by the proxy for longer and therefore holds its own copy
    // of the filter.
    KeepSelectionAcross([&] {
        Proxy->SetRowFilter(nullptr);
        Proxy->SetRowFilter([filter](const QString& name) { return filter.Match(name); });
    });
    GridListOfFiles->scrollToTop();
    // The button is shown while a filter is on, so it also tells the user that the list is not
    // complete.
    btDisableFilter->setEnabled(true);
    btDisableFilter->show();
}

void TfmZaruRedovezuResults::btDisableFilterClick() {
    KeepSelectionAcross([&] { Proxy->SetRowFilter(nullptr); });
    GridListOfFiles->scrollToTop();
    btDisableFilter->setEnabled(false);
    btDisableFilter->hide();
}

void TfmZaruRedovezuResults::btCancelClick() {
    if (fRestoring) {  // the file being written is removed, the rest is not begun
        // Nothing stops at once: the flag is read through the restore sink. The button is disabled
        // so that the press is seen to have been taken, and SetRestoring enables it again for the
        // next restore.
        fRestoreStop = true;
        btCancel->setEnabled(false);
        return;
    }
    // The scan has its own flag. ScanFinish reads it to say that the scan was stopped, and the
    // rows found so far stay in the list.
    if (DataModResInfo) DataModResInfo->Control.isStop = true;
}

void TfmZaruRedovezuResults::btRestoreClick() {
    if (fScanning || fRestoring) return;
    // Uses the same rule as the restore itself: with a filter on, a file that is checked but
    // hidden does not count, and the user is told that nothing is selected.
    if (!IsCheckedSomething()) {
        QMessageBox::information(this, suite::LngCommon(QStringLiteral("Error")), suite::Lng(QStringLiteral("NotSelected")));
        return;
    }
    SelectDir.Title = suite::Lng(QStringLiteral("RestoreToTheFolder"));
    SelectDir.StatusText = suite::Lng(QStringLiteral("SelectDir_StatusText_All"));
    if (!ChooseTargetFolder()) return;
    // The call returns when the restore has ended or was cancelled. ShowCompletion then reads the
    // outcomes it left in LastRestore, so the order cannot be changed.
    RunRestore(&TDataModResInfo::RecoverySelected);
    ShowCompletion(suite::Lng(QStringLiteral("AllCheckedRestored")));
}

void TfmZaruRedovezuResults::GridListOfFilesDblClickCell(int ARow, int ACol) {
    (void)ACol;
    if (fScanning || fRestoring) return;
    SelectDir.Title = suite::Lng(QStringLiteral("RestoreToTheFolder"));
    SelectDir.StatusText = suite::Lng(QStringLiteral("SelectDir_StatusText_One"));
    TRestoreRow row;
    // The row number serves only to tell the header from a file. The file itself is the selected
    // row of the grid, read here before the folder dialog so that its name is at hand for the
    // message.
    if (ARow <= 0 || !CurrentRow(row)) return;  // the header, or a list without files
    if (!ChooseTargetFolder()) return;
    RunRestore(&TDataModResInfo::RecoverySelectedOne);
    ShowCompletion(ReplaceFirst(suite::Lng(QStringLiteral("SelectedRestored")), row.FileName));
}

void TfmZaruRedovezuResults::popupMenuRestoreToTheFolderClick() {
    if (fScanning || fRestoring) return;
    // The row the user selected; a filter may have hidden it, and the current row is
    // then one the user never chose.
    TRestoreRow selected;
    if (!SelectedRow(selected)) {
        if (Proxy->rowCount() > 0)
            QMessageBox::information(this, suite::LngCommon(QStringLiteral("Error")), suite::Lng(QStringLiteral("NotSelected")));
        return;
    }
    const QModelIndex current = GridListOfFiles->currentIndex();
    // The file is found again through the selection, so the number passed only has to be above
    // zero. Adding 1 ensures that for the first row too.
    GridListOfFilesDblClickCell(Proxy->mapToSource(current).row() + 1, TFoundFilesModel::colDrive);
}

// Asks until the user picks an acceptable folder or gives up. SelectedDir changes only on success,
// so after a cancelled dialog it still holds the folder of the last restore.
bool TfmZaruRedovezuResults::ChooseTargetFolder() {
    // Returning false here is also what protects RunRestore and ShowCompletion, which use the data
    // module without checking it.
    if (!DataModResInfo) return false;
    const QString keepKey = QStringLiteral("KeepOriginalFolders");
    SelectDir.KeepFoldersText = suite::Lng(keepKey);
    SelectDir.KeepFolders = DataModResInfo->Registry.value(keepKey, false).toBool();
    while (SelectDir.Execute(this)) {
        // Saved as soon as the dialog is accepted, so the choice is kept even when the folder is
        // then refused.
        DataModResInfo->Registry.setValue(keepKey, SelectDir.KeepFolders);
        const QString folder = SelectDir.Directory;
        const QString volume = DataModResInfo->ScannedVolumeHolding(folder);
        if (volume.isEmpty()) {
            SelectedDir = folder;
            return true;
        }
        // Writing there could overwrite the very files still to be restored: never.
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        ReplaceFirst(ReplaceFirst(suite::Lng(QStringLiteral("TargetOnScannedVolume")), folder), volume,
                                     QLatin1String("%2")),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("TargetOnScannedVolumeBox"));
        box.exec();
    }
    return false;
}

// Runs one restore from start to end on the calling thread. The caller has to have a target folder
// and a data module, which a successful ChooseTargetFolder provides.
void TfmZaruRedovezuResults::RunRestore(void (TDataModResInfo::*operation)()) {
    DataModResInfo->RestoreWindow = this;
    fRunTimer.start();
    SetRestoring(true);
    (DataModResInfo->*operation)();
    // Leaves the restore state before the notification, because this is the step that puts the
    // last pending status into the label read on the next line.
    SetRestoring(false);
    NotifyIfLong(lbRecoveryStatus->text());
}

// Speaks up only when a run was timed, it lasted at least LongRunMs, and the window is not the
// active one. A user who is looking at the window sees the status line anyway.
void TfmZaruRedovezuResults::NotifyIfLong(const QString& text) {
    // Someone who waited elsewhere for a long scan or restore hears that it ended.
    if (!fRunTimer.isValid() || fRunTimer.elapsed() < LongRunMs || isActiveWindow()) return;
    if (Notifier) Notifier(windowTitle(), text);
}

void TfmZaruRedovezuResults::SetCommandsEnabled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{btRestore, btBack, btClose}) w->setEnabled(on);
    for (QAction* a : {mmRestoreChecked, mmNewScan, mmExit, mmRestoreToTheFolder, popupMenuRestoreToTheFolder})
        a->setEnabled(on);
    // The captions of these two buttons have fixed colours, and SetCaptionColor writes them for
    // the disabled state as well. The grey therefore has to be chosen here and does not come from
    // the style.
    const QColor caption = on ? QColor(Qt::black) : QColor(133, 133, 133);
    SetCaptionColor(btBack, caption);
    SetCaptionColor(btClose, caption);
}

void TfmZaruRedovezuResults::SetRestoring(bool on) {
    fRestoring = on;
    // Cleared both at the start and at the end, so a Cancel from one restore cannot stop the next
    // one.
    fRestoreStop = false;
    // An invalid timer counts as due, so the first progress report of a restore is painted without
    // delay.
    fRestorePaint.invalidate();
    if (!on) {
        // What the restore said last, now that it has ended.
        if (!fPendingCounter.isEmpty()) lbStatRestored->setText(fPendingCounter);
        if (!fPendingStatus.isEmpty()) lbRecoveryStatus->setText(fPendingStatus);
        // Emptied so that the next restore does not begin by showing the last words of this one.
        fPendingCounter.clear();
        fPendingStatus.clear();
    }
    SetCommandsEnabled(!on);
    ProgressBarScanning->setTextVisible(on);
    ProgressBarScanning->setVisible(on);
    // The range is changed before the value, and both on entry and on exit, so a scan started
    // later finds its percent scale again.
    ProgressBarScanning->setRange(0, on ? kRestoreSteps : 100);
    ProgressBarScanning->setValue(0);
    btRestore->setVisible(!on);
    btCancel->setText(suite::Lng(on ? QStringLiteral("CancelRestore") : QStringLiteral("btCancel")));
    btCancel->setVisible(on);
    btCancel->setEnabled(on);
}

void TfmZaruRedovezuResults::ShowCompletion(const QString& message) {
    // A reference into the data module, not a copy. Nothing here starts another restore, so the
    // outcomes stay as they are while the message is built.
    const std::vector<TRestoreOutcome>& outcomes = DataModResInfo->LastRestore;
    QStringList notRestored;
    for (const TRestoreOutcome& o : outcomes)
        if (!o.Whole()) notRestored << o.FileName + QStringLiteral(": ") + ReasonText(o.Report);
    // The first number is the files that came back whole, the second all that were tried: with 5
    // outcomes and 2 failures it is 3 and 5.
    const QString whole = suite::Lng(QStringLiteral("RestoredWhole"))
                              .arg(outcomes.size() - size_t(notRestored.size()))
                              .arg(outcomes.size());
    TfmMsg msg(this);
    msg.setWindowTitle(notRestored.isEmpty() ? suite::LngCommon(QStringLiteral("Successfully"))
                                             : suite::Lng(QStringLiteral("NotAllRestored")));
    msg.linkOpenFolder->setText(suite::Lng(QStringLiteral("linkOpenFolder")));
    // A failure is never told as a success: the count comes first, then what failed.
    msg.lbRecoveryStatus->setText(notRestored.isEmpty() ? message + QLatin1Char(' ') + whole
                                                        : DataModResInfo->LastRestoreText() + QLatin1Char(' ') +
                                                              suite::Lng(QStringLiteral("NotRestoredList")));
    msg.SetNotRestored(notRestored);
    msg.Folder = SelectedDir;
    // The window's own hook replaces the message's default only when it is set. Otherwise the
    // message keeps the opener it made for itself.
    if (FolderOpener) msg.FolderOpener = FolderOpener;
    msg.exec();
}

// ---------------------------------------------------------------- restore rows

TRestoreRow TfmZaruRedovezuResults::RestoreRowOf(int sourceRow) const {
    // The reference is used only to fill the result. What is returned stands for itself, so later
    // sorting or clearing of the model cannot change which file a restore row means.
    const TFoundRow& r = Model->Row(sourceRow);
    return {Model->Volume(sourceRow), Model->Key(sourceRow), r.Name, r.Size, Model->Folder(sourceRow),
            Model->OriginalPath(sourceRow)};
}

// A file has to be both checked and shown to be restored. The rows come in the order on the
// screen, which is also the order of the filtered and sorted list.
std::vector<TRestoreRow> TfmZaruRedovezuResults::CheckedShownRows() const {
    std::vector<TRestoreRow> rows;
    for (int r : ShownSourceRows())
        if (Model->Row(r).Checked) rows.push_back(RestoreRowOf(r));
    return rows;
}

bool TfmZaruRedovezuResults::CurrentRow(TRestoreRow& row) const { return SelectedRow(row); }

// Being current is not enough: after a filter hides the chosen row, the view may make a neighbour
// current without selecting it. The row has to be selected as well. On false the caller's row is
// left untouched.
bool TfmZaruRedovezuResults::SelectedRow(TRestoreRow& row) const {
    const QModelIndex current = GridListOfFiles->currentIndex();
    if (!current.isValid() || !Proxy->sourceModel() || !GridListOfFiles->selectionModel() ||
        !GridListOfFiles->selectionModel()->isRowSelected(current.row(), current.parent()))
        return false;
    row = RestoreRowOf(Proxy->mapToSource(current).row());
    return true;
}

// While a restore runs its lines change with every file: they are shown when due.
void TfmZaruRedovezuResults::SetRestoredCounter(const QString& text) {
    // During a restore the text is only kept. RestoreProgress shows it at the next due paint, and
    // SetRestoring(false) shows the last one, so the final text is not lost however fast the files
    // go by.
    if (fRestoring) fPendingCounter = text;
    else lbStatRestored->setText(text);
}

void TfmZaruRedovezuResults::SetRecoveryStatus(const QString& text) {
    if (fRestoring) fPendingStatus = text;
    else lbRecoveryStatus->setText(text);
}

// Lets through one paint in 40 milliseconds, which is at most 25 a second. A true answer restarts
// the timer, so ask once per report. The reports per file and within a file share this timer.
bool TfmZaruRedovezuResults::RestorePaintDue() {
    constexpr qint64 kPaintEveryMs = 40;
    if (fRestorePaint.isValid() && fRestorePaint.elapsed() < kPaintEveryMs) return false;
    fRestorePaint.start();
    return true;
}

void TfmZaruRedovezuResults::RestoreProgress(int index, int count, const TRestoreRow& row, qint64 bytesDone,
                                             qint64 bytesTotal) {
    // Stored before the question whether a paint is due, because RestoreFileProgress uses these
    // values later. Returning first would leave it with the name and the byte count of an earlier
    // file.
    fRestoreIndex = index;
    fRestoreCount = count;
    fRestoreName = row.FileName;
    fRestoreDone = bytesDone;
    fRestoreTotal = bytesTotal;
    if (!RestorePaintDue()) return;
    ShowRestoreProgress(0);
    if (!fPendingCounter.isEmpty()) lbStatRestored->setText(fPendingCounter);
    if (!fPendingStatus.isEmpty()) lbRecoveryStatus->setText(fPendingStatus);
    // Lets the window paint and a click on Cancel arrive in the middle of the restore. Other
    // clicks arrive too, and fRestoring is what keeps them from starting a second restore or
    // closing the window.
    QCoreApplication::processEvents();
}

void TfmZaruRedovezuResults::RestoreFileProgress(uint64_t written, uint64_t size) {
    if (!RestorePaintDue()) return;
    ShowRestoreProgress(written);
    // Written straight to the label and not kept as pending: it describes a moment within one file
    // and must not replace the last real status at the end.
    lbRecoveryStatus->setText(ReplaceFirst(ReplaceFirst(ReplaceFirst(suite::Lng(QStringLiteral("RestoreFileProgress")),
                                                                     fRestoreName),
                                                        suite::BytesToStr(qint64(written)), QLatin1String("%2")),
                                           suite::BytesToStr(qint64(size)), QLatin1String("%3")));
    QCoreApplication::processEvents();
}

void TfmZaruRedovezuResults::ShowRestoreProgress(uint64_t written) {
    // By bytes of the whole restore: one large file moves the bar as much as its size says.
    const double done = double(fRestoreDone) + double(written);
    // With 4000 bytes in all, 1000 done and 1000 of the current file written, the bar stands at
    // 500 of 1000. The share is held at 1.0 in case more is written than was announced. If the
    // total is zero the files are counted instead: the third of four gives 2 * 1000 / 4 = 500.
    const int value = fRestoreTotal > 0 ? int(std::min(1.0, done / double(fRestoreTotal)) * kRestoreSteps)
                                        : (fRestoreIndex - 1) * kRestoreSteps / std::max(1, fRestoreCount);
    ProgressBarScanning->setValue(value);
    ProgressBarScanning->setFormat(ReplaceFirst(
        ReplaceFirst(suite::Lng(QStringLiteral("RestoreProgress")), QString::number(fRestoreIndex)),
        QString::number(fRestoreCount), QLatin1String("%2")));
}

// The window keeps ownership; the pointer is good for as long as the window lives.
zr::IRestoreProgress* TfmZaruRedovezuResults::RestoreSink() { return fRestoreSink.get(); }

void TfmZaruRedovezuResults::mmExitClick() {
    // The entry is known by the object name of the sender. When the method is called directly
    // there is no sender, the name is empty and none of the comparisons match.
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("mmRestoreChecked")) btRestoreClick();
    if (name == QLatin1String("mmNewScan")) btBackClick();
    if (name == QLatin1String("mmExit") && !fScanning && !fRestoring) close();
    if (name == QLatin1String("mmRestoreToTheFolder")) popupMenuRestoreToTheFolderClick();
    if (name == QLatin1String("mmOpenHelp") && HelpViewer) HelpViewer(kHelpTopic);
    // The name is passed on in every case, so the entries shared between windows are dealt with
    // there.
    RunCommonCommand(this, name);
}

// ---------------------------------------------------------------- window

void TfmZaruRedovezuResults::changeEvent(QEvent* event) {
    // FormActivate: the saved place is applied once, not after every dialog.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !isLoaded) {
        // The window's size comes first, because the preview's settings divide the room inside it.
        suite::RestoreWndPosition(this, kPositionName);
        LoadPreviewPlace();
        isLoaded = true;
    }
    QDialog::changeEvent(event);
}

void TfmZaruRedovezuResults::keyPressEvent(QKeyEvent* event) {
    // Escape is a close command, and those wait for the scan to end. It never throws
    // away a list of found files: closing one takes Exit or New scan.
    if (event->key() == Qt::Key_Escape && (fScanning || fRestoring || Model->Count() > 0)) {
        // Accepting the event without doing anything keeps Escape from reaching QDialog, which
        // would call reject() and close the window. With an empty list and nothing running, that
        // is allowed to happen.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Shared by closeEvent and reject. QDialog's own handling of a close event calls reject() while
// the window is visible, so this can run twice for one closing, and its steps have to bear that.
void TfmZaruRedovezuResults::PrepareToClose() {
    if (fScanning && DataModResInfo) {
        // The close box during a scan: what is still queued would only be thrown away.
        fSink->Discard();
        // Waits for the worker before the window goes on to close, so that it no longer delivers
        // rows to a window on its way out.
        DataModResInfo->StopAndWait();
    }
    suite::SaveWndPosition(this, kPositionName);
    SavePreviewPlace();
}

void TfmZaruRedovezuResults::closeEvent(QCloseEvent* event) {
    if (fRestoring) {  // the restore writes through this window; it ends first
        event->ignore();
        return;
    }
    PrepareToClose();
    QDialog::closeEvent(event);
}

void TfmZaruRedovezuResults::reject() {
    // reject() can be reached without a close event, as by Escape, so the restore has to be
    // guarded here as well.
    if (fRestoring) return;
    PrepareToClose();
    QDialog::reject();
}

// ---------------------------------------------------------------- preview

void TfmZaruRedovezuResults::SetPreviewShown(bool on) {
    if (mmPreviewPane->isChecked() != on) mmPreviewPane->setChecked(on);  // comes back here once
    // isVisibleTo tells whether the pane would show if the window did, so the answer is right even
    // before the window is on the screen. When the call above has come back here, the work is done
    // and this returns.
    if (PreviewPane->isVisibleTo(this) == on) return;
    // The pane has to be visible first, because UpdatePreview does nothing for a hidden one.
    PreviewPane->setVisible(on);
    if (on) UpdatePreview();
    else PreviewPane->ShowNothing();
}

void TfmZaruRedovezuResults::SetPreviewBelow(bool below) {
    if (mmPreviewBelow->isChecked() != below) mmPreviewBelow->setChecked(below);
    const Qt::Orientation orientation = below ? Qt::Vertical : Qt::Horizontal;
    if (SplitterPreview->orientation() == orientation) return;
    SplitterPreview->setOrientation(orientation);
    // An even share in the new direction; the user's own comes back with the saved place.
    const int room = below ? SplitterPreview->height() : SplitterPreview->width();
    // Of 600 pixels the list gets 360 and the pane 240. The old sizes were measured along the
    // other direction and would not fit.
    SplitterPreview->setSizes({room * 3 / 5, room * 2 / 5});
}

void TfmZaruRedovezuResults::UpdatePreview() {
    // A hidden pane is not worth the reading of a file. SetPreviewShown calls this method again
    // when the pane appears.
    if (!PreviewPane->isVisibleTo(this)) return;
    TRestoreRow row;
    // While a scan runs its volumes are still being added: the pane waits for its end.
    if (fScanning || !SelectedRow(row)) {
        PreviewPane->ShowNothing();
        return;
    }
    // The grid is asked even when the thumbnails are shown, since the two have the same current
    // index. The source row is needed for the recoverable share, which is not part of a restore
    // row.
    const int source = Proxy->mapToSource(GridListOfFiles->currentIndex()).row();
    TPreviewRequest request{row.Volume, row.Key, row.FileName, row.Size, PreviewEngines ? PreviewEngines(row.Volume) : TEngineMaker()};
    PreviewPane->ShowRow(request, Model->Row(source).Recoverable);
}

void TfmZaruRedovezuResults::LoadPreviewPlace() {
    QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("ZaruRedovezu"));
    settings.beginGroup(kPreviewGroup);
    const QVariantList sizes = settings.value(QStringLiteral("sizes")).toList();
    const bool below = settings.value(QStringLiteral("below"), false).toBool();
    const bool shown = settings.value(QStringLiteral("shown"), false).toBool();
    settings.endGroup();
    // The direction is set before the sizes are applied at the end, because a change of direction
    // hands out an even share and would overwrite them.
    SetPreviewBelow(below);
    SetPreviewShown(shown);
    // The group has been closed by now, so the key is given with its full path. It is the same
    // entry that SavePreviewPlace writes inside the group.
    SetThumbnails(settings.value(kPreviewGroup + QStringLiteral("/thumbnails"), false).toBool());
    // Sizes are used only if there are two and both are above zero. Missing or unusable ones leave
    // the split as it is.
    if (sizes.size() == 2 && sizes[0].toInt() > 0 && sizes[1].toInt() > 0)
        SplitterPreview->setSizes({sizes[0].toInt(), sizes[1].toInt()});
}

void TfmZaruRedovezuResults::SavePreviewPlace() {
    QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("ZaruRedovezu"));
    settings.beginGroup(kPreviewGroup);
    const QList<int> sizes = SplitterPreview->sizes();
    // A hidden pane has no width of its own, and saving that would wipe out the split the user
    // chose. The sizes stored earlier are therefore kept until the pane is shown again.
    if (PreviewPane->isVisibleTo(this)) settings.setValue(QStringLiteral("sizes"), QVariantList{sizes[0], sizes[1]});
    settings.setValue(QStringLiteral("below"), mmPreviewBelow->isChecked());
    settings.setValue(QStringLiteral("shown"), mmPreviewPane->isChecked());
    settings.setValue(QStringLiteral("thumbnails"), mmThumbnails->isChecked());
    settings.endGroup();
}
