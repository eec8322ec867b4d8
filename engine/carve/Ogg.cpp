// Ogg: pages, each with its CRC, from the streams' first pages to the page that ends
// the last of them. A chained file (a new stream after all ended) is taken as the next
// file: nothing tells the two apart.
#include <algorithm>
#include <array>
#include <vector>

#include "CarveReader.h"
#include "CarveReader.h"

namespace zr::carve {

namespace {

// A stream cannot start once data or an end page has been seen, so this caps the streams of the
// whole file.
constexpr int kMaxStreams = 64;
constexpr int64_t kMaxPages = int64_t(1) << 26;

// Each entry is the remainder of one byte fed in from the top bit, without reflection. Entry 1
// starts as 0x01000000, is 0x80000000 after seven shifts, and the eighth drops that bit and leaves
// 0x04C11DB7.
constexpr std::array<uint32_t, 256> CrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc = CrcTable();

constexpr uint8_t kContinued = 1, kFirst = 2, kLast = 4;

}  // namespace

// Six bytes reach the flags. A page without kFirst lies inside a stream, so no file begins there.
bool OggStarts(TBytes h) { return h.size() >= 6 && HasSignature(h, "OggS") && h[4] == 0 && (h[5] & kFirst); }

namespace {

struct TStream {
    uint32_t Serial;
    // The sequence number that the stream's next page must carry.
    uint32_t NextSeq;
};

std::string ExtOf(TBytes payload) {
    const auto starts = [&](const char* s, size_t n) {
        return payload.size() >= n && std::equal(payload.begin(), payload.begin() + ptrdiff_t(n), s);
    };
    if (starts("OpusHead", 8)) return "opus";
    if (starts("\x80theora", 7)) return "ogv";
    // The literal is split because F is a hex digit: joined, the escape would take it in.
    if (starts("\x7F" "FLAC", 5)) return "oga";
    if (starts("Speex   ", 8)) return "spx";
    return "ogg";
}

}  // namespace

TCarved OggCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    std::vector<TStream> open;
    std::string ext;
    bool sawData = false;
    int64_t pos = 0;
    for (int64_t n = 0; n < kMaxPages; ++n) {
        const TBytes h = r.Exact(pos, 27);
        // pos moves on only after a page has passed every test, so a failure keeps the pages
        // before it. On the first page nothing has been accepted yet, and the start is no Ogg
        // file.
        const auto broken = [&](const char* why) {
            return n == 0 ? NotThis() : Carved(TCarveStatus::Incomplete, pos, ext.empty() ? "ogg" : ext, why);
        };
        if (h.empty()) return n == 0 ? NotThis() : Cut(r.Size(), ext, r.WhyShort());
        if (!HasSignature(h, "OggS") || h[4] != 0 || (h[5] & ~(kContinued | kFirst | kLast)))
            return broken("a page is missing: the rest is overwritten or elsewhere");
        const uint8_t flags = h[5], segments = h[26];
        const uint32_t serial = LeU32(h, 14), seq = LeU32(h, 18), stored = LeU32(h, 22);
        const TBytes table = r.Exact(pos + 27, segments);  // h is stale from here
        // A page may have no segments; an empty table is a short read only when some were
        // promised.
        if (table.empty() && segments != 0) return n == 0 ? NotThis() : Cut(r.Size(), ext, r.WhyShort());
        int64_t body = 0;
        // Table bytes are segment lengths: two of 255 and 10 give a body of 265 and a page of 27 +
        // 2 + 265 = 294 bytes.
        for (const uint8_t s : table) body += s;
        const int64_t size = 27 + int64_t(table.size()) + body;
        if (!r.Has(pos, size)) return n == 0 ? NotThis() : Cut(r.Size(), ext, r.WhyShort());
        uint32_t crc = 0;
        for (int64_t p = pos; p < pos + size; ++p) {
            const int b = p >= pos + 22 && p < pos + 26 ? 0 : r.At(p);  // the CRC field counts as zero
            crc = (crc << 8) ^ kCrc[((crc >> 24) ^ uint32_t(b)) & 0xFF];
        }
        if (crc != stored) return broken("a page's CRC fails: the rest is overwritten or elsewhere");
        auto it = std::find_if(open.begin(), open.end(), [&](const TStream& s) { return s.Serial == serial; });
        if (flags & kFirst) {
            // Streams start together, before any data; a start after that is another file.
            if (it != open.end() || sawData || seq != 0 || open.size() >= size_t(kMaxStreams))
                return broken("a stream starts in the middle");
            // The first stream with a known signature names the file; a plain "ogg" can still be
            // replaced by a later stream's kind.
            if (ext.empty() || ext == "ogg") ext = ExtOf(r.Span(pos + size - body, size_t(std::min<int64_t>(body, 16))));
            open.push_back({serial, 1});
        } else {
            if (it == open.end()) return broken("a page belongs to no stream of the file");
            if (seq != it->NextSeq) return broken("a page is missing: the rest is overwritten or elsewhere");
            ++it->NextSeq;
            sawData = true;
        }
        pos += size;
        if (flags & kLast) {
            // Searched again: for a stream opened by this same page the earlier result was end().
            it = std::find_if(open.begin(), open.end(), [&](const TStream& s) { return s.Serial == serial; });
            open.erase(it);
            // An ended stream closes the starting phase too, even when it had one page only.
            sawData = true;
            if (open.empty()) return Carved(TCarveStatus::Ok, pos, ext);
        }
    }
    return Carved(TCarveStatus::Incomplete, pos, ext, "more pages than any file has");
}

}  // namespace zr::carve
