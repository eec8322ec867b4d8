// The drives of Windows: the drive letters, with label, file system and space from the
// volume queries; image files probed by their boot sector.
#include <windows.h>

#include <cstring>
#include <cwctype>
#include <iterator>

#include "Drives.h"
#include "DefaultPlatform.h"
#include "VolumeIO.h"
#include "WinText.h"

namespace zr {

namespace {

// "C:" of "C:", "C:\", "\\.\C:" and paths below a drive root; empty otherwise.
std::wstring DriveOf(const std::wstring& path) {
    std::wstring p = path;
    if (p.rfind(L"\\\\.\\", 0) == 0 || p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
    if (p.size() >= 2 && p[1] == L':' && iswalpha(p[0])) return {wchar_t(towupper(p[0])), L':'};
    return {};
}

// A drive itself ("C:", "C:\", "\\.\C:"), not a file on one.
bool IsDriveName(const std::wstring& path) {
    std::wstring p = path;
    if (p.rfind(L"\\\\.\\", 0) == 0) p = p.substr(4);
    return !DriveOf(p).empty() && (p.size() == 2 || (p.size() == 3 && (p[2] == L'\\' || p[2] == L'/')));
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(m < n ? m : 0);
    return out;
}

// Label and file system of a mounted drive root ("C:\").
bool QueryVolume(const std::wstring& root, TDrive& drive) {
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t fileSystem[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1))
        return false;
    drive.Label = Utf8(label, wcslen(label));
    drive.FileSystem = Utf8(fileSystem, wcslen(fileSystem));
    return true;
}

}  // namespace

std::vector<TDrive> ListDrives() {
    std::vector<TDrive> drives;
    wchar_t roots[512] = {};
    const DWORD n = GetLogicalDriveStringsW(DWORD(std::size(roots) - 1), roots);
    if (n == 0 || n >= std::size(roots)) return drives;
    const std::string system = SystemDrive();
    // The error boxes of an empty card reader or optical drive stay away.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (const wchar_t* root = roots; *root; root += wcslen(root) + 1) {
        const UINT type = GetDriveTypeW(root);
        if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) continue;
        TDrive drive;
        drive.Device = Utf8(root, 2);
        drive.MountPoint = Utf8(root, wcslen(root));
        drive.IsSystem = drive.Device == system;
        if (QueryVolume(root, drive)) {
            ULARGE_INTEGER available{}, total{};
            if (GetDiskFreeSpaceExW(root, &available, &total, nullptr)) {
                drive.Free = int64_t(available.QuadPart);
                drive.Total = int64_t(total.QuadPart);
            }
        }
        drives.push_back(drive);
    }
    SetErrorMode(oldMode);
    return drives;
}

std::string SystemDrive() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return Utf8(DriveOf(folder));
}

bool ProbeVolume(const std::string& path, TDrive& drive) {
    if (IsDriveName(Wide(path))) return QueryVolume(DriveOf(Wide(path)) + L"\\", drive);
    TSysError error;
    auto volume = DefaultPlatform().OpenVolume(path, 0, error);
    if (!volume) return false;
    uint8_t boot[512] = {};
    if (volume->ReadAt(boot, sizeof boot, 0) != int64_t(sizeof boot)) return true;
    drive.FileSystem.clear();
    if (boot[510] != 0x55 || boot[511] != 0xAA) return true;
    if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) drive.FileSystem = "NTFS";
    else if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) drive.FileSystem = "exFAT";
    else if (std::memcmp(boot + 82, "FAT32   ", 8) == 0) drive.FileSystem = "FAT32";
    else if (std::memcmp(boot + 54, "FAT1", 4) == 0) drive.FileSystem = "FAT";
    return true;
}

bool PathLiesOnVolume(const std::string& path, const std::string& volume) {
    if (path.empty() || volume.empty()) return false;
    // An image file is no volume that Windows writes through; a drive is.
    if (!IsDriveName(Wide(volume))) return false;
    const std::wstring target = DriveOf(FullPath(Wide(path)));
    return !target.empty() && target == DriveOf(Wide(volume));
}

}  // namespace zr
