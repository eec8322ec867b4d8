#include "DeepScan.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "FoundFile.h"
#include "ReadAhead.h"
#include "awMachMask.h"
#include "uFuncs.h"

namespace zr {

namespace {

using carve::TCarved;
using carve::TCarveStatus;
using carve::TFormat;
using carve::TKind;

constexpr size_t kBlock = TReadAhead::kBlockBytes;  // one read of the searched space, at most
constexpr size_t kLookahead = 1024;         // past the block, for the heads of its last starts
constexpr size_t kRetryBlock = 64 << 10;    // what a failed block is read again in
constexpr int64_t kSector = 512;            // the unit of a carved file's sector number
constexpr int64_t kMaxGapClusters = 128;    // a second piece starts at most this far on
constexpr size_t kMaxTitleBytes = 96;

int64_t GridUp(const TStartGrid& g, int64_t x) {
    if (x <= g.Base) return g.Base;
    const int64_t k = (x - g.Base + g.Step - 1) / g.Step;
    return g.Base + k * g.Step;
}

// Thrown out of whatever reads the volume once a stop is asked for: a format can look
// at crafted bytes for a long time between two of the search's own steps.
struct TStopped {};

// The searched volume, for the searching thread: every read first hears a stop.
class TStopDevice final : public IVolumeDevice {
public:
    TStopDevice(IVolumeDevice& inner, const std::atomic<bool>& stop) : fInner(inner), fStop(stop) {}
    int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
        Check();
        return fInner.ReadAt(buffer, count, offset);
    }
    int64_t Size() const override { return fInner.Size(); }
    TSysError LastError() const override { return fInner.LastError(); }
    void Check() const {
        if (fStop.load(std::memory_order_relaxed)) throw TStopped{};
    }

private:
    IVolumeDevice& fInner;
    const std::atomic<bool>& fStop;
};

// The searched space as the formats see it: the volume's bytes up to the end of the
// range being searched or the next range a found file holds. Reads inside the block in
// memory cost no read of the device.
class TSpaceSource final : public carve::ICarveSource {
public:
    TSpaceSource(TStopDevice& device, int64_t volumeOffset, TReadAhead* ahead)
        : fDevice(device), fVolumeOffset(volumeOffset), fAhead(ahead) {}
    void SetBlock(const uint8_t* data, int64_t start, size_t size) {
        fBlock = data;
        fBlockStart = start;
        fBlockSize = size;
    }
    // limit: where this candidate's reading stops; rangeEnd: where the searched range does.
    void SetLimit(int64_t limit, int64_t rangeEnd) {
        fLimit = limit;
        fRangeEnd = rangeEnd;
    }

    int64_t Read(int64_t offset, uint8_t* buffer, size_t count) override {
        if (offset < 0 || offset >= fLimit) return 0;
        count = size_t(std::min<int64_t>(int64_t(count), fLimit - offset));
        fDevice.Check();
        if (offset >= fBlockStart && offset - fBlockStart + int64_t(count) <= int64_t(fBlockSize)) {
            std::memcpy(buffer, fBlock + (offset - fBlockStart), count);
            return int64_t(count);
        }
        bool failed = false;
        const size_t got = fAhead ? fAhead->Read(offset, fRangeEnd, buffer, count, failed)
                                  : ReadSpan(fDevice, fVolumeOffset + offset, buffer, count, failed);
        return failed && got == 0 ? -1 : int64_t(got);
    }
    int64_t Limit() const override { return fLimit; }
    TBytes View(int64_t offset, size_t count) override {
        if (offset < 0 || count == 0 || offset >= fLimit || int64_t(count) > fLimit - offset) return {};
        fDevice.Check();
        if (offset >= fBlockStart && offset - fBlockStart + int64_t(count) <= int64_t(fBlockSize))
            return TBytes(fBlock + (offset - fBlockStart), count);
        if (!fAhead) return {};
        const TBytesView v = fAhead->View(offset, fRangeEnd, count);
        return TBytes(v.Data, v.Size);
    }

private:
    TStopDevice& fDevice;
    int64_t fVolumeOffset;
    TReadAhead* fAhead;
    const uint8_t* fBlock = nullptr;
    int64_t fBlockStart = 0;
    size_t fBlockSize = 0;
    int64_t fLimit = 0;
    int64_t fRangeEnd = 0;
};

std::u16string SafeTitle(const std::string& utf8) {
    std::u16string t = FromUtf8(utf8);
    std::u16string out;
    for (char16_t c : t) {
        if (c < 0x20 || c == 0x7F) continue;
        if (std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) c = u'_';
        out += c;
    }
    while (!out.empty() && (out.back() == u' ' || out.back() == u'.')) out.pop_back();
    while (!out.empty() && (out.front() == u' ' || out.front() == u'.')) out.erase(out.begin());
    if (out.size() > kMaxTitleBytes) {
        out.resize(kMaxTitleBytes);
        // Never half a surrogate pair.
        if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
    }
    return out;
}

uint64_t UnixToFileTime(int64_t seconds) { return uint64_t(seconds + 11644473600LL) * 10000000ULL; }

// A hash of a listed file's bytes, with its size.
struct TSizedHash {
    int64_t Size;
    uint64_t Hash;
    bool operator==(const TSizedHash&) const = default;
};
struct TSizedHashKey {
    size_t operator()(const TSizedHash& h) const { return size_t(h.Hash ^ (uint64_t(h.Size) * 0x9E3779B97F4A7C15ULL)); }
};
constexpr uint64_t kQuickBytes = 64 << 10;
// Files kept for telling copies (50 to 150 bytes each): a disk with more files than this
// tells copies among the first ones only, so that memory stays flat.
constexpr size_t kMaxSeen = 200000;

// A block of the space read into memory. Starts are tried in [Start, SearchEnd); the bytes
// up to DataEnd serve their heads.
struct TBlock {
    const uint8_t* Data = nullptr;
    int64_t Start = 0;
    size_t Size = 0;
    int64_t SearchEnd = 0;
    int64_t DataEnd = 0;
    bool Failed = false;  // what follows DataEnd could not be read
};

class TSearch {
public:
    TSearch(IVolumeDevice& device, int64_t volumeOffset, ISearchSpace& space, TStartGrid grid,
            const TDeepOptions& options, TScanControl& control, IVolumeDevice* readAhead)
        : fGuard(device, control.isStop),
          fAhead(readAhead ? std::make_unique<TReadAhead>(*readAhead, fGuard, volumeOffset, kLookahead) : nullptr),
          fDevice(fGuard),
          fVolumeOffset(volumeOffset),
          fSpace(space),
          fGrid(grid),
          fOptions(options),
          fControl(control),
          fSource(fGuard, volumeOffset, fAhead.get()),
          fFormats(carve::Formats()),
          fMask(control.SearchMask) {
        if (fGrid.Step <= 0) fGrid.Step = kSector;
        fLimits.ClusterBytes = fGrid.Step;
        fLimits.MaxGapBytes = kMaxGapClusters * std::max<int64_t>(fGrid.Step, 4096);
        for (const TFormat& f : fFormats) fMinHead = std::max(fMinHead, f.MinHead);
    }

    TScanSummary Run();
    // Tries the formats at byte at alone, as the search would there; what is found goes
    // to the sink as the search's row would.
    void CarveAt(int64_t at);

private:
    void Search();
    // The bytes from pos on, as read ahead or else read into buffer. False when nothing
    // could be read at pos: the bytes passed over are counted, and b.DataEnd says where to
    // go on.
    bool Load(int64_t pos, TByteRange& range, std::vector<uint8_t>& buffer, TBlock& b);
    // Tries each format at p; the end of what was found there, or p when nothing was.
    int64_t TryAt(int64_t p, TBytes head, const TByteRange& range);
    void Found(const TFormat& format, size_t formatIndex, const TCarved& c, int64_t p);
    // CRC-32 and Adler-32 of the file's bytes, all of them or its first and last
    // kQuickBytes; nullopt when they cannot be read.
    std::optional<uint64_t> HashOf(const TFoundKey& key, bool quick);
    bool IsCopy(const TFoundKey& key, int64_t size);
    // Files this small are hashed whole by the hash of their ends.
    static bool EndsAreAll(int64_t size) { return uint64_t(size) <= 2 * kQuickBytes; }
    void NoteEnds(const TFoundKey& key, int64_t size);
    // The first claimed range that ends after p (claims ahead of the search: second pieces).
    const TByteRange* ClaimAt(int64_t p);
    void Progress(bool force);

    TStopDevice fGuard;
    std::unique_ptr<TReadAhead> fAhead;  // before the source, which reads through it
    IVolumeDevice& fDevice;
    int64_t fVolumeOffset;
    ISearchSpace& fSpace;
    TStartGrid fGrid;
    TDeepOptions fOptions;
    TScanControl& fControl;
    TSpaceSource fSource;
    const std::vector<TFormat>& fFormats;
    carve::TCarveLimits fLimits;
    tMatchMaskList fMask;             // the scan's, on the names given to found files
    std::vector<TByteRange> fClaims;  // sorted by Begin; few
    // Listed files, for telling copies. The first of a size costs no read; the hash of its
    // ends is taken when a second comes, the whole file's when two ends agree: each file
    // is hashed at most once each way, however many share its size.
    std::unordered_map<int64_t, std::optional<TFoundKey>> fBySize;  // the one whose ends are not hashed yet
    std::unordered_map<TSizedHash, std::optional<TFoundKey>, TSizedHashKey> fByEnds;  // the one not hashed whole yet
    std::unordered_set<TSizedHash, TSizedHashKey> fWhole;
    size_t fSeen = 0;
    std::vector<uint8_t> fHashBuffer;
    TScanSummary fSummary;
    size_t fMinHead = 1;
    int64_t fDoneBefore = 0;  // bytes of ranges already passed
    int64_t fRangeBegin = 0, fPos = 0;
    std::chrono::steady_clock::time_point fStarted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point fLastProgress{};
};

const TByteRange* TSearch::ClaimAt(int64_t p) {
    while (!fClaims.empty() && fClaims.front().End <= p) fClaims.erase(fClaims.begin());
    return fClaims.empty() ? nullptr : &fClaims.front();
}

void TSearch::Progress(bool force) {
    IResultsSink* sink = fControl.Sink;
    if (!sink) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - fLastProgress < std::chrono::milliseconds(200)) return;
    fLastProgress = now;
    const int64_t total = std::max<int64_t>(fSpace.TotalBytes(), 1);
    const int64_t done = std::min(total, fDoneBefore + (fPos - fRangeBegin));
    sink->SetProgress(int(done * 100 / total));
    sink->SetSearchProgress(done, total, std::chrono::duration<double>(now - fStarted).count());
    sink->SetFoundCounter(fControl.LNGFound + u": " + U16(std::to_string(fControl.FilesFound.load())));
    sink->SetTaskbarProgress();
}

TScanSummary TSearch::Run() {
    try {
        Search();
    } catch (const TStopped&) {
        fSummary.End = TScanEnd::Stopped;
        fSummary.BytesSearched = fDoneBefore + (fPos - fRangeBegin);
        return fSummary;
    }
    fSummary.End = TScanEnd::Finished;
    fSummary.BytesSearched = fDoneBefore;
    Progress(true);
    return fSummary;
}

bool TSearch::Load(int64_t pos, TByteRange& range, std::vector<uint8_t>& buffer, TBlock& b) {
    if (fAhead) {
        // Looked at where the reading thread put it: no second copy.
        const TReadAhead::TLead lead = fAhead->Lead(pos, range.End);
        if (lead.Size > 0) {
            if (lead.Ends) range.End = pos + int64_t(lead.Size);
            b.Data = lead.Data;
            b.Start = pos;
            b.Size = lead.Size;
            b.DataEnd = pos + int64_t(lead.Size);
            b.SearchEnd = pos + int64_t(lead.Starts);
            b.Failed = lead.Failed;
            return true;
        }
    }
    if (buffer.empty()) buffer.resize(kBlock + kLookahead);
    size_t want = size_t(std::min<int64_t>(int64_t(kBlock + kLookahead), range.End - pos));
    bool failed = false;
    size_t got = ReadSpan(fDevice, fVolumeOffset + pos, buffer.data(), want, failed);
    if (failed && got == 0) {
        // Read again in smaller pieces: only what cannot be read is passed over.
        want = size_t(std::min<int64_t>(int64_t(kRetryBlock), range.End - pos));
        got = ReadSpan(fDevice, fVolumeOffset + pos, buffer.data(), want, failed);
        if (got == 0) {
            fSummary.UnreadableBytes += int64_t(want);
            if (fControl.Sink)
                fControl.Sink->SetStatusLine(u"could not read " + U16(std::to_string(want)) + u" bytes at " +
                                             U16(std::to_string(pos)) + u"; passed over");
            b.DataEnd = pos + int64_t(want);
            return false;
        }
    }
    if (got < want && !failed) range.End = pos + int64_t(got);  // the device ends before the space does
    b.Data = buffer.data();
    b.Start = pos;
    b.Size = got;
    b.DataEnd = pos + int64_t(got);
    // The lookahead only serves the heads of the block's last starts.
    b.SearchEnd = pos + int64_t(std::min(got, kBlock));
    b.Failed = failed;
    return true;
}

void TSearch::Search() {
    std::vector<uint8_t> buffer;  // for what the reading thread could not read
    TByteRange range;
    int64_t from = 0;
    Progress(true);
    while (fSpace.Next(from, range)) {
        fRangeBegin = range.Begin;
        int64_t pos = range.Begin;
        while (pos < range.End) {
            fPos = pos;
            fGuard.Check();
            Progress(false);
            TBlock b;
            if (!Load(pos, range, buffer, b)) {
                pos = b.DataEnd;
                continue;
            }
            fSource.SetBlock(b.Data, b.Start, b.Size);
            int64_t p = GridUp(fGrid, pos);
            for (uint32_t n = 1; p < b.SearchEnd; ++n) {
                if (const TByteRange* claim = ClaimAt(p); claim && claim->Begin <= p) {
                    p = GridUp(fGrid, claim->End);
                    continue;
                }
                const size_t at = size_t(p - b.Start);
                const TBytes head(b.Data + at, size_t(std::min<int64_t>(int64_t(fMinHead), b.DataEnd - p)));
                const int64_t end = TryAt(p, head, range);
                p = end > p ? GridUp(fGrid, end) : p + fGrid.Step;
                fPos = std::min(p, range.End);
                fGuard.Check();
                if (n % 4096 == 0) Progress(false);
            }
            pos = std::max(p, b.SearchEnd);
            // What followed the bytes read could not be read: the next pass finds out.
            if (b.Failed && pos >= b.DataEnd) pos = b.DataEnd;
        }
        fDoneBefore += range.End - range.Begin;
        fPos = fRangeBegin = range.End;
        from = range.End;
    }
}

void TSearch::CarveAt(int64_t at) {
    TByteRange range;
    if (at < fGrid.Base || (at - fGrid.Base) % fGrid.Step != 0 || !fSpace.Next(at, range) || range.Begin != at) return;
    // The search meets the device's end before the space's where it comes first.
    if (const int64_t size = fDevice.Size(); size >= 0) range.End = std::min(range.End, size - fVolumeOffset);
    if (range.End <= at) return;
    std::vector<uint8_t> head(size_t(std::min<int64_t>(int64_t(fMinHead), range.End - at)));
    bool failed = false;
    const size_t got = ReadSpan(fDevice, fVolumeOffset + at, head.data(), head.size(), failed);
    if (got == 0) return;
    if (got < head.size() && !failed) range.End = at + int64_t(got);
    fSource.SetBlock(head.data(), at, got);
    TryAt(at, TBytes(head.data(), got), range);
}

int64_t TSearch::TryAt(int64_t p, TBytes head, const TByteRange& range) {
    fSource.Reached(p);
    // Only the formats whose signature can start here, in the table's order.
    for (uint64_t candidates = carve::Candidates(head); candidates != 0; candidates &= candidates - 1) {
        const size_t i = size_t(std::countr_zero(candidates));
        const TFormat& f = fFormats[i];
        if (head.size() < f.MinHead && p + int64_t(head.size()) < range.End) continue;
        if (!f.Starts(head)) continue;
        const TByteRange* claim = ClaimAt(p);
        fSource.SetLimit(claim ? std::min(range.End, claim->Begin) : range.End, range.End);
        TCarved c;
        try {
            c = f.Carve(fSource, p, fLimits);
        } catch (const ERangeError&) {
            continue;  // a format that read past what it checked: not one of its files
        }
        if (c.Status == TCarveStatus::NotThis || c.Length <= 0) continue;
        Found(f, i, c, p);
        // The search goes on after the first piece; the others are claimed.
        return p + (c.Pieces.empty() ? c.Length : c.Pieces.front().Start + c.Pieces.front().Length);
    }
    return p;
}

std::optional<uint64_t> TSearch::HashOf(const TFoundKey& key, bool quick) {
    TCarvedFile src(fDevice, fVolumeOffset, key.Extents);
    std::vector<uint8_t>& buf = fHashBuffer;
    buf.resize(256 << 10);
    uLong crc = crc32(0, nullptr, 0), adler = adler32(0, nullptr, 0);
    const auto take = [&](uint64_t from, uint64_t to) {
        for (uint64_t off = from; off < to;) {
            const TReadResult r = src.Read(off, buf.data(), size_t(std::min<uint64_t>(buf.size(), to - off)));
            if (r.Bytes == 0) return false;
            crc = crc32(crc, buf.data(), uInt(r.Bytes));
            adler = adler32(adler, buf.data(), uInt(r.Bytes));
            off += r.Bytes;
        }
        return true;
    };
    const uint64_t size = src.Size();
    if (!quick || size <= 2 * kQuickBytes) {
        if (!take(0, size)) return std::nullopt;
    } else if (!take(0, kQuickBytes) || !take(size - kQuickBytes, size)) {
        return std::nullopt;
    }
    return (uint64_t(crc) << 32) | uint64_t(adler);
}

void TSearch::NoteEnds(const TFoundKey& key, int64_t size) {
    const auto quick = HashOf(key, true);
    if (!quick) return;
    if (EndsAreAll(size)) fWhole.insert({size, *quick});
    else fByEnds.emplace(TSizedHash{size, *quick}, key);
}

bool TSearch::IsCopy(const TFoundKey& key, int64_t size) {
    const bool room = fSeen < kMaxSeen;
    const auto same = fBySize.find(size);
    if (same == fBySize.end()) {
        if (room) fBySize.emplace(size, key), ++fSeen;
        return false;
    }
    if (same->second) {
        NoteEnds(*same->second, size);
        same->second.reset();
    }
    const auto quick = HashOf(key, true);
    if (!quick) return false;
    if (EndsAreAll(size)) {
        if (fWhole.count({size, *quick})) return true;
        if (room) fWhole.insert({size, *quick}), ++fSeen;
        return false;
    }
    const auto ends = fByEnds.find({size, *quick});
    if (ends == fByEnds.end()) {
        if (room) fByEnds.emplace(TSizedHash{size, *quick}, key), ++fSeen;
        return false;
    }
    if (ends->second) {
        if (const auto whole = HashOf(*ends->second, false)) fWhole.insert({size, *whole});
        ends->second.reset();
    }
    const auto whole = HashOf(key, false);
    if (!whole) return false;
    if (fWhole.count({size, *whole})) return true;
    if (room) fWhole.insert({size, *whole}), ++fSeen;
    return false;
}

void TSearch::Found(const TFormat& format, size_t formatIndex, const TCarved& c, int64_t p) {
    TFoundKey key;
    key.Source = TFoundSource::Carved;
    key.Sector = p / kSector;
    key.Extents = ExtentsOf(c, p);
    key.Format = uint16_t(formatIndex);
    key.Cut = c.Status == TCarveStatus::Incomplete;
    // The pieces after the first are this file's: nothing in them is searched for starts.
    for (size_t i = 1; i < key.Extents.size(); ++i) {
        const TFoundExtent& e = key.Extents[i];
        const TByteRange piece{e.Offset, e.Offset + e.Length};
        fClaims.insert(std::upper_bound(fClaims.begin(), fClaims.end(), piece,
                                        [](const TByteRange& a, const TByteRange& b) { return a.Begin < b.Begin; }),
                       piece);
    }
    const TKind kind = KindOfCarved(format, c.Ext);
    const bool small = kind == TKind::Pictures && c.Width > 0 && c.Height > 0 &&
                       (c.Width < fOptions.MinWidth || c.Height < fOptions.MinHeight);
    const std::u16string name = CarvedFileName(c, key.Sector);
    if (!fOptions.Kinds[size_t(kind)] || (small && !fOptions.SmallPictures)) {
        ++fSummary.CarvedLeftOut;
        return;
    }
    // The mask hides a row; it is not a file left out.
    if (!fControl.SearchMask.empty() && !fMask.IsMatch(name)) {
        ++fSummary.CarvedMasked;
        return;
    }
    // A copy of a file already listed is listed once.
    const int64_t size = key.Length();
    if (IsCopy(key, size)) {
        ++fSummary.CarvedLeftOut;
        return;
    }

    TFoundFile row;
    row.Key = key;
    row.DriveCaption = fControl.CurrentDrive;
    row.IsSystemDrive = fControl.CurrentDriveShort == fControl.SystemDriveStr;
    row.FileName = name;
    row.Extension = u"." + U16(c.Ext);
    row.Sector = key.Sector;
    row.Size = size;
    row.Folder = fControl.LNGFoundByContent;
    row.Recoverable = 100;
    row.Carved = c.Status == TCarveStatus::Ok         ? TCarvedState::Ok
                 : c.Status == TCarveStatus::Complete ? TCarvedState::Complete
                                                      : TCarvedState::Incomplete;
    row.CarvedReason = c.Reason;
    if (c.Time) {
        const uint64_t ft = UnixToFileTime(*c.Time);
        if (const auto t = *c.Time >= -11644473600LL ? FileTimeToCalendar(ft) : std::nullopt) {
            row.DateText = fControl.FormatDate ? fControl.FormatDate(*t) : DefaultDateText(*t);
            row.DeletedTime = ft;
            row.HasDeletedTime = true;
        }
    }
    ++fSummary.CarvedListed;
    ++fControl.FilesFound;
    if (fControl.Sink) fControl.Sink->AddFoundFile(row);
}

}  // namespace

const char* KindName(TKind kind) {
    switch (kind) {
        case TKind::Pictures: return "pictures";
        case TKind::Documents: return "documents";
        case TKind::AudioVideo: return "media";
        case TKind::Archives: return "archives";
        case TKind::Databases: return "databases";
    }
    return "";
}

std::optional<TKind> KindByName(std::string_view name) {
    for (TKind k : {TKind::Pictures, TKind::Documents, TKind::AudioVideo, TKind::Archives, TKind::Databases})
        if (name == KindName(k)) return k;
    return std::nullopt;
}

TKind KindOfCarved(const TFormat& format, const std::string& ext) {
    if (ext == "zip" || ext == "jar") return TKind::Archives;
    return format.Kind;
}

bool TWholeSpace::Next(int64_t from, TByteRange& range) {
    if (from >= fBytes) return false;
    range = {std::max<int64_t>(from, 0), fBytes};
    return true;
}

std::optional<TStartGrid> FatStartGrid(TBytes b) {
    try {
        if (b.size() < 512 || LeU16(b, 510) != 0xAA55) return std::nullopt;
        if (std::memcmp(b.data() + 3, "EXFAT   ", 8) == 0) {
            const uint8_t sectorShift = b[108], clusterShift = b[109];
            if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return std::nullopt;
            const int64_t heap = int64_t(LeU32(b, 88)) << sectorShift;
            return TStartGrid{heap, int64_t(1) << (sectorShift + clusterShift)};
        }
        const uint32_t bytesPerSector = LeU16(b, 11);
        const uint32_t perCluster = b[13];
        const uint32_t reserved = LeU16(b, 14);
        const uint32_t fats = b[16];
        const uint32_t rootEntries = LeU16(b, 17);
        const uint32_t fatSectors = LeU16(b, 22) != 0 ? LeU16(b, 22) : LeU32(b, 36);
        const bool pow2 = bytesPerSector >= 512 && bytesPerSector <= 4096 &&
                          (bytesPerSector & (bytesPerSector - 1)) == 0 && perCluster != 0 &&
                          (perCluster & (perCluster - 1)) == 0;
        if (!pow2 || reserved == 0 || fats == 0 || fats > 4 || fatSectors == 0) return std::nullopt;
        if (std::memcmp(b.data() + 3, "NTFS    ", 8) == 0) return std::nullopt;
        const int64_t rootSectors = (int64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
        const int64_t data = (int64_t(reserved) + int64_t(fats) * fatSectors + rootSectors) * bytesPerSector;
        return TStartGrid{data, int64_t(bytesPerSector) * perCluster};
    } catch (const ERangeError&) {
        return std::nullopt;
    }
}

std::u16string CarvedFileName(const TCarved& c, int64_t sector) {
    const std::u16string tail = U16(std::to_string(sector)) + u"." + U16(c.Ext);
    std::u16string lead = SafeTitle(c.Title);
    if (lead.empty() && !c.Camera.empty() && c.Time) {
        if (const auto t = FileTimeToCalendar(UnixToFileTime(*c.Time))) {
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", t->Year, t->Month, t->Day, t->Hour,
                          t->Minute, t->Second);
            lead = U16(text);
        }
    }
    if (lead.empty()) return tail;
    return lead + u" (" + U16(std::to_string(sector)) + u")." + U16(c.Ext);
}

TScanSummary SearchByContent(IVolumeDevice& device, int64_t volumeOffset, ISearchSpace& space, TStartGrid grid,
                             const TDeepOptions& options, TScanControl& control, IVolumeDevice* readAhead) {
    return TSearch(device, volumeOffset, space, grid, options, control, readAhead).Run();
}

std::optional<TFoundFile> CarveAt(IVolumeDevice& device, int64_t volumeOffset, ISearchSpace& space, TStartGrid grid,
                                  int64_t at, const TDeepOptions& options, TScanControl& control) {
    struct TCatch final : IResultsSink {
        std::optional<TFoundFile> Row;
        void AddFoundFile(const TFoundFile& f) override { Row = f; }
        void SetProgress(int) override {}
        void SetTaskbarProgress() override {}
        void SetStatusLine(const std::u16string&) override {}
        void SetFoundCounter(const std::u16string&) override {}
    } found;
    struct TPut {
        IResultsSink*& Sink;
        IResultsSink* Was;
        ~TPut() { Sink = Was; }
    } put{control.Sink, control.Sink};
    control.Sink = &found;
    try {
        TSearch(device, volumeOffset, space, grid, options, control, nullptr).CarveAt(at);
    } catch (const TStopped&) {
        return std::nullopt;
    }
    return found.Row;
}

std::vector<TFoundExtent> ExtentsOf(const TCarved& c, int64_t start) {
    std::vector<TFoundExtent> extents;
    const auto add = [&](int64_t from, int64_t length) {
        const auto at = CheckedAdd(start, from);
        if (length > 0 && from >= 0 && at) extents.push_back({*at, length});
    };
    if (!c.Pieces.empty()) {
        for (const carve::TPiece& piece : c.Pieces) add(piece.Start, piece.Length);
        return extents;
    }
    add(0, c.Length);
    return extents;
}

}  // namespace zr
