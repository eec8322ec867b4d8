// TfmZaruRedovezuResults: the results window. Shows the found files of one scan, steers
// the scan (cancel) and the window loop (new scan, exit), and is the scanner's sink.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

#include "DataResInfo.h"
#include "FileTypes.h"
#include "FoundFilesModel.h"
#include "PreviewReader.h"
#include "QueuedSink.h"
#include "SelectDir.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QSplitter;
class TPreviewPane;
class TThumbnailView;
class QPushButton;
class QTableView;
class ITaskbarProgress;
class QLayout;
class TCheckHeader;
class TLogoBand;
class TShape;

class TfmZaruRedovezuResults : public QDialog, public IScanWindow, public IRestoreWindow, private ISinkTarget {
    Q_OBJECT
public:
    explicit TfmZaruRedovezuResults(QWidget* parent = nullptr);  // FormCreate
    ~TfmZaruRedovezuResults() override;

    // IScanWindow
    zr::IResultsSink& Sink() override;
    void BeginVolume(int volume) override;
    void BeginSearch(const QString& drive) override;
    void ScanBegin() override;
    void ScanFinish() override;
    void ScanFailed(const QString& message) override;

    bool Scanning() const { return fScanning; }
    bool Restoring() const { return fRestoring; }
    bool IsCheckedSomething() const;
    // Row 0, column 1 is the header check box: sets every shown row to its state.
    void GridListOfFilesClickCell(int ARow, int ACol);
    bool HeaderChecked() const;
    void SetHeaderChecked(bool checked);  // as a click on the header box would leave it
    // Fits the shown columns to the header and a sample of the rows.
    void FitColumns();
    void ApplyTheme();
    void LoadPNG2Prog(const QString& dllname, const QString& resname, QLabel* imgobj);

    // Opens a help topic; tests replace it.
    std::function<void(const QString&)> HelpViewer;
    // A desktop notification (title, text) when a scan or restore of more than LongRunMs
    // ends while the window is not active; tests replace it.
    std::function<void(const QString&, const QString&)> Notifier;
    qint64 LongRunMs = 10000;
    // Opens a folder for the completion window's link; empty: the completion window's own.
    std::function<void(const QString&)> FolderOpener;
    // How the preview reads a volume of the scan controller (its index as the rows carry
    // it); tests replace it. An empty maker: the volume cannot be read now.
    std::function<TEngineMaker(int volume)> PreviewEngines;

    // Fields of the window.
    bool isLoaded = false;
    QString ThemeName;
    int last_index = 1;
    QString SelectedDir;
    TSelectDir SelectDir;

    // Controls, by their names.
    QMenuBar* MainMenuZaruRedovezu2;
    QMenu *mmMainFile, *mmSelected, *mmView, *mmMainHelp;
    QAction *mmPreviewPane, *mmPreviewBelow, *mmThumbnails;
    QAction *mmRestoreChecked, *mmNewScan, *mmFoundAnError, *mmExit, *mmRestoreToTheFolder, *mmOpenHelp,
        *mmWebSite, *mmAbout;
    QMenu* popupMenuFiles;
    QAction* popupMenuRestoreToTheFolder;
    TLogoBand* agbLogo;
    TShape *ThemeShapeMainCaption, *ShapeLeft, *ShapeBottom;
    QLabel *imgLogoBack, *ThemeImgMainCaption, *albLogoText, *imgQuorvane;
    QGroupBox* gbStatus;
    QLabel *lbResCaption, *lbStatFound, *lbStatRestored, *lbMaskEnabled;
    QLabel* lbListFilterName;
    QLineEdit* edFilterName;
    QPushButton *btEnableFilter, *btDisableFilter;
    QGroupBox* agbFiles;
    QTableView* GridListOfFiles;
    QLabel* lbPleaseWait;
    QProgressBar* ProgressBarScanning;
    QPushButton *btCancel, *btRestore;
    QLabel* lbRecoveryStatus;
    QPushButton *btBack, *btClose;

    TFileTypes FileTypes;
    TFoundFilesModel* Model;
    TFoundFilesProxy* Proxy;
    QSplitter* SplitterPreview;  // the list and the preview pane
    TPreviewPane* PreviewPane;
    TThumbnailView* ThumbnailView;  // the rows as thumbnails, in the list's place
    void SetThumbnails(bool on);
    // Shows or hides the preview pane; beside the list or below it.
    void SetPreviewShown(bool on);
    void SetPreviewBelow(bool below);

public slots:
    void btBackClick();
    void btCloseClick();
    void btCancelClick();
    void btRestoreClick();
    // ARow counts file rows from 1 (0 is the header); ACol is the clicked column.
    void GridListOfFilesDblClickCell(int ARow, int ACol);
    void btEnableFilterClick();
    void btDisableFilterClick();
    void mmExitClick();
    void popupMenuRestoreToTheFolderClick();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // IRestoreWindow, for the controller's restore operations.
    QString TargetFolder() const override { return SelectedDir; }
    std::vector<TRestoreRow> CheckedShownRows() const override;
    bool CurrentRow(TRestoreRow& row) const override;
    void SetRestoredCounter(const QString& text) override;
    void SetRecoveryStatus(const QString& text) override;
    void RestoreProgress(int index, int count, const TRestoreRow& row, qint64 bytesDone, qint64 bytesTotal) override;
    zr::IRestoreProgress* RestoreSink() override;
    bool KeepFolders() const override { return SelectDir.KeepFolders; }
    bool RestoreStopRequested() const override { return fRestoreStop; }
    // The copy of the current file has come to `written` of `size` bytes.
    void RestoreFileProgress(uint64_t written, uint64_t size);
    // Whether the window is due to show the restore's progress and turn the event loop:
    // a few times a second, not per file or per block, so that it costs the restore nothing.
    bool RestorePaintDue();
    void ShowRestoreProgress(uint64_t written);
    friend class TRestoreSink;

    TRestoreRow RestoreRowOf(int sourceRow) const;
    // The folder dialog, again while the folder chosen lies on a scanned volume.
    bool ChooseTargetFolder();
    // The row the user selected among the shown ones; false when none is.
    bool SelectedRow(TRestoreRow& row) const;
    // Runs a change of the view filter; the selected row stays selected when it stays
    // shown, otherwise no row is.
    void KeepSelectionAcross(const std::function<void()>& change);
    // Runs a restore with the commands that could re-enter it held back.
    void RunRestore(void (TDataModResInfo::*operation)());
    void SetRestoring(bool on);
    // The restore, new-scan and exit commands: off while a scan or a restore runs.
    void SetCommandsEnabled(bool on);
    void ShowCompletion(const QString& message);
    void NotifyIfLong(const QString& text);

    // ISinkTarget, applied on the window thread in the scanner's order.
    void AddFoundFiles(std::vector<TPendingRow>& rows) override;
    void SetProgress(int percent) override;
    void SetTaskbarProgress() override;
    void SetStatusLine(const QString& text) override;
    void SetFoundCounter(const QString& text) override;
    void SearchBegins(const QString& drive) override;
    void SetSearchProgress(int64_t searched, int64_t total, double seconds) override;
    // Shows the list with the rows found so far; more are added as they come.
    void ShowList();

    // The window's regions: menu, left panel, filter row, grid, progress row, bottom strip.
    void BuildControls();
    void BuildMenu();
    QWidget* BuildLeftPanel();
    QLayout* BuildFilterRow();
    QWidget* BuildFileGrid();
    QLayout* BuildProgressRow();
    QWidget* BuildBottomPanel();
    void SetTexts();
    void SetCaptionColor(QPushButton* button, const QColor& color);
    void PrepareToClose();
    void BuildViewMenu();
    // The selected row's file into the pane, when it is shown.
    void UpdatePreview();
    void LoadPreviewPlace();
    void SavePreviewPlace();
    // The list or the thumbnails, whichever the View menu says, once the list is shown.
    void ShowFilesView();
    std::vector<int> ShownSourceRows() const;

    TQueuedSink* fSink;
    TCheckHeader* fHeader;
    std::unique_ptr<ITaskbarProgress> fTaskbar;
    bool fScanning = false;
    bool fRestoring = false;
    QElapsedTimer fRunTimer;  // since the scan or restore began
    std::unique_ptr<zr::IRestoreProgress> fRestoreSink;
    bool fRestoreStop = false;
    QElapsedTimer fRestorePaint;  // since the restore's progress was last shown
    // The restore's state as last reported, shown when due.
    int fRestoreIndex = 0, fRestoreCount = 0;
    qint64 fRestoreDone = 0, fRestoreTotal = 0;
    QString fRestoreName, fPendingStatus, fPendingCounter;
    QString fSearchDrive;  // the caption of the drive being searched by content
    int fSortColumn = -1;
    Qt::SortOrder fSortOrder = Qt::AscendingOrder;
    std::shared_ptr<TPreviewEngines> fPreviewEngines;
};
