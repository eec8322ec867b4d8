// Record-level helpers shared by the loader, the scanner and the restorer, and the
// diagnostic log. All of them work on caller-owned buffers and keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uNTFSHeader.h"

namespace zr {

// One decoded run. A sparse run (offset field of width 0) has no clusters on disk. Vcn:
// the stream's cluster at which the run starts.
struct TDataRun {
    int64_t ClusterStart = 0;
    int64_t ClusterCount = 0;
    bool Sparse = false;
    int64_t Vcn = 0;

    // The same clusters; the VCN follows from the runs before it.
    bool operator==(const TDataRun& o) const {
        return ClusterStart == o.ClusterStart && ClusterCount == o.ClusterCount && Sparse == o.Sparse;
    }
};
using TArrDataRun = std::vector<TDataRun>;

// The run that holds the stream's cluster vcn (runs in VCN order, as decoded); null when
// none does.
const TDataRun* FindRunByVcn(const TArrDataRun& runs, int64_t vcn);

// Fix-up results.
constexpr int32_t kFixupOk = 0;
constexpr int32_t kFixupNotFile = 1;
constexpr int32_t kFixupDamaged = 2;

// What is wrong with a record that fails its fix-up.
enum class TRecordDamage : uint8_t {
    None,
    TornWrite,  // a block end does not hold the check value: written apart from the rest
    Header,     // the update-sequence array does not fit the record
    Name,       // a long name runs past its attribute
};
// Every 512-byte block whose end holds the check value gets its true bytes back; a block
// that does not stays as read and makes the result kFixupDamaged (damage says why).
int32_t FixupFileRecord(TByteArray& image, TRecordDamage* damage = nullptr);
// The reason shown for the damage: "record damaged: torn write", "name damaged", ...
const char* RecordDamageText(TRecordDamage damage);

// Whole first attribute of the type (header included), named or not; empty when absent.
TByteArray GetAttribute(const TByteArray& image, uint32_t type);
bool HasAttribute(const TByteArray& image, uint32_t type);
// Same, but only attributes without a name of their own (the file's main data stream).
TByteArray GetUnnamedAttribute(const TByteArray& image, uint32_t type);
// Every one of them, in record order (the pieces of a stream split by VCN).
std::vector<TByteArray> GetUnnamedAttributes(const TByteArray& image, uint32_t type);

// First unnamed Win32 (namespace 1 or 3) file-name value: the fixed 66 bytes and the name.
std::optional<TByteArray> GetFileNameAttribute(const TByteArray& image);
// The name the scanner and restorer use: the Win32 name, else the first POSIX name.
// Windows and ntfs-3g store ordinary names in the POSIX namespace only.
std::optional<TByteArray> GetRecordFileName(const TByteArray& image);
// The same rule over the names of one record or of several, in the order collected.
struct TNameChoice {
    std::optional<TByteArray> Win32, Posix, Dos;
    // The fixed part of a long name whose length runs past its attribute, name length 0.
    std::optional<TByteArray> DamagedLong;
    void Collect(const TByteArray& image);
    std::optional<TByteArray> Best() const { return Win32 ? Win32 : Posix; }
    // Best, or when the only long name is damaged, the DOS name or that name's fixed
    // part; nameDamaged says so.
    std::optional<TByteArray> Listed(bool& nameDamaged) const;
};
// The name a damaged record is listed under when its long name is damaged and it has no
// DOS name: "record-N".
std::u16string DamagedRecordName(uint32_t record);
// The name held by a file-name value.
std::u16string FileNameOf(const TByteArray& value);

// None when a field is wider than the decoder can represent (a damaged list).
std::optional<TArrDataRun> GetDataRuns(const TByteArray& runList);

void ReverseBytes(TByteArray& a);
void DeleteBytes(TByteArray& a, int32_t index, int32_t count);

std::u16string FileAttrToStr(uint32_t flags);
// From the last "." to the end, dot included; empty without a dot.
std::u16string ExtractExt(const std::u16string& name);

// Windows file time (100 ns ticks since 1601-01-01 UTC) broken into calendar fields.
struct TCalendarTime {
    int Year, Month, Day, Hour, Minute, Second;
};
// None for times that no calendar date can hold (2^63 ticks or more).
std::optional<TCalendarTime> FileTimeToCalendar(uint64_t fileTime);
// "2026-12-15T10:57:03Z"
std::string FileTimeToIso8601(uint64_t fileTime);

// UTF-16 <-> UTF-8; unpaired surrogates and invalid bytes become U+FFFD.
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);
std::u16string U16(std::string_view ascii); // for ASCII literals and numbers

// Diagnostic log. In the product nothing receives the lines; a debugging front end
// may install a handler. LogEnabled lets hot paths skip building lines nobody reads.
void AddToLog(std::string_view line);
bool LogEnabled();
void SetLogHandler(std::function<void(std::string_view)> handler);

}  // namespace zr
