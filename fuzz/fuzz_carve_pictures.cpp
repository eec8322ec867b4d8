// The picture formats of the carving search (JPEG, PNG, GIF, BMP, TIFF and raws, WebP,
// HEIF) on one input, and the search by content over it as a volume.
#include "CarveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::fuzz::CarveFamily(data, size, {zr::carve::TKind::Pictures});
    zr::fuzz::SearchWhole(data, size);
    return 0;
}
