/*
 * Answers registry-style questions from the MIME database and the icon theme. KeyExists and
 * ReadText both go through Resolve, which turns a key path into a kind and a MIME type, so the two
 * agree on which keys exist. Icons take a second path: FileExists and ExtractSmallIcon accept only
 * "theme:\name" paths and ask the current theme. That theme is settled once, when the first
 * registry object is constructed.
 */
#include "MimeClassRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>

#include "QuorvaneSuite.h"
#include "RegistryText.h"

namespace filetypes {

namespace {

const QString kThemeRoot = QStringLiteral("theme:\\");

// hicolor is the base every theme inherits and holds next to no type icons, so a platform
// that names only hicolor has named no theme.
void EnsureIconTheme() {
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != u"hicolor") return;
    // Existing search paths stay in front; the folders found here are only appended, and the list
    // is set even when neither theme below turns up.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList candidates =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    candidates.prepend(QDir::homePath() + QStringLiteral("/.icons"));
    for (const QString& dir : candidates)
        if (!paths.contains(dir) && QFileInfo(dir).isDir()) paths.append(dir);
    QIcon::setThemeSearchPaths(paths);
    // The theme is the outer loop, so Adwaita in the last folder still wins over breeze in the
    // first.
    for (const char* theme : {"Adwaita", "breeze"})
        for (const QString& dir : paths)
            if (QFileInfo::exists(dir + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) {
                QIcon::setThemeName(theme);
                return;
            }
}

}  // namespace

TMimeClassRegistry::TMimeClassRegistry() {
    static const bool once = (EnsureIconTheme(), true);
    (void)once;
}

// Only backslashes separate names, so the slash of a MIME type stays inside one:
// "\text/plain\DefaultIcon" splits into "text/plain" and "DefaultIcon". A path with no names is
// the root, which counts as an existing key but has no text.
TMimeClassRegistry::TKey TMimeClassRegistry::Resolve(const QString& path) const {
    const QStringList names = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (names.isEmpty()) return {TKind::Root, {}};
    if (names.size() == 1 && names[0].startsWith(QLatin1Char('.'))) {
        // The default type is what an unknown extension gets: not a registration.
        const QMimeType type = fMime.mimeTypeForFile(QLatin1Char('x') + names[0], QMimeDatabase::MatchExtension);
        return type.isDefault() ? TKey{} : TKey{TKind::Extension, type};
    }
    const QMimeType type = fMime.mimeTypeForName(names[0]);
    if (!type.isValid()) return {};
    if (names.size() == 1) return {TKind::Class, type};
    if (names.size() == 2 && names[1].compare(u"DefaultIcon", Qt::CaseInsensitive) == 0) return {TKind::DefaultIcon, type};
    return {};
}

bool TMimeClassRegistry::KeyExists(const std::u16string& path) const { return Resolve(Q(path)).Kind != TKind::Missing; }

std::optional<std::u16string> TMimeClassRegistry::ReadText(const std::u16string& path, const std::u16string& name) const {
    // Only default values exist here. A request for "FriendlyTypeName" therefore finds nothing,
    // and the type's comment remains the name.
    if (!name.empty()) return std::nullopt;
    const TKey key = Resolve(Q(path));
    switch (key.Kind) {
    case TKind::Extension: return U16(key.Type.name());
    case TKind::Class: return U16(key.Type.comment());
    case TKind::DefaultIcon:
        return U16(QIcon::hasThemeIcon(key.Type.iconName()) ? key.Type.iconName() : key.Type.genericIconName());
    default: return std::nullopt;
    }
}

// "theme:\text-plain" gives "text-plain", while "theme:\a\b" gives nothing because the theme
// folder has no subfolders.
QString TMimeClassRegistry::ThemeIconName(const QString& path) {
    if (!path.startsWith(kThemeRoot)) return {};
    const QString name = path.mid(kThemeRoot.size());
    return name.contains(QLatin1Char('\\')) ? QString() : name;
}

bool TMimeClassRegistry::FileExists(const std::u16string& path) const {
    const QString name = ThemeIconName(Q(path));
    return !name.isEmpty() && QIcon::hasThemeIcon(name);
}

std::u16string TMimeClassRegistry::ProgramFolder() const { return U16(suite::ProgramFolder()); }

// A variable that is set but empty gives an empty text, not nullopt, so its %NAME% expands to
// nothing instead of staying as written.
std::optional<std::u16string> TMimeClassRegistry::Environment(const std::u16string& name) const {
    const QByteArray variable = Q(name).toLocal8Bit();
    if (!qEnvironmentVariableIsSet(variable.constData())) return std::nullopt;
    return U16(qEnvironmentVariable(variable.constData()));
}

QIcon TMimeClassRegistry::ExtractSmallIcon(const std::u16string& file, int index) const {
    // A theme icon is one picture: only the first index has it.
    if (index != 0 || !FileExists(file)) return {};
    // A picture of its own, not one that follows later changes of the theme.
    const QPixmap small = QIcon::fromTheme(ThemeIconName(Q(file))).pixmap(16, 16);
    return small.isNull() ? QIcon() : QIcon(small);
}

std::shared_ptr<const IDesktopClassRegistry> PlatformClassRegistry() {
    // Every caller shares this one const object, built on the first call.
    static const auto registry = std::make_shared<const TMimeClassRegistry>();
    return registry;
}

}  // namespace filetypes
