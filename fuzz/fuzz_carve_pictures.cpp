// The picture formats of the carving search (JPEG, PNG, GIF, BMP, TIFF and raws, WebP,
// HEIF) on one input.
#include "CarveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::fuzz::CarveFamily(data, size, {zr::carve::TKind::Pictures});
    return 0;
}
