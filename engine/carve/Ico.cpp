// ICO and CUR: a directory of images, each a PNG or a bitmap without its file header. The
// file ends with the image that reaches furthest; nothing checks the pixels.
#include "CarveReader.h"

namespace zr::carve {

namespace {

constexpr size_t kEntry = 16;
constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool EntryOk(TBytes e, bool icon, size_t dirEnd) {
    const uint16_t planes = LeU16(e, 4), bits = LeU16(e, 6);
    // A cursor keeps its hot spot where an icon has planes and bits.
    const bool depthOk = !icon || (planes <= 1 && (bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 ||
                                                   bits == 24 || bits == 32));
    return depthOk && (e[3] == 0 || e[3] == 0xFF) && LeU32(e, 8) >= 40 && LeU32(e, 12) >= dirEnd;
}

}  // namespace

bool IcoStarts(TBytes head) {
    if (head.size() < 6 + kEntry || LeU16(head, 0) != 0) return false;
    const uint16_t type = LeU16(head, 2), count = LeU16(head, 4);
    return (type == 1 || type == 2) && count > 0 && count <= 255 &&
           EntryOk(head.subspan(6, kEntry), type == 1, 6 + count * kEntry);
}

TCarved IcoCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const TBytes h = r.Exact(0, 6);
    if (h.empty()) return NotThis();
    const bool icon = LeU16(h, 2) == 1;
    const size_t count = LeU16(h, 4);
    const size_t dirEnd = 6 + count * kEntry;
    std::vector<uint8_t> dir;
    if (!r.ReadVec(6, count * kEntry, dir)) return NotThis();
    const char* ext = icon ? "ico" : "cur";
    int64_t end = int64_t(dirEnd);
    TCarved found;
    uint32_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const TBytes e = TBytes(dir).subspan(i * kEntry, kEntry);
        if (!EntryOk(e, icon, dirEnd)) return NotThis();
        const int64_t size = LeU32(e, 8), at = LeU32(e, 12);
        const TBytes image = r.Exact(at, 8);
        if (image.empty()) return Cut(r.Size(), ext, r.WhyShort());
        if (!std::equal(image.begin(), image.end(), kPng) && LeU32(image, 0) != 40) return NotThis();
        end = std::max(end, at + size);
        // Zero says 256.
        const uint32_t w = e[0] ? e[0] : 256, hgt = e[1] ? e[1] : 256;
        if (w * hgt > largest) {
            largest = w * hgt;
            found.Width = w;
            found.Height = hgt;
        }
    }
    if (!r.Has(0, end)) return Cut(r.Size(), ext, r.WhyShort());
    TCarved c = Carved(TCarveStatus::Complete, end, ext);
    c.Width = found.Width;
    c.Height = found.Height;
    return c;
}

}  // namespace zr::carve
