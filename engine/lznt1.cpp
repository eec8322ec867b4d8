/*
 * Expands a run of little-endian chunk headers, each followed by stored bytes or by groups of up
 * to eight items led by a flag byte. A chunk fills its own 4096-byte slot of the output, so the
 * two positions advance separately and back references stay inside the slot. Zeroing the output
 * first is what gives short chunks and early stops their padding.
 */
#include "lznt1.h"

#include <algorithm>
#include <cstring>

namespace zr {

namespace {
constexpr size_t kChunk = 4096;
}

bool Lznt1Decompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    std::memset(out, 0, outSize);
    size_t ip = 0, op = 0;
    while (op < outSize && ip + 2 <= inSize) {
        const uint16_t header = uint16_t(in[ip] | (in[ip + 1] << 8));
        if (header == 0) break;  // end of the stream; the rest of the unit is zeros
        ip += 2;
        // The low 12 bits hold the length less one: 0xB003 means 4 bytes, compressed because bit
        // 15 is set.
        const size_t chunkLen = size_t(header & 0x0FFF) + 1;
        if (chunkLen > inSize - ip) return false;
        const uint8_t* src = in + ip;
        const size_t chunkOut = std::min(kChunk, outSize - op);
        uint8_t* dst = out + op;
        if (!(header & 0x8000)) {
            // Stored chunk.
            std::memcpy(dst, src, std::min(chunkLen, chunkOut));
        } else {
            size_t sp = 0, dp = 0;
            while (sp < chunkLen && dp < chunkOut) {
                const uint8_t flags = src[sp++];
                for (int bit = 0; bit < 8 && sp < chunkLen && dp < chunkOut; ++bit) {
                    if (!(flags & (1 << bit))) {
                        dst[dp++] = src[sp++];
                        continue;
                    }
                    if (sp + 2 > chunkLen) return false;
                    const uint16_t token = uint16_t(src[sp] | (src[sp + 1] << 8));
                    sp += 2;
                    // Nothing to copy from yet, and dp - 1 below would wrap.
                    if (dp == 0) return false;
                    // The split between offset and length bits grows with the position.
                    unsigned lengthBits = 12;
                    // At dp = 33, i runs 32, 16, 8, leaving 10 length bits and 6 offset bits.
                    for (size_t i = dp - 1; i >= 0x10; i >>= 1) --lengthBits;
                    const size_t offset = size_t(token >> lengthBits) + 1;
                    size_t length = size_t(token & ((1u << lengthBits) - 1)) + 3;
                    if (offset > dp) return false;
                    if (length > chunkOut - dp) length = chunkOut - dp;
                    // Byte by byte, since the ranges may overlap: offset 1 repeats the last byte.
                    for (size_t k = 0; k < length; ++k, ++dp) dst[dp] = dst[dp - offset];
                }
            }
        }
        ip += chunkLen;
        op += kChunk;  // a chunk stands for 4096 bytes; a short one is padded with zeros
    }
    return true;
}

}  // namespace zr
