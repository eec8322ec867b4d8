// The type a file's first bytes tell, for a file whose name is gone.
#pragma once

#include <string>

#include "ByteReader.h"

namespace zr {

// The extension of the format whose signature the bytes start with, dot included
// (".jpg" for FF D8 FF); empty when none of the few known ones matches. Office files
// are told by their containers only: a .docx is a ".zip" here.
std::u16string ExtensionOfContent(TBytes head);

}  // namespace zr
