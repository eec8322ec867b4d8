// FLAC: metadata blocks, then frames. A frame has no length: it ends where its CRC-16
// comes out right and the next frame's header (sync, CRC-8, the next number) begins.
// The last frame has no next header: its subframes are walked to find its end, and its
// CRC-16 checked there.
#include <algorithm>
#include <array>
#include <bit>

#include "CarveReader.h"
#include "CarveReader.h"

namespace zr::carve {

namespace {

constexpr int kMaxMetadataBlocks = 1024;
constexpr int64_t kMaxFrameBytes = 3 << 20;  // 65535 samples x 8 channels x 33 bits, and more
// Ends a run of zeros after a little over 128 KiB of zero bytes, so a blank area is not scanned to
// the end of the window.
constexpr uint32_t kMaxUnary = 1 << 20;

// Entry i is the CRC of the single byte i, worked out at compile time. For 1, seven shifts give
// 0x80 and the eighth drops the top bit and leaves 0x07.
constexpr std::array<uint8_t, 256> Crc8Table() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = uint8_t(i);
        for (int k = 0; k < 8; ++k) c = uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
        t[size_t(i)] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> Crc16Table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int k = 0; k < 8; ++k) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
        t[size_t(i)] = c;
    }
    return t;
}
constexpr auto kCrc8 = Crc8Table();
constexpr auto kCrc16 = Crc16Table();

// Starting from 0 and feeding the data followed by its own stored CRC, high byte first, leaves 0.
// Both ways of ending a frame rely on that.
uint16_t Crc16Step(uint16_t crc, int byte) { return uint16_t((crc << 8) ^ kCrc16[size_t(((crc >> 8) ^ byte) & 0xFF)]); }

// What the frame walk needs from STREAMINFO. MaxFrame and TotalSamples are 0 when the encoder did
// not know them, and the walk then falls back to a fixed window and to looking for a next header.
struct TStreamInfo {
    uint32_t MaxFrame = 0;
    uint32_t SampleRate = 0;
    int Bps = 0;
    uint64_t TotalSamples = 0;
};

struct TFrameHeader {
    int64_t Length = 0;  // of the header, CRC-8 included
    uint32_t BlockSize = 0;
    bool Variable = false;
    uint64_t Number = 0;  // frame number, or first sample with variable block sizes
    int Channels = 0;
    // 0 to 7 are independent channels, one fewer than their count; 8 to 10 are stereo pairs in
    // which one channel holds the difference.
    int Assignment = 0;
    int Bps = 0;
};

// The frame header at at, or nullopt when it is not one.
std::optional<TFrameHeader> FrameHeader(TReader& r, int64_t at, const TStreamInfo& info) {
    // 16 bytes hold the longest header: 4 fixed, 7 for the number, 2 for the block size, 2 for the
    // sample rate and the CRC-8.
    const TBytes h = r.Span(at, 16);
    if (h.size() < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return std::nullopt;
    TFrameHeader f;
    f.Variable = h[1] & 1;
    const int bsCode = h[2] >> 4, srCode = h[2] & 15;
    f.Assignment = h[3] >> 4;
    const int bpsCode = (h[3] >> 1) & 7;
    // Reserved codes and a set reserved bit are refused, which weeds out many chance matches of
    // the sync bits before the CRC-8 is tried.
    if (bsCode == 0 || srCode == 15 || f.Assignment > 10 || bpsCode == 3 || (h[3] & 1)) return std::nullopt;
    f.Channels = f.Assignment < 8 ? f.Assignment + 1 : 2;
    static constexpr int kBps[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    f.Bps = bpsCode ? kBps[bpsCode] : info.Bps;
    // The frame or sample number, coded like UTF-8 up to 36 bits.
    size_t p = 4;
    const int lead = std::countl_one(h[p]);
    if (lead == 1 || lead > 7) return std::nullopt;
    const int extra = lead == 0 ? 0 : lead - 1;
    // The mask keeps the payload bits of the first byte. For 0xC4 0x80, lead is 2, the mask 0x1F
    // leaves 4, and the next byte makes it 4 * 64 + 0 = 256.
    uint64_t number = lead == 0 ? h[p] : h[p] & (0x7F >> lead);
    // The 4 covers the optional block size and sample rate bytes; room for the CRC-8 itself is
    // checked once p is final.
    if (h.size() < p + 1 + size_t(extra) + 4) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
        if ((h[p + size_t(i)] & 0xC0) != 0x80) return std::nullopt;
        number = (number << 6) | (h[p + size_t(i)] & 0x3F);
    }
    f.Number = number;
    p += 1 + size_t(extra);
    if (bsCode == 1)
        f.BlockSize = 192;
    else if (bsCode <= 5)
        f.BlockSize = 576u << (bsCode - 2);
    else if (bsCode == 6)
        f.BlockSize = h[p++] + 1u;
    else if (bsCode == 7) {
        f.BlockSize = BeU16(h, p) + 1u;
        p += 2;
    } else
        f.BlockSize = 256u << (bsCode - 8);
    // The sample rate is not compared with STREAMINFO; its bytes are only stepped over so that p
    // lands on the CRC-8.
    if (srCode == 12)
        p += 1;
    else if (srCode == 13 || srCode == 14)
        p += 2;
    if (p >= h.size()) return std::nullopt;
    uint8_t crc = 0;
    for (size_t i = 0; i < p; ++i) crc = kCrc8[crc ^ h[i]];
    if (crc != h[p] || f.Bps == 0) return std::nullopt;
    f.Length = int64_t(p) + 1;
    return f;
}

// Bits of a frame, most significant first, up to the end a frame can reach.
class TBits {
public:
    TBits(TReader& r, int64_t at, int64_t end) : fR(r), fPos(at), fEnd(std::min(end, r.Size())) {}
    bool Skip(uint64_t n) {
        // Checked before the position moves, so a huge n cannot overflow it. From bit 5, skipping
        // 14 gives 19 bits: two bytes on, at bit 3.
        if (n > uint64_t(fEnd - fPos) * 8) return false;
        const uint64_t bits = uint64_t(fBit) + n;
        fPos += int64_t(bits / 8);
        fBit = int(bits % 8);
        return fPos < fEnd || (fPos == fEnd && fBit == 0);
    }
    bool Read(int n, uint32_t& v) {
        v = 0;
        for (int i = 0; i < n; ++i) {
            const int b = fPos < fEnd ? fR.At(fPos) : -1;
            if (b < 0) return false;
            v = (v << 1) | uint32_t((b >> (7 - fBit)) & 1);
            if (++fBit == 8) fBit = 0, ++fPos;
        }
        return true;
    }
    // Zeros before the next one.
    bool Unary(uint32_t& zeros) {
        zeros = 0;
        for (;;) {
            const int b = fPos < fEnd ? fR.At(fPos) : -1;
            if (b < 0) return false;
            // Shifts the bits already read out of the top. At bit 3 of 10100100 this leaves
            // 00100000: two zeros, then the one, and fBit becomes 6.
            const int rest = uint8_t(b << fBit);
            if (rest == 0) {
                zeros += uint32_t(8 - fBit);
                fBit = 0;
                ++fPos;
            } else {
                const int z = std::countl_zero(uint8_t(rest));
                zeros += uint32_t(z);
                fBit += z + 1;
                if (fBit == 8) fBit = 0, ++fPos;
                return true;
            }
            if (zeros > kMaxUnary) return false;
        }
    }
    // A partly read byte counts as used, because a frame is padded to a whole byte before its
    // CRC-16.
    int64_t ByteEnd() const { return fPos + (fBit ? 1 : 0); }

private:
    TReader& fR;
    int64_t fPos, fEnd;
    int fBit = 0;
};

// Steps over Rice-coded residuals without decoding them, since only their length matters. The
// block must split evenly into partitions, and the first must have room for the warm-up samples.
bool Residual(TBits& b, uint32_t blockSize, uint32_t order) {
    uint32_t method, partitionOrder;
    if (!b.Read(2, method) || method > 1 || !b.Read(4, partitionOrder)) return false;
    const int paramBits = method == 0 ? 4 : 5;
    const uint32_t escape = method == 0 ? 15 : 31;
    const uint32_t parts = 1u << partitionOrder;
    if (blockSize % parts || (blockSize >> partitionOrder) < order) return false;
    for (uint32_t i = 0; i < parts; ++i) {
        // Warm-up samples are stored ahead of the residual and come off the first partition: 4096
        // samples, partition order 3 and predictor order 2 give 510, then 512 for each of the
        // other seven.
        const uint32_t n = (blockSize >> partitionOrder) - (i == 0 ? order : 0);
        uint32_t param;
        if (!b.Read(paramBits, param)) return false;
        if (param == escape) {
            uint32_t raw;
            // An escaped partition holds plain values of raw bits each, so it can be skipped in
            // one step.
            if (!b.Read(5, raw) || !b.Skip(uint64_t(raw) * n)) return false;
            continue;
        }
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t q;
            if (!b.Unary(q) || !b.Skip(param)) return false;
        }
    }
    return true;
}

// The end of the frame at at, found by walking its subframes; nullopt when they do not
// read as subframes.
std::optional<int64_t> FrameEndBySubframes(TReader& r, int64_t at, const TFrameHeader& f, int64_t window) {
    TBits b(r, at + f.Length, at + window);
    // Subframes follow each other with no lengths between them, so a misread in one shifts all
    // that come after; the CRC-16 at the end confirms the walk.
    for (int ch = 0; ch < f.Channels; ++ch) {
        // The side channel carries one bit more.
        int bps = f.Bps + ((f.Assignment == 8 && ch == 1) || (f.Assignment == 9 && ch == 0) ||
                                   (f.Assignment == 10 && ch == 1)
                               ? 1
                               : 0);
        uint32_t pad, type, wasted;
        if (!b.Read(1, pad) || pad || !b.Read(6, type) || !b.Read(1, wasted)) return std::nullopt;
        if (wasted) {
            uint32_t k;
            if (!b.Unary(k)) return std::nullopt;
            // The count is stored less one: 3 zeros mean 4 wasted bits, so 16-bit samples take 12
            // bits in this subframe.
            bps -= int(k) + 1;
            if (bps <= 0) return std::nullopt;
        }
        if (type == 0) {
            if (!b.Skip(uint64_t(bps))) return std::nullopt;
        } else if (type == 1) {
            if (!b.Skip(uint64_t(bps) * f.BlockSize)) return std::nullopt;
        } else if (type >= 8 && type <= 12) {
            const uint32_t order = type - 8;
            if (!b.Skip(uint64_t(bps) * order) || !Residual(b, f.BlockSize, order)) return std::nullopt;
        } else if (type >= 32) {
            // Types 32 to 63 are linear prediction of order 1 to 32. Type 39 is order 8: with
            // 16-bit samples, 128 warm-up bits, then 8 coefficients of precision + 1 bits.
            const uint32_t order = type - 31;
            uint32_t precision, shift;
            if (!b.Skip(uint64_t(bps) * order) || !b.Read(4, precision) || precision == 15 || !b.Read(5, shift) ||
                !b.Skip(uint64_t(precision + 1) * order) || !Residual(b, f.BlockSize, order))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    const int64_t end = b.ByteEnd() + 2;
    if (!r.Has(at, end - at)) return std::nullopt;
    uint16_t crc = 0;
    // Runs from the frame's sync bytes through the stored CRC-16.
    for (int64_t p = at; p < end; ++p) crc = Crc16Step(crc, r.At(p));
    return crc == 0 ? std::optional<int64_t>(end) : std::nullopt;
}

}  // namespace

// The top bit of the block type is masked off, so a STREAMINFO that is also the last metadata
// block is accepted.
bool FlacStarts(TBytes h) {
    // The marker, then STREAMINFO: block type 0, length 34.
    return h.size() >= 8 && HasSignature(h, "fLaC") && (h[4] & 0x7F) == 0 && h[5] == 0 && h[6] == 0 && h[7] == 34;
}

TCarved FlacCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    if (!FlacStarts(r.Exact(0, 8))) return NotThis();
    const TBytes si = r.Exact(8, 34);
    if (si.empty()) return Cut(r.Size(), "flac", r.WhyShort());
    TStreamInfo info;
    info.MaxFrame = uint32_t(BeN<3>(si.data(), si.size(), 7));
    // These 64 bits hold 20 of sample rate, 3 of channel count, 5 of sample size less one and 36
    // of total samples; the channel count is taken from each frame instead.
    const uint64_t packed = BeU64(si, 10);
    info.SampleRate = uint32_t(packed >> 44);
    info.Bps = int((packed >> 36) & 31) + 1;
    info.TotalSamples = packed & ((uint64_t(1) << 36) - 1);
    if (info.SampleRate == 0 || BeU16(si, 0) < 16 || BeU16(si, 2) < BeU16(si, 0)) return NotThis();
    // Metadata blocks to the one flagged last.
    int64_t pos = 4;
    for (int n = 0;; ++n) {
        const TBytes h = r.Exact(pos, 4);
        if (h.empty()) return Cut(r.Size(), "flac", r.WhyShort());
        // Type 127 is invalid and STREAMINFO may appear only once, so either means these are not
        // FLAC's metadata blocks.
        if ((h[0] & 0x7F) == 127 || n >= kMaxMetadataBlocks || (n > 0 && (h[0] & 0x7F) == 0)) return NotThis();
        pos += 4 + int64_t(BeN<3>(h.data(), h.size(), 1));
        if (h[0] & 0x80) break;
    }
    const int64_t window = info.MaxFrame ? std::min<int64_t>(info.MaxFrame + 16, kMaxFrameBytes) : kMaxFrameBytes;
    uint64_t samples = 0, frames = 0;
    std::optional<bool> variable;
    for (;;) {
        const auto f = FrameHeader(r, pos, info);
        if (!f) {
            if (!r.Has(pos, 16)) return Cut(r.Size(), "flac", r.WhyShort());
            if (frames == 0) return NotThis();
            return Carved(TCarveStatus::Incomplete, pos, "flac", "a frame is damaged: the rest is overwritten or elsewhere");
        }
        if (!variable) variable = f->Variable;
        // Fixed-size frames count 0, 1, 2; variable ones give their first sample, such as 0, 4096,
        // 8192. A mismatch on the first frame rejects the file, while a later one cuts it before
        // the stray frame.
        if (f->Variable != *variable || f->Number != (f->Variable ? samples : frames)) {
            if (frames == 0) return NotThis();
            return Carved(TCarveStatus::Incomplete, pos, "flac", "a frame is out of sequence");
        }
        const uint64_t want = f->Variable ? samples + f->BlockSize : frames + 1;
        const auto nextAt = [&](int64_t at) {
            const auto next = FrameHeader(r, at, info);
            return next && next->Variable == f->Variable && next->Number == want;
        };
        // Its subframes tell where the frame ends, and its CRC-16 must be right there.
        std::optional<int64_t> end = FrameEndBySubframes(r, pos, *f, window);
        if (!end) {
            // Subframes of a kind not walked here: the end is where the CRC-16 comes out
            // right and the next frame's header follows.
            uint16_t crc = 0;
            for (int64_t p = pos; p < pos + window && !end; ++p) {
                const int byte = r.At(p);
                if (byte < 0) return Cut(r.Size(), "flac", r.WhyShort());
                crc = Crc16Step(crc, byte);
                // A zero CRC-16 turns up by chance about once in 65536 positions, so the next
                // header must also carry the expected number. The minimum length leaves room for
                // the header, one byte of data and the CRC-16.
                if (crc == 0 && p + 1 - pos >= f->Length + 3 && nextAt(p + 1)) end = p + 1;
            }
        }
        if (!end) {
            // A window running past the space means the frame may merely be cut off; otherwise it
            // is damaged, and pos keeps the frames before it.
            if (!r.Has(pos, window)) return Cut(r.Size(), "flac", r.WhyShort());
            return Carved(TCarveStatus::Incomplete, pos, "flac", "a frame is damaged: the rest is overwritten or elsewhere");
        }
        samples += f->BlockSize;
        ++frames;
        pos = *end;
        // want was worked out before the counters moved and equals their new value, so nextAt
        // still looks for the right number here.
        if (info.TotalSamples ? samples >= info.TotalSamples : !nextAt(pos)) break;
    }
    if (info.TotalSamples && samples != info.TotalSamples)
        return Carved(TCarveStatus::Incomplete, pos, "flac", "fewer samples than its header says");
    // An ID3v1 tag some programs put after the frames.
    if (const TBytes tag = r.Exact(pos, 3); !tag.empty() && std::equal(tag.begin(), tag.end(), "TAG") && r.Has(pos, 128))
        pos += 128;
    // Reached only when each frame ended on a zero CRC-16 and was numbered in sequence.
    return Carved(TCarveStatus::Ok, pos, "flac");
}

}  // namespace zr::carve
