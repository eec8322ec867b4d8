/*
 * Scans the chosen drives on a worker thread and later restores the files found there. Start
 * copies the texts and the mask into Control, then launches ScanDisks, which loads each drive,
 * appends it to fVolumes and runs the record scan, the search by content or both. A volume's place
 * in fVolumes is the index its rows carry, and a restore goes back through that index to the same
 * volume. When the worker is done it queues WorkerEnded, which joins it before the finish handler
 * runs. StopAndWait and ReleaseWindow join it earlier, and whichever path joins first leaves the
 * queued call nothing to do.
 */
#include "DataResInfo.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>

#include "DefaultPlatform.h"
#include "DeviceOpener.h"
#include "QuorvaneSuite.h"
#include "Drives.h"
#include "uFuncs.h"

// Not an owner: RunWindowLoop holds the controller in a unique_ptr and sets this back to null
// right after freeing it.
TDataModResInfo* DataModResInfo = nullptr;

namespace {

// The length is passed in UTF-16 code units, so a character outside the basic plane counts as two
// and an embedded null does not cut the text short.
std::u16string U16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())); }

using suite::ReplaceFirst;

// An engine failure as the status line gives it: its message, else its number.
QString ReasonOf(const zr::TEngineError& error) {
    // Trimmed before the test, so a message of blanks alone also gives way to the number, as in
    // "#5" for code 5.
    const QString reason = QString::fromStdString(error.Message).trimmed();
    return reason.isEmpty() ? QStringLiteral("#") + QString::number(error.Code()) : reason;
}

}  // namespace

TDataModResInfo::TDataModResInfo(QObject* parent)
    : QObject(parent), Registry(QStringLiteral("Quorvane"), QStringLiteral("ZaruRedovezu")) {
    SystemDriveStr = QString::fromStdString(zr::SystemDrive());
    LNGFound = suite::Lng(QStringLiteral("lbStatFound"));
    LNGScanning = suite::Lng(QStringLiteral("ScanningDisk"));
    LNGsector = suite::Lng(QStringLiteral("sector"));
    LNGof = suite::Lng(QStringLiteral("of"));
    LNGInitialization = suite::Lng(QStringLiteral("Initialization"));
    LNGDeviceNoAccess = suite::Lng(QStringLiteral("DeviceNoAccess"));
    LNGAskingPermission = suite::Lng(QStringLiteral("AskingPermission"));
    LNGLoadFailed = suite::Lng(QStringLiteral("LoadFailed"));
    LNGNotScanned = suite::Lng(QStringLiteral("NotScanned"));
    LNGUsedBackupBoot = suite::Lng(QStringLiteral("UsedBackupBoot"));
    LNGUsedMftMirror = suite::Lng(QStringLiteral("UsedMftMirror"));
    LNGDamagedListed = suite::Lng(QStringLiteral("DamagedListed"));
    LNGFoundByContent = suite::Lng(QStringLiteral("FoundByContent"));
    LNGUnreadablePassedOver = suite::Lng(QStringLiteral("UnreadablePassedOver"));
    LNGSearchFailed = suite::Lng(QStringLiteral("SearchFailed"));
    Control.isHideNoname = true;
    Control.isHideEmpty = true;
    Control.isHideNoExt = false;
    Control.isHideSystem = false;
    Control.isDumpAllDeletedFiles = false;
    // The results list formats the raw time itself, in the user's locale.
    Control.FormatDate = [](const zr::TCalendarTime&) { return std::u16string(); };
    // Runs on the worker during a scan and on the caller's thread through EngineMakerAt, so a
    // replacement must not depend on the window thread.
    EngineFactory = [](const TDriveInfo& d) {
        return std::make_unique<zr::TMFTClass>(d.DevicePath.toStdString(), d.Offset, zr::DefaultPlatform());
    };
}

// The worker uses Control and fVolumes, so it has to be gone before the members are destroyed.
// Destroying a std::thread that is still joinable would also terminate the program. A WorkerEnded
// call still queued is dropped by Qt together with its receiver.
TDataModResInfo::~TDataModResInfo() {
    Control.isStop = true;
    if (fWorker.joinable()) fWorker.join();
}

// Stays true after the worker function has returned, until the finish handler or ReleaseWindow
// clears it.
bool TDataModResInfo::Running() const { return fRunning; }

zr::TMFTClass* TDataModResInfo::Engine(const QString& driveShort) const {
    // Searched from the back because a drive scanned again is appended again: with the same short
    // form at 0 and 2, the engine at 2 is returned.
    for (auto it = fVolumes.rbegin(); it != fVolumes.rend(); ++it)
        if (it->Short == driveShort) return &it->Volume->Ntfs();
    return nullptr;
}

zr::TVolume* TDataModResInfo::VolumeAt(int volume) const {
    // The default index -1 of a row without a volume gives null, and so does an index equal to the
    // size: with two volumes only 0 and 1 resolve.
    return volume >= 0 && size_t(volume) < fVolumes.size() ? fVolumes[size_t(volume)].Volume.get() : nullptr;
}

zr::TMFTClass* TDataModResInfo::EngineAt(int volume) const {
    zr::TVolume* v = VolumeAt(volume);
    return v ? &v->Ntfs() : nullptr;
}

std::function<std::unique_ptr<zr::TVolume>()> TDataModResInfo::EngineMakerAt(int volume) const {
    if (!VolumeAt(volume)) return {};
    // The drive entry and the factory are captured by value, so the maker does not touch the
    // controller when it runs on another thread. It does not call Load on the new volume, as
    // ScanDisks does on its own.
    return [drive = DriveFor(fVolumes[size_t(volume)].Short), factory = EngineFactory] {
        return std::make_unique<zr::TVolume>(factory(drive));
    };
}

TDriveInfo TDataModResInfo::DriveFor(const QString& driveShort) const {
    auto it = DriveInfos.find(driveShort);
    if (it != DriveInfos.end()) {
        // Works on a copy, so filling in the missing device path leaves the stored entry as it
        // was.
        TDriveInfo d = it->second;
        if (d.DevicePath.isEmpty()) d.DevicePath = driveShort;
        return d;
    }
    TDriveInfo d;
    d.Short = driveShort;
    d.DevicePath = driveShort;
    return d;
}

void TDataModResInfo::Start() {
    if (fRunning) return;
    // Assigning a new thread to a std::thread that is still joinable would terminate the program.
    if (fWorker.joinable()) fWorker.join();
    fRunning = true;
    // Only the results of the last scan are reset. fVolumes is kept, so indexes given to rows by
    // an earlier scan still resolve.
    WorkerErrorText.clear();
    LoadFailureText.clear();
    VolumeNotes.clear();
    LastScan = {};
    LastSearch = {};
    // Control is filled before the thread is created, which makes these writes visible to the
    // worker. A change to SearchMask during a scan takes effect at the next Start.
    Control.SearchMask = U16(SearchMask);
    Control.SystemDriveStr = U16(SystemDriveStr);
    Control.LNGFound = U16(LNGFound);
    Control.LNGScanning = U16(LNGScanning);
    Control.LNGsector = U16(LNGsector);
    Control.LNGof = U16(LNGof);
    Control.LNGFoundByContent = U16(LNGFoundByContent);
    Control.Sink = ScanWindow ? &ScanWindow->Sink() : nullptr;
    // Has to come before the thread starts, or the first rows could reach the window ahead of its
    // begin effects.
    JvThreadScanBegin();
    fWorker = std::thread([this] {
        // An exception leaving a thread function terminates the program, so it ends here as text,
        // which WorkerEnded hands to the window.
        try {
            ScanDisks();
        } catch (const std::exception& e) {
            WorkerErrorText = QString::fromUtf8(e.what());
        } catch (...) {
            WorkerErrorText = QStringLiteral("unknown error");
        }
        // The text also comes from a record scan that failed without throwing. That volume is
        // already in fVolumes, so MftTable goes on pointing at its engine.
        if (!WorkerErrorText.isEmpty()) {
            // An engine that was being loaded went with the exception.
            MftTable = !fVolumes.empty() && fVolumes.back().Short == CurrentDriveShort ? &fVolumes.back().Volume->Ntfs()
                                                                                        : nullptr;
        }
        // Queued behind every sink operation the worker issued.
        QMetaObject::invokeMethod(this, [this] { WorkerEnded(); }, Qt::QueuedConnection);
    });
}

void TDataModResInfo::JvThreadScanBegin() {
    if (ScanWindow) ScanWindow->ScanBegin();
}

void TDataModResInfo::ScanDisks() {
    zr::IResultsSink* sink = Control.Sink;
    for (qsizetype i = 0; i < DisksMassive.size(); ++i) {
        const QString& entry = DisksMassive[i];
        // An empty entry, or one led by a space, ends the list. The empty test comes first because
        // front() needs at least one character.
        if (entry.isEmpty() || entry.front() == QLatin1Char(' ')) break;
        // value() gives an empty caption when the caption list is shorter than the drive list,
        // where indexing would be out of range.
        CurrentDrive = DisksCaptionsMassive.value(i).trimmed();
        CurrentDriveShort = entry.trimmed();
        Control.CurrentDrive = U16(CurrentDrive);
        Control.CurrentDriveShort = U16(CurrentDriveShort);
        if (sink)
            sink->SetStatusLine(U16(LNGScanning + QStringLiteral(" \"") + CurrentDrive + QStringLiteral("\": ") +
                                    LNGInitialization + QStringLiteral("...")));

        const TDriveInfo drive = DriveFor(CurrentDriveShort);
        // Opening may wait for the user to answer the desktop's password dialog.
        if (sink && zr::DeviceOpener() && !zr::CanReadDirectly(drive.DevicePath.toStdString()))
            sink->SetStatusLine(U16(ReplaceFirst(LNGAskingPermission, CurrentDriveShort)));
        auto volume = std::make_unique<zr::TVolume>(EngineFactory(drive));
        // Stays valid after the volume moves into fVolumes: moving the unique_ptr does not move
        // the object it holds.
        zr::TMFTClass* engine = &volume->Ntfs();
        MftTable = engine;
        const zr::TEngineError error = volume->Load();
        // A volume that is not NTFS, or too damaged to load as one, is what a search by
        // content is for; one that cannot be opened cannot be searched either.
        const bool searchOnly = error && DeepScan && error.Kind != zr::TErrorKind::OpenFailed;
        if (error) zr::AddToLog("MFT Table data load error #" + std::to_string(error.Code()));
        if (error && !searchOnly) {
            // The scan ends here: say which volume, why, and which were left out.
            SetLoadFailure(i, error);
            if (sink) sink->SetStatusLine(U16(LoadFailureText));
            // The volume is still owned by this pass of the loop and is freed on the break, so the
            // pointer must not outlast it.
            MftTable = nullptr;
            break;
        }
        QStringList notes;
        if (engine->UsedBackupBootSector()) notes << ReplaceFirst(LNGUsedBackupBoot, CurrentDrive);
        if (engine->UsedMftMirror()) notes << ReplaceFirst(LNGUsedMftMirror, CurrentDrive);
        if (!notes.isEmpty()) {
            AddVolumeNote(notes.join(QLatin1Char(' ')));
            if (sink) sink->SetStatusLine(U16(notes.join(QLatin1Char(' '))));
        }
        // Kept: restores read through the volume the row was found on.
        fVolumes.push_back({CurrentDriveShort, std::move(volume)});
        // The index exists only once the volume is appended, and the window needs it before the
        // first row arrives: the first volume loaded is 0.
        if (ScanWindow) ScanWindow->BeginVolume(int(fVolumes.size()) - 1);
        // A volume that is only searched leaves LastScan as the previous drive, or the reset in
        // Start, left it.
        if (!searchOnly) {
            zr::AddToLog("MFT Table data loaded");
            zr::AddToLog("MFT file record scan beginning...");
            LastScan = fVolumes.back().Volume->ScanRecords(Control);
            if (LastScan.DamagedListed)
                AddVolumeNote(ReplaceFirst(ReplaceFirst(LNGDamagedListed, CurrentDrive),
                                           QString::number(LastScan.DamagedListed), QLatin1String("%2")));
            // A failed record scan ends the whole run, unlike a failed search by content. The
            // volume stays in fVolumes, so rows already found on it can still be restored.
            if (LastScan.End == zr::TScanEnd::Failed) {
                WorkerErrorText = QString::fromStdString(LastScan.Error.Message);
                break;
            }
        }
        // Stopped: what was found is kept, nothing more is read.
        if (DeepScan && !Control.isStop) SearchVolume(*fVolumes.back().Volume);
    }
}

void TDataModResInfo::SetLoadFailure(qsizetype i, const zr::TEngineError& error) {
    // A refusal by the system gets the no-access text with the short form; other failures get the
    // caption and the engine's reason.
    if (error.Kind == zr::TErrorKind::OpenFailed && (error.SysErrno == EACCES || error.SysErrno == EPERM)) {
        LoadFailureText = ReplaceFirst(LNGDeviceNoAccess, CurrentDriveShort);
    } else {
        LoadFailureText = ReplaceFirst(ReplaceFirst(LNGLoadFailed, CurrentDrive), ReasonOf(error), QLatin1String("%2"));
    }
    QStringList left;
    // Lists the drives after the failed one: of three drives with the second failing, i is 1 and
    // only the one at 2 is named.
    for (qsizetype j = i + 1; j < DisksMassive.size(); ++j)
        if (!DisksMassive[j].isEmpty() && DisksMassive[j].front() != QLatin1Char(' '))
            left << DisksCaptionsMassive.value(j).trimmed();
    if (!left.isEmpty()) LoadFailureText += QLatin1Char(' ') + ReplaceFirst(LNGNotScanned, left.join(QStringLiteral(", ")));
}

void TDataModResInfo::SearchVolume(zr::TVolume& volume) {
    zr::AddToLog("Search by content beginning...");
    if (ScanWindow) ScanWindow->BeginSearch(CurrentDrive);
    // Overwritten by each volume searched, while the notes and failure texts below add up over the
    // volumes.
    LastSearch = volume.DeepScan(Control, DeepOptions);
    // Tested before the early return, so skipped bytes are noted whether the search finished, was
    // stopped or failed.
    if (LastSearch.UnreadableBytes > 0)
        AddVolumeNote(ReplaceFirst(ReplaceFirst(LNGUnreadablePassedOver, CurrentDrive),
                                   suite::BytesToStr(LastSearch.UnreadableBytes), QLatin1String("%2")));
    if (LastSearch.End != zr::TScanEnd::Failed) return;
    // The other volumes are still searched; the line says which one could not be.
    if (!LoadFailureText.isEmpty()) LoadFailureText += QLatin1Char(' ');
    LoadFailureText +=
        ReplaceFirst(ReplaceFirst(LNGSearchFailed, CurrentDrive), ReasonOf(LastSearch.Error), QLatin1String("%2"));
}

void TDataModResInfo::AddVolumeNote(const QString& note) {
    if (!VolumeNotes.isEmpty()) VolumeNotes += QLatin1Char(' ');
    VolumeNotes += note;
}

void TDataModResInfo::WorkerEnded() {
    if (!fWorker.joinable()) return;  // already ended by StopAndWait
    // WorkerErrorText has no lock; the join is what makes the worker's last write to it visible
    // here.
    fWorker.join();
    if (!WorkerErrorText.isEmpty() && ScanWindow) ScanWindow->ScanFailed(WorkerErrorText);
    JvThreadScanFinish();
}

void TDataModResInfo::JvThreadScanFinish() {
    // The window finishes while isStop and fRunning still hold their values, so it can tell a
    // stopped scan. The signal goes out last, when a listener may already call Start again.
    if (ScanWindow) ScanWindow->ScanFinish();
    Control.isStop = false;
    fRunning = false;
    emit ScanFinished();
}

void TDataModResInfo::StopAndWait() {
    // A worker that has returned but whose queued call has not run yet is still joinable, so the
    // finish handler runs now instead.
    if (!fWorker.joinable()) return;
    Control.isStop = true;
    WorkerEnded();
}

void TDataModResInfo::ReleaseWindow(IScanWindow* window) {
    if (ScanWindow != window) return;
    Control.isStop = true;
    // Joined before the pointers are cleared, because the worker uses the window and its sink
    // until it ends.
    if (fWorker.joinable()) fWorker.join();
    Control.Sink = nullptr;
    ScanWindow = nullptr;
    // Still set only when the finish handler has not run. The queued WorkerEnded will find no
    // thread to join, so ScanFinished is not emitted for this scan.
    if (fRunning) {
        fRunning = false;
        Control.isStop = false;
    }
}

// ---------------------------------------------------------------- restore

void TDataModResInfo::RestoreRow(const TRestoreRow& row, const QString& folder, const QString& restoredText) {
    // Goes up before the save and is not taken back on failure; LastRestoreText tells how many
    // files came out whole.
    ++FilesRestored;
    RestoreWindow->SetRestoredCounter(restoredText + QStringLiteral(": ") + QString::number(FilesRestored));
    const zr::TFoundKey& key = row.Key;
    if (key.Source == zr::TFoundSource::Mft)
        zr::AddToLog("Recovering #" + std::to_string(key.Record) + " sector " + std::to_string(key.Sector));
    else
        zr::AddToLog(std::string("Recovering ") + zr::FoundSourceText(key.Source) + " bytes " + std::to_string(key.Offset()) +
                     "+" + std::to_string(key.Length()));

    TRestoreOutcome outcome;
    outcome.FileName = row.FileName;
    if (zr::TVolume* volume = VolumeAt(row.Volume)) {
        zr::TSaveOptions options =
            zr::SaveOptionsFor(row.Folder.toStdU16String(), row.OriginalPath.toStdU16String(), RestoreWindow->KeepFolders());
        // A file found by its content has no name on the volume: the row's is the one.
        if (key.Source == zr::TFoundSource::Carved) options.Name = row.FileName.toStdU16String();
        // encodeName turns the folder into the bytes the file system uses for names.
        outcome.Report =
            volume->SaveFoundFile(key, QFile::encodeName(folder).toStdString(), RestoreWindow->RestoreSink(), options);
    } else {
        // The drive was never loaded: there is nothing to read the record from.
        outcome.Report.Outcome = zr::TSaveOutcome::NotLoaded;
    }
    // Pushed on both branches, one entry per row; RecoverySelectedOne relies on it when it calls
    // back().
    LastRestore.push_back(std::move(outcome));
}

namespace {

// A row the restore never reached because the user stopped it.
TRestoreOutcome NotReached(const TRestoreRow& row) {
    TRestoreOutcome outcome;
    outcome.FileName = row.FileName;
    outcome.Report.Outcome = zr::TSaveOutcome::Cancelled;
    return outcome;
}

}  // namespace

void TDataModResInfo::RecoverySelected() {
    if (!RestoreWindow) return;
    const QString folder = RestoreWindow->TargetFolder();
    if (folder.isEmpty()) return;
    // Cleared only once a folder is known, so leaving without one keeps the previous outcomes.
    LastRestore.clear();
    const std::vector<TRestoreRow> rows = RestoreWindow->CheckedShownRows();
    qint64 total = 0, done = 0;
    // A negative size counts as 0: sizes 100, -1 and 50 give a total of 150, and 100 done before
    // the third file.
    for (const TRestoreRow& row : rows) total += std::max<qint64>(row.Size, 0);
    const QString restoredText = suite::Lng(QStringLiteral("lbStatRestored"));
    const QString namedText = suite::Lng(QStringLiteral("SelectedRestored"));
    for (size_t i = 0; i < rows.size(); ++i) {
        // The loop goes on after a stop so that each row gets an outcome: if the request comes
        // before the third of five rows and stands, the last three are entered as cancelled.
        if (RestoreWindow->RestoreStopRequested()) {
            LastRestore.push_back(NotReached(rows[i]));
            continue;
        }
        RestoreWindow->RestoreProgress(int(i) + 1, int(rows.size()), rows[i], done, total);
        RestoreWindow->SetRecoveryStatus(ReplaceFirst(namedText, rows[i].FileName));
        RestoreRow(rows[i], folder, restoredText);
        // Adds the listed size whatever became of the file, so the progress stays in step with the
        // total.
        done += std::max<qint64>(rows[i].Size, 0);
    }
    RestoreWindow->SetRecoveryStatus(LastRestoreText());
}

void TDataModResInfo::RecoverySelectedOne() {
    if (!RestoreWindow) return;
    const QString folder = RestoreWindow->TargetFolder();
    TRestoreRow row;
    // The row is filled in by CurrentRow, which is asked only when there is a folder.
    if (folder.isEmpty() || !RestoreWindow->CurrentRow(row)) return;
    LastRestore.clear();
    RestoreWindow->RestoreProgress(1, 1, row, 0, std::max<qint64>(row.Size, 0));
    const QString named = ReplaceFirst(suite::Lng(QStringLiteral("SelectedRestored")), row.FileName);
    RestoreWindow->SetRecoveryStatus(named);
    RestoreRow(row, folder, suite::Lng(QStringLiteral("lbStatRestored")));
    // A long copy writes its progress on the status line; what became of the file is what stays.
    RestoreWindow->SetRecoveryStatus(LastRestore.back().Whole() ? named : LastRestoreText());
}

QString TDataModResInfo::LastRestoreText() const {
    size_t whole = 0;
    bool stopped = false;
    for (const TRestoreOutcome& o : LastRestore) {
        whole += o.Whole();
        stopped = stopped || o.Report.Outcome == zr::TSaveOutcome::Cancelled;
    }
    // Each arg() fills the lowest place marker left, so the whole files go in first and the total
    // second.
    const QString count = suite::Lng(QStringLiteral("RestoredWhole")).arg(whole).arg(LastRestore.size());
    if (whole == LastRestore.size()) return suite::Lng(QStringLiteral("AllCheckedRestored")) + QLatin1Char(' ') + count;
    // With three rows, two whole and one cancelled, the stopped text precedes the counts 2 and 3;
    // if the third failed otherwise, the counts stand alone.
    return stopped ? suite::Lng(QStringLiteral("RestoreStopped")) + QLatin1Char(' ') + count : count;
}

QString TDataModResInfo::ScannedVolumeHolding(const QString& folder) const {
    const std::string path = QFile::encodeName(folder).toStdString();
    // The first match in scan order wins. The answer matters before a restore, since writing to
    // the volume being read can overwrite deleted files not yet recovered.
    for (const TScannedVolume& v : fVolumes)
        if (zr::PathLiesOnVolume(path, DriveFor(v.Short).DevicePath.toStdString())) return v.Short;
    return {};
}
