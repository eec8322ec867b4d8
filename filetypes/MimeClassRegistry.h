// Class registrations of a freedesktop system: the shared MIME-info database and the icon
// theme, shown to the registry rules as keys:
//   ".ext"                    default: the MIME type name (missing when the extension is unknown)
//   "\type/name"              default: the type's comment in the user's language
//   "\type/name\DefaultIcon"  default: the theme icon name (the generic one when the theme lacks it)
// The theme is a folder of its own, "theme:", so a bare icon name becomes "theme:\name", which
// exists when the theme has that icon. There are no libraries, open commands or redirection.
#pragma once

#include <QMimeDatabase>

#include "ClassRegistry.h"

namespace filetypes {

class TMimeClassRegistry final : public IClassRegistry {
public:
    // Makes an icon theme reachable when the platform names none (offscreen, bare X).
    TMimeClassRegistry();

    bool KeyExists(const QString& path) const override;
    std::optional<QString> ReadText(const QString& path, const QString& name = {}) const override;
    bool FileExists(const QString& path) const override;
    QString SystemFolder() const override { return QStringLiteral("theme:"); }
    QString ProgramFolder() const override;
    std::optional<QString> Environment(const QString& name) const override;
    bool IsWow64() const override { return false; }
    QString LoadString(const QString&, int) const override { return {}; }
    QIcon ExtractSmallIcon(const QString& file, int index) const override;

private:
    enum class TKind { Missing, Root, Extension, Class, DefaultIcon };
    struct TKey {
        TKind Kind = TKind::Missing;
        QMimeType Type;
    };
    TKey Resolve(const QString& path) const;
    // The icon name of a "theme:\name" path; empty for any other path.
    static QString ThemeIconName(const QString& path);

    QMimeDatabase fMime;
};

}  // namespace filetypes
