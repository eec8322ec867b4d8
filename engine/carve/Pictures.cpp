// GIF and BMP, and the list of picture formats.
#include <algorithm>
#include <cstdlib>

#include "CarveReader.h"
#include "CarveReader.h"

namespace zr::carve {

namespace {

constexpr int64_t kMaxGifBlocks = 1 << 22;

}  // namespace

bool GifStarts(TBytes h) {
    if (h.size() < 13) return false;
    const bool sig = std::equal(h.begin(), h.begin() + 6, "GIF87a") || std::equal(h.begin(), h.begin() + 6, "GIF89a");
    return sig && LeU16(h, 6) != 0 && LeU16(h, 8) != 0;
}

// GIF: the screen descriptor, then extensions and images, each a chain of sub-blocks,
// to the trailer. No checks beyond the structure.
TCarved GifCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const TBytes h = r.Exact(0, 13);
    if (h.empty() || !GifStarts(h)) return NotThis();
    const auto table = [](uint8_t flags) -> int64_t { return flags & 0x80 ? 3 * (int64_t(2) << (flags & 7)) : 0; };
    int64_t pos = 13 + table(h[10]);  // h stays valid only until the next read
    int images = 0;
    // Sub-blocks to their terminator; false when they run past what can be read.
    const auto blocks = [&]() {
        for (int n = r.At(pos++); n != 0; n = r.At(pos++)) {
            if (n < 0) return false;
            pos += n;
        }
        return true;
    };
    const uint32_t width = LeU16(h, 6), height = LeU16(h, 8);
    const auto finish = [&](TCarved c) {
        c.Width = width;
        c.Height = height;
        return c;
    };
    for (int64_t n = 0; n < kMaxGifBlocks; ++n) {
        const int b = r.At(pos);
        if (b < 0) return images || pos > 13 ? finish(Cut(r.Size(), "gif", r.WhyShort())) : NotThis();
        if (b == 0x3B) return images ? finish(Carved(TCarveStatus::Complete, pos + 1, "gif")) : NotThis();
        if (b == 0x21) {
            pos += 2;  // introducer and label
            if (!blocks()) return finish(Cut(r.Size(), "gif", r.WhyShort()));
        } else if (b == 0x2C) {
            const TBytes d = r.Exact(pos, 10);  // separator, place, size, flags
            if (d.empty()) return finish(Cut(r.Size(), "gif", r.WhyShort()));
            const int64_t codeAt = pos + 10 + table(d[9]);
            const int codeSize = r.At(codeAt);
            if (codeSize < 0) return finish(Cut(r.Size(), "gif", r.WhyShort()));
            if (LeU16(d, 5) == 0 || LeU16(d, 7) == 0 || codeSize < 1 || codeSize > 11) {
                if (!images) return NotThis();
                return finish(Carved(TCarveStatus::Incomplete, pos, "gif", "an image descriptor is damaged"));
            }
            pos = codeAt + 1;
            if (!blocks()) return finish(Cut(r.Size(), "gif", r.WhyShort()));
            ++images;
        } else {
            if (!images) return NotThis();
            return finish(Carved(TCarveStatus::Incomplete, pos, "gif", "breaks off before its trailer"));
        }
    }
    return NotThis();
}

namespace {

constexpr uint32_t kDibSizes[] = {12, 40, 52, 56, 64, 108, 124};

}  // namespace

bool BmpStarts(TBytes h) {
    if (h.size() < 30 || h[0] != 'B' || h[1] != 'M') return false;
    const uint32_t dib = LeU32(h, 14);
    if (std::find(std::begin(kDibSizes), std::end(kDibSizes), dib) == std::end(kDibSizes)) return false;
    const uint16_t planes = dib == 12 ? LeU16(h, 22) : LeU16(h, 26);
    const uint16_t bpp = dib == 12 ? LeU16(h, 24) : LeU16(h, 28);
    return planes == 1 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) &&
           LeU32(h, 10) >= 14 + dib;
}

// BMP: the size in the file header, checked against the pixel rows the info header
// describes (and an embedded colour profile after them).
TCarved BmpCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const TBytes h = r.Span(0, 14 + 124);
    if (h.size() < 30 || !BmpStarts(h)) return NotThis();
    const uint32_t dib = LeU32(h, 14);
    if (h.size() < 14 + dib) return h.size() == size_t(r.Size()) ? Cut(r.Size(), "bmp", r.WhyShort()) : NotThis();
    const int64_t declared = LeU32(h, 2), offset = LeU32(h, 10);
    int64_t width, height, bpp, compression = 0, imageSize = 0;
    if (dib == 12) {
        width = LeU16(h, 18);
        height = LeU16(h, 20);
        bpp = LeU16(h, 24);
    } else {
        width = int32_t(LeU32(h, 18));
        height = int32_t(LeU32(h, 22));
        bpp = LeU16(h, 28);
        compression = LeU32(h, 30);
        imageSize = LeU32(h, 34);
    }
    height = std::abs(height);
    if (width <= 0 || height == 0 || width > (1 << 20) || height > (1 << 20)) return NotThis();
    int64_t expected;
    if (compression == 0 || compression == 3 || compression == 6) {
        const int64_t row = (width * bpp + 31) / 32 * 4;
        expected = offset + row * height;
    } else if (compression >= 1 && compression <= 5 && imageSize > 0) {
        expected = offset + imageSize;  // run-length or embedded: only the stated size
    } else {
        return NotThis();
    }
    // A version-5 header may put its colour profile after the pixels.
    if (dib == 124 && LeU32(h, 14 + 56) == 0x4D424544) {
        const int64_t profile = 14 + int64_t(LeU32(h, 14 + 112)) + LeU32(h, 14 + 116);
        expected = std::max(expected, profile);
    }
    // Some writers leave the size 0, some round it up a little; more is not this header.
    constexpr int64_t kSlack = 16;
    int64_t length = declared == 0 ? expected : declared;
    if (length < expected || length > expected + kSlack) return NotThis();
    TCarved c = length > r.Size() ? Cut(r.Size(), "bmp", r.WhyShort()) : Carved(TCarveStatus::Complete, length, "bmp");
    c.Width = uint32_t(width);
    c.Height = uint32_t(height);
    return c;
}

}  // namespace zr::carve
