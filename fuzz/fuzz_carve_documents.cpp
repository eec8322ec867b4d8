// The document formats' carvers (PDF, ZIP and its kinds, OLE2, RTF) on one input taken as
// free space that starts with a candidate.
#include "CarveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<zr::carve::TFormat> family = zr::fuzz::DocumentFormatsOf({zr::carve::TKind::Documents});
    zr::fuzz::CarveWithEach(family, data, size);
    return 0;
}
