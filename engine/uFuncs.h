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
// the stream's cluster at which the run starts (counted from the start of the list
// decoded: a lone later piece of a split stream counts from 0, JoinDataPieces gives
// stream VCNs).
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

// Decodes a mapping-pairs list, calling visit(const TDataRun&) for each run in order,
// without allocating. The 0 header byte or a run cut off by the end of the list ends it;
// false when a field is wider than the decoder can represent (a damaged list), after the
// runs before it were visited. A run length past what int64 holds is kept as read (a
// negative count); the VCNs from there on stay at INT64_MAX, so they never go down.
template <class Visit>
bool DecodeRuns(TBytes list, Visit&& visit) {
    int64_t previousStart = 0, vcn = 0;
    size_t pos = 0;
    // Each step consumes at least one byte, so the walk ends with the list.
    while (pos < list.size()) {
        const uint8_t h = list[pos];
        if (h == 0) break;
        const size_t L = h & 0x0F, O = h >> 4;
        if (L == 0 || L > 8 || O > 8) return false;        // no length, or fields wider than 8 bytes
        if (!InRange(list.size(), pos + 1, L + O)) break;  // truncated run ends the list
        uint64_t length = 0;
        for (size_t i = 0; i < L; ++i) length |= uint64_t(list[pos + 1 + i]) << (8 * i);
        TDataRun run;
        run.ClusterCount = static_cast<int64_t>(length);
        run.Vcn = vcn;
        vcn = length > uint64_t(INT64_MAX - vcn) ? INT64_MAX : vcn + int64_t(length);
        if (O == 0) {
            run.Sparse = true;
        } else {
            uint64_t offset = 0;
            for (size_t i = 0; i < O; ++i) offset |= uint64_t(list[pos + 1 + L + i]) << (8 * i);
            if (O < 8 && (list[pos + L + O] & 0x80)) offset |= ~uint64_t(0) << (8 * O);  // sign-extend
            // Relative to the previous run on disk; wraps like the on-disk arithmetic.
            run.ClusterStart = static_cast<int64_t>(uint64_t(previousStart) + offset);
            previousStart = run.ClusterStart;
        }
        visit(run);
        pos += 1 + L + O;
    }
    return true;
}

// The runs of a list, collected; none when it is damaged (see DecodeRuns).
std::optional<TArrDataRun> GetDataRuns(TBytes runList);

// The mapping-pairs bytes of a non-resident attribute (header included): empty when the
// list offset lies past it, none when the attribute is shorter than a non-resident header.
inline std::optional<TBytes> RunListOf(TBytes attribute) {
    if (attribute.size() < attr::NonresidentHeaderSize) return std::nullopt;
    return TailBytes(attribute, LeU16(attribute, attr::RunArrayOffset));
}
// Its runs; none when it is shorter than a non-resident header or its list is damaged.
std::optional<TArrDataRun> RunsOfAttribute(TBytes attribute);

// The attributes of a FILE record in record order: visit(type, attribute) with the whole
// attribute (header included) inside the record; visit returns true to stop. Windows keeps
// a record's attributes sorted by type, but a damaged or hostile record need not be, and
// every reader promises the first attribute of a type wherever it stands: the walk never
// stops on type order, only at the end marker or at a length shorter than a header or
// reaching past the record. Bytes without the FILE signature are walked from their start.
template <class Visit>
void WalkAttributes(TBytes record, Visit&& visit) {
    size_t pos = 0;
    if (HasSignature(record, "FILE")) {
        if (!InRange(record.size(), rec::FirstAttribute, 2)) return;
        pos = LeU16(record, rec::FirstAttribute);
    }
    while (InRange(record.size(), pos, attr::HeaderSize)) {
        const uint32_t type = LeU32(record, pos + attr::Type);
        if (type == attr::End) return;
        const uint32_t length = LeU32(record, pos + attr::Length);
        if (length < attr::HeaderSize || !InRange(record.size(), pos, length)) return;
        if (visit(type, record.subspan(pos, length))) return;
        pos += length;
    }
}

// The first attribute of the type (header included), any or only one without a name of
// its own; empty when there is none. Every Get* and Has* below answers from it.
TBytes FindAttribute(TBytes record, uint32_t type, bool unnamedOnly = false);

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
TByteArray GetAttribute(TBytes image, uint32_t type);
bool HasAttribute(TBytes image, uint32_t type);
// Same, but only attributes without a name of their own (the file's main data stream).
TByteArray GetUnnamedAttribute(TBytes image, uint32_t type);
// Every one of them, in record order (the pieces of a stream split by VCN).
std::vector<TByteArray> GetUnnamedAttributes(TBytes image, uint32_t type);

// First unnamed Win32 (namespace 1 or 3) file-name value: the fixed 66 bytes and the name.
std::optional<TByteArray> GetFileNameAttribute(TBytes image);
// The name the scanner and restorer use: the Win32 name, else the first POSIX name.
// Windows and ntfs-3g store ordinary names in the POSIX namespace only.
std::optional<TByteArray> GetRecordFileName(TBytes image);
// The same rule over the names of one record or of several, in the order collected.
struct TNameChoice {
    std::optional<TByteArray> Win32, Posix, Dos;
    // The fixed part of a long name whose length runs past its attribute, name length 0.
    std::optional<TByteArray> DamagedLong;
    void Collect(TBytes image);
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
