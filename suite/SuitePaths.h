// Where the suite library finds its files; used by the library itself and its tests.
#pragma once

#include <QString>

namespace suite {

// The language in use: the suite setting "language" when its folder exists, else the
// system locale's ("de_DE", then "de"), else "en".
QString CurrentLanguage();
// <data>/lang/<language>/<file>.
QString LangFilePath(const QString& language, const QString& file);
// The help page of a topic in the current language, else in English; empty when none.
QString HelpFilePath(const QString& topic);
// <data>/Themes/<theme>/Theme.ini.
QString ThemeFilePath(const QString& themeName);
// Forgets the parsed language files (after files were changed on disk).
void ClearLangCache();

}  // namespace suite
