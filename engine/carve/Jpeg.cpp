// JPEG: the marker segments, then each scan's entropy-coded data to the next marker,
// to the EOI of the outer image (an EXIF thumbnail lies inside its APP1 segment and is
// stepped over with it). Camera multi-picture files (MPF) end with their last picture.
//
// The entropy-coded data has no check of its own short of decoding it; what is checked:
// every 0xFF is stuffed, fill or a marker; restart markers come only with a restart
// interval and cycle RST0..RST7; a whole cluster of zeros or of plain text (zeros mixed
// in: the slack after a text file's end) is not compressed picture data, and neither is a
// cluster where a file of another format starts (another file's clusters). Binary junk
// without 0xFF bytes can pass for picture data.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "CarveReader.h"
#include "Tiff.h"

namespace zr::carve {

namespace {

constexpr int kMaxSegments = 4096;
constexpr int kMaxScans = 1024;
constexpr int kMaxCuts = 8;         // first-piece ends tried, latest first
constexpr int kMaxMpfImages = 16;
constexpr int64_t kMinCluster = 512;

// Where a walk stands: enough to go on from a checkpoint over a joined source.
struct TJpegState {
    int64_t Pos = 2;        // after SOI
    bool InScan = false;
    bool Restarts = false;  // a restart interval is set
    int NextRst = 0;
    bool SawFrame = false, SawScan = false;
    int Segments = 0, Scans = 0;
};

struct TJpegInfo {
    uint32_t Width = 0, Height = 0;
    std::string Camera;
    std::optional<int64_t> Time;
    std::vector<uint8_t> Mpf;  // the MPF segment's data after its "MPF\0"
    int64_t MpfBase = 0;       // where its offsets count from
};

struct TWalk {
    enum { Eoi, NotJpeg, Broken, End, Budget } How = End;
    int64_t At = 0;    // Eoi: past the EOI; Broken: the first byte proven wrong
    int64_t Good = 0;  // Broken: bytes before the damage
    TJpegState Checkpoint;  // Broken: the state after the last thing that was in order
};

bool IsTextByte(int b) { return b == 9 || b == 10 || b == 13 || (b >= 0x20 && b < 0x7F); }

// Whether a file of another format starts with these bytes.
bool StartsAnotherFile(TBytes head) {
    for (uint64_t candidates = Candidates(head); candidates != 0; candidates &= candidates - 1) {
        const TFormat& f = Formats()[size_t(std::countr_zero(candidates))];
        if (std::string_view(f.Name) != "JPEG" && head.size() >= f.MinHead && f.Starts(head)) return true;
    }
    return false;
}

class TJpegWalker {
public:
    TJpegWalker(TReader& r, int64_t cluster, TJpegInfo* info, int64_t* budget)
        : fR(r), fCluster(std::max(cluster, kMinCluster)), fInfo(info), fBudget(budget) {}

    TWalk Run(TJpegState s);

private:
    TWalk Scan(TJpegState& s);
    TWalk Fail(const TJpegState& s, const TJpegState& checkpoint, int64_t bad, int64_t good) const {
        TWalk w;
        // Out of order before any picture data: not a JPEG at all.
        w.How = s.SawScan ? TWalk::Broken : TWalk::NotJpeg;
        w.At = bad;
        w.Good = good;
        w.Checkpoint = checkpoint;
        return w;
    }
    void Note(int code, TBytes seg, int64_t segAt);

    TReader& fR;
    int64_t fCluster;
    TJpegInfo* fInfo;  // filled on the first walk only
    int64_t* fBudget;  // bytes of entropy-coded data still to look at, when bounded
};

// The entropy-coded data from s.Pos to the marker that ends it. Taken a span at a time
// (never past a cluster's end), the 0xFF bytes found with memchr: most of a photo is
// this data.
TWalk TJpegWalker::Scan(TJpegState& s) {
    TJpegState checkpoint = s;
    const int64_t from = s.Pos;
    bool afterFF = false, allZero = true, allText = true;
    int64_t ffAt = 0;
    for (int64_t p = from;;) {
        const bool clusterStart = p % fCluster == 0;
        if (clusterStart) {
            if (p - fCluster >= from && (allZero || allText)) return Fail(s, checkpoint, p - fCluster, p - fCluster);
            allZero = allText = true;
        }
        const int64_t clusterEnd = (p / fCluster + 1) * fCluster;
        const TBytes span = fR.Span(p, size_t(std::min<int64_t>(clusterEnd - p, int64_t(TReader::kBlock))));
        if (span.empty()) return TWalk{TWalk::End, p, p, checkpoint};
        // Another file's first cluster: picture data would hide a break there for a while.
        if (clusterStart && p > from && StartsAnotherFile(span)) return Fail(s, checkpoint, p, p);
        if (fBudget && (*fBudget -= int64_t(span.size())) < 0) return TWalk{TWalk::Budget, p, p, {}};
        if (allZero) allZero = std::all_of(span.begin(), span.end(), [](uint8_t b) { return b == 0; });
        if (allText) allText = std::all_of(span.begin(), span.end(), [](uint8_t b) { return b == 0 || IsTextByte(b); });
        const uint8_t* data = span.data();
        const size_t n = span.size();
        for (size_t i = 0; i < n;) {
            if (!afterFF) {
                const void* ff = std::memchr(data + i, 0xFF, n - i);
                if (!ff) break;
                i = size_t(static_cast<const uint8_t*>(ff) - data);
                afterFF = true;
                ffAt = p + int64_t(i);
                ++i;
                continue;
            }
            const uint8_t b = data[i];
            const int64_t at = p + int64_t(i);
            ++i;
            if (b == 0xFF) continue;  // fill before a marker
            afterFF = false;
            if (b == 0) continue;  // a stuffed data byte
            if (b >= 0xD0 && b <= 0xD7) {
                if (!s.Restarts || b - 0xD0 != s.NextRst) return Fail(s, checkpoint, at, ffAt);
                s.NextRst = (s.NextRst + 1) & 7;
                s.Pos = at + 1;
                checkpoint = s;
                continue;
            }
            s.Pos = ffAt;
            s.InScan = false;
            return TWalk{TWalk::End, at, at, checkpoint};  // a marker: the caller reads it
        }
        p += int64_t(n);
    }
}

// What the header segments say about the picture; seg is a segment's payload, at segAt.
void TJpegWalker::Note(int code, TBytes seg, int64_t segAt) {
    if (!fInfo) return;
    if (code >= 0xC0 && code <= 0xCF && seg.size() >= 5) {
        fInfo->Height = BeU16(seg, 1);
        fInfo->Width = BeU16(seg, 3);
    } else if (code == 0xE1 && seg.size() > 6 && fInfo->Camera.empty() && !fInfo->Time &&
               std::equal(seg.begin(), seg.begin() + 6, "Exif\0\0")) {
        const std::vector<uint8_t> exif(seg.begin() + 6, seg.end());
        TMemorySource mem{TBytes(exif)};
        TReader er(mem, 0, TCarveLimits{});
        const TTiffInfo t = ParseTiff(er, 0);
        fInfo->Camera = CameraName(t.Make, t.Model);
        fInfo->Time = t.Time;
    } else if (code == 0xE2 && seg.size() > 4 && fInfo->Mpf.empty() &&
               std::equal(seg.begin(), seg.begin() + 4, "MPF\0")) {
        fInfo->Mpf.assign(seg.begin() + 4, seg.end());
        fInfo->MpfBase = segAt + 4;
    }
}

TWalk TJpegWalker::Run(TJpegState s) {
    // Where a search for the rest would go on from: the last restart marker or scan
    // start, since a break shows only some way after it.
    TJpegState before = s;
    for (;;) {
        if (s.InScan) {
            const TWalk w = Scan(s);
            if (s.InScan || w.How != TWalk::End) return w;
            before = w.Checkpoint;
        }
        // A marker: 0xFF, maybe fill, then its code.
        int64_t p = s.Pos;
        if (fR.At(p) != 0xFF) return fR.At(p) < 0 ? TWalk{TWalk::End, p, p, before} : Fail(s, before, p, p);
        int code = 0xFF;
        for (int fill = 0; code == 0xFF && fill < 64; ++fill) code = fR.At(++p);
        if (code < 0) return TWalk{TWalk::End, p, s.Pos, before};
        if (code == 0xD9) {
            if (!s.SawScan) return Fail(s, before, p, s.Pos);
            return TWalk{TWalk::Eoi, p + 1, p + 1, before};
        }
        // Markers that have no place here: a second SOI, a restart outside a scan, TEM, the
        // reserved codes, and JPG.
        if (code == 0xFF || code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code < 0xC0 || code == 0xC8)
            return Fail(s, before, p, s.Pos);
        if (++s.Segments > kMaxSegments) return Fail(s, before, p, s.Pos);
        const TBytes lenBytes = fR.Exact(p + 1, 2);
        if (lenBytes.empty()) return TWalk{TWalk::End, p, s.Pos, before};
        const int64_t len = BeU16(lenBytes, 0);
        if (len < 2) return Fail(s, before, p, s.Pos);
        const int64_t segAt = p - 1, next = p + 1 + len;  // p is the code's offset
        if (!fR.Has(segAt, next - segAt)) return TWalk{TWalk::End, fR.Size(), s.Pos, before};
        const bool isFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xCC;
        // The payloads the walk checks, and reads the picture's facts from.
        const TBytes seg = (isFrame || code == 0xDA || code == 0xDD || code == 0xE1 || code == 0xE2)
                               ? fR.Exact(p + 3, size_t(len - 2))
                               : TBytes();
        if (isFrame) {
            const size_t comps = seg.size() >= 6 ? seg[5] : 0;
            if (s.SawFrame || comps < 1 || comps > 4 || len != 8 + 3 * int64_t(comps) || BeU16(seg, 3) == 0)
                return Fail(s, before, p, s.Pos);
            s.SawFrame = true;
        } else if (code == 0xDD) {
            if (len != 4) return Fail(s, before, p, s.Pos);
            s.Restarts = BeU16(seg, 0) != 0;
        } else if (code == 0xDA) {
            const size_t comps = seg.size() >= 1 ? seg[0] : 0;
            if (!s.SawFrame || comps < 1 || comps > 4 || len != 6 + 2 * int64_t(comps) || ++s.Scans > kMaxScans)
                return Fail(s, before, p, s.Pos);
            s.SawScan = true;
            s.InScan = true;
            s.NextRst = 0;
        }
        Note(code, seg, p + 3);
        s.Pos = next;
    }
}

}  // namespace

bool JpegStarts(TBytes h) {
    if (h.size() < 4 || h[0] != 0xFF || h[1] != 0xD8 || h[2] != 0xFF) return false;
    const uint8_t c = h[3];
    return (c >= 0xE0 && c <= 0xEF) || c == 0xDB || c == 0xC4 || c == 0xC0 || c == 0xC2 || c == 0xFE || c == 0xDD;
}

namespace {

// The pictures an MPF index lists after the first: the file ends with the last of them.
// nullopt when one reaches past what can be read.
std::optional<int64_t> MpfEnd(TReader& r, const TJpegInfo& info, int64_t firstEnd) {
    const TBytes m(info.Mpf);
    if (m.size() < 8) return firstEnd;
    const bool little = m[0] == 'I';
    if (!(m[0] == 'I' && m[1] == 'I') && !(m[0] == 'M' && m[1] == 'M')) return firstEnd;
    const auto u16 = [&](size_t at) { return little ? LeU16(m, at) : BeU16(m, at); };
    const auto u32 = [&](size_t at) { return little ? LeU32(m, at) : BeU32(m, at); };
    try {
        const size_t ifd = u32(4);
        const size_t count = u16(ifd);
        for (size_t i = 0; i < count && i < 64; ++i) {
            const size_t e = ifd + 2 + i * 12;
            if (u16(e) != 0xB002) continue;  // the MP entries
            const size_t n = std::min<size_t>(u32(e + 4) / 16, kMaxMpfImages);
            const size_t at = u32(e + 8);
            int64_t end = firstEnd;
            for (size_t k = 1; k < n; ++k) {
                const int64_t size = u32(at + k * 16 + 4), off = u32(at + k * 16 + 8);
                if (size == 0 || off == 0) continue;
                const int64_t from = info.MpfBase + off, to = from + size;
                // Each must be a JPEG of its own, past the first.
                if (from < firstEnd) continue;
                if (!r.Has(from, size)) return std::nullopt;
                if (r.At(from) != 0xFF || r.At(from + 1) != 0xD8 || r.At(to - 2) != 0xFF || r.At(to - 1) != 0xD9) continue;
                end = std::max(end, to);
            }
            return end;
        }
    } catch (const ERangeError&) {
    }
    return firstEnd;
}

TCarved Finish(TCarved c, const TJpegInfo& info) {
    c.Width = info.Width;
    c.Height = info.Height;
    c.Camera = info.Camera;
    c.Time = info.Time;
    return c;
}

// The data went wrong at w.At: the file may go on after a gap, at a cluster boundary.
// Tries the first piece cut at each boundary from the damage back to the last checkpoint,
// and each second start within the gap; the first join whose data stays valid to the EOI
// wins. All tries together look at a few times the file's own length.
std::optional<TCarved> Rejoin(ICarveSource& src, int64_t start, const TCarveLimits& limits, const TWalk& w,
                              int64_t readable) {
    const int64_t cluster = std::max(limits.ClusterBytes, kMinCluster);
    if (limits.MaxGapBytes <= 0) return std::nullopt;
    TPieceSearch search(src, 4 * (w.At + std::min(limits.MaxGapBytes, readable)));
    int64_t& budget = search.Left();
    int cuts = 0;
    for (int64_t cut = w.At / cluster * cluster; cut >= w.Checkpoint.Pos && cut > 0 && cuts < kMaxCuts; cut -= cluster, ++cuts) {
        for (const int64_t second : NextPieceStarts(cut, readable, limits)) {
            // Most tries fail within a cluster: each reads one to begin with, and pays for it.
            budget -= cluster;
            TReader jr(src, start, limits, size_t(cluster));
            jr.SetGap(cut, second - cut);
            const TWalk j = TJpegWalker(jr, cluster, nullptr, &budget).Run(w.Checkpoint);
            if (j.How == TWalk::Eoi && j.At > cut) {
                TCarved c = Carved(TCarveStatus::Complete, j.At, "jpg");
                c.Pieces = jr.PiecesOf(j.At);
                return c;
            }
            if (budget < 0) return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

TCarved JpegCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    TJpegInfo info;
    const TWalk w = TJpegWalker(r, limits.ClusterBytes, &info, nullptr).Run(TJpegState{});
    switch (w.How) {
        case TWalk::Eoi: {
            const auto end = MpfEnd(r, info, w.At);
            if (!end) return Finish(Cut(r.Size(), "jpg", r.WhyShort()), info);
            return Finish(Carved(TCarveStatus::Complete, *end, "jpg"), info);
        }
        case TWalk::Broken:
            if (auto joined = Rejoin(src, start, limits, w, r.Size())) return Finish(*joined, info);
            return Finish(Carved(TCarveStatus::Incomplete, w.Good, "jpg",
                                 "its picture data breaks off: the rest is overwritten or elsewhere"),
                          info);
        case TWalk::End:
        case TWalk::Budget:
            if (!w.Checkpoint.SawFrame && !w.Checkpoint.SawScan && w.At < 64) return NotThis();
            return Finish(Cut(r.Size(), "jpg", r.WhyShort()), info);
        case TWalk::NotJpeg: break;
    }
    return NotThis();
}

}  // namespace zr::carve
