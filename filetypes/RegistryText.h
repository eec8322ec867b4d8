// The text rules of file-type registrations (RegistryRules.h) on QString, for the windows.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "ClassRegistry.h"

namespace filetypes {

inline std::u16string U16(const QString& s) { return s.toStdU16String(); }
inline QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

QString GetFriednlyName(const IClassRegistry& system, const QString& fileWord, const QString& extention);
QString GetDLLStr(const IClassRegistry& system, const QString& filename);
QString GetDLLResFileAddress(const IClassRegistry& system, const QString& filename);
int GetDLLResIndex(const QString& filename);
QString GetDLLString(const IClassRegistry& system, const QString& filename, int str_number);
QString TransferFilePath(const IClassRegistry& system, const QString& filename);
bool FileExistsExt(const IClassRegistry& system, const QString& filename);
QString SystemEnvRep(const IClassRegistry& system, const QString& s);
void SplitStr(QChar SplitChar, QString& Str, QString& Str1);
bool IsWow64(const IClassRegistry& system);
std::optional<int> ToInt(const QString& text);
QString ExtractFileExt(const QString& path);
QString IconLocation(const IClassRegistry& system, const QString& extention);

// Shows a plain message; by default a message box while a QApplication runs. Replaceable so
// that tests see what would be shown. The rules' messages (rules::ShowText) come here.
using TShowMessage = std::function<void(const QString&)>;
extern TShowMessage ShowMessage;

}  // namespace filetypes
