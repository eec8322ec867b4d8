// The suite library: language texts, program parameters, help, theme paths,
// colours, size texts, edition, window positions and the About window.
#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace suite {

// Language files: <data>/lang/<language>/<file>, INI form. The language follows the
// suite setting "language", else the system locale, else "en". A missing key gives
// the key itself, so that it shows.
QString ReadLangStr(const QString& file, const QString& section, const QString& key);
// Shorthands for the utility's file and the suite's common file.
QString Lng(const QString& key);        // "ZaruRedovezu.lng", section "Data Recovery"
QString LngCommon(const QString& key);  // "Quorvane_Common.lng", section "Common"

// "theme" (theme folder name under Themes, default "Default") or "webindex".
QString GetProgParam(const QString& name);
// Opens the local help page of the topic in the desktop's browser.
bool ViewHelp(const QString& topic);
// A theme file's picture path made absolute: relative paths are under the theme's folder.
QString ThemePathConvert(const QString& path, const QString& themeName);
// "240,240,240" -> the colour; malformed text gives black, as an unreadable colour would.
QColor ReadRBG(const QString& text);
// "rgb(r,g,b)", for style sheets.
QString Css(const QColor& color);
// A language text with its first marker ("%1") replaced by value; without one it stays.
QString ReplaceFirst(QString text, const QString& value, QLatin1String marker = QLatin1String("%1"));
// File-manager style: "3.1 GB"; -1 (unknown) gives a dash.
QString BytesToStr(qint64 bytes);
// The edition: 1..4 pick the logo; from the suite setting "edition", default 1.
int GetQVVerInfo(int what);
// The edition caption for a version kind, e.g. "Home".
QString GetCapInfo(int versionKind, int what);
// "Quorvane " + edition caption + ": " + the utility's title.
QString WindowName();
void RestoreWndPosition(QWidget* window, const QString& name);
void SaveWndPosition(QWidget* window, const QString& name);
// The About window.
void CreateTheForm(const QString& caption, const QString& programPath, const QString& text, QWidget* parent = nullptr);

// Where languages, themes, help and logos lie: $ZARUREDOVEZU_DATA, else the installed
// share folder, else the build tree's copy.
QString DataFolder();
// The program folder, ending in a separator.
QString ProgramFolder();
// Loads the resource library <data>/<name>.rcc once; its pictures lie under ":/<name>/".
// False when it is missing.
bool LoadResourceLibrary(const QString& name);
// The brand library "qvbrand" (logos).
bool LoadBrandResources();

}  // namespace suite
