// TMFTClass: the engine object of one NTFS volume — raw reader, MFT loader,
// deleted-record scanner and file restorer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "VolumeIO.h"
#include "uFuncs.h"
#include "uNTFSHeader.h"

namespace zr {

class tMatchMaskList;

// One found deleted file: the values of a results row.
struct TFoundFile {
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
    // Lets the window thread paint during a long restore.
    virtual void ProcessMessages() {}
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
    std::atomic<int64_t> FilesFound{0};
    IResultsSink* Sink = nullptr;
    // Date column text; the default is "YYYY-MM-DD HH:MM:SS" in UTC, the date alone at midnight.
    std::function<std::u16string(const TCalendarTime&)> FormatDate;
};

std::u16string DefaultDateText(const TCalendarTime& t);

// Result codes beyond the system's own.
constexpr uint32_t kErrFileNotFound = 2;       // record 0 is not a FILE record
constexpr uint32_t kErrInvalidData = 13;       // MFT data stored in a way we cannot read, bad geometry
constexpr uint32_t kErrInvalidDrive = 15;      // not NTFS
constexpr uint32_t kErrReadFault = 30;         // a read failed without a system error
constexpr uint32_t kErrInvalidDataType = 1804; // no MFT run
constexpr int32_t kErrFileEncrypted = 6002;    // written as stored, cannot be decrypted

// What became of one restore, for the windows and the command line.
enum class TSaveStatus { Ok, Incomplete, Encrypted, Skipped, Error };
enum class TSaveReason { None, ReadFailed, NotFound, Corrupt, Reused, NoData, CreateFailed, WriteFailed, Incomplete, Encrypted };

struct TSaveReport {
    TSaveStatus Status = TSaveStatus::Error;
    TSaveReason Reason = TSaveReason::None;
    int32_t Code = 0;
    uint32_t RecordNumber = 0;
    std::u16string Name;     // the record's name
    std::string Path;        // the file written, when one was
    std::string Message;     // a line for the user
};
const char* SaveStatusText(TSaveStatus s);  // "ok", "incomplete", ...

// A record's name made safe as one file name in the target folder, by Windows' rules on
// every system: no separator, control character or <>:"|?*, no trailing dot or blank, no
// device name (CON, NUL, COM1, ...), at most 255 bytes of UTF-8. An empty name, "." and
// ".." give sector + ".frec".
std::string OutputFileName(const std::u16string& name, int64_t sector);
// "name.ext" -> "name (n).ext", the n-th choice when the first ones are taken.
std::string NumberedFileName(const std::string& name, int n);

class TMFTClass {
public:
    // sVolume is a device or image path; offset is where the volume starts inside it.
    explicit TMFTClass(std::string sVolume, int64_t offset = 0, IPlatform* platform = nullptr);
    ~TMFTClass();
    TMFTClass(const TMFTClass&) = delete;
    TMFTClass& operator=(const TMFTClass&) = delete;

    uint32_t LoadMFTData();
    void ScanMFTData(TScanControl& control);
    int32_t MFTSaveFile(int64_t sector, const std::string& sFilename, IResultsSink* sink = nullptr,
                        TSaveReport* report = nullptr);

    int32_t TotalRecords() const { return fMASTER_FILE_TABLE_RECORD_COUNT; }
    const std::string& Volume() const { return fVolume; }
    // Code and message of the last failure: a failed load, open or read.
    const TSysError& LastError() const { return fLastError; }
    bool VolumeOpened() const { return fhDrive != nullptr; }
    uint32_t BytesPerSector() const { return fBytesPerSector; }
    uint32_t BytesPerCluster() const { return fBytesPerCluster; }
    uint32_t BytesPerFileRecord() const { return fBytesPerFileRecord; }
    uint32_t DeletedCount() const { return fdwDeleted; }
    const TArrDataRun& MFTDataRun() const { return fMFTDataRun; }
    // The byte ranges of the MFT that the scan walks (for benchmarks and tools).
    int64_t MFTBytes() const;

private:
    friend class TMFTClassTestAccess;

    void ResetData();
    uint32_t LoadFail(uint32_t code, const char* message);
    uint32_t ReadSector(uint32_t count, uint8_t* buffer, int64_t sector);
    uint32_t ReadOffset(uint32_t count, uint8_t* buffer, int64_t offset);
    void LogReadFailure(const char* what, int64_t position);
    uint32_t LastErrorCode() const { return fLastError.Code ? uint32_t(fLastError.Code) : kErrReadFault; }
    int64_t VolumeSectors() const;

    void HandleRecord(TScanControl& control, tMatchMaskList* mask, TByteArray& buffer, int64_t s,
                      uint32_t& currentRecord);
    void UpdateProgress(TScanControl& control, int64_t s);
    int32_t CopyNonResident(const TByteArray& data, IOutputFile& out, IResultsSink* sink, TSaveReport& report);

    IPlatform* fPlatform;
    std::unique_ptr<IVolumeDevice> fhDrive;
    TSysError fLastError;

    std::string fVolume;
    int64_t fVolumeOffset = 0;
    TByteArray fBootSec;
    uint32_t fdwDeleted = 0;
    uint32_t fBytesPerSector = 0;
    uint32_t fSectorsPerCluster = 0;
    uint32_t fBytesPerCluster = 0;
    uint32_t fBytesPerFileRecord = 0;
    uint32_t fSectorsPerFileRecord = 0;
    int64_t fMFTStartSector = 0;
    int64_t fMFTEndSector = 0;
    int64_t fMFTCurrentSector = 0;
    int64_t fMASTER_FILE_TABLE_SIZE = 0;
    int32_t fMASTER_FILE_TABLE_RECORD_COUNT = 0;
    int64_t fMFTStart = 0;
    std::u16string fFileName;
    TArrDataRun fMFTDataRun;
};

}  // namespace zr
