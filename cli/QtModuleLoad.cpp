/*
 * Finds the Qt module on disk, opens it and returns the function table its entry point gives. Load
 * takes the paths of Candidates in order and turns every outcome into a TLoaded; CliQtModule runs
 * it once per process and keeps that result in a static. A failure is kept as well, so a module
 * installed while the program runs is not noticed.
 */
#include <dlfcn.h>
#include <glob.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "QtModule.h"

namespace zr {

namespace {

constexpr const char* kModule = "libzaruredovezu-cli-qt.so";

// Beside the program first (the build tree), then where an installed program keeps it:
// the library folder it was built for, or any lib* of a prefix moved since.
std::vector<std::filesystem::path> Candidates() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path dir = self.parent_path();
    // The folder built in may coincide with one the glob finds; normalized paths let the duplicate
    // be dropped below.
    std::vector<std::filesystem::path> paths{dir / kModule, (dir / ZR_CLI_QT_DIR / kModule).lexically_normal()};
    glob_t found{};
    if (::glob((dir / "../lib*/zaruredovezu" / kModule).c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const std::filesystem::path path = std::filesystem::path(found.gl_pathv[i]).lexically_normal();
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        }
    ::globfree(&found);
    return paths;
}

// Either Table is set and Why is empty, or Table is null and Why says what went wrong.
struct TLoaded {
    const ZrCliQt* Table = nullptr;
    std::string Why;
};

TLoaded Load() {
    const std::vector<std::filesystem::path> paths = Candidates();
    for (const auto& path : paths) {
        std::error_code ec;
        // The first file that exists decides: if it fails to load or refuses the ABI, later
        // candidates are not tried.
        if (!std::filesystem::exists(path, ec)) continue;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return {nullptr, std::string(kModule) + " cannot be loaded: " + ::dlerror()};
        const auto entry = reinterpret_cast<ZrCliQtEntry>(::dlsym(handle, ZR_CLI_QT_ENTRY));
        const ZrCliQt* table = entry ? entry(ZR_CLI_QT_ABI) : nullptr;
        // Never closed: Qt's libraries, once loaded, do not unload cleanly.
        if (!table) return {nullptr, path.string() + " belongs to another build of the program"};
        return {table, {}};
    }
    std::string where;
    for (const auto& path : paths) where += (where.empty() ? "" : ", ") + path.parent_path().string();
    return {nullptr, std::string(kModule) + ", the part of the program that uses the desktop's libraries, is missing (looked in " +
                         (where.empty() ? "no folder: the program's own path is unknown" : where) + ")"};
}

}  // namespace

const ZrCliQt* CliQtModule(std::string& why) {
    static std::once_flag once;
    static TLoaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    // Overwritten on success too, with an empty text.
    why = loaded.Why;
    return loaded.Table;
}

}  // namespace zr
