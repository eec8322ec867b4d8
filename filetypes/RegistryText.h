// The text rules of file-type registrations: type names (plain or indirect "@library,-N"),
// icon locations and open commands turned into file paths. Platform-neutral: everything
// outside the text comes from an IClassRegistry.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "ClassRegistry.h"

namespace filetypes {

// The type name of an extension: the "File \".ext\"" form (fileWord is the language text)
// unless the extension's class names one; empty for an empty extension.
QString GetFriednlyName(const IClassRegistry& system, const QString& fileWord, const QString& extention);
// A type-name value resolved: an indirect string gives its library text up to the first line
// break or double space; any other value stays as it is.
QString GetDLLStr(const IClassRegistry& system, const QString& filename);
// The library path of an indirect string, expanded and placed like any registry path.
QString GetDLLResFileAddress(const IClassRegistry& system, const QString& filename);
// The string number of an indirect string, taken as positive; one that is not a number is
// shown to the user (ShowMessage) and gives 0.
int GetDLLResIndex(const QString& filename);
// String resource str_number of a library file, at most 127 characters; empty when missing.
QString GetDLLString(const IClassRegistry& system, const QString& filename, int str_number);

// A registry text (icon location or open command) as a file path: variables expanded,
// quotes, arguments and placeholders dropped, a bare name put in the system folder. An icon
// index after a comma stays.
QString TransferFilePath(const IClassRegistry& system, const QString& filename);
// Whether the file of an icon location exists, looking past the 64-bit redirection.
bool FileExistsExt(const IClassRegistry& system, const QString& filename);
// %NAME% expanded, undefined names kept as written; at most 255 characters.
QString SystemEnvRep(const IClassRegistry& system, const QString& s);
// Str keeps what precedes the first SplitChar and Str1 receives what follows it; without
// one, Str stays and Str1 is empty.
void SplitStr(QChar SplitChar, QString& Str, QString& Str1);
bool IsWow64(const IClassRegistry& system);

// A decimal integer, blanks before it allowed; none when the text is not one.
std::optional<int> ToInt(const QString& text);
// The extension of a path, dot included: after the last dot of the last path element.
QString ExtractFileExt(const QString& path);

// Shows a plain message; by default a message box while a QApplication runs. Replaceable so
// that tests see what would be shown.
using TShowMessage = std::function<void(const QString&)>;
extern TShowMessage ShowMessage;

}  // namespace filetypes
