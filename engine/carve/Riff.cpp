// RIFF: WebP pictures, AVI films and WAV sound. The size in the RIFF header is the
// file's; the chunks inside must fill it exactly. An AVI over 1 GiB goes on in "AVIX"
// RIFF lists after the first.
#include <algorithm>

#include "CarveReader.h"
#include "CarveReader.h"

namespace zr::carve {

namespace {

constexpr int64_t kMaxChunks = 1 << 20;
constexpr int kMaxAvix = 1024;

enum class TForm { None, Webp, Avi, Wave };

TForm FormOf(TBytes h) {
    if (h.size() < 12 || !HasSignature(h, "RIFF") || LeU32(h, 4) < 4) return TForm::None;
    const TBytes form = h.subspan(8, 4);
    if (HasSignature(form, "WEBP")) return TForm::Webp;
    if (HasSignature(form, "AVI ")) return TForm::Avi;
    if (HasSignature(form, "WAVE")) return TForm::Wave;
    return TForm::None;
}

}  // namespace

bool WebpStarts(TBytes h) { return FormOf(h) == TForm::Webp; }

bool RiffStarts(TBytes h) {
    const TForm f = FormOf(h);
    return f == TForm::Avi || f == TForm::Wave;
}

namespace {

// The picture's size from its first chunk.
void WebpSize(TReader& r, TCarved& c) {
    const TBytes h = r.Exact(12, 8 + 10);
    if (h.empty()) return;
    const TBytes d = h.subspan(8);
    if (HasSignature(h, "VP8X")) {
        c.Width = uint32_t(LeU32(d, 4) & 0xFFFFFF) + 1;
        c.Height = uint32_t(LeU32(d, 6) >> 8) + 1;
    } else if (HasSignature(h, "VP8L") && d[0] == 0x2F) {
        const uint32_t bits = LeU32(d, 1);
        c.Width = (bits & 0x3FFF) + 1;
        c.Height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (HasSignature(h, "VP8 ") && d[3] == 0x9D && d[4] == 0x01 && d[5] == 0x2A) {
        c.Width = LeU16(d, 6) & 0x3FFF;
        c.Height = LeU16(d, 8) & 0x3FFF;
    }
}

struct TRiffWalk {
    enum { Filled, Bad, Short } How = Bad;
    int64_t End = 0;  // Filled: past the list; Bad/Short: past the last whole chunk
    bool SawKey = false;  // the chunk a file of this form cannot be without
};

// The chunks of one RIFF list at at, against its size.
TRiffWalk WalkList(TReader& r, int64_t at, TForm form) {
    TRiffWalk w;
    const TBytes h = r.Exact(at, 12);
    if (h.empty()) {
        w.How = TRiffWalk::Short;
        w.End = at;
        return w;
    }
    const int64_t end = at + 8 + int64_t(LeU32(h, 4));
    int64_t pos = at + 12;
    w.End = pos;
    for (int64_t n = 0; n < kMaxChunks && pos < end; ++n) {
        TBytes c = r.Exact(pos, 16);  // the header, and the start of a format chunk
        if (c.empty()) c = r.Exact(pos, 8);
        if (c.empty()) {
            w.How = TRiffWalk::Short;
            return w;
        }
        if (!IsTypeCode(c)) return w;
        const int64_t size = LeU32(c, 4);
        const TBytes id = c.subspan(0, 4);
        bool key = false;
        if (form == TForm::Wave && HasSignature(id, "fmt ")) {
            if (size < 16 || c.size() < 16 || LeU16(c, 10) == 0 || LeU32(c, 12) == 0) return w;
            key = true;
        }
        if (form == TForm::Avi && HasSignature(id, "LIST")) key = true;
        if (form == TForm::Webp && n == 0) {
            if (!HasSignature(id, "VP8 ") && !HasSignature(id, "VP8L") && !HasSignature(id, "VP8X")) return w;
            key = true;
        }
        const int64_t next = pos + 8 + size + (size & 1);
        // The last chunk's pad byte may be left out of the list's size.
        if (next > end + 1 || (next == end + 1 && !(size & 1))) return w;
        if (!r.Has(pos, next - pos - (size & 1))) {
            w.How = TRiffWalk::Short;
            w.SawKey = w.SawKey || key;
            return w;
        }
        w.SawKey = w.SawKey || key;
        pos = next;
        w.End = std::min(pos, r.Size());
    }
    if (pos >= end) w.How = TRiffWalk::Filled;
    return w;
}

}  // namespace

TCarved RiffCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const TForm form = FormOf(r.Exact(0, 12));
    if (form == TForm::None) return NotThis();
    const char* ext = form == TForm::Webp ? "webp" : form == TForm::Avi ? "avi" : "wav";
    TRiffWalk w = WalkList(r, 0, form);
    TCarved c;
    if (w.How == TRiffWalk::Filled && w.SawKey) {
        // AVI goes on in AVIX lists, each a RIFF of its own right after the last.
        for (int i = 0; form == TForm::Avi && i < kMaxAvix; ++i) {
            const TBytes next = r.Exact(w.End, 12);
            if (next.empty() || !HasSignature(next, "RIFF") || !HasSignature(next.subspan(8), "AVIX")) break;
            const TRiffWalk x = WalkList(r, w.End, TForm::None);
            if (x.How != TRiffWalk::Filled) {
                w = x;
                break;
            }
            w.End = x.End;
        }
    }
    if (w.How == TRiffWalk::Filled && w.SawKey)
        c = Carved(TCarveStatus::Complete, w.End, ext);
    else if (w.How == TRiffWalk::Short && (w.SawKey || w.End <= 12))
        c = Cut(r.Size(), ext, r.WhyShort());
    else if (w.SawKey)
        c = Carved(TCarveStatus::Incomplete, w.End, ext, "a chunk inside is damaged");
    else
        return NotThis();
    if (form == TForm::Webp) WebpSize(r, c);
    return c;
}

}  // namespace zr::carve
