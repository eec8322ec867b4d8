// The "Utilities" section of a theme file, read with the value forms the windows use.
// Without a file every key gives its default.
#pragma once

#include <QColor>
#include <QString>

#include "LangIni.h"

namespace suite {

class TThemeFile {
public:
    // <data>/Themes/<themeName>/Theme.ini, or a file of the caller's (tests).
    explicit TThemeFile(const QString& themeName, const QString& file = QString());

    bool Exists() const { return fExists; }
    bool Contains(const QString& key) const;
    QString Text(const QString& key, const QString& def) const;
    // "r,g,b"; the default is a text of the same form.
    QColor Color(const QString& key, const char* def) const;
    // An integer, 0 false and any other true; absent or not an integer: the default.
    bool Bool(const QString& key, bool def) const;
    // The picture path converted for the theme; empty unless a file exists there.
    QString Picture(const QString& key) const;

private:
    QString fThemeName;
    TLangIni fIni;
    bool fExists = false;
};

}  // namespace suite
