// The document, archive and database formats: PDF, ZIP (with Office Open XML, OpenDocument,
// EPUB and JAR told apart), OLE2 compound files, RTF, 7z, RAR, gzip, SQLite and PST.
#pragma once

#include <vector>

#include "Carve.h"

namespace zr::carve {

// Appends these formats to the registry, in the order their starts are tried.
void AddDocumentFormats(std::vector<TFormat>& formats);

}  // namespace zr::carve
