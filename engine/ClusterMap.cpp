/*
 * Tells how much of a deleted file's data is still in free clusters, and which live record took
 * the rest. LoadVolumeBitmap fills the bitmap that AssessRuns counts against. During an MFT walk,
 * NoteOwnerRecord collects the runs of live records, while HoldForOwner rates rows and puts aside
 * those with reused clusters. The order is BeginOwners, the walk, then FinishOwners, which sorts
 * the runs before OwnerOf looks anything up and the held rows go out. EnsureOwners goes through
 * the same steps when only the map is wanted.
 */
#include "ClusterMap.h"

#include <algorithm>
#include <limits>

#include "uMeanMFT.h"

namespace zr {

namespace {

constexpr int64_t kRankBits = 512;                 // one count per 64 bytes of bitmap
constexpr size_t kBitmapRecord = 6;                // $Bitmap
constexpr uint32_t kVolumeRecord = 3;              // $Volume
constexpr uint32_t kVolumeNameAttribute = 0x60;    // $VOLUME_NAME: UTF-16LE, no terminator
constexpr size_t kMaxVolumeNameBytes = 2 * 128;    // what the format allows
constexpr uint32_t kBitmapReadBlock = 1024 * 1024;
constexpr size_t kUsedRunsKept = 8;                // enough to name an owner by

int64_t Popcount(uint8_t b) { return __builtin_popcount(b); }

}  // namespace

// ---------------------------------------------------------------- bitmap

void TVolumeBitmap::Clear() {
    // clear() alone keeps the capacity; the shrink asks for the memory back.
    fBits.clear();
    fBits.shrink_to_fit();
    fRank.clear();
    fRank.shrink_to_fit();
    fCovered = fClusters = 0;
}

void TVolumeBitmap::Assign(TByteArray bits, int64_t clusters) {
    fBits = std::move(bits);
    fClusters = std::max<int64_t>(clusters, 0);
    const int64_t bitCount = fBits.size() > size_t(INT64_MAX / 8) ? INT64_MAX : int64_t(fBits.size()) * 8;
    fCovered = std::min(bitCount, fClusters);
    // The extra entry lets CountBits ask for the position just past the end: with 1024 clusters
    // covered it reads fRank[2], so three entries are needed.
    fRank.assign(size_t(fCovered / kRankBits + 1), 0);
    int64_t total = 0;
    for (size_t block = 0; block < fRank.size(); ++block) {
        // Only the low 32 bits of the total are kept; CountBits allows for the wrap.
        fRank[block] = uint32_t(total);
        const size_t from = block * size_t(kRankBits / 8);
        const size_t to = std::min(fBits.size(), from + size_t(kRankBits / 8));
        for (size_t i = from; i < to; ++i) total += Popcount(fBits[i]);
    }
}

// Bits are taken lowest first. Seeking a used cluster from 3 in the bytes 00 10 tests 3 to 11 and
// returns 12. With none left, a search for used gives INT64_MAX, and one for free gives fCovered,
// where the unknown part begins.
int64_t TVolumeBitmap::NextWithState(int64_t from, bool used) const {
    from = std::max<int64_t>(from, 0);
    if (from >= fCovered) return used ? INT64_MAX : from;
    const uint8_t skip = used ? 0x00 : 0xFF;  // bytes with no cluster of the state sought
    int64_t x = from;
    while (x < fCovered) {
        // A byte is skipped whole only when x is at its start and all eight clusters are covered;
        // bits past fCovered mean nothing and must not decide.
        if (x % 8 == 0 && fBits[size_t(x / 8)] == skip && x + 8 <= fCovered) {
            x += 8;
            continue;
        }
        if (((fBits[size_t(x / 8)] >> (x % 8)) & 1) == (used ? 1 : 0)) return x;
        ++x;
    }
    return used ? INT64_MAX : fCovered;
}

// For x = 1035, before() takes fRank[2] (clusters below 1024), adds byte 128 whole, then the low
// three bits of byte 129.
int64_t TVolumeBitmap::CountBits(int64_t from, int64_t to) const {
    // Set bits before x: the block's count, whole bytes, then the bits of the last byte.
    auto before = [&](int64_t x) {
        int64_t n = fRank[size_t(x / kRankBits)];
        for (int64_t i = x / kRankBits * (kRankBits / 8); i < x / 8; ++i) n += Popcount(fBits[size_t(i)]);
        // The test also keeps the read inside fBits when x is the very end of the bitmap and a
        // multiple of 8.
        if (x % 8) n += Popcount(uint8_t(fBits[size_t(x / 8)] & ((1u << (x % 8)) - 1)));
        return n;
    };
    // The ranks are 32-bit: a difference is right modulo 2^32 as long as the range is shorter.
    if (to - from < (int64_t(1) << 32)) return int64_t(uint32_t(before(to) - before(from)));
    int64_t n = 0;
    // Pieces of 2^31 clusters each take the short path above, so the recursion is one level deep.
    for (int64_t x = from; x < to; x += int64_t(1) << 31) n += CountBits(x, std::min(to, x + (int64_t(1) << 31)));
    return n;
}

// Whatever is neither Used nor Unknown is free. With 700 clusters covered, Count(690, 20) looks up
// 690 to 699 and reports the other 10 as Unknown.
TVolumeBitmap::TCount TVolumeBitmap::Count(int64_t lcn, int64_t count) const {
    TCount c;
    if (count <= 0) return c;
    if (lcn < 0) {
        c.Unknown = count;
        return c;
    }
    const int64_t end = CheckedAdd(lcn, count).value_or(INT64_MAX);
    const int64_t knownEnd = std::min(end, fCovered);
    if (lcn < knownEnd) c.Used = CountBits(lcn, knownEnd);
    // The max matters for a range wholly past the bitmap: there the unknown part starts at lcn,
    // not at knownEnd.
    c.Unknown = end - std::max(lcn, knownEnd);
    return c;
}

// ---------------------------------------------------------------- owners

static_assert(sizeof(TClusterOwners::TRun) == 16, "the README promises 16 bytes per run");

void TClusterOwners::Clear() {
    fRuns.clear();
    fRuns.shrink_to_fit();
    fClusters = 0;
    fFinished = fFull = false;
}

bool TClusterOwners::Add(int64_t lcn, int64_t count, uint32_t record, int64_t volumeClusters) {
    if (fFull) return false;
    // A run off the volume is dropped but still returns true: false is kept for a full map, on
    // which NoteOwnerRecord gives up the record.
    if (lcn < 0 || count <= 0 || lcn >= volumeClusters) return true;
    count = std::min(count, volumeClusters - lcn);
    // Runs of live files never share clusters, so together they cannot hold more than
    // the volume; lists that claim more are damaged, and the map stops growing.
    if (fClusters - volumeClusters > volumeClusters - count) {
        fFull = true;
        return false;
    }
    fClusters += count;
    // A new run may break the order, so Find answers nothing until Finish sorts again.
    fFinished = false;
    // TRun::Count has 32 bits, so a longer run is split: 2^32 + 5 clusters become entries of
    // 4294967295 and 6, both with the same record.
    while (count > 0) {
        const int64_t part = std::min<int64_t>(count, std::numeric_limits<uint32_t>::max());
        fRuns.push_back({lcn, uint32_t(part), record});
        lcn += part;
        count -= part;
    }
    return true;
}

void TClusterOwners::Finish() {
    std::sort(fRuns.begin(), fRuns.end(), [](const TRun& a, const TRun& b) { return a.Lcn < b.Lcn; });
    fFinished = true;
}

std::optional<uint32_t> TClusterOwners::Find(int64_t lcn, int64_t count) const {
    if (!fFinished || count <= 0 || lcn < 0) return std::nullopt;
    const int64_t end = CheckedAdd(lcn, count).value_or(INT64_MAX);
    // Finds the first run starting at or after the end. With runs at 100 (50 clusters) and 200,
    // asking for 140 to 159 lands on 200; one step back, 100 + 50 > 140 names the owner.
    auto it = std::lower_bound(fRuns.begin(), fRuns.end(), end, [](const TRun& r, int64_t v) { return r.Lcn < v; });
    // Live runs do not overlap, so the last run starting before the end decides; a few
    // more are looked at for damaged maps.
    for (int k = 0; k < 8 && it != fRuns.begin(); ++k) {
        --it;
        if (it->Lcn + int64_t(it->Count) > lcn) return it->Record;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- judging a file

TRecoverability AssessRuns(const TArrDataRun& runs, uint64_t dataSize, uint32_t clusterSize,
                           const TVolumeBitmap& bitmap) {
    // Percent starts at -1, so each early return means unknown, not lost.
    TRecoverability r;
    if (clusterSize == 0) return r;
    // Rounds up without adding to dataSize, which could overflow: 10000 bytes in clusters of 4096
    // need 2 + 1 = 3.
    const uint64_t needed = dataSize / clusterSize + (dataSize % clusterSize ? 1 : 0);
    const int64_t need = int64_t(std::min<uint64_t>(needed, INT64_MAX));
    int64_t total = 0, unknown = 0;
    for (const TDataRun& run : runs) {
        // Stopping here relies on runs being in VCN order. The run that crosses the end is clipped
        // below, so slack clusters after the data don't count.
        if (run.Vcn >= need || run.ClusterCount <= 0) break;
        const int64_t count = std::min(run.ClusterCount, need - run.Vcn);
        if (run.Sparse) continue;
        total = CheckedAdd(total, count).value_or(INT64_MAX);
        const auto c = bitmap.Count(run.ClusterStart, count);
        unknown = CheckedAdd(unknown, c.Unknown).value_or(INT64_MAX);
        if (c.Used == 0) continue;
        r.UsedClusters = CheckedAdd(r.UsedClusters, c.Used).value_or(INT64_MAX);
        // The clipped count is stored, so an owner is sought only among clusters that held data.
        if (r.UsedRuns.size() < kUsedRunsKept) r.UsedRuns.push_back({run.ClusterStart, count, false, run.Vcn});
    }
    // One unknown cluster makes the share unknown, but UsedClusters and UsedRuns stay filled, so
    // an owner can still be named.
    if (!bitmap.Known() || unknown > 0) return r;
    // An empty or wholly sparse file has no clusters to lose.
    if (total == 0) {
        r.Percent = 100;
        return r;
    }
    const long double free = static_cast<long double>(total - r.UsedClusters);
    r.Percent = int32_t(free * 100 / static_cast<long double>(total));
    // Three clusters with one used give 66. In huge files the division can round up to 100, which
    // is kept for files with nothing reused.
    if (r.UsedClusters > 0) r.Percent = std::min(r.Percent, 99);
    return r;
}

// ---------------------------------------------------------------- the engine's part

int64_t TMFTClass::VolumeClusters() const {
    if (fSectorsPerCluster == 0) return 0;
    const uint64_t total = LeU64(fBootSec, boot::TotalSectors);
    // The smaller of the two sizes wins, and the division drops a last partial cluster: 1003
    // sectors at 8 each make 125.
    const int64_t sectors = std::min<int64_t>(VolumeSectors(), int64_t(std::min<uint64_t>(total, INT64_MAX)));
    return sectors / fSectorsPerCluster;
}

int64_t TMFTClass::VolumeBytes() const {
    const auto bytes = CheckedMul(VolumeClusters(), int64_t(fBytesPerCluster));
    return bytes ? *bytes : 0;
}

int64_t TMFTClass::FreeBytes() const {
    const int64_t clusters = fBitmap.Clusters();
    // A bitmap that ends early can't give a total, so the answer is -1, not a low figure.
    if (!fBitmap.Known() || fBitmap.Covered() < clusters) return -1;
    const auto bytes = CheckedMul(clusters - fBitmap.Count(0, clusters).Used, int64_t(fBytesPerCluster));
    return bytes ? *bytes : -1;
}

std::u16string TMFTClass::VolumeLabel() {
    TByteArray record, name;
    try {
        if (!ReadMftRecord(kVolumeRecord, record, nullptr) || !(LeU16(record, rec::Flags) & rec::FlagInUse)) return {};
        name = GetUnnamedAttribute(record, kVolumeNameAttribute);
    } catch (const std::exception&) {
        return {};  // a damaged $Volume record: no label, nothing worse
    }
    if (name.size() < attr::ValueOffset + 2 || LeU8(name, attr::Nonresident) != 0) return {};
    const size_t offset = LeU16(name, attr::ValueOffset);
    const size_t length = std::min<size_t>(LeU32(name, attr::ValueLength), kMaxVolumeNameBytes);
    if (!InRange(name.size(), offset, length)) return {};
    std::u16string label;
    // An odd last byte is ignored: a length of 5 gives two characters.
    for (size_t i = 0; i + 1 < length; i += 2) label.push_back(char16_t(LeU16(name, offset + i)));
    return label;
}

void TMFTClass::LoadVolumeBitmap() {
    // Cleared first, so every early return leaves the bitmap unknown and not stale.
    fBitmap.Clear();
    const int64_t clusters = VolumeClusters();
    TByteArray record;
    if (clusters <= 0 || !ReadMftRecord(kBitmapRecord, record, nullptr) || !(LeU16(record, rec::Flags) & rec::FlagInUse)) {
        AddToLog("Volume bitmap NOT FOUND");
        return;
    }
    const TByteArray data = GetUnnamedAttribute(record, attr::Data);
    if (data.size() < attr::NonresidentHeaderSize || LeU8(data, attr::Nonresident) == 0) return;
    const auto decoded = RunsOfAttribute(data);
    if (!decoded) return;
    const TArrDataRun& runs = *decoded;
    // Only the bytes that speak for the volume's clusters, and only as far as they
    // can be read: a failed read or a hole ends the bitmap there.
    const uint64_t want = std::min({LeU64(data, attr::DataSize), LeU64(data, attr::InitializedSize),
                                    uint64_t(clusters / 8 + (clusters % 8 ? 1 : 0))});
    TByteArray bits;
    for (const TDataRun& run : runs) {
        // A hole can't be skipped: a bit's place in the buffer is its cluster number, and later
        // bits would shift.
        if (bits.size() >= want || run.Sparse || run.ClusterCount <= 0 || run.ClusterStart < 0) break;
        const auto start = CheckedMul(run.ClusterStart, fBytesPerCluster);
        const auto bytes = CheckedMul(run.ClusterCount, fBytesPerCluster);
        if (!start || !bytes) break;
        const uint64_t take = std::min<uint64_t>(uint64_t(*bytes), want - bits.size());
        uint64_t done = 0;
        while (done < take) {
            const uint32_t n = uint32_t(std::min<uint64_t>(take - done, kBitmapReadBlock));
            const size_t old = bits.size();
            bits.resize(old + n);
            const uint32_t got = ReadOffset(n, bits.data() + old, *start + int64_t(done));
            // Trimmed to what was read, so zeros from the resize never pass for free clusters.
            bits.resize(old + got);
            if (got != n) break;
            done += n;
        }
        if (done < take) break;
    }
    fBitmap.Assign(std::move(bits), clusters);
    AddToLog("Volume bitmap covers " + std::to_string(fBitmap.Covered()) + " of " + std::to_string(clusters) +
             " clusters");
}

void TMFTClass::NoteOwnerRecord(const TRecordView& view, uint32_t owner) {
    const int64_t clusters = fBitmapClusters;
    for (const TAttrView& a : view.Attributes()) {
        if (!a.HasRunList) continue;
        for (auto run = view.RunsBegin(a); run != view.RunsEnd(a); ++run)
            if (!run->Sparse && run->ClusterCount > 0 && !fOwners.Add(run->ClusterStart, run->ClusterCount, owner, clusters))
                return;
    }
}

// True means a copy of the row waits in fPending for FinishOwners; false leaves the row to the
// caller. Resident data lies in the record itself and so rates 100.
bool TMFTClass::HoldForOwner(TFoundFile& row, TBytes data, const TArrDataRun* joined) {
    row.Recoverable = 100;
    if (data.empty() || LeU8(data, attr::Nonresident) == 0) return false;
    const TRecoverability r = AssessData(data, joined);
    row.Recoverable = r.Percent;
    if (r.UsedClusters == 0) return false;
    // The owner may lie further on in the MFT: named once the walk is over.
    fPending.push_back({row, r.UsedRuns});
    return true;
}

TRecoverability TMFTClass::AssessData(TBytes data, const TArrDataRun* joined) const {
    // A joined run list replaces the attribute's own, but the size still comes from the attribute.
    if (joined) return AssessRuns(*joined, LeU64(data, attr::DataSize), fBytesPerCluster, fBitmap);
    const auto runs = RunsOfAttribute(data);
    if (!runs) return {};
    return AssessRuns(*runs, LeU64(data, attr::DataSize), fBytesPerCluster, fBitmap);
}

void TMFTClass::BeginOwners() {
    fOwners.Clear();
    fPending.clear();
    fOwnerNames.clear();
    fBitmapClusters = VolumeClusters();
}

void TMFTClass::FinishOwners(TScanControl* control) {
    // Must come first: OwnerOf finds nothing in an unsorted map.
    fOwners.Finish();
    if (LogEnabled())
        AddToLog("Cluster owner map: " + std::to_string(fOwners.Runs()) + " runs, " +
                 std::to_string(fOwners.Bytes()) + " bytes");
    std::vector<TPendingFound> pending;
    pending.swap(fPending);
    for (TPendingFound& p : pending) {
        p.Row.OverwrittenBy = OwnerOf(p.UsedRuns);
        if (control) EmitRow(*control, p.Row, true);
    }
}

void TMFTClass::EnsureOwners() {
    if (fOwners.Finished()) return;
    BeginOwners();
    TScanControl control;
    fOwnersOnly = true;
    WalkMFT(control);
    fOwnersOnly = false;
    FinishOwners(nullptr);
}

std::u16string TMFTClass::OwnerOf(const TArrDataRun& usedRuns) {
    for (const TDataRun& run : usedRuns) {
        const auto owner = fOwners.Find(run.ClusterStart, run.ClusterCount);
        if (!owner) continue;
        auto known = fOwnerNames.find(*owner);
        if (known != fOwnerNames.end()) return known->second;
        std::u16string name;
        TByteArray record;
        try {
            if (ReadMftRecord(*owner, record, nullptr))
                if (const auto fn = GetRecordFileName(record)) name = FileNameOf(*fn);
        } catch (const std::exception&) {
        }
        // The fallback is cached like a real name, so an unreadable record isn't read again for
        // each row.
        if (name.empty()) name = u"MFT record " + U16(std::to_string(*owner));
        fOwnerNames.emplace(*owner, name);
        return name;
    }
    return {};
}

}  // namespace zr
