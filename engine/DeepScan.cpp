#include "DeepScan.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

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

constexpr size_t kBlock = 4 << 20;          // one read of the searched space, at most
constexpr size_t kFirstBlock = 64 << 10;    // after a file: the next one most often starts right there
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

// The searched space as the formats see it: the volume's bytes up to the end of the
// range being searched or the next range a found file holds. Reads inside the block in
// memory cost no read of the device.
class TSpaceSource final : public carve::ICarveSource {
public:
    TSpaceSource(IVolumeDevice& device, int64_t volumeOffset, TReadAhead* ahead)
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
        if (offset >= fBlockStart && offset - fBlockStart + int64_t(count) <= int64_t(fBlockSize)) {
            std::memcpy(buffer, fBlock + (offset - fBlockStart), count);
            return int64_t(count);
        }
        bool failed = false;
        const size_t got = fAhead ? fAhead->Read(offset, fRangeEnd, buffer, count, failed, false)
                                  : ReadSpan(fDevice, fVolumeOffset + offset, buffer, count, failed);
        return failed && got == 0 ? -1 : int64_t(got);
    }
    int64_t Limit() const override { return fLimit; }
    TBytes View(int64_t offset, size_t count) override {
        if (offset < 0 || count == 0 || offset >= fLimit || int64_t(count) > fLimit - offset) return {};
        if (offset >= fBlockStart && offset - fBlockStart + int64_t(count) <= int64_t(fBlockSize))
            return TBytes(fBlock + (offset - fBlockStart), count);
        if (!fAhead) return {};
        const TBytesView v = fAhead->View(offset, fRangeEnd, count);
        return TBytes(v.Data, v.Size);
    }

private:
    IVolumeDevice& fDevice;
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

// A listed file, for telling its copies: its place, and its hashes once taken.
struct TSeen {
    TFoundKey Key;
    std::optional<uint64_t> Quick;  // of its first and last 64 KiB
    std::optional<uint64_t> Full;   // of all of it
};
constexpr uint64_t kQuickBytes = 64 << 10;
// Files kept for telling copies (about 150 bytes each): a disk with more files than this
// tells copies among the first ones only, so that memory stays flat.
constexpr size_t kMaxSeen = 200000;

class TSearch {
public:
    TSearch(IVolumeDevice& device, int64_t volumeOffset, ISearchSpace& space, TStartGrid grid,
            const TDeepOptions& options, TScanControl& control, IVolumeDevice* readAhead)
        : fAhead(readAhead ? std::make_unique<TReadAhead>(*readAhead, device, volumeOffset) : nullptr),
          fDevice(device),
          fVolumeOffset(volumeOffset),
          fSpace(space),
          fGrid(grid),
          fOptions(options),
          fControl(control),
          fSource(device, volumeOffset, fAhead.get()),
          fFormats(carve::Formats()),
          fMask(control.SearchMask) {
        if (fGrid.Step <= 0) fGrid.Step = kSector;
        fLimits.ClusterBytes = fGrid.Step;
        fLimits.MaxGapBytes = kMaxGapClusters * std::max<int64_t>(fGrid.Step, 4096);
    }

    TScanSummary Run();

private:
    // Tries each format at p; the end of what was found there, or p when nothing was.
    int64_t TryAt(int64_t p, TBytes head, const TByteRange& range);
    void Found(const TFormat& format, size_t formatIndex, const TCarved& c, int64_t p);
    // CRC-32 and Adler-32 of the file's bytes, all of them or its first and last
    // kQuickBytes; nullopt when they cannot be read.
    std::optional<uint64_t> HashOf(const TFoundKey& key, bool quick);
    bool IsCopy(const TFoundKey& key, int64_t size);
    // The first claimed range that ends after p (claims ahead of the search: second pieces).
    const TByteRange* ClaimAt(int64_t p);
    void Progress(bool force);

    std::unique_ptr<TReadAhead> fAhead;  // first: the source reads through it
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
    std::map<int64_t, std::vector<TSeen>> fBySize;  // listed files, for their copies
    size_t fSeen = 0;
    std::vector<uint8_t> fHashBuffer;
    TScanSummary fSummary;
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
    std::vector<uint8_t> buffer(kBlock + kLookahead);
    TByteRange range;
    int64_t from = 0;
    size_t minHead = 1;
    for (const TFormat& f : fFormats) minHead = std::max(minHead, f.MinHead);
    Progress(true);
    size_t block = kFirstBlock;
    while (fSpace.Next(from, range)) {
        fRangeBegin = range.Begin;
        int64_t pos = range.Begin;
        while (pos < range.End) {
            fPos = pos;
            if (fControl.isStop) {
                fSummary.End = TScanEnd::Stopped;
                fSummary.BytesSearched = fDoneBefore + (pos - range.Begin);
                return fSummary;
            }
            Progress(false);
            // Blocks grow while nothing is found: a found file's bytes are read by its format,
            // and copying them into a block first would read them twice.
            size_t want = size_t(std::min<int64_t>(int64_t(block + kLookahead), range.End - pos));
            bool failed = false;
            size_t got = fAhead ? fAhead->Read(pos, range.End, buffer.data(), want, failed, true)
                                : ReadSpan(fDevice, fVolumeOffset + pos, buffer.data(), want, failed);
            if (failed && got == 0) {
                // Read again in smaller pieces: only what cannot be read is passed over.
                want = size_t(std::min<int64_t>(int64_t(kRetryBlock), range.End - pos));
                const size_t piece = want;
                got = ReadSpan(fDevice, fVolumeOffset + pos, buffer.data(), piece, failed);
                if (got == 0) {
                    const int64_t skip = int64_t(piece);
                    fSummary.UnreadableBytes += skip;
                    if (fControl.Sink)
                        fControl.Sink->SetStatusLine(u"could not read " + U16(std::to_string(skip)) + u" bytes at " +
                                                     U16(std::to_string(pos)) + u"; passed over");
                    pos += skip;
                    continue;
                }
            }
            if (got < want && !failed) {
                // The device ends before the space does.
                range.End = pos + int64_t(got);
            }
            // Starts in this block; the lookahead only serves their heads.
            const int64_t blockEnd = pos + int64_t(std::min(got, block));
            const uint64_t listedBefore = fSummary.CarvedListed + fSummary.CarvedLeftOut + fSummary.CarvedMasked;
            const int64_t dataEnd = pos + int64_t(got);
            fSource.SetBlock(buffer.data(), pos, got);
            int64_t p = GridUp(fGrid, pos);
            while (p < blockEnd) {
                if (const TByteRange* claim = ClaimAt(p); claim && claim->Begin <= p) {
                    p = GridUp(fGrid, claim->End);
                    continue;
                }
                const size_t at = size_t(p - pos);
                const TBytes head(buffer.data() + at, size_t(std::min<int64_t>(int64_t(minHead), dataEnd - p)));
                const int64_t end = TryAt(p, head, range);
                p = end > p ? GridUp(fGrid, end) : p + fGrid.Step;
                if (fControl.isStop) break;
            }
            const bool foundHere =
                fSummary.CarvedListed + fSummary.CarvedLeftOut + fSummary.CarvedMasked != listedBefore;
            block = foundHere ? kFirstBlock : std::min(block * 2, kBlock);
            pos = std::max(p, blockEnd);
            if (failed && got > 0 && pos >= dataEnd) {
                // What followed the bytes read could not be read: the next pass finds out.
                pos = dataEnd;
            }
        }
        fDoneBefore += range.End - range.Begin;
        fPos = fRangeBegin = range.End;
        from = range.End;
    }
    fSummary.End = TScanEnd::Finished;
    fSummary.BytesSearched = fDoneBefore;
    Progress(true);
    return fSummary;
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

// Files of a size met before are compared by the hashes of their ends first, and read
// whole only when those agree: most files are read just once, by their format.
bool TSearch::IsCopy(const TFoundKey& key, int64_t size) {
    std::vector<TSeen>& same = fBySize[size];
    TSeen seen{key, {}, {}};
    if (!same.empty()) {
        seen.Quick = HashOf(key, true);
        for (TSeen& other : same) {
            if (!other.Quick) other.Quick = HashOf(other.Key, true);
            if (!seen.Quick || other.Quick != seen.Quick) continue;
            if (!other.Full) other.Full = HashOf(other.Key, false);
            if (!seen.Full) seen.Full = HashOf(key, false);
            if (seen.Full && other.Full == seen.Full) return true;
        }
    }
    if (fSeen < kMaxSeen) {
        same.push_back(seen);
        ++fSeen;
    }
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
