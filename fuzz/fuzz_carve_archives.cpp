// The archive and database formats' carvers (7z, RAR 4 and 5, gzip, SQLite, PST) on one
// input taken as free space that starts with a candidate.
#include "CarveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<zr::carve::TFormat> family =
        zr::fuzz::DocumentFormatsOf({zr::carve::TKind::Archives, zr::carve::TKind::Databases});
    zr::fuzz::CarveWithEach(family, data, size);
    return 0;
}
