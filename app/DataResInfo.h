// TDataModResInfo: the scan controller. Owns the options, the chosen drives, the
// counters, the worker thread and the engine object of every scanned drive (kept
// for later restores). One controller lives for one cycle of the window loop.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Volume.h"
#include "uMeanMFT.h"

// A drive as the drive window lists it. On Linux the short form is the device or
// image path; Offset is where the NTFS volume starts inside an image file.
struct TDriveInfo {
    QString Short;       // "/dev/sdb1", "/home/u/disk.img"
    QString Label;       // empty: none
    QString FileSystem;  // "NTFS", "vfat", ...
    qint64 Free = -1;
    qint64 Total = -1;
    bool IsSystem = false;
    QString DevicePath;  // what the engine opens
    qint64 Offset = 0;
    bool AsksPermission = false;  // this user cannot read it directly: opening asks (UDisks2, polkit)
};

// What the results window does for the controller: the sink of the scanner plus the
// begin and finish effects. Implemented by TfmZaruRedovezuResults; tests may fake it.
class IScanWindow {
public:
    virtual ~IScanWindow() = default;
    // Thread-safe: every call is queued to the window thread in issue order.
    virtual zr::IResultsSink& Sink() = 0;
    // Worker thread, before a volume's rows reach the sink: they were found on the
    // controller's volume of this index (EngineAt), which their restore reads.
    virtual void BeginVolume(int volume) = 0;
    // Worker thread, before the search by content of the volume last begun: its caption.
    virtual void BeginSearch(const QString& drive) { (void)drive; }
    virtual void ScanBegin() = 0;   // window thread, before the worker starts
    virtual void ScanFinish() = 0;  // window thread, after the worker has ended
    // Window thread, before ScanFinish: an exception escaped the worker.
    virtual void ScanFailed(const QString& message) { (void)message; }
};

// A results row as the restore reads it: the volume and the key it was found by, whatever
// its columns show.
struct TRestoreRow {
    int Volume = -1;    // the controller's index of the scanned volume (EngineAt); -1 none
    zr::TFoundKey Key;
    QString FileName;
    qint64 Size = 0;  // bytes, for the progress of the whole restore
    QString Folder;        // where the file was, "/Docs/2024"
    QString OriginalPath;  // a Recycle Bin file's, from its $I record
};

// What became of one row handed to the restorer.
struct TRestoreOutcome {
    QString FileName;
    zr::TSaveReport Report;
    bool Whole() const { return Report.Whole(); }
};

// What the restore reads from and shows on the results window. Window thread only.
class IRestoreWindow {
public:
    virtual ~IRestoreWindow() = default;
    virtual QString TargetFolder() const = 0;                 // SelectedDir
    virtual std::vector<TRestoreRow> CheckedShownRows() const = 0;  // in the order shown
    virtual bool CurrentRow(TRestoreRow& row) const = 0;      // false: no current row
    virtual void SetRestoredCounter(const QString& text) = 0; // lbStatRestored
    virtual void SetRecoveryStatus(const QString& text) = 0;  // lbRecoveryStatus
    // Before file `index` (from 1) of `count`, the row's, is written, when the files
    // before it came to `bytesDone` of all files' `bytesTotal`.
    virtual void RestoreProgress(int index, int count, const TRestoreRow& row, qint64 bytesDone, qint64 bytesTotal) = 0;
    // The file's progress and the stop request while it is copied.
    virtual zr::IRestoreProgress* RestoreSink() = 0;
    // Whether the user asked to stop the restore (the Cancel button).
    virtual bool RestoreStopRequested() const { return false; }
    // Each file goes below its original folders in the target, not straight into it.
    virtual bool KeepFolders() const { return false; }
};

class TDataModResInfo : public QObject {
    Q_OBJECT
public:
    explicit TDataModResInfo(QObject* parent = nullptr);  // DataModuleCreate
    ~TDataModResInfo() override;                         // stops and joins a running worker

    // Registry stand-in: QSettings("Quorvane", "ZaruRedovezu").
    QSettings Registry;
    QString SystemDriveStr;                  // short form of the drive holding "/"
    QStringList DisksMassive;                // short forms of the chosen drives
    QStringList DisksCaptionsMassive;        // their captions: " label (short)"
    std::map<QString, TDriveInfo> DriveInfos;  // short form -> how to open it
    zr::TMFTClass* MftTable = nullptr;       // engine of the drive being (or last) scanned
    QStringList LogContent;

    zr::TScanControl Control;  // isStop, hide options, SearchMask, LNG texts, FilesFound
    QString SearchMask = "*.*";
    // After the record scan of each volume, and instead of it on a volume that is not
    // NTFS, search it for files by their content.
    bool DeepScan = false;
    zr::TDeepOptions DeepOptions;
    bool is_aborted = false;
    bool is_back = false;
    bool isSecondWindowShowNeeded = false;
    qint64 FilesRestored = 0;
    QString CurrentDrive, CurrentDriveShort;
    QString LNGFound, LNGScanning, LNGsector, LNGof;
    QString LNGInitialization, LNGAskingPermission, LNGDeviceNoAccess, LNGLoadFailed, LNGNotScanned;  // read here: the worker never looks texts up
    QString LNGUsedBackupBoot, LNGUsedMftMirror, LNGDamagedListed;
    QString LNGFoundByContent, LNGUnreadablePassedOver, LNGSearchFailed;

    // Makes the engine object of a drive (tests replace it to simulate failing devices).
    using TEngineFactory = std::function<std::unique_ptr<zr::TMFTClass>(const TDriveInfo&)>;
    TEngineFactory EngineFactory;

    // The window that receives the scan; set by the window loop before Start.
    IScanWindow* ScanWindow = nullptr;

    // JvThreadScan's start: refused while a worker runs.
    void Start();
    bool Running() const;
    // Asks the worker to stop and waits for it, then runs the finish handler (the close
    // box during a scan). No effect when no worker runs.
    void StopAndWait();
    // The window is going: stop and join without touching it again.
    void ReleaseWindow(IScanWindow* window);

    // The engine object of a scanned drive, by short form (the last scan of it); null when none.
    zr::TMFTClass* Engine(const QString& driveShort) const;
    // The same by the index of the volume in the order the scans loaded them, as the
    // results rows carry it; null when no volume has it.
    zr::TMFTClass* EngineAt(int volume) const;
    // How to make a second engine object of the volume of that index, for a reader on
    // another thread (an engine object is not thread-safe); empty when no volume has it.
    std::function<std::unique_ptr<zr::TVolume>()> EngineMakerAt(int volume) const;
    // The scanned volume of that index, which its rows restore through; null when none.
    zr::TVolume* VolumeAt(int volume) const;

    // The window the restores read their rows from; the window sets it when it restores.
    IRestoreWindow* RestoreWindow = nullptr;
    // Restore every checked shown row, or the current row, into the target folder.
    void RecoverySelected();
    void RecoverySelectedOne();
    // One entry per row handed over by the last restore, in order.
    std::vector<TRestoreOutcome> LastRestore;
    // The short form of the scanned volume a folder lies on; empty when it lies on none.
    QString ScannedVolumeHolding(const QString& folder) const;
    // How the last restore went, for the status line: every file whole, or how many of
    // how many, and whether it was stopped.
    QString LastRestoreText() const;
    // The last load failure shown to the user ("could not open /dev/sdb1 ...").
    QString LoadFailureText;
    // What the scan had to work around on the volumes it read: a backup boot sector, the
    // MFT mirror, damaged records listed. Empty when nothing.
    QString VolumeNotes;
    // How the scan of the last drive ended: stopped or finished, damaged records passed over.
    zr::TScanSummary LastScan;
    // How the last search by content ended; End is Failed when none ran.
    zr::TScanSummary LastSearch;
    // What escaped the worker in the last scan; empty when nothing did.
    QString WorkerErrorText;
    // The drive entry used for a short form: DriveInfos, else the short form itself.
    TDriveInfo DriveFor(const QString& driveShort) const;

signals:
    void ScanFinished();

private:
    void JvThreadScanBegin();
    void ScanDisks();  // worker thread
    void AddVolumeNote(const QString& note);
    // Why the scan ends at volume i, and which volumes it leaves out.
    void SetLoadFailure(qsizetype i, const zr::TEngineError& error);
    // The search by content of the volume last begun.
    void SearchVolume(zr::TVolume& volume);
    void JvThreadScanFinish();
    void WorkerEnded();  // window thread: joins, reports, finishes
    void RestoreRow(const TRestoreRow& row, const QString& folder, const QString& restoredText);

    std::thread fWorker;
    std::atomic<bool> fRunning{false};
    // Every volume loaded, kept for the restores of its rows, which name it by its place here.
    struct TScannedVolume {
        QString Short;
        std::unique_ptr<zr::TVolume> Volume;
    };
    std::vector<TScannedVolume> fVolumes;
};

// The controller of the window loop's cycle, set by the window loop.
extern TDataModResInfo* DataModResInfo;
