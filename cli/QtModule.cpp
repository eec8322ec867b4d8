// The module the command line loads for `types` and UDisks2: the desktop program's own
// lookup and D-Bus client behind the C table of QtModule.h.
#include "QtModule.h"

#include <QGuiApplication>

#include <cerrno>
#include <memory>
#include <optional>

#include "DesktopClassRegistry.h"
#include "UDisksOpener.h"

namespace {

// The command line has no application object of its own; QtDBus needs one, the icon
// theme a GUI one. The first use decides which: the two are never needed together.
void MakeApplication(bool gui) {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "zaruredovezu-cli";
    static char* argv[] = {name, nullptr};
    if (gui) {
        // A terminal has no display, and needs none.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static QGuiApplication app(argc, argv);
    } else {
        static QCoreApplication app(argc, argv);
    }
}

std::shared_ptr<const filetypes::IClassRegistry>& Registry() {
    static std::shared_ptr<const filetypes::IClassRegistry> registry;
    return registry;
}

std::u16string U16(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

const char16_t* Text(std::u16string text) {
    thread_local std::u16string kept;
    kept = std::move(text);
    return kept.c_str();
}

const char16_t* Text(std::optional<std::u16string> text) { return text ? Text(std::move(*text)) : nullptr; }

const char* Utf8(std::string text) {
    thread_local std::string kept;
    kept = std::move(text);
    return kept.c_str();
}

const ZrCliQt kTable = {
    ZR_CLI_QT_ABI,
    [] {
        MakeApplication(true);
        Registry() = filetypes::PlatformClassRegistry();
        return Registry() ? 1 : 0;
    },
    [](const char16_t* path) { return Registry()->KeyExists(U16(path)) ? 1 : 0; },
    [](const char16_t* path, const char16_t* name) { return Text(Registry()->ReadText(U16(path), U16(name))); },
    [](const char16_t* path) { return Registry()->FileExists(U16(path)) ? 1 : 0; },
    [] { return Text(Registry()->SystemFolder()); },
    [] { return Text(Registry()->ProgramFolder()); },
    [](const char16_t* name) { return Text(Registry()->Environment(U16(name))); },
    [] { return Registry()->IsWow64() ? 1 : 0; },
    [](const char16_t* library, int number) { return Text(Registry()->LoadString(U16(library), number)); },
    [](const char** why) {
        MakeApplication(false);
        std::string text;
        if (UDisksAvailable(text)) return 1;
        *why = Utf8(std::move(text));
        return 0;
    },
    [](const char* device, int* code, const char** why) {
        MakeApplication(false);
        static const std::unique_ptr<zr::IDeviceOpener> opener = MakeUDisksOpener();
        zr::TSysError error;
        const int fd = opener ? opener->OpenReadOnly(device, error) : -1;
        if (fd < 0) {
            *code = opener ? error.Code : EACCES;
            *why = Utf8(opener ? std::move(error.Message) : std::string("this system has no UDisks2 to ask"));
        }
        return fd;
    },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZrCliQt* zr_cli_qt(int abi) {
    return abi == ZR_CLI_QT_ABI ? &kTable : nullptr;
}
