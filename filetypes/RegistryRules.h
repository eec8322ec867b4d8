// The text rules of file-type registrations: type names (plain or indirect "@library,-N"),
// icon locations and open commands turned into file paths. Platform-neutral and free of Qt:
// everything outside the text comes from an IClassRegistry. RegistryText.h offers the same
// rules on QString to the windows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ClassRegistry.h"

namespace filetypes::rules {

using TText = std::u16string;

// The type name of an extension: the "File \".ext\"" form (fileWord is the language text)
// unless the extension's class names one; empty for an empty extension.
TText GetFriednlyName(const IClassRegistry& system, const TText& fileWord, const TText& extention);
// A type-name value resolved: an indirect string gives its library text up to the first line
// break or double space; any other value stays as it is.
TText GetDLLStr(const IClassRegistry& system, const TText& filename);
// The library path of an indirect string, expanded and placed like any registry path.
TText GetDLLResFileAddress(const IClassRegistry& system, const TText& filename);
// The string number of an indirect string, taken as positive; one that is not a number is
// shown to the user (ShowText) and gives 0.
int GetDLLResIndex(const TText& filename);
// String resource str_number of a library file, at most 127 characters; empty when missing.
TText GetDLLString(const IClassRegistry& system, const TText& filename, int str_number);

// A registry text (icon location or open command) as a file path: variables expanded,
// quotes, arguments and placeholders dropped, a bare name put in the system folder. An icon
// index after a comma stays.
TText TransferFilePath(const IClassRegistry& system, const TText& filename);
// Whether the file of an icon location exists, looking past the 64-bit redirection.
bool FileExistsExt(const IClassRegistry& system, const TText& filename);
// %NAME% expanded, undefined names kept as written; at most 255 characters.
TText SystemEnvRep(const IClassRegistry& system, const TText& s);
// Str keeps what precedes the first SplitChar and Str1 receives what follows it; without
// one, Str stays and Str1 is empty.
void SplitStr(char16_t SplitChar, TText& Str, TText& Str1);
bool IsWow64(const IClassRegistry& system);

// A decimal integer, blanks before it allowed; none when the text is not one.
std::optional<int> ToInt(const TText& text);
// The extension of a path, dot included: after the last dot of the last path element.
TText ExtractFileExt(const TText& path);

// The icon location of an extension's class: its DefaultIcon, else its open command; empty
// when the class names neither.
TText IconLocation(const IClassRegistry& system, const TText& extention);

// Where a message to the user goes; by default nowhere. The windows show a message box.
using TShowText = std::function<void(const TText&)>;
TShowText& ShowText();

}  // namespace filetypes::rules
