// Whether a file's first bytes are text, in which encoding, and that text decoded for the
// preview pane. The bytes are untrusted: anything that does not decode cleanly is binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ByteReader.h"

namespace zr::preview {

enum class TEncoding : uint8_t { Utf8, Utf16Le, Utf16Be, Latin1, Binary };

// "UTF-8", "UTF-16LE", "UTF-16BE", "Latin-1", "binary": the pane's label.
const char* EncodingName(TEncoding encoding);

// At most this much of the head is looked at and decoded.
inline constexpr size_t kTextInputBytes = 64 * 1024;

struct TTextGuess {
    TEncoding Encoding = TEncoding::Binary;
    size_t BomBytes = 0;    // the byte-order mark at the start, 0 when none
    std::u16string Text;    // the decoded text without its mark; empty for binary
    size_t InputBytes = 0;  // bytes of the head the text comes from, mark included
    bool Cut = false;       // the head went on past kTextInputBytes
};

// With a byte-order mark the encoding is the mark's, and what does not decode shows as
// U+FFFD. Without one: UTF-16 when the zero bytes fall on one side of the code units
// (ASCII-heavy text), then UTF-8, then Latin-1; each must decode without control
// characters other than tab, CR, LF and FF. A character cut at the end is left out,
// and zeros that end the head (bytes past a file's initialized size) are not text.
TTextGuess DetectText(TBytes head);

}  // namespace zr::preview
