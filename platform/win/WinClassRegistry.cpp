/*
 * Answers lookups of class registrations from the live registry, and of the files, folders,
 * environment and string resources that go with them. Registry methods open a key below fRoot
 * through a TKey, which closes it on return, so no opened key outlives a call. Text passes in and
 * out as UTF-16 units without conversion. Failures come back as false, nullopt or an empty string,
 * without a reason.
 */
#include "WinClassRegistry.h"

#include <windows.h>
#undef LoadString

#include <iterator>
#include <string>
#include <vector>

namespace zr {

namespace {

// wchar_t is UTF-16 on Windows: the two string types share their code units.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
std::u16string U16(const wchar_t* s, size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(s), n); }

// A registry text is no bigger than this; a larger value is not a name or a path.
constexpr DWORD kMaxValueBytes = 64 * 1024;

// Paths are relative to the root key, so leading backslashes are dropped: "\CLSID" and "CLSID"
// open the same key.
std::u16string KeyPath(const std::u16string& path) {
    size_t first = 0;
    while (first < path.size() && path[first] == u'\\') ++first;
    return path.substr(first);
}

// Holds a key opened for reading, or null if it could not be opened. Copying is barred because two
// owners would close the same handle twice.
class TKey {
public:
    TKey(HKEY root, const std::u16string& path) {
        if (RegOpenKeyExW(root, W(KeyPath(path)), 0, KEY_READ, &fKey) != ERROR_SUCCESS) fKey = nullptr;
    }
    ~TKey() {
        if (fKey) RegCloseKey(fKey);
    }
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    explicit operator bool() const { return fKey != nullptr; }
    HKEY Get() const { return fKey; }

private:
    HKEY fKey = nullptr;
};

}  // namespace

// A root that is passed in stays the caller's: it is not closed here and must stay open as long as
// this object is used.
TWinClassRegistry::TWinClassRegistry(HKEY root) : fRoot(root ? root : HKEY_CLASSES_ROOT) {}

bool TWinClassRegistry::KeyExists(const std::u16string& path) const { return bool(TKey(fRoot, path)); }

std::optional<std::u16string> TWinClassRegistry::ReadText(const std::u16string& path, const std::u16string& name) const {
    const TKey key(fRoot, path);
    if (!key) return std::nullopt;
    DWORD type = 0, bytes = 0;
    // A null name stands for the key's default value.
    const wchar_t* value = name.empty() ? nullptr : W(name);
    // This first call asks only for type and size; the text is fetched below.
    if (RegQueryValueExW(key.Get(), value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    // Text with variables is returned as stored: "%SystemRoot%" is not expanded here.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes > kMaxValueBytes) return std::nullopt;
    // The extra unit makes room for an odd byte count: 7 bytes give 3 + 1 units, or 8 bytes.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    // Goes in as the room available and comes back as the bytes stored. A value that has outgrown
    // the room since the first call makes the second fail.
    DWORD got = DWORD(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) != ERROR_SUCCESS)
        return std::nullopt;
    // The stored text need not end in a NUL, or may hold more than one.
    size_t length = 0;
    while (length < got / sizeof(wchar_t) && text[length]) ++length;
    return U16(text.data(), length);
}

bool TWinClassRegistry::FileExists(const std::u16string& path) const {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(W(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string TWinClassRegistry::SystemFolder() const {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
    // A result above MAX_PATH is the size needed, not a length, and leaves no usable text.
    return n == 0 || n > MAX_PATH ? std::u16string() : U16(folder, n);
}

std::u16string TWinClassRegistry::ProgramFolder() const {
    std::vector<wchar_t> path(MAX_PATH);
    DWORD n = 0;
    // A result equal to the buffer size means the path was cut off, so the buffer doubles: 260,
    // 520 and so on up to 33280, the first size beyond the limit.
    while ((n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()))) == path.size() && path.size() < 32768)
        path.resize(path.size() * 2);
    std::u16string folder = U16(path.data(), n);
    // The last separator is kept: "C:\App\x.exe" gives "C:\App\". With no separator, npos + 1 is 0
    // and the folder is empty.
    return folder.substr(0, folder.find_last_of(u"\\/") + 1);
}

std::optional<std::u16string> TWinClassRegistry::Environment(const std::u16string& name) const {
    // ExpandEnvironmentStringsW leaves an undefined %NAME% as written: that tells the two apart.
    const std::u16string reference = u"%" + name + u"%";
    std::vector<wchar_t> out(256);
    DWORD n = ExpandEnvironmentStringsW(W(reference), out.data(), DWORD(out.size()));
    // A result larger than the buffer is the size needed, the final NUL included.
    if (n > out.size() && n <= 32768) {
        out.resize(n);
        n = ExpandEnvironmentStringsW(W(reference), out.data(), DWORD(out.size()));
    }
    if (n == 0 || n > out.size()) return std::nullopt;
    // n counts the NUL, which is no part of the value.
    std::u16string value = U16(out.data(), n - 1);
    // A variable may really hold its own "%NAME%" as text, so the environment is asked as well; 0
    // means it is not defined. A variable that is set but empty is returned as an empty string.
    if (value == reference && GetEnvironmentVariableW(W(name), nullptr, 0) == 0) return std::nullopt;
    return value;
}

bool TWinClassRegistry::IsWow64() const {
    BOOL wow64 = FALSE;
    // True for a 32-bit program on 64-bit Windows; a failed query counts as false.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::u16string TWinClassRegistry::LoadString(const std::u16string& library, int number) const {
    // Only its resources are wanted: the library's code never runs.
    const HMODULE module =
        LoadLibraryExW(W(library), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    wchar_t text[512] = {};
    // Copies the text, cut to 511 units if longer, so it stays valid after the library is freed.
    const int n = ::LoadStringW(module, UINT(number), text, int(std::size(text)));
    FreeLibrary(module);
    return n > 0 ? U16(text, size_t(n)) : std::u16string();
}

}  // namespace zr
