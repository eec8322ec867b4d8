// The type a file's first bytes tell, for a file whose name is gone.
#pragma once

#include <string>

#include "ByteReader.h"

namespace zr {

// The extension of the format whose signature the bytes start with, dot included
// (".jpg" for FF D8 FF), from the table of formats; empty when none matches. Office files
// are told by their containers only: a .docx is a ".zip" here.
std::u16string ExtensionOfContent(TBytes head);

}  // namespace zr
