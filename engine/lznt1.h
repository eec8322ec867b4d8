// LZNT1, the compression of NTFS compressed files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// Decompresses one compression unit of `in` into `out`, which is filled completely:
// what the stream does not reach reads as zeros. False when the stream is corrupt.
bool Lznt1Decompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

}  // namespace zr
