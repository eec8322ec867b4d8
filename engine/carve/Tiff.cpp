/*
 * Finds how far a TIFF reaches, along with its picture size, camera and time, and turns that into
 * a carve result. The header gives the byte order and the first IFD; from there a queue of IFD
 * positions is worked through, each IFD adding to one shared TTiffInfo and queueing the IFDs it
 * points at. TIFF states no total length, so the end is the furthest byte that a structure or its
 * data reaches. Data running past the readable range sets Truncated, which makes the result a cut
 * file instead of a complete one.
 */
#include "Tiff.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "CarveReader.h"

namespace zr::carve {

namespace {

// Bounds on what one TIFF may make us do, whatever its IFDs claim.
constexpr int kMaxIfds = 64;
// The first IFD has depth 0, so IFDs at depth 4 are still read but their own sub-IFDs are not
// queued.
constexpr int kMaxDepth = 4;           // IFD inside IFD: EXIF, sub-images
constexpr uint32_t kMaxEntries = 2048;  // per IFD
constexpr uint32_t kMaxStrips = 1u << 20;
constexpr uint32_t kMaxSubIfds = 32;

namespace tag {
constexpr uint16_t Width = 256, Height = 257, Make = 271, Model = 272, StripOffsets = 273, StripByteCounts = 279,
                   DateTime = 306, TileOffsets = 324, TileByteCounts = 325, SubIfds = 330, JpegOffset = 513,
                   JpegLength = 514, ExifIfd = 34665, GpsIfd = 34853, DateTimeOriginal = 36867, InteropIfd = 40965,
                   DngVersion = 50706;
}

// Returns 0 for an unknown type, which Ifd takes as a sign of junk.
int TypeSize(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // BYTE ASCII SBYTE UNDEFINED
        case 3: case 8: return 2;                  // SHORT SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG SLONG FLOAT IFD
        case 5: case 10: case 12: return 8;          // RATIONAL SRATIONAL DOUBLE
        default: return 0;
    }
}

struct TEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0;
    int64_t ValueAt = 0;  // where the values lie, from the reader's start
    // Count times the type's size, in 64 bits because a 32-bit count times 8 would overflow 32.
    int64_t Bytes = 0;
};

class TTiffParser {
public:
    // Offsets in the file count from base, where its header lies; positions in entries and queues
    // already include it.
    TTiffParser(TReader& r, int64_t base, bool little) : fR(r), fBase(base), fLittle(little) {}

    TTiffInfo Run(uint32_t first);

private:
    uint64_t Num(TBytes b, size_t off, int size) const {
        if (size == 1) return LeU8(b, off);
        if (size == 2) return fLittle ? LeU16(b, off) : BeU16(b, off);
        if (size == 4) return fLittle ? LeU32(b, off) : BeU32(b, off);
        return 0;
    }
    // Element i of an entry's values as an unsigned number.
    std::optional<uint64_t> Value(const TEntry& e, uint32_t i) {
        // Eight-byte types give no value here. Signed and float values come out as their raw bits.
        const int size = TypeSize(e.Type);
        if (i >= e.Count || size == 0 || size > 4) return std::nullopt;
        const TBytes b = fR.Exact(e.ValueAt + int64_t(i) * size, size_t(size));
        if (b.empty()) return std::nullopt;
        return Num(b, 0, size);
    }
    std::string Text(const TEntry& e) {
        return CleanText(fR.Span(e.ValueAt, size_t(std::min<int64_t>(e.Bytes, 128))), 128);
    }
    void Reach(int64_t end) {
        // End is kept relative to base, while the size check uses the reader's own position: with
        // base 12, reaching 1012 gives an End of 1000.
        fInfo.End = std::max(fInfo.End, end - fBase);
        if (end > fR.Size()) fInfo.Truncated = true;
    }
    void Pieces(const TEntry* offsets, const TEntry* counts);
    bool Ifd(int64_t at, int depth, bool first);

    TReader& fR;
    int64_t fBase;
    bool fLittle;
    TTiffInfo fInfo;
    std::vector<std::pair<int64_t, int>> fQueue;  // IFDs to read, with their depth
    // Guards against IFDs that link back to each other; its size is also the count held against
    // kMaxIfds.
    std::vector<int64_t> fSeen;
};

void TTiffParser::Pieces(const TEntry* offsets, const TEntry* counts) {
    if (!offsets || !counts) return;
    // The two arrays run in parallel: offsets 8 and 4008 with counts 4000 and 1500 reach 5508.
    const uint32_t n = std::min({offsets->Count, counts->Count, kMaxStrips});
    for (uint32_t i = 0; i < n; ++i) {
        const auto off = Value(*offsets, i);
        const auto len = Value(*counts, i);
        if (!off || !len) {
            fInfo.Truncated = true;
            return;
        }
        if (*len == 0) continue;
        fInfo.HasImage = true;
        Reach(fBase + int64_t(*off) + int64_t(*len));
    }
}

// One IFD: its entries, the data they point at, and the IFDs they lead to.
bool TTiffParser::Ifd(int64_t at, int depth, bool first) {
    // False means either unreadable, with Truncated set, or not an IFD; Run relies on that
    // difference for the first one.
    const TBytes head = fR.Exact(at, 2);
    if (head.empty()) {
        fInfo.Truncated = true;
        return false;
    }
    const uint32_t count = uint32_t(Num(head, 0, 2));
    if (count == 0 || count > kMaxEntries) return false;
    // Entry count, 12 bytes an entry, then the next IFD's offset: 10 entries make 126 bytes.
    const int64_t size = 2 + int64_t(count) * 12 + 4;
    const TBytes ifd = fR.Exact(at, size_t(size));
    if (ifd.empty()) {
        fInfo.Truncated = true;
        return false;
    }
    // Reading values moves the reader's block: what is needed of the IFD is taken now.
    const uint64_t next = Num(ifd, size_t(size - 4), 4);
    std::vector<TEntry> entries;
    entries.reserve(count);
    // Entries of unknown type are dropped but counted: of 8 entries two may be unknown, a third
    // rejects the IFD.
    size_t unknownTypes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t p = 2 + size_t(i) * 12;
        TEntry e;
        e.Tag = uint16_t(Num(ifd, p, 2));
        e.Type = uint16_t(Num(ifd, p + 2, 2));
        e.Count = uint32_t(Num(ifd, p + 4, 4));
        const int tsize = TypeSize(e.Type);
        if (tsize == 0) {
            ++unknownTypes;
            continue;
        }
        e.Bytes = int64_t(e.Count) * tsize;
        // Values of up to 4 bytes sit in the entry itself: two SHORTs do, three take 6 bytes and
        // lie at the offset given instead.
        e.ValueAt = e.Bytes <= 4 ? at + int64_t(p) + 8 : fBase + int64_t(Num(ifd, p + 8, 4));
        entries.push_back(e);
    }
    // Junk that happens to start like TIFF has entries of no known type.
    if (unknownTypes * 4 > count) return false;
    // Comes after the junk test, so a rejected IFD does not move the end.
    Reach(at + size);

    // The pointers returned stay valid because entries no longer grows.
    const auto find = [&](uint16_t t) -> const TEntry* {
        for (const auto& e : entries)
            if (e.Tag == t) return &e;
        return nullptr;
    };
    uint64_t width = 0, height = 0;
    for (const auto& e : entries) {
        if (e.Bytes > 4) Reach(e.ValueAt + e.Bytes);
        switch (e.Tag) {
            case tag::Width: width = Value(e, 0).value_or(0); break;
            case tag::Height: height = Value(e, 0).value_or(0); break;
            case tag::Make: if (first) fInfo.Make = Text(e); break;
            case tag::Model: if (first) fInfo.Model = Text(e); break;
            case tag::DateTime:
                // DateTime only fills a gap, while DateTimeOriginal replaces whatever is there, so
                // the order in which they turn up does not matter.
                if (first && !fInfo.Time) fInfo.Time = ExifTime(fR.Exact(e.ValueAt, 19));
                break;
            case tag::DateTimeOriginal:
                if (const auto t = ExifTime(fR.Exact(e.ValueAt, 19))) fInfo.Time = t;
                break;
            case tag::DngVersion: fInfo.Dng = true; break;
            case tag::SubIfds: case tag::ExifIfd: case tag::GpsIfd: case tag::InteropIfd:
                for (uint32_t i = 0; i < std::min(e.Count, kMaxSubIfds) && depth < kMaxDepth; ++i)
                    if (const auto v = Value(e, i); v && *v >= 8) fQueue.emplace_back(fBase + int64_t(*v), depth + 1);
                break;
            default: break;
        }
    }
    // The largest area wins, so a 160x120 preview gives way to a 6000x4000 sub-image. Limiting
    // both sides to 32 bits keeps the product within 64.
    if (width > 0 && height > 0 && width <= 0xFFFFFFFF && height <= 0xFFFFFFFF &&
        width * height > uint64_t(fInfo.Width) * fInfo.Height) {
        fInfo.Width = uint32_t(width);
        fInfo.Height = uint32_t(height);
    }
    Pieces(find(tag::StripOffsets), find(tag::StripByteCounts));
    Pieces(find(tag::TileOffsets), find(tag::TileByteCounts));
    if (const TEntry* jpeg = find(tag::JpegOffset)) {
        const TEntry* len = find(tag::JpegLength);
        const auto off = Value(*jpeg, 0);
        const auto n = len ? Value(*len, 0) : std::nullopt;
        if (off && n && *n > 0) {
            fInfo.HasImage = true;
            Reach(fBase + int64_t(*off) + int64_t(*n));
        }
    }
    // The next IFD is a sibling and keeps this depth; a chain is bounded by kMaxIfds instead.
    // Offsets below 8 would point into the header, and 0 ends the chain.
    if (next >= 8) fQueue.emplace_back(fBase + int64_t(next), depth);
    return true;
}

TTiffInfo TTiffParser::Run(uint32_t first) {
    fQueue.emplace_back(fBase + first, 0);
    for (size_t i = 0; i < fQueue.size() && int(fSeen.size()) < kMaxIfds; ++i) {
        // Copied, not referenced: Ifd appends to fQueue, which may move its elements.
        const auto [at, depth] = fQueue[i];
        if (std::find(fSeen.begin(), fSeen.end(), at) != fSeen.end()) continue;
        fSeen.push_back(at);
        // The first IFD alone decides whether this is a TIFF; when a later one fails, what was
        // gathered before it stands.
        const bool isFirst = fSeen.size() == 1;
        if (!Ifd(at, depth, isFirst) && isFirst) {
            // A first IFD past the readable end is a file cut short, not junk.
            if (!fInfo.Truncated) return TTiffInfo{};
            fInfo.Valid = true;
            return fInfo;
        }
        if (isFirst) fInfo.Valid = true;
    }
    return fInfo;
}

}  // namespace

TTiffInfo ParseTiff(TReader& r, int64_t base) {
    const TBytes h = r.Exact(base, 8);
    if (h.empty()) return {};
    bool little;
    if (h[0] == 'I' && h[1] == 'I' && LeU16(h, 2) == 42)
        little = true;
    else if (h[0] == 'M' && h[1] == 'M' && BeU16(h, 2) == 42)
        little = false;
    else
        return {};
    const uint32_t first = little ? LeU32(h, 4) : BeU32(h, 4);
    if (first < 8) return {};
    TTiffInfo info = TTiffParser(r, base, little).Run(first);
    // Covers a first IFD that could not be read: the header still counts.
    if (info.Valid) info.End = std::max<int64_t>(info.End, 8);
    return info;
}

// Make "ACME Corp" with model "X100" gives "ACME Corp X100", but with "Acme X100" the model is
// returned alone.
std::string CameraName(const std::string& make, const std::string& model) {
    if (make.empty()) return model;
    if (model.empty()) return make;
    // "Canon" + "Canon EOS 5D", and "NIKON CORPORATION" + "NIKON D750": the model says it.
    const std::string brand = make.substr(0, make.find(' '));
    if (model.size() >= brand.size() && std::equal(brand.begin(), brand.end(), model.begin(), [](char a, char b) {
            return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b));
        }))
        return model;
    return make + " " + model;
}

bool TiffStarts(TBytes h) {
    if (h.size() < 8) return false;
    if (h[0] == 'I' && h[1] == 'I') return LeU16(h, 2) == 42 && LeU32(h, 4) >= 8;
    if (h[0] == 'M' && h[1] == 'M') return BeU16(h, 2) == 42 && BeU32(h, 4) >= 8;
    return false;
}

namespace {

// The prefix must be in upper case, since only s is folded.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::toupper(uint8_t(s[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

TCarved TiffCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const TTiffInfo info = ParseTiff(r, 0);
    // Without picture data this is no file to carve, unless it is cut short and the picture may
    // lie in the part not read.
    if (!info.Valid || (!info.HasImage && !info.Truncated)) return NotThis();
    // The raws are TIFF inside; what tells them apart is in the header or the tags.
    std::string ext = "tif";
    const TBytes h = r.Exact(8, 4);
    // DNG is tested first because such a file can also carry a Make matched further down.
    if (info.Dng)
        ext = "dng";
    else if (!h.empty() && h[0] == 'C' && h[1] == 'R' && h[2] == 2)
        ext = "cr2";
    else if (StartsWithNoCase(info.Make, "NIKON"))
        ext = "nef";
    else if (StartsWithNoCase(info.Make, "SONY"))
        ext = "arw";
    TCarved c = info.Truncated ? Cut(r.Size(), ext, r.WhyShort()) : Carved(TCarveStatus::Complete, info.End, ext);
    c.Width = info.Width;
    c.Height = info.Height;
    c.Camera = CameraName(info.Make, info.Model);
    c.Time = info.Time;
    return c;
}

}  // namespace zr::carve
