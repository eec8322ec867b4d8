// The archive and database formats of the carving search (7z, RAR 4 and 5, gzip, SQLite,
// PST) on one input.
#include "CarveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::fuzz::CarveFamily(data, size, {zr::carve::TKind::Archives, zr::carve::TKind::Databases});
    return 0;
}
