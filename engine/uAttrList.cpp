/*
 * Puts together an NTFS file whose attributes are spread over several MFT records.
 * ParseAttributeList turns the list's bytes into entries; GatherFromList follows them to the
 * extension records, has IsExtensionOf confirm that each belongs to the file, and collects names
 * and unnamed data pieces. JoinDataPieces then sorts the pieces by VCN and makes one run list of
 * them. Trouble on the way does not fail the whole: it is marked in the Missing fields or in Gaps,
 * and the rest is still returned.
 */
#include "uAttrList.h"

#include <algorithm>

namespace zr {

std::vector<TListEntry> ParseAttributeList(const TByteArray& value) {
    std::vector<TListEntry> entries;
    size_t pos = 0;
    // Each entry is at least MinSize long, so the walk ends with the value.
    while (InRange(value.size(), pos, alist::MinSize)) {
        const size_t length = LeU16(value, pos + alist::Length);
        // A length of 0 would keep the walk in place for ever, and one past the value would read
        // outside it. The entries before it are kept.
        if (length < alist::MinSize || !InRange(value.size(), pos, length)) break;
        TListEntry e;
        e.Type = LeU32(value, pos + alist::Type);
        e.Named = LeU8(value, pos + alist::NameLength) != 0;
        e.StartVcn = LeU64(value, pos + alist::StartVcn);
        e.Record = RefRecord(LeU64(value, pos + alist::Reference));
        entries.push_back(e);
        pos += length;
    }
    return entries;
}

bool IsExtensionOf(const TByteArray& record, uint64_t baseNumber, uint16_t baseSequence, bool inUse) {
    const uint64_t ref = LeU64(record, rec::BaseReference);
    // A base reference of 0 marks a record that is itself a base, not an extension.
    if (ref == 0 || RefRecord(ref) != baseNumber) return false;
    const uint16_t seq = RefSequence(ref);
    // NTFS raises a record's sequence number when the record is freed, so a deleted base can be
    // one ahead of its extensions: one that names 5 fits a deleted base now at 6, while a file in
    // use needs an exact match.
    const bool sameFile = seq == baseSequence || (!inUse && NextSequence(seq) == baseSequence);
    const bool used = (LeU16(record, rec::Flags) & rec::FlagInUse) != 0;
    return sameFile && used == inUse;
}

namespace {

// A resident attribute holds its data whole, so it counts as the first piece; a nonresident one
// must start at VCN 0.
bool IsFirstPiece(const TByteArray& a) {
    if (LeU8(a, attr::Nonresident) == 0) return true;
    return a.size() >= attr::NonresidentHeaderSize && LeU64(a, attr::LowVcn) == 0;
}

void TakeFrom(const TByteArray& record, const TGatherRules& rules, TNameChoice& names, TGathered& out) {
    if (rules.Names) names.Collect(record);
    for (auto& piece : GetUnnamedAttributes(record, attr::Data)) {
        if (LeU8(piece, attr::Nonresident) && piece.size() < attr::NonresidentHeaderSize) continue;
        if (rules.AllData || IsFirstPiece(piece)) out.Data.push_back(std::move(piece));
    }
}

}  // namespace

TGathered GatherFromList(const TByteArray& base, uint64_t baseNumber, const std::vector<TListEntry>& list,
                         const TGatherRules& rules, const TRecordReader& read) {
    TGathered out;
    TNameChoice names;
    TakeFrom(base, rules, names, out);
    const uint16_t baseSequence = LeU16(base, rec::Sequence);

    // The records to read, in list order, each once; which of their parts are wanted.
    struct Wanted {
        uint64_t record;
        bool name, data;
    };
    std::vector<Wanted> wanted;
    for (const TListEntry& e : list) {
        const bool name = rules.Names && e.Type == attr::FileName;
        const bool data = e.Type == attr::Data && !e.Named && (rules.AllData || e.StartVcn == 0);
        // The base record was taken from above; reading it again would add its pieces twice.
        if ((!name && !data) || e.Record == baseNumber) continue;
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& w) { return w.record == e.Record; });
        if (it == wanted.end()) {
            // The cap is on distinct records. The loop goes on past it, since later entries may
            // still name a record already wanted.
            if (wanted.size() == kMaxExtensionRecords) {
                out.MissingName |= name;
                out.MissingData |= data;
                continue;
            }
            wanted.push_back({e.Record, name, data});
        } else {
            it->name |= name;
            it->data |= data;
        }
    }

    TByteArray record;
    for (const Wanted& w : wanted) {
        if (read(w.record, record) && IsExtensionOf(record, baseNumber, baseSequence, rules.InUse)) {
            TakeFrom(record, rules, names, out);
            continue;
        }
        // Set only while nothing is missing, so it keeps the first record that failed, and is left
        // alone when the cap above has already dropped something.
        if (!out.MissingName && !out.MissingData) out.MissingRecord = w.record;
        out.MissingName |= w.name;
        out.MissingData |= w.data;
    }
    out.FileName = names.Best();
    out.AnyName = names.Win32 || names.Posix || names.Dos || names.DamagedLong;
    return out;
}

// The result points into pieces, so it is valid only while that vector is unchanged; nullptr when
// no piece starts the data.
const TByteArray* FirstDataPiece(const std::vector<TByteArray>& pieces) {
    for (const auto& p : pieces)
        if (IsFirstPiece(p)) return &p;
    return nullptr;
}

TJoinedRuns JoinDataPieces(const std::vector<TByteArray>& pieces) {
    struct Piece {
        uint64_t low, high;
        const TByteArray* attribute;
    };
    std::vector<Piece> sorted;
    for (const auto& p : pieces)
        if (LeU8(p, attr::Nonresident) && p.size() >= attr::NonresidentHeaderSize)
            sorted.push_back({LeU64(p, attr::LowVcn), LeU64(p, attr::HighVcn), &p});
    // Stable, so of two pieces with the same start the one gathered first is joined, and the other
    // counts as an overlap once that one has given clusters.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Piece& a, const Piece& b) { return a.low < b.low; });

    TJoinedRuns joined;
    // VCNs off disk may be anything: past this, nothing is joined.
    constexpr uint64_t kMaxVcn = uint64_t(1) << 56;
    uint64_t next = 0;
    for (const Piece& p : sorted) {
        if (p.low < next || p.low > kMaxVcn || p.high < p.low || p.high > kMaxVcn) {
            joined.Gaps = true;  // overlaps what is joined, or claims no sane range
            continue;
        }
        if (p.low > next) {
            // The hole becomes a sparse run, so later runs keep their place: after clusters 0 to
            // 9, a piece starting at 16 gets 6 sparse clusters at VCN 10 before it.
            joined.Runs.push_back({0, int64_t(p.low - next), true, int64_t(next)});
            joined.Gaps = true;
        }
        const auto runs = RunsOfAttribute(*p.attribute);
        uint64_t clusters = 0;
        if (runs) {
            for (TDataRun r : *runs) {
                // Compared by subtraction, so a huge count cannot overflow the sum; the runs
                // joined so far never pass kMaxVcn.
                if (r.ClusterCount <= 0 || uint64_t(r.ClusterCount) > kMaxVcn - p.low - clusters) {
                    joined.Gaps = true;
                    break;
                }
                r.Vcn = int64_t(p.low + clusters);  // the piece's list counts from its own start
                joined.Runs.push_back(r);
                clusters += uint64_t(r.ClusterCount);
            }
        } else {
            joined.Gaps = true;
        }
        // Follows the clusters the runs really gave, not the claimed p.high: a piece claiming 0 to
        // 99 with runs for 80 leaves next at 80, and a piece at 100 then shows a gap of 20.
        next = p.low + clusters;
        joined.HighestVcn = std::max(joined.HighestVcn, p.high);
    }
    return joined;
}

}  // namespace zr
