// The document, archive and database formats: PDF, ZIP (with Office Open XML, OpenDocument,
// EPUB and JAR told apart), OLE2 compound files, RTF, 7z, RAR, gzip, SQLite and PST.
//
// Ok: PDF (every cross-reference lands on its object, every object ends before the next,
// every Flate stream inflates), ZIP (every member's CRC-32, the central directory against
// the local headers, the end records), gzip (CRC-32 and length of each member), 7z (start
// and end header CRCs), RAR (every header's CRC; stored members' data CRCs).
// Complete: OLE2 (sector chains consistent), SQLite (header's page count), RTF (braces),
// PST (header CRCs and the allocation map pages); also an encrypted PDF or a ZIP with
// encrypted or unreadably packed members, whose streams cannot be checked.
// Incomplete, cut at the end of the space (or the cap, TCarveLimits::MaxFileBytes): no end of
// their own can be read for a SQLite file whose header's page count is not current, a RAR
// archive with encrypted headers, a PDF without a valid "%%EOF" (cut before another PDF's
// header at a cluster's start), an RTF whose braces never close.
// Caps whatever a header says: 1 Mi cross-reference entries, 64 sections or updates and 256
// "%%EOF" markers per PDF, 1 GiB inflated from its streams; 1 Mi ZIP members, 4 GiB inflated
// per archive; 256 Ki OLE2 directory entries; 8 GiB inflated per gzip file.
// A ZIP in two pieces: the central directory must lie wholly in the second piece. The break
// is found anywhere in a stored member (up to 1 GiB), within the 64 cluster boundaries below
// where inflating went wrong in a deflated one, and 256 MiB are read at most trying.
#pragma once

#include <vector>

#include "Carve.h"

namespace zr::carve {

// Appends these formats to the registry, in the order their starts are tried.
void AddDocumentFormats(std::vector<TFormat>& formats);

}  // namespace zr::carve
