// The one error value of the engine: what went wrong, the system's own error apart,
// where on the volume, and a line for the user. The loader, the scanner and the readers
// of a file's data report failures only through it; nothing they do throws to their
// callers. A restore reports its outcome in a TSaveReport (Found.h).
#pragma once

#include <cstdint>
#include <string>

namespace zr {

enum class TErrorKind : uint8_t {
    None,
    OpenFailed,     // the volume could not be opened (SysErrno says why)
    ReadFailed,     // a read failed or ended early (SysErrno when the system gave one)
    NotNtfs,        // no NTFS boot sector
    BadGeometry,    // the boot sector gives impossible sizes or places
    NoMftRecord,    // the MFT's first record is not a file record
    MftUnreadable,  // the MFT's data is stored in a way that cannot be read
    NoMftRuns,      // the MFT lists no clusters
    NotLoaded,      // a scan before a successful load
    DataDamaged,    // the data's run list or layout cannot be followed
    WriteFailed,    // a file could not be written
    Internal,       // anything else (out of memory)
};

// The numeric result codes the windows and the command line show; system failures
// show the system's error number.
constexpr uint32_t kErrFileNotFound = 2;       // record 0, or the record restored, is not a FILE record
constexpr uint32_t kErrInvalidData = 13;       // data stored in a way we cannot read, bad geometry
constexpr uint32_t kErrInvalidDrive = 15;      // not NTFS
constexpr uint32_t kErrReadFault = 30;         // a read failed without a system error
constexpr uint32_t kErrInvalidDataType = 1804; // no MFT run
constexpr uint32_t kErrFileEncrypted = 6002;   // written as stored, cannot be decrypted
constexpr uint32_t kErrOverwritten = 6003;     // written, but other files hold some of its clusters
constexpr uint32_t kErrCancelled = 1223;       // the user stopped the restore

struct TEngineError {
    TErrorKind Kind = TErrorKind::None;
    int32_t SysErrno = 0;   // the system's error number, 0 when the system gave none
    int64_t Position = -1;  // byte offset on the volume, -1 when none applies
    std::string Message;

    explicit operator bool() const { return Kind != TErrorKind::None; }

    uint32_t Code() const {
        switch (Kind) {
            case TErrorKind::None: return 0;
            case TErrorKind::OpenFailed:
            case TErrorKind::ReadFailed:
            case TErrorKind::WriteFailed: return SysErrno > 0 ? uint32_t(SysErrno) : kErrReadFault;
            case TErrorKind::NotNtfs: return kErrInvalidDrive;
            case TErrorKind::NoMftRecord: return kErrFileNotFound;
            case TErrorKind::NoMftRuns: return kErrInvalidDataType;
            default: return kErrInvalidData;
        }
    }
};

}  // namespace zr
