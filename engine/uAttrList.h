// Files whose attributes do not fit in one record: the base record's $ATTRIBUTE_LIST
// names the extension records that hold the rest (names, pieces of the data stream).
// Everything here reads records through a caller's reader and keeps no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "uFuncs.h"

namespace zr {

// Lists longer than this are cut there; a list names at most this many records.
constexpr size_t kMaxAttributeListBytes = 256 * 1024;
constexpr size_t kMaxExtensionRecords = 4096;

struct TListEntry {
    uint32_t Type = 0;
    bool Named = false;
    uint64_t StartVcn = 0;
    uint64_t Record = 0;  // 48-bit record number
};

// The entries of a list value, up to the first damaged one.
std::vector<TListEntry> ParseAttributeList(const TByteArray& value);

// Whether a record counts as an extension of the base record: its base reference names
// the base with the sequence the base had while it was in use (one lower once freed),
// and it is in use exactly when its base is (a deleted file's are free, the MFT's not).
bool IsExtensionOf(const TByteArray& record, uint64_t baseNumber, uint16_t baseSequence, bool inUse);

struct TGatherRules {
    bool Names = true;    // the $FILE_NAME attributes
    bool AllData = true;  // every piece of the unnamed $DATA; false: only its first piece
    bool InUse = false;   // the base is a live file (the MFT itself)
};

struct TGathered {
    std::optional<TByteArray> FileName;  // by the Win32/POSIX rule over the base and its extensions
    bool AnyName = false;                // some record holds a $FILE_NAME, DOS names included
    std::vector<TByteArray> Data;        // the unnamed $DATA attributes, whole, in the order found
    bool MissingName = false;            // a record named for a $FILE_NAME did not count
    bool MissingData = false;            // a record named for a piece of the data did not count
    uint64_t MissingRecord = 0;          // the first record that did not count
};

// Reads MFT record `number` with its fix-ups applied; false when it cannot be read.
using TRecordReader = std::function<bool(uint64_t number, TByteArray& record)>;

// Gathers from the base record (fix-ups applied) and the records its list names.
TGathered GatherFromList(const TByteArray& base, uint64_t baseNumber, const std::vector<TListEntry>& list,
                         const TGatherRules& rules, const TRecordReader& read);

// The piece of a split stream that starts at VCN 0 (or a resident one): it holds the
// stream's sizes and flags. Null when none was found.
const TByteArray* FirstDataPiece(const std::vector<TByteArray>& pieces);

// The runs of non-resident pieces joined in VCN order. A gap between pieces (a piece
// that did not count) becomes a sparse run and sets Gaps; pieces that overlap what is
// already joined, or whose run list cannot be decoded, set Gaps too.
struct TJoinedRuns {
    TArrDataRun Runs;
    bool Gaps = false;
    uint64_t HighestVcn = 0;  // the last cluster the pieces claim, inclusive
};
TJoinedRuns JoinDataPieces(const std::vector<TByteArray>& pieces);

}  // namespace zr
