// Class registrations of a freedesktop system: the shared MIME-info database and the icon
// theme, shown to the registry rules as keys:
//   ".ext"                    default: the MIME type name (missing when the extension is unknown)
//   "\type/name"              default: the type's comment in the user's language
//   "\type/name\DefaultIcon"  default: the theme icon name (the generic one when the theme lacks it)
// The theme is a folder of its own, "theme:", so a bare icon name becomes "theme:\name", which
// exists when the theme has that icon. There are no libraries, open commands or redirection.
#pragma once

#include <QMimeDatabase>

#include "DesktopClassRegistry.h"

namespace filetypes {

class TMimeClassRegistry final : public IDesktopClassRegistry {
public:
    // Makes an icon theme reachable when the platform names none (offscreen, bare X).
    TMimeClassRegistry();

    bool KeyExists(const std::u16string& path) const override;
    std::optional<std::u16string> ReadText(const std::u16string& path, const std::u16string& name = {}) const override;
    bool FileExists(const std::u16string& path) const override;
    std::u16string SystemFolder() const override { return u"theme:"; }
    std::u16string ProgramFolder() const override;
    std::optional<std::u16string> Environment(const std::u16string& name) const override;
    bool IsWow64() const override { return false; }
    std::u16string LoadString(const std::u16string&, int) const override { return {}; }
    QIcon ExtractSmallIcon(const std::u16string& file, int index) const override;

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
