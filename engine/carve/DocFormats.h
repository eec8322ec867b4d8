// Each document, archive and database format's start test and carver (Documents.cpp lists
// them for the registry).
#pragma once

#include "Carve.h"

namespace zr::carve::doc {

#define ZR_DOC_FORMAT(name)   \
    bool name##Starts(TBytes head); \
    TCarved name##Carve(ICarveSource& src, int64_t start, const TCarveLimits& limits);

ZR_DOC_FORMAT(Pdf)
ZR_DOC_FORMAT(Zip)
ZR_DOC_FORMAT(Ole2)
ZR_DOC_FORMAT(Rtf)
ZR_DOC_FORMAT(SevenZip)
ZR_DOC_FORMAT(Rar)
ZR_DOC_FORMAT(Gzip)
ZR_DOC_FORMAT(Sqlite)
ZR_DOC_FORMAT(Pst)

#undef ZR_DOC_FORMAT

}  // namespace zr::carve::doc
