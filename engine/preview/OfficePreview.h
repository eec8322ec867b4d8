// The text of Office Open XML (DOCX, XLSX, PPTX) and OpenDocument files, and the picture
// they keep of their first page, for the preview pane. A document is a ZIP: its main
// part is found through the central directory, or through the local headers when the
// file is cut short before it, and inflated up to a cap whatever its sizes claim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "Stream.h"

namespace zr::preview {

inline constexpr uint64_t kOfficeXmlBytes = 4 << 20;     // XML inflated for the text, in all
inline constexpr size_t kOfficeTextChars = 64 * 1024;    // UTF-16 units of text given at most
inline constexpr uint64_t kThumbnailBytes = 2 << 20;     // a thumbnail's bytes at most
inline constexpr uint64_t kOfficeReadBytes = 64 << 20;   // read through a stream at most

struct TOfficeText {
    std::string Ext;       // "docx", "xlsx", "pptx", "odt", "ods", "odp", "odg", "odf"
    std::u16string Text;   // a paragraph (a cell's string, a slide's line) a line; tabs kept
    bool Capped = false;   // stopped at kOfficeTextChars or kOfficeXmlBytes
    bool Damaged = false;  // a part is cut short, does not inflate or fails its CRC-32: the
                           // text is what came before
};

// DOCX: word/document.xml; XLSX: xl/sharedStrings.xml; PPTX: ppt/slides/slideN.xml in
// order of N; OpenDocument: content.xml. Entities are decoded, tags dropped, field codes,
// deleted text and phonetic guides left out. nullopt, with a one-line reason, when the
// ZIP does not read or holds no such part.
std::optional<TOfficeText> OfficeText(TBytes file, std::string& why);
// The same, reading at most kOfficeReadBytes of the stream (its end for the directory,
// then the parts).
std::optional<TOfficeText> OfficeText(IByteSource& file, std::string& why);

struct TThumbnail {
    std::vector<uint8_t> Bytes;
    std::string Ext;       // "jpeg", "png", "emf", "wmf": as the part's name ends
    bool Damaged = false;  // cut short or fails its CRC-32: the bytes are what came before
};

// docProps/thumbnail.* (Office Open XML) or Thumbnails/thumbnail.png (OpenDocument);
// nullopt with a reason when there is none, it does not read, or it is longer than
// kThumbnailBytes.
std::optional<TThumbnail> OfficeThumbnail(TBytes file, std::string& why);
std::optional<TThumbnail> OfficeThumbnail(IByteSource& file, std::string& why);

}  // namespace zr::preview
