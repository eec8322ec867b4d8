// PNG: chunks from the signature to IEND, each one's CRC-32 checked. A chunk whose CRC
// fails is where the file broke off; when the rest lies after a gap, the CRC tells which
// cluster it starts at.
#include <algorithm>

#include "CarveReader.h"

namespace zr::carve {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int64_t kMaxChunks = 1 << 20;
constexpr int64_t kMaxChunkBytes = 0x7FFFFFFF;
constexpr int kMaxCuts = 1024;
// Tries of a join: the cheap look at a few bytes, and the walks with the CRC after it.
constexpr int kMaxLooks = 1 << 16;
constexpr int kMaxWalks = 64;

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A chunk header: a length PNG allows and a type of four letters whose third is
// upper case (the reserved bit).
bool ChunkHeaderOk(TBytes h) {
    return h.size() >= 8 && BeU32(h, 0) <= kMaxChunkBytes && IsLetter(h[4]) && IsLetter(h[5]) && h[6] >= 'A' &&
           h[6] <= 'Z' && IsLetter(h[7]);
}

struct TPngWalk {
    enum { Iend, Bad, End } How = End;
    int64_t At = 0;        // Iend: past it; Bad: the failing chunk's start; End: the last good chunk's end
    int64_t ClaimedEnd = 0;  // Bad: where the failing chunk says it ends (its header read right)
    bool HeaderOk = false;   // Bad: the header read right and the CRC failed
    bool SawData = false;
};

// Chunks from `from` (a chunk start) on.
TPngWalk Walk(TReader& r, int64_t from, bool sawData) {
    TPngWalk w;
    w.SawData = sawData;
    int64_t pos = from;
    for (int64_t n = 0; n < kMaxChunks; ++n) {
        w.At = pos;
        const TBytes h = r.Exact(pos, 8);
        if (h.empty()) return w;
        if (!ChunkHeaderOk(h)) {
            w.How = TPngWalk::Bad;
            w.ClaimedEnd = pos + 8;
            return w;
        }
        const int64_t len = BeU32(h, 0);
        const bool ihdr = pos == 8, iend = std::equal(h.begin() + 4, h.end(), "IEND");
        const bool idat = std::equal(h.begin() + 4, h.end(), "IDAT");
        if (ihdr != std::equal(h.begin() + 4, h.end(), "IHDR") || (ihdr && len != 13) || (iend && len != 0)) {
            w.How = TPngWalk::Bad;
            w.ClaimedEnd = pos + 8;
            return w;
        }
        if (!r.Has(pos, 12 + len)) return w;
        const auto crc = r.Crc32(pos + 4, 4 + len);
        const TBytes stored = r.Exact(pos + 8 + len, 4);
        if (!crc || stored.empty()) return w;
        if (*crc != BeU32(stored, 0)) {
            w.How = TPngWalk::Bad;
            w.HeaderOk = true;
            w.ClaimedEnd = pos + 12 + len;
            return w;
        }
        w.SawData = w.SawData || idat;
        pos += 12 + len;
        if (iend) {
            w.How = TPngWalk::Iend;
            w.At = pos;
            return w;
        }
    }
    w.How = TPngWalk::Bad;  // more chunks than any picture has
    return w;
}

// Reads n bytes at offset off of the file as if cut at cut and going on at second.
bool ReadJoined(ICarveSource& src, int64_t start, const TCarveLimits& limits, int64_t cut, int64_t second, int64_t off,
                uint8_t* out, size_t n) {
    TReader joined(src, start, limits, n);
    joined.SetGap(cut, second - cut);
    return joined.Read(off, out, n);
}

// The chunk at w.At failed: tries the first piece cut at each cluster boundary inside
// it, and each second start in the gap. A cheap look at the bytes the join would put
// where the chunk's CRC and the next chunk's header go comes before the CRC itself.
std::optional<TCarved> Rejoin(ICarveSource& src, int64_t start, const TCarveLimits& limits, const TPngWalk& w,
                              int64_t readable) {
    if (limits.MaxGapBytes <= 0 || w.At <= 8) return std::nullopt;
    const int64_t cluster = limits.ClusterBytes > 0 ? limits.ClusterBytes : 4096;
    const int64_t firstCut = (w.At + cluster - 1) / cluster * cluster;
    int cuts = 0, looks = 0, walks = 0;
    TPieceSearch search(src, 4 * (w.At + std::min(limits.MaxGapBytes, readable)));
    for (int64_t cut = firstCut; cut < w.ClaimedEnd && cuts < kMaxCuts; cut += cluster, ++cuts) {
        for (const int64_t second : NextPieceStarts(cut, readable, limits)) {
            if (++looks > kMaxLooks || walks >= kMaxWalks || (search.Left() -= 20) < 0) return std::nullopt;
            uint8_t head[8];
            if (!ReadJoined(src, start, limits, cut, second, w.At, head, sizeof head) || !ChunkHeaderOk(head)) continue;
            const int64_t end = w.At + 12 + BeU32(TBytes(head), 0);
            if (end <= cut) continue;
            // After IEND come other files' bytes: no next header to look at.
            const bool last = std::equal(head + 4, head + 8, "IEND");
            uint8_t next[12];
            if (!last && (!ReadJoined(src, start, limits, cut, second, end - 4, next, sizeof next) ||
                          !ChunkHeaderOk(TBytes(next).subspan(4))))
                continue;
            ++walks;
            TReader jr(src, start, limits);
            jr.SetGap(cut, second - cut);
            const TPngWalk j = Walk(jr, w.At, w.SawData);
            search.Left() -= std::max<int64_t>(j.At, j.ClaimedEnd) - w.At;
            if (j.At <= w.At) continue;  // the failing chunk still fails
            TCarved c = j.How == TPngWalk::Iend && j.SawData
                            ? Carved(TCarveStatus::Ok, j.At, "png")
                            : Carved(TCarveStatus::Incomplete, j.At, "png",
                                     "in two pieces, and the second breaks off or is cut short");
            c.Pieces = jr.PiecesOf(j.At);
            return c;
        }
    }
    return std::nullopt;
}

}  // namespace

bool PngStarts(TBytes h) { return h.size() >= 8 && std::equal(h.begin(), h.begin() + 8, kSignature); }

TCarved PngCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    if (r.Exact(0, 8).empty()) return NotThis();
    const TPngWalk w = Walk(r, 8, false);
    if (w.At <= 8 && w.How != TPngWalk::End) return NotThis();  // no good IHDR
    TCarved c;
    if (w.How == TPngWalk::Iend) {
        if (!w.SawData) return NotThis();
        c = Carved(TCarveStatus::Ok, w.At, "png");
    } else if (w.How == TPngWalk::End) {
        c = Cut(r.Size(), "png", r.WhyShort());
    } else if (auto joined = Rejoin(src, start, limits, w, r.Size())) {
        c = *joined;
    } else {
        // The chunk whose CRC failed stays: a viewer shows what of it decodes.
        c = Carved(TCarveStatus::Incomplete, w.HeaderOk ? std::min(w.ClaimedEnd, r.Size()) : w.At, "png",
                   "a chunk's CRC fails: the rest is overwritten or elsewhere");
    }
    // The walk that stopped early read IHDR all the same, unless IHDR itself was short.
    if (const TBytes d = r.Exact(16, 8); !d.empty()) {
        c.Width = BeU32(d, 0);
        c.Height = BeU32(d, 4);
    }
    return c;
}

}  // namespace zr::carve
