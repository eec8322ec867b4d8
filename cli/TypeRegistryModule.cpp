/*
 * Answers the questions of IClassRegistry through the C table of the Qt module. TypeRegistry loads
 * the module, then starts its types side, and only then wraps the table in a TModuleClassRegistry,
 * whose methods each pass one question on. Either step failing gives null and a reason.
 */
#include "QtModule.h"
#include "TypeRegistry.h"

namespace zr {

namespace {

// The module's text lasts only until the next call on this thread, so it is copied at once. Null
// becomes an empty string here, while Maybe keeps it apart from an empty text.
std::u16string Own(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }
std::optional<std::u16string> Maybe(const char16_t* text) {
    return text ? std::optional<std::u16string>(text) : std::nullopt;
}

// The desktop's registrations, asked of the module question by question.
class TModuleClassRegistry final : public filetypes::IClassRegistry {
public:
    explicit TModuleClassRegistry(const ZrCliQt& module) : fModule(module) {}

    bool KeyExists(const std::u16string& path) const override { return fModule.types_key_exists(path.c_str()); }
    std::optional<std::u16string> ReadText(const std::u16string& path, const std::u16string& name) const override {
        return Maybe(fModule.types_read_text(path.c_str(), name.c_str()));
    }
    bool FileExists(const std::u16string& path) const override { return fModule.types_file_exists(path.c_str()); }
    std::u16string SystemFolder() const override { return Own(fModule.types_system_folder()); }
    std::u16string ProgramFolder() const override { return Own(fModule.types_program_folder()); }
    std::optional<std::u16string> Environment(const std::u16string& name) const override {
        return Maybe(fModule.types_environment(name.c_str()));
    }
    bool IsWow64() const override { return fModule.types_is_wow64(); }
    std::u16string LoadString(const std::u16string& library, int number) const override {
        return Own(fModule.types_load_string(library.c_str(), number));
    }

private:
    // Can be a plain reference because the module is never closed.
    const ZrCliQt& fModule;
};

}  // namespace

std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry(std::string& why) {
    const ZrCliQt* module = CliQtModule(why);
    if (!module) return nullptr;
    if (!module->types_start()) {
        why = "the desktop gives no file types";
        return nullptr;
    }
    return std::make_shared<TModuleClassRegistry>(*module);
}

}  // namespace zr
