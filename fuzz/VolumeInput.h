// How a fuzz input becomes a volume. An input that starts with "ZRSG" is a list of
// segments (u32 offset, u32 length, then the bytes), zeros elsewhere: seeds keep only
// the boot sector, the MFT and file data of a real image, so mutations land where the
// engine reads. Any other input is the volume itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zr::fuzz {

constexpr uint8_t kSegmentMagic[4] = {'Z', 'R', 'S', 'G'};
// Scan time grows with the volume; this keeps one execution well under a second.
constexpr size_t kMaxVolume = 4u << 20;

struct Segment {
    uint32_t Offset = 0;
    std::vector<uint8_t> Bytes;  // empty: only makes the volume at least Offset long
};

inline uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Fills volume (its capacity is reused: a fresh multi-MiB buffer each run costs more
// page faults than the engine's whole work).
inline void BuildVolume(const uint8_t* data, size_t size, std::vector<uint8_t>& volume) {
    if (size < sizeof kSegmentMagic || std::memcmp(data, kSegmentMagic, sizeof kSegmentMagic) != 0) {
        volume.assign(data, data + std::min(size, kMaxVolume));
        return;
    }
    // Two passes: the size first, then the bytes, so the buffer is sized once.
    for (int pass = 0; pass < 2; ++pass) {
        size_t end = 0, pos = sizeof kSegmentMagic;
        while (pos + 8 <= size) {
            const size_t offset = ReadU32(data + pos);
            size_t length = std::min<size_t>(ReadU32(data + pos + 4), size - pos - 8);
            pos += 8;
            const uint8_t* bytes = data + pos;
            pos += length;
            if (offset >= kMaxVolume) continue;
            length = std::min(length, kMaxVolume - offset);
            if (pass == 0)
                end = std::max(end, offset + length);
            else
                std::memcpy(volume.data() + offset, bytes, length);
        }
        if (pass == 0) volume.assign(end, 0);
    }
}

inline std::vector<uint8_t> EncodeSegments(const std::vector<Segment>& segments) {
    std::vector<uint8_t> out(kSegmentMagic, kSegmentMagic + sizeof kSegmentMagic);
    for (const auto& s : segments) {
        PutU32(out, s.Offset);
        PutU32(out, uint32_t(s.Bytes.size()));
        out.insert(out.end(), s.Bytes.begin(), s.Bytes.end());
    }
    return out;
}

}  // namespace zr::fuzz
