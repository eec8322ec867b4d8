// Where file types come from: the shell's class registrations (keys by path, as under
// HKEY_CLASSES_ROOT) and the few system services that reading them needs. One provider per
// platform; the lookup rules themselves are platform-neutral (RegistryText.h).
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QIcon;

namespace filetypes {

class IClassRegistry {
public:
    virtual ~IClassRegistry() = default;

    // Keys are named by backslash-separated paths from the root; a leading backslash changes
    // nothing and the empty path is the root itself. Keys are only opened, never created.
    virtual bool KeyExists(const QString& path) const = 0;
    // A value of a key as text ("" names the default value). None when the key or the value
    // is missing, or the value is not text.
    virtual std::optional<QString> ReadText(const QString& path, const QString& name = {}) const = 0;

    virtual bool FileExists(const QString& path) const = 0;
    // Without a trailing backslash.
    virtual QString SystemFolder() const = 0;
    // Ending in a backslash (or the platform's separator).
    virtual QString ProgramFolder() const = 0;
    // None when the variable is not defined.
    virtual std::optional<QString> Environment(const QString& name) const = 0;
    // A 32-bit program on 64-bit Windows, whose system folder is redirected.
    virtual bool IsWow64() const = 0;
    // String resource `number` of a library; empty when it cannot be loaded or lacks it.
    virtual QString LoadString(const QString& library, int number) const = 0;
    // One small icon of a file: index 0 and above count icons, a negative index names an
    // icon resource. A null icon when there is none.
    virtual QIcon ExtractSmallIcon(const QString& file, int index) const = 0;
};

// The registrations of the platform the program runs on; one shared instance. Needs a
// QGuiApplication for its icons.
std::shared_ptr<const IClassRegistry> PlatformClassRegistry();

}  // namespace filetypes
