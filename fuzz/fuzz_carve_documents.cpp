// The document formats of the carving search (PDF, ZIP and its kinds, OLE2, RTF) on one
// input.
#include "CarveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::fuzz::CarveFamily(data, size, {zr::carve::TKind::Documents});
    zr::fuzz::SearchWhole(data, size);
    return 0;
}
