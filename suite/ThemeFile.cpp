/*
 * Reads one section of a theme's INI file and converts its texts to colours, flags and picture
 * paths. The file is loaded once, at construction; if it is missing, the parsed object stays empty
 * and lookups yield the caller's default.
 */
#include "ThemeFile.h"

#include <QFileInfo>

#include "QuorvaneSuite.h"
#include "SuitePaths.h"

namespace suite {

namespace {
const QString kSection = QStringLiteral("Utilities");
}

TThemeFile::TThemeFile(const QString& themeName, const QString& file) : fThemeName(themeName) {
    const QString path = file.isEmpty() ? ThemeFilePath(themeName) : file;
    fExists = QFileInfo(path).isFile();
    if (fExists) fIni = TLangIni::Load(path);
}

bool TThemeFile::Contains(const QString& key) const { return fIni.Contains(kSection, key); }

QString TThemeFile::Text(const QString& key, const QString& def) const { return fIni.Value(kSection, key, def); }

QColor TThemeFile::Color(const QString& key, const char* def) const {
    // The default goes through the same parser as the file's text. It replaces an absent key only:
    // a malformed entry gives black.
    return ReadRBG(Text(key, QString::fromLatin1(def)));
}

bool TThemeFile::Bool(const QString& key, bool def) const {
    bool ok = false;
    // "2" is true and "0" false, while "yes" or an absent key fails the conversion and gives def.
    const int value = Text(key, QString()).trimmed().toInt(&ok);
    return ok ? value != 0 : def;
}

QString TThemeFile::Picture(const QString& key) const {
    const QString raw = Text(key, QString()).trimmed();
    if (raw.isEmpty()) return {};
    const QString path = ThemePathConvert(raw, fThemeName);
    return QFileInfo(path).isFile() ? path : QString();
}

}  // namespace suite
