// The vocabulary of found files, shared by every way of finding one and by every front
// end: the found file and its key, where a scan's results go, how a scan is steered and
// how it ended, and what became of a restore.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "EngineError.h"
#include "uFuncs.h"

namespace zr {

// Where a found file's bytes come from: what a restore or a preview needs to read it
// again, whatever the row's texts say.
enum class TFoundSource : uint8_t {
    Mft,      // a deleted file record: its number and the sector it lies at
    Carved,   // found by its content: a byte range of the volume and its format
};
// A byte range of the volume holding part of a found file.
struct TFoundExtent {
    int64_t Offset = 0;
    int64_t Length = 0;
    bool operator==(const TFoundExtent&) const = default;
};
struct TFoundKey {
    TFoundSource Source = TFoundSource::Mft;
    uint32_t Record = 0;   // Mft
    int64_t Sector = 0;    // Mft: the record's sector; Carved: the first byte's sector
    // Carved: where its bytes lie in the volume, in file order.
    std::vector<TFoundExtent> Extents = {};
    uint16_t Format = 0;   // Carved: the carver's format number
    bool Cut = false;  // Carved: the file goes on past what was found

    bool operator==(const TFoundKey&) const = default;
    // Carved: the first byte's offset in the volume (-1 when it has no extent), and all its bytes.
    int64_t Offset() const { return Extents.empty() ? -1 : Extents.front().Offset; }
    int64_t Length() const;
};
// Why the extents cannot be a file's on a volume of that many bytes (-1: unknown):
// none, one empty or reaching past the end, two overlapping; nullptr when they can.
const char* ImpossibleExtentsReason(const std::vector<TFoundExtent>& extents, int64_t volumeBytes);
const char* FoundSourceText(TFoundSource s);  // "mft", "carved"

// How whole a file found by its content is.
enum class TCarvedState : uint8_t {
    None,        // not found by its content
    Ok,          // its format's own checks passed end to end
    Complete,    // whole by its structure, without checks that prove the bytes
    Incomplete,  // starts right but is cut short
};
const char* CarvedStateText(TCarvedState s);  // "", "ok", "complete", "incomplete"

// One found deleted file: the values of a results row.
struct TFoundFile {
    TFoundKey Key;
    std::u16string DriveCaption;
    bool IsSystemDrive = false;
    std::u16string FileName;
    uint32_t RecordNumber = 0;
    int64_t Sector = 0;
    std::u16string DateText;
    uint64_t DeletedTime = 0;  // raw file time of the date column
    bool HasDeletedTime = false;
    int64_t Size = 0;
    std::u16string AttrText;
    std::u16string Extension;
    // Listed although its record is damaged: a torn write, a damaged update-sequence
    // header or a damaged long name. Its data may be wrong.
    TRecordDamage Damage = TRecordDamage::None;
    // Share of the main stream's clusters still free, rounded down (100: all of them,
    // and resident data); -1 when the volume's bitmap cannot tell.
    int32_t Recoverable = -1;
    std::u16string OverwrittenBy;  // a live file holding some of them, when one is known
    // Where the file was: "/" for the root, "/Docs/2024", "<unknown>/Sub" below a break.
    std::u16string Folder;
    uint64_t ParentReference = 0;  // as its name records it
    // A file of an emptied Recycle Bin ($R..., or a file inside a $R... folder): the path
    // its $I record holds (the folder's, and the rest of the file's path below it); the
    // date columns then give the $I record's deletion time.
    std::u16string OriginalPath;
    // Listed without a name: none of its records holds one any more (ntfs-3g strips a
    // deleted file's name from an extension record). FileName is "record-N" with the
    // extension its first bytes tell, Folder is <unknown>.
    bool NameLost = false;
    // A Recycle Bin $I record: what the bin kept of another file, not a file of the user's.
    bool RecycleInfo = false;
    // Found by its content: the date columns hold the time the file stores of itself
    // (HasDeletedTime then means that), and whether its format proved it whole.
    TCarvedState Carved = TCarvedState::None;
    std::string CarvedReason;  // why Incomplete, or how little the format could check
};

// Where the scanner's results go; the results window implements it, and so do the
// command line and the tests. Calls come from the scanning thread, in order.
class IResultsSink {
public:
    virtual ~IResultsSink() = default;
    virtual void AddFoundFile(const TFoundFile& file) = 0;
    virtual void SetProgress(int percent) = 0;
    virtual void SetTaskbarProgress() = 0;
    virtual void SetStatusLine(const std::u16string& text) = 0;
    virtual void SetFoundCounter(const std::u16string& text) = 0;
    // A search by content: bytes searched of those it will search, and the seconds
    // taken so far.
    virtual void SetSearchProgress(int64_t searched, int64_t total, double seconds) {
        (void)searched, (void)total, (void)seconds;
    }
};

// What a restore reports while it copies one file, and asks between its blocks. The
// front ends make the restore's status line of the progress.
class IRestoreProgress {
public:
    virtual ~IRestoreProgress() = default;
    // Bytes of the file written so far, of its size.
    virtual void FileProgress(uint64_t written, uint64_t size) = 0;
    // A stop asked for: the unfinished file is removed.
    virtual bool StopRequested() = 0;
};

// What the scanner reads from, and writes to, the scan controller.
struct TScanControl {
    std::atomic<bool> isStop{false};
    bool isHideNoname = true;
    bool isHideEmpty = true;
    bool isHideNoExt = false;
    bool isHideSystem = false;
    bool isDumpAllDeletedFiles = false;
    std::u16string SearchMask = u"*.*";
    std::u16string CurrentDrive;
    std::u16string CurrentDriveShort;
    std::u16string SystemDriveStr;
    std::u16string LNGScanning = u"Scanning";
    std::u16string LNGsector = u"sector";
    std::u16string LNGof = u"of";
    std::u16string LNGFound = u"Found";
    // The folder column of a file found by its content.
    std::u16string LNGFoundByContent = u"<found by its content>";
    std::atomic<int64_t> FilesFound{0};
    IResultsSink* Sink = nullptr;
    // Date column text; the default is "YYYY-MM-DD HH:MM:SS" in UTC, the date alone at midnight.
    std::function<std::u16string(const TCalendarTime&)> FormatDate;
};

std::u16string DefaultDateText(const TCalendarTime& t);

// How a scan ended and what it passed over.
enum class TScanEnd { Finished, Stopped, Failed };
struct TScanSummary {
    TScanEnd End = TScanEnd::Failed;
    uint64_t RecordsRead = 0;        // record slots read and looked at
    uint64_t DamagedSkipped = 0;     // file records skipped: check values or fields damaged
    uint64_t DamagedListed = 0;      // deleted files listed from damaged records
    uint64_t UnreadableSkipped = 0;  // record slots whose sectors could not be read
    // A search by content: bytes searched, bytes that could not be read and were
    // skipped, files listed, and files found but left out (too small a picture, a copy
    // of one already listed, a kind not asked for).
    int64_t BytesSearched = 0;
    int64_t UnreadableBytes = 0;
    uint64_t CarvedListed = 0;
    uint64_t CarvedLeftOut = 0;
    uint64_t CarvedMasked = 0;  // found, but the mask hides their names
    TEngineError Error;              // why the scan could not run, or the first dump that failed
};

// What became of one restore, for the windows and the command line: one outcome, which
// is also the reason given; the status word follows from it (SaveStatusText).
enum class TSaveOutcome : uint8_t {
    Ok,
    // "error": no file was written.
    NotLoaded,         // the volume was never loaded
    RecordUnreadable,  // the record's sectors cannot be read
    RecordGone,        // the sector holds no file record any more
    RecordUnusable,    // a field of the record reaches past it
    Internal,          // anything else (out of memory)
    CreateFailed,      // the file or a folder cannot be made, for a reason not below
    WriteFailed,       // the file cannot be written, for a reason not below
    NoSpace,           // the target is full
    ReadOnly,          // the target takes no writes from us
    NameRefused,       // the target takes no such name, in its Windows form either
    // "skipped": the record gives nothing to write.
    Reused,       // the record belongs to another file now
    NoData,       // the record holds no data stream
    DataMissing,  // all of the data is described in records that are gone
    // "incomplete": what could be read was written.
    DataUnreadable,  // a read of the volume failed
    DataDamaged,     // the data's runs or layout cannot be followed, or cannot be a sound volume's
    DataIncomplete,  // part of the data is described in records that are gone
    Encrypted,       // "encrypted": written as stored, cannot be decrypted
    Overwritten,     // "overwritten": other files now hold some of its clusters
    Cancelled,       // "cancelled": stopped before the file was complete; nothing kept
    DamagedRecord,   // "damaged": written from a damaged record, so it may be wrong
};
const char* SaveStatusText(TSaveOutcome o);  // "ok", "error", "skipped", "incomplete", ...
// No file is left: nothing was written, or what was written was removed.
bool SaveLeftNoFile(TSaveOutcome o);

struct TSaveReport {
    TSaveOutcome Outcome = TSaveOutcome::Internal;
    std::string Message;     // why the file is not whole: the line for the user
    int32_t SysErrno = 0;    // the system's error number, 0 when the system gave none
    int64_t Position = -1;   // byte offset on the volume, -1 when none applies
    uint32_t RecordNumber = 0;
    std::u16string Name;     // the record's name
    std::string Path;        // the file written, when one was
    std::string Note;        // "saved as NAME" when the target refused the name first tried
    std::string SystemText;  // the system's own words for a failed create, write or rename
    std::u16string OverwrittenBy;  // Overwritten: a live file now holding its clusters

    bool Whole() const { return Outcome == TSaveOutcome::Ok; }
    // The numeric result shown for it: 0, the system's error number, or one of kErr....
    uint32_t Code() const;
};

}  // namespace zr
