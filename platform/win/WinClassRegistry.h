// The class registrations of Windows: HKEY_CLASSES_ROOT (the user's classes over the
// machine's), string resources of libraries, the system folder and the environment.
#pragma once

#include "ClassRegistry.h"

// windows.h stays out: its LoadString macro would rename the interface's method.
struct HKEY__;

namespace zr {

class TWinClassRegistry final : public filetypes::IClassRegistry {
public:
    // Keys are read below root; null: HKEY_CLASSES_ROOT.
    explicit TWinClassRegistry(HKEY__* root = nullptr);

    bool KeyExists(const std::u16string& path) const override;
    std::optional<std::u16string> ReadText(const std::u16string& path, const std::u16string& name = {}) const override;
    bool FileExists(const std::u16string& path) const override;
    std::u16string SystemFolder() const override;
    std::u16string ProgramFolder() const override;
    std::optional<std::u16string> Environment(const std::u16string& name) const override;
    bool IsWow64() const override;
    std::u16string LoadString(const std::u16string& library, int number) const override;

private:
    HKEY__* fRoot;
};

}  // namespace zr
