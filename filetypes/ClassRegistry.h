// Where file types come from: the shell's class registrations (keys by path, as under
// HKEY_CLASSES_ROOT) and the few system services that reading them needs. One provider per
// platform; the lookup rules themselves are platform-neutral (RegistryRules.h). Text only,
// in UTF-16, so that the rules and the Windows provider build without Qt.
#pragma once

#include <optional>
#include <string>

namespace filetypes {

class IClassRegistry {
public:
    virtual ~IClassRegistry() = default;

    // Keys are named by backslash-separated paths from the root; a leading backslash changes
    // nothing and the empty path is the root itself. Keys are only opened, never created.
    virtual bool KeyExists(const std::u16string& path) const = 0;
    // A value of a key as text ("" names the default value). None when the key or the value
    // is missing, or the value is not text.
    virtual std::optional<std::u16string> ReadText(const std::u16string& path, const std::u16string& name = {}) const = 0;

    virtual bool FileExists(const std::u16string& path) const = 0;
    // Without a trailing backslash.
    virtual std::u16string SystemFolder() const = 0;
    // Ending in a backslash (or the platform's separator).
    virtual std::u16string ProgramFolder() const = 0;
    // None when the variable is not defined.
    virtual std::optional<std::u16string> Environment(const std::u16string& name) const = 0;
    // A 32-bit program on 64-bit Windows, whose system folder is redirected.
    virtual bool IsWow64() const = 0;
    // String resource `number` of a library; empty when it cannot be loaded or lacks it.
    virtual std::u16string LoadString(const std::u16string& library, int number) const = 0;
};

}  // namespace filetypes
