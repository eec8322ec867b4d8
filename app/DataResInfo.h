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

#include "uMeanMFT.h"

class TfmZaruRedovezu1;
class TfmZaruRedovezuResults;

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
};

// What the results window does for the controller: the sink of the scanner plus the
// begin and finish effects. Implemented by TfmZaruRedovezuResults; tests may fake it.
class IScanWindow {
public:
    virtual ~IScanWindow() = default;
    // Thread-safe: every call is queued to the window thread in issue order.
    virtual zr::IResultsSink& Sink() = 0;
    virtual void ScanBegin() = 0;   // window thread, before the worker starts
    virtual void ScanFinish() = 0;  // window thread, after the worker has ended
    // Window thread, before ScanFinish: an exception escaped the worker.
    virtual void ScanFailed(const QString& message) { (void)message; }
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
    bool is_aborted = false;
    bool is_back = false;
    bool isSecondWindowShowNeeded = false;
    qint64 FilesRestored = 0;
    QString CurrentDrive, CurrentDriveShort;
    QString LNGFound, LNGScanning, LNGsector, LNGof;
    QString LNGInitialization, LNGDeviceNoAccess;  // read here: the worker never looks texts up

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

    // The engine object of a scanned drive, by short form; null when none.
    zr::TMFTClass* Engine(const QString& driveShort) const;
    // The last load failure shown to the user ("could not open /dev/sdb1 ...").
    QString LoadFailureText;
    // What escaped the worker in the last scan; empty when nothing did.
    QString WorkerErrorText;
    // The drive entry used for a short form: DriveInfos, else the short form itself.
    TDriveInfo DriveFor(const QString& driveShort) const;

signals:
    void ScanFinished();

private:
    void JvThreadScanBegin();
    void ScanDisks();  // worker thread
    void JvThreadScanFinish();
    void WorkerEnded();  // window thread: joins, reports, finishes

    std::thread fWorker;
    std::atomic<bool> fRunning{false};
    std::map<QString, std::unique_ptr<zr::TMFTClass>> fEngines;
};

// Program-wide references, set by the window loop.
extern TDataModResInfo* DataModResInfo;
extern TfmZaruRedovezu1* fmZaruRedovezu1;
extern TfmZaruRedovezuResults* fmZaruRedovezuResults;
