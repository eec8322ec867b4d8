// The ISO base media family (MP4, MOV, M4A, 3GP, and the HEIF pictures): top-level
// boxes from "ftyp" to the last one, in any order ("mdat" before "moov" too). The file
// ends where the next bytes are not a top-level box. The boxes inside the movie and
// picture headers must fill their parents exactly.
#include <algorithm>
#include <string>

#include "CarveReader.h"
#include "CarveReader.h"
#include "MediaParts.h"

namespace zr::carve {

namespace {

constexpr int kMaxTopBoxes = 1 << 16;
constexpr int kMaxInnerBoxes = 1 << 16;
constexpr int kMaxDepth = 8;
constexpr int64_t kMacEpoch = 2082844800;  // 1904-01-01 to 1970-01-01

bool Is(TBytes type, const char* code) { return type.size() >= 4 && std::equal(type.begin(), type.begin() + 4, code); }

bool OneOf(TBytes type, std::initializer_list<const char*> codes) {
    return std::any_of(codes.begin(), codes.end(), [&](const char* c) { return Is(type, c); });
}

bool IsTopLevel(TBytes type) {
    return OneOf(type, {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin", "moof", "mfra", "styp",
                        "sidx", "ssix", "emsg", "prft", "pnot"});
}

// Boxes made only of boxes, whose children the walk checks: where the children start,
// or 0. A "meta" is a full box (version and flags first) in the ISO files, and a plain
// one in QuickTime's: zero flags tell them apart, as no child box has size 0.
int ContainerHead(TReader& r, int64_t at, TBytes type) {
    if (OneOf(type, {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "mvex", "moof", "traf", "mfra", "iprp",
                     "ipco"}))
        return 8;
    if (Is(type, "meta")) {
        const TBytes flags = r.Exact(at + 8, 4);
        return flags.empty() ? 0 : BeU32(flags, 0) == 0 ? 12 : 8;
    }
    return 0;
}

bool IsPictureBrand(TBytes b) {
    return OneOf(b, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis", "crx "});
}

std::string ExtOf(TBytes brand, TBytes compatible) {
    if (Is(brand, "crx ")) return "cr3";
    if (Is(brand, "avif") || Is(brand, "avis")) return "avif";
    if (IsPictureBrand(brand)) {
        for (size_t i = 0; i + 4 <= compatible.size(); i += 4)
            if (Is(compatible.subspan(i), "avif")) return "avif";
        return "heic";
    }
    if (Is(brand, "qt  ")) return "mov";
    if (Is(brand, "M4A ")) return "m4a";
    if (Is(brand, "M4B ")) return "m4b";
    if (Is(brand, "M4V ") || Is(brand, "M4VH") || Is(brand, "M4VP")) return "m4v";
    if (Is(brand, "3g2a") || Is(brand, "3g2b") || Is(brand, "3g2c")) return "3g2";
    if (brand[0] == '3' && brand[1] == 'g' && brand[2] == 'p') return "3gp";
    return "mp4";
}

// The ftyp box at the start: its size and the major brand.
bool FtypOk(TBytes h) {
    if (h.size() < 12 || !Is(h.subspan(4), "ftyp")) return false;
    const uint32_t size = BeU32(h, 0);
    return size >= 16 && size <= 1024 && size % 4 == 0 && IsTypeCode(h.subspan(8, 4));
}
}  // namespace

bool HeifStarts(TBytes h) { return FtypOk(h) && IsPictureBrand(h.subspan(8, 4)); }

bool IsoStarts(TBytes h) { return FtypOk(h) && !IsPictureBrand(h.subspan(8, 4)); }

TBoxRead ReadBox(TReader& r, int64_t at, TBox& box) {
    TBytes h = r.Exact(at, 16);
    if (h.empty()) h = r.Exact(at, 8);
    if (h.empty()) return TBoxRead::Short;
    box.At = at;
    std::copy(h.begin() + 4, h.begin() + 8, box.Type);
    box.Size = BeU32(h, 0);
    box.Head = 8;
    if (box.Size == 1) {
        if (h.size() < 16) return TBoxRead::Short;
        const uint64_t large = BeU64(h, 8);
        if (large < 16 || large > uint64_t(INT64_MAX)) return TBoxRead::Bad;
        box.Size = int64_t(large);
        box.Head = 16;
    } else if (box.Size < 8) {
        return TBoxRead::Bad;
    }
    return TBoxRead::Ok;
}

namespace {

struct TIsoInfo {
    std::optional<int64_t> Time;
    uint32_t Width = 0, Height = 0;
    int Boxes = 0;
};

// Children of [from, to) must be boxes that end exactly at to.
bool ChildrenFill(TReader& r, int64_t from, int64_t to, int depth, TIsoInfo& info) {
    if (depth > kMaxDepth) return false;
    int64_t pos = from;
    while (pos < to) {
        if (++info.Boxes > kMaxInnerBoxes) return false;
        TBox b;
        if (ReadBox(r, pos, b) != TBoxRead::Ok || !IsTypeCode(TBytes(b.Type)) || b.Size > to - pos) return false;
        const TBytes type(b.Type);
        if (Is(type, "mvhd")) {
            const TBytes v = r.Exact(pos + 8, 12);
            if (v.empty()) return false;
            const uint64_t created = v[0] == 1 ? BeU64(v, 4) : BeU32(v, 4);
            if (created > uint64_t(kMacEpoch) && created < uint64_t(kMacEpoch) + (uint64_t(1) << 40))
                info.Time = int64_t(created) - kMacEpoch;
        } else if (Is(type, "ispe")) {
            const TBytes v = r.Exact(pos + 12, 8);
            if (!v.empty() && uint64_t(BeU32(v, 0)) * BeU32(v, 4) > uint64_t(info.Width) * info.Height) {
                info.Width = BeU32(v, 0);
                info.Height = BeU32(v, 4);
            }
        }
        // An "ipco" holds properties that are boxes; "meta" inside a QuickTime "udta" is
        // not a full box, but no container here holds that.
        if (const int head = ContainerHead(r, pos, type); head && b.Size >= head) {
            if (!ChildrenFill(r, pos + head, pos + b.Size, depth + 1, info)) return false;
        }
        pos += b.Size;
    }
    return pos == to;
}

}  // namespace

TCarved IsoCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const TBytes ftyp = r.Span(0, 1024);
    if (!FtypOk(ftyp) || ftyp.size() < BeU32(ftyp, 0)) return NotThis();
    const int64_t ftypSize = BeU32(ftyp, 0);
    const bool picture = IsPictureBrand(ftyp.subspan(8, 4));
    const std::string ext = ExtOf(ftyp.subspan(8, 4), ftyp.subspan(16, size_t(ftypSize) - 16));
    TIsoInfo info;
    bool sawHeader = false, sawData = false, damaged = false;
    int64_t pos = 0;
    TCarved c;
    for (int n = 0;; ++n) {
        TBox b;
        const TBoxRead got = n < kMaxTopBoxes ? ReadBox(r, pos, b) : TBoxRead::Bad;
        if (got == TBoxRead::Short) {
            if (pos < r.Size() || r.CappedBySize()) c = Cut(r.Size(), ext, r.WhyShort());
            break;
        }
        if (got == TBoxRead::Bad || !IsTopLevel(TBytes(b.Type))) {
            // A box of size 0 runs to the end of the file, which nothing else tells.
            if (got == TBoxRead::Bad && BeU32(r.Exact(pos, 8), 0) == 0 && IsTopLevel(r.Exact(pos + 4, 4))) {
                c = Carved(TCarveStatus::Incomplete, r.Size(), ext, "its last box runs to the end, which it does not say");
                sawData = true;
            }
            break;
        }
        const TBytes type(b.Type);
        if (!r.Has(pos, b.Size)) {
            c = Cut(r.Size(), ext, r.WhyShort());
            break;
        }
        if (Is(type, "ftyp") && n > 0) break;
        const bool header = Is(type, "moov") || Is(type, "moof") || (picture && Is(type, "meta"));
        if (const int head = ContainerHead(r, pos, type); head && !ChildrenFill(r, pos + head, pos + b.Size, 1, info)) {
            if (header) damaged = true;
            break;
        }
        sawHeader = sawHeader || header;
        sawData = sawData || Is(type, "mdat") || (picture && Is(type, "meta"));
        pos += b.Size;
    }
    if (c.Status == TCarveStatus::NotThis) {
        if (pos <= ftypSize) return NotThis();
        if (damaged)
            c = Carved(TCarveStatus::Incomplete, pos, ext, "its header box is damaged");
        else if (!sawHeader || !sawData)
            c = Carved(TCarveStatus::Incomplete, pos, ext,
                       sawHeader ? "its media data is missing" : "its header box is missing: it lies elsewhere");
        else
            c = Carved(TCarveStatus::Complete, pos, ext);
    }
    c.Time = info.Time;
    c.Width = info.Width;
    c.Height = info.Height;
    return c;
}

}  // namespace zr::carve
