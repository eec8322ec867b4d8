/*
 * Supplies windows with texts, parameters, paths, colours and stored positions, drawn from the
 * suite settings and the data folder. A text request picks the language, builds the file path
 * under DataFolder() and takes the parsed file from a shared cache, falling back to English and
 * then to the key. The language and settings are looked up again on each request, but parsed files
 * stay cached until ClearLangCache(). Both the cache and the list of registered resource libraries
 * have a mutex of their own.
 */
#include "QuorvaneSuite.h"

#include "LangIni.h"
#include "SuitePaths.h"
#include "TfmAbout.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QResource>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <QWidget>

#include <cmath>
#include <memory>
#include <mutex>

namespace suite {

namespace {

constexpr auto kOrganisation = "Quorvane";
constexpr auto kSuiteSettings = "Suite";
constexpr auto kDefaultWebIndex = "https://www.quorvane.io/data-recovery/";

// The suite's own parameters (language, theme, edition, window positions); the
// utility's values live under "ZaruRedovezu" instead.
std::unique_ptr<QSettings> SuiteSettings()
{
    return std::make_unique<QSettings>(QString::fromLatin1(kOrganisation), QString::fromLatin1(kSuiteSettings));
}

// Parsed language files by path. Guarded: the scan worker reads texts too.
std::mutex gLangMutex;
// Use only with gLangMutex held. The shared pointers let a reader finish with a file that
// ClearLangCache() has meanwhile dropped.
QHash<QString, std::shared_ptr<const TLangIni>> gLangCache;

std::shared_ptr<const TLangIni> LangFile(const QString& path)
{
    std::lock_guard lock(gLangMutex);
    auto it = gLangCache.constFind(path);
    if (it != gLangCache.constEnd())
        return *it;
    // Loading happens under the lock, so two threads never parse the same file at once. A missing
    // file is cached too, as an empty object, and is not looked for again until the cache is
    // cleared.
    auto ini = std::make_shared<const TLangIni>(TLangIni::Load(path));
    gLangCache.insert(path, ini);
    return ini;
}

bool LanguageExists(const QString& language)
{
    // The name becomes a path component. An empty one or ".." would name a directory that exists
    // but is no language, so the directory test alone is not enough.
    return !language.isEmpty() && !language.contains(QLatin1Char('/')) && language != QLatin1String("..")
        && QFileInfo(DataFolder() + QStringLiteral("/lang/") + language).isDir();
}

// openUrl on a platform without a desktop would spawn xdg-open into nowhere.
bool HasDesktop()
{
    // The cast fails both without an application object and for a console-only one; platformName()
    // is asked only once a GUI application exists.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && !platform.startsWith(QLatin1String("minimal"));
}

// The screen holding most of rect, else the primary one.
QScreen* BestScreen(const QRect& rect)
{
    // The primary screen stays the answer when nothing overlaps, and the strict comparison keeps
    // the earlier screen on a tie. The result is null when there are no screens, which OnScreen()
    // checks for.
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(rect);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

// A stored rectangle moved (and shrunk if need be) wholly onto a visible screen:
// screens are unplugged and resolutions change between runs.
QRect OnScreen(QRect rect, const QSize& minimum)
{
    QScreen* screen = BestScreen(rect);
    if (!screen)
        return rect;
    const QRect avail = screen->availableGeometry();
    // The minimum is applied last, so it wins even over a smaller screen.
    rect.setWidth(std::max(std::min(rect.width(), avail.width()), minimum.width()));
    rect.setHeight(std::max(std::min(rect.height(), avail.height()), minimum.height()));
    // Right and bottom are corrected before left and top, so a window too large for the screen
    // keeps its top-left corner visible. With a screen area from 0 to 1919, a window 800 wide
    // stored at x = 2500 moves to x = 1120.
    if (rect.right() > avail.right())
        rect.moveRight(avail.right());
    if (rect.bottom() > avail.bottom())
        rect.moveBottom(avail.bottom());
    if (rect.left() < avail.left())
        rect.moveLeft(avail.left());
    if (rect.top() < avail.top())
        rect.moveTop(avail.top());
    return rect;
}

}  // namespace

// The environment variable wins without a check that the folder exists. The share folder beside
// the program can be tried only once an application object exists, because applicationDirPath()
// depends on it; otherwise the compiled-in folder is returned.
QString DataFolder()
{
    const QString env = qEnvironmentVariable("ZARUREDOVEZU_DATA");
    if (!env.isEmpty())
        return QDir::cleanPath(QDir(env).absolutePath());
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zaruredovezu");
        if (QFileInfo(beside).isDir())
            return QDir::cleanPath(beside);
    }
    return QStringLiteral(ZR_INSTALLED_DATA_DIR);
}

QString ProgramFolder()
{
    // Before the application object exists, the current directory stands in for the program's
    // folder.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

QString CurrentLanguage()
{
    const QString chosen = SuiteSettings()->value(QStringLiteral("language")).toString().trimmed();
    if (LanguageExists(chosen))
        return chosen;
    const QString system = QLocale::system().name();  // "de_DE"
    if (LanguageExists(system))
        return system;
    // With the locale "de_AT" and only a "de" folder present, the part before the underscore
    // matches. The final "en" is returned without checking for its folder.
    const QString base = system.section(QLatin1Char('_'), 0, 0);
    if (LanguageExists(base))
        return base;
    return QStringLiteral("en");
}

QString LangFilePath(const QString& language, const QString& file)
{
    return DataFolder() + QStringLiteral("/lang/") + language + QLatin1Char('/') + file;
}

QString HelpFilePath(const QString& topic)
{
    // A topic is a bare file name; one with a slash could leave the help folder.
    if (topic.isEmpty() || topic.contains(QLatin1Char('/')))
        return {};
    for (const QString& language : {CurrentLanguage(), QStringLiteral("en")}) {
        const QString path = DataFolder() + QStringLiteral("/help/") + language + QLatin1Char('/') + topic + QStringLiteral(".html");
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString ThemeFilePath(const QString& themeName)
{
    return DataFolder() + QStringLiteral("/Themes/") + themeName + QStringLiteral("/Theme.ini");
}

void ClearLangCache()
{
    std::lock_guard lock(gLangMutex);
    gLangCache.clear();
}

QString ReadLangStr(const QString& file, const QString& section, const QString& key)
{
    const QString language = CurrentLanguage();
    const auto ini = LangFile(LangFilePath(language, file));
    // Contains() is asked first so that a key present with an empty value stays empty instead of
    // being replaced by the English text.
    if (ini->Contains(section, key))
        return ini->Value(section, key, key);
    // A text not yet translated shows in English rather than as its key.
    if (language != QLatin1String("en")) {
        const auto english = LangFile(LangFilePath(QStringLiteral("en"), file));
        return english->Value(section, key, key);
    }
    return key;
}

QString Lng(const QString& key)
{
    return ReadLangStr(QStringLiteral("ZaruRedovezu.lng"), QStringLiteral("Data Recovery"), key);
}

QString LngCommon(const QString& key)
{
    return ReadLangStr(QStringLiteral("Quorvane_Common.lng"), QStringLiteral("Common"), key);
}

QString GetProgParam(const QString& name)
{
    const auto settings = SuiteSettings();
    if (name == QLatin1String("theme")) {
        const QString theme = settings->value(name).toString().trimmed();
        return theme.isEmpty() ? QStringLiteral("Default") : theme;
    }
    // The default applies only while the setting is absent. A stored empty value comes back empty,
    // and the About window then hides its link.
    if (name == QLatin1String("webindex"))
        return settings->value(name, QString::fromLatin1(kDefaultWebIndex)).toString();
    return settings->value(name).toString();
}

bool ViewHelp(const QString& topic)
{
    const QString page = HelpFilePath(topic);
    if (page.isEmpty() || !HasDesktop())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

QString ThemePathConvert(const QString& path, const QString& themeName)
{
    QString p = path.trimmed();
    if (p.isEmpty())
        return {};
    // Separators are changed before the absolute-path test and the join. For the theme "Default",
    // "img\logo.png" becomes <data>/Themes/Default/img/logo.png. Whether the file exists is left
    // to the caller.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));  // theme files written on Windows
    if (QDir::isAbsolutePath(p))
        return QDir::cleanPath(p);
    return QDir::cleanPath(DataFolder() + QStringLiteral("/Themes/") + themeName + QLatin1Char('/') + p);
}

QString Css(const QColor& color) {
    return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

// The marker is matched ignoring letter case. The inserted value is not searched again, so a value
// that itself contains "%1" stays as written.
QString ReplaceFirst(QString text, const QString& value, QLatin1String marker) {
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at >= 0) text.replace(at, marker.size(), value);
    return text;
}

// Needs exactly three decimal numbers from 0 to 255, with spaces around them allowed. One bad part
// rejects the whole text: "300,0,0" gives black, not a clamped red.
QColor ReadRBG(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return QColor(0, 0, 0);
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = parts[i].trimmed().toInt(&ok, 10);
        if (!ok || rgb[i] < 0 || rgb[i] > 255)
            return QColor(0, 0, 0);
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

QString BytesToStr(qint64 bytes)
{
    if (bytes < 0)
        return QString(QChar(0x2013));
    const QString language = CurrentLanguage();
    // Number formatting follows the suite's language rather than the system locale, so the decimal
    // sign matches the surrounding texts.
    QLocale locale(language);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(LngCommon(bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")));
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Move up while the rounded figure would read 1024.0 or more.
    while (unit < 3 && std::round(value * 10.0) / 10.0 >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    return locale.toString(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

int GetQVVerInfo(int /*what*/)
{
    // Only the version kind is ever asked for.
    bool ok = false;
    // An absent or non-numeric setting gives 1, but numbers outside 1 to 4 pass through.
    // GetCapInfo() answers those with an empty caption, and the About window checks the range
    // before choosing a logo.
    const int edition = SuiteSettings()->value(QStringLiteral("edition"), 1).toInt(&ok);
    return ok ? edition : 1;
}

QString GetCapInfo(int versionKind, int /*what*/)
{
    switch (versionKind) {
    case 1: return QStringLiteral("Home");
    case 2: return QStringLiteral("Professional");
    case 3: return QStringLiteral("Business");
    case 4: return QStringLiteral("Technician");
    default: return {};
    }
}

QString WindowName()
{
    return QStringLiteral("Quorvane ") + GetCapInfo(GetQVVerInfo(1), 2) + QStringLiteral(": ") + Lng(QStringLiteral("Data Recovery"));
}

void SaveWndPosition(QWidget* window, const QString& name)
{
    if (!window || name.isEmpty())
        return;
    const auto settings = SuiteSettings();
    settings->beginGroup(QStringLiteral("WindowPositions/") + name);
    const bool maximized = window->isMaximized();
    // A window maximized before it was ever shown has no normal geometry yet.
    const QRect normal = maximized && window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    settings->setValue(QStringLiteral("geometry"), normal);
    settings->setValue(QStringLiteral("maximized"), maximized);
    settings->endGroup();
}

void RestoreWndPosition(QWidget* window, const QString& name)
{
    if (!window || name.isEmpty())
        return;
    const auto settings = SuiteSettings();
    settings->beginGroup(QStringLiteral("WindowPositions/") + name);
    const QRect stored = settings->value(QStringLiteral("geometry")).toRect();
    const bool maximized = settings->value(QStringLiteral("maximized"), false).toBool();
    settings->endGroup();
    // Nothing usable stored, as on a first run: the window keeps its own geometry and the
    // maximized flag is ignored.
    if (!stored.isValid())
        return;
    // Geometry comes before the maximized state, so the stored rectangle becomes the size to
    // return to. Adding the flag to windowState() keeps the other state bits.
    window->setGeometry(OnScreen(stored, window->minimumSize()));
    if (maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

// Modal: exec() returns only after the window is closed, so the dialog can live on the stack.
void CreateTheForm(const QString& caption, const QString& programPath, const QString& text, QWidget* parent)
{
    TfmAbout about(caption, programPath, text, parent);
    about.exec();
}

bool LoadResourceLibrary(const QString& name)
{
    // A name is a file name in the data folder, never a path.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return false;
    // The list outlives the call and makes repeated requests for a registered library succeed
    // without registering it again. A failed attempt is not recorded, so a later call tries the
    // file afresh.
    static std::mutex mutex;
    static QStringList loaded;
    std::lock_guard lock(mutex);
    if (loaded.contains(name))
        return true;
    if (!QResource::registerResource(DataFolder() + QLatin1Char('/') + name + QStringLiteral(".rcc")))
        return false;
    loaded << name;
    return true;
}

bool LoadBrandResources()
{
    return LoadResourceLibrary(QStringLiteral("qvbrand"));
}

}  // namespace suite
