// Win32 implementation of the platform layer: raw volumes and output files.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DefaultPlatform.h"
#include "DeviceOpener.h"
#include "WinText.h"

namespace zr {

namespace {

// Devices take reads only at sector boundaries; 4096 is a multiple of every sector size
// a volume has here (512 and 4096).
constexpr int64_t kAlign = 4096;
// A multiple of kAlign (256 * 4096), so a request rounded up to whole blocks still fits the
// buffer.
constexpr size_t kBounceBytes = 1 << 20;
// Older mingw-w64 headers lack it.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Sorts system codes into the few kinds a caller can act on. Both codes for an existing name must
// give Exists, as CreateNewFile derives its exists flag from it.
TSysFailure FailureOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return TSysFailure::Exists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kErrorDiskQuotaExceeded: return TSysFailure::NoSpace;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return TSysFailure::ReadOnly;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return TSysFailure::NameRefused;
        default: return TSysFailure::Other;
    }
}

TSysError SysError(DWORD code) { return {int32_t(code), SystemMessage(code), FailureOf(code)}; }

// Call it straight after the failed call: any other system call in between may change the last
// error.
TSysError LastSysError() { return SysError(GetLastError()); }

// Windows' file systems take at most 255 UTF-16 units in a name; said before asking, as
// not every system answers such a name with the same error.
bool NameTooLong(const std::wstring& path, TSysError& error) {
    // Only the part after the last separator counts: "C:\out\name.txt" has 15 units, less 7 up to
    // and including the slash, leaving 8.
    const size_t slash = path.find_last_of(L"\\/");
    if (path.size() - (slash == std::wstring::npos ? 0 : slash + 1) <= 255) return false;
    error = SysError(ERROR_FILENAME_EXCED_RANGE);
    return true;
}

// "C:" names the drive; the volume behind it is the device "\\.\C:".
std::wstring VolumePath(const std::string& path) {
    // Without the prefix, "C:" would mean the current folder on that drive.
    if (path.size() == 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return L"\\\\.\\" + Wide(path);
    // The trailing slash is dropped, since "\\.\C:\" names the root folder and not the volume.
    // Longer paths fall through unchanged, so "C:\disk.img" stays a file.
    if (path.size() == 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
        std::isalpha(static_cast<unsigned char>(path[0])))
        return L"\\\\.\\" + Wide(path.substr(0, 2));
    return Wide(path);
}

// Owns the handle and closes it at the end. Files are read straight into the caller's memory,
// devices through the aligned buffer fBounce. As ReadAt changes fBounce and fError, calls on one
// volume must not overlap in time.
class WinVolume final : public IVolumeDevice {
public:
    WinVolume(HANDLE handle, int64_t size, bool device) : fHandle(handle), fSize(size), fDevice(device) {}
    ~WinVolume() override { CloseHandle(fHandle); }

    int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
        if (!fDevice) return ReadRaw(static_cast<uint8_t*>(buffer), count, offset);
        // Whole sectors around the wanted bytes, through a buffer of our own.
        auto* dst = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < count) {
            const int64_t at = offset + int64_t(done);
            // Rounds down to a block. For offset 5000 and count 100, start is 4096, lead is 904,
            // want is 100 and span is 4096: one block is read and 100 bytes are copied from
            // position 904.
            const int64_t start = at / kAlign * kAlign;
            const size_t lead = size_t(at - start);
            // Taking lead off the buffer size keeps lead + want within kBounceBytes, and so the
            // rounded span too. A longer request takes several rounds, and from the second on lead
            // is 0, as the first ended on a block boundary.
            const size_t want = std::min(count - done, kBounceBytes - lead);
            const size_t span = (lead + want + size_t(kAlign) - 1) / size_t(kAlign) * size_t(kAlign);
            // Grown once, to full size, on the first device read; volumes that are plain files
            // never pay for it.
            if (fBounce.size() < span) fBounce.resize(kBounceBytes);
            const int64_t got = ReadRaw(fBounce.data(), span, start);
            // After earlier rounds a failure only shortens the result; the caller meets it on
            // reading on from there.
            if (got < 0) return done ? int64_t(done) : -1;
            // The device ended before the first wanted byte. Going on would make the subtraction
            // below wrap around.
            if (size_t(got) <= lead) break;
            // got counts from start, so the bytes before the wanted ones come off: with 4096 read
            // and lead 904, up to 3192 are of use.
            const size_t useful = std::min(want, size_t(got) - lead);
            std::memcpy(dst + done, fBounce.data() + lead, useful);
            done += useful;
            // Less than asked for means the end of the device or a failure further on, so no
            // further round is tried.
            if (useful < want) break;
        }
        return int64_t(done);
    }
    int64_t Size() const override { return fSize; }
    TSysError LastError() const override { return fError; }

private:
    // One ReadFile at an offset per piece: the handle's own position is never relied on.
    int64_t ReadRaw(uint8_t* dst, size_t count, int64_t offset) {
        size_t done = 0;
        while (done < count) {
            OVERLAPPED at{};
            // The position is handed over in two halves: 5 GiB is 0x140000000, which gives
            // OffsetHigh 1 and Offset 0x40000000.
            const uint64_t pos = uint64_t(offset) + done;
            at.Offset = DWORD(pos & 0xFFFFFFFFu);
            at.OffsetHigh = DWORD(pos >> 32);
            // ReadFile takes a 32-bit count. Pieces of 1 GiB fit it and are whole multiples of
            // kAlign, so device reads stay aligned.
            const DWORD want = DWORD(std::min<size_t>(count - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(fHandle, dst + done, want, &got, &at)) {
                // Taken before anything else is called that might replace it.
                const DWORD code = GetLastError();
                // With an offset given, ReadFile reports a read at the end of a file as this
                // error; here it is an ordinary end, not a failure.
                if (code == ERROR_HANDLE_EOF) break;
                if (done) break;  // a short read: what came before the failure
                fError = {int32_t(code), SystemMessage(code)};
                return -1;
            }
            if (got == 0) break;
            done += got;
        }
        return int64_t(done);
    }

    HANDLE fHandle;
    int64_t fSize;
    bool fDevice;
    std::vector<uint8_t> fBounce;
    TSysError fError;
};

// Writes a file from front to back. fSize is the length reached so far, skipped bytes included;
// while fHole is set, the file pointer lags behind it. Skip only counts, and the next Write or
// Close moves the pointer. Call Close to learn of late failures and to make a final hole real; the
// destructor just closes the handle.
class WinOutputFile final : public IOutputFile {
public:
    explicit WinOutputFile(HANDLE handle) : fHandle(handle) {}
    ~WinOutputFile() override {
        if (fHandle != INVALID_HANDLE_VALUE) CloseHandle(fHandle);
    }

    bool Write(const void* data, size_t count) override {
        // WriteFile goes on from the file pointer, which is still where the last written byte
        // ended, so it is moved past the hole first. If that fails, fHole stays set and nothing is
        // written.
        if (fHole && !SeekTo(fSize)) return false;
        fHole = false;
        const auto* p = static_cast<const uint8_t*>(data);
        while (count > 0) {
            // WriteFile's count is 32 bits wide, so larger blocks go out in pieces of at most 1
            // GiB.
            const DWORD want = DWORD(std::min<size_t>(count, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(fHandle, p, want, &written, nullptr)) {
                fError = LastSysError();
                return false;
            }
            p += written;
            count -= written;
            fSize += written;
        }
        return true;
    }
    bool Skip(uint64_t count) override {
        // Compares with the room left, as the sum itself could wrap around. fSize must stay within
        // the signed 64-bit position that SeekTo passes on.
        if (count > uint64_t(INT64_MAX) - fSize) {
            fError = SysError(ERROR_FILE_TOO_LARGE);
            return false;
        }
        fSize += count;
        fHole = fHole || count > 0;
        return true;
    }
    bool Close() override {
        bool ok = true;
        // SetEndOfFile puts the end at the file pointer, so the seek comes first. A file made by
        // Skip(4096) alone gets its 4096 bytes here.
        if (fHole && !(SeekTo(fSize) && SetEndOfFile(fHandle))) {
            // SeekTo has already noted its own failure; the last error is fetched only if none is
            // recorded.
            if (!fError.Code) fError = LastSysError();
            ok = false;
        }
        // The handle is closed in either case, but an earlier error is not overwritten.
        if (!CloseHandle(fHandle) && ok) {
            fError = LastSysError();
            ok = false;
        }
        // Tells the destructor that there is nothing left to close.
        fHandle = INVALID_HANDLE_VALUE;
        return ok;
    }
    TSysError LastError() const override { return fError; }

private:
    bool SeekTo(uint64_t position) {
        LARGE_INTEGER to;
        to.QuadPart = LONGLONG(position);
        if (!SetFilePointerEx(fHandle, to, nullptr, FILE_BEGIN)) {
            fError = LastSysError();
            return false;
        }
        return true;
    }

    HANDLE fHandle;
    uint64_t fSize = 0;
    bool fHole = false;  // the file ends in a hole not yet made real
    TSysError fError;
};

class WinPlatform final : public IPlatform {
public:
    std::unique_ptr<IVolumeDevice> OpenVolume(const std::string& path, int64_t offset, TSysError& error) override {
        // Never for writing: the volume is what we recover from. Others keep using it.
        const HANDLE h = CreateFileW(VolumePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = LastSysError();
            return nullptr;
        }
        // The query may fail, as on a raw device; the handle then does not count as a folder and
        // the checks go on.
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            error = {int32_t(ERROR_DIRECTORY), SystemMessage(ERROR_DIRECTORY)};
            return nullptr;
        }
        int64_t size = -1;
        bool device = false;
        GET_LENGTH_INFORMATION length{};
        DWORD returned = 0;
        LARGE_INTEGER fileSize{};
        // A volume or disk answers this request and an ordinary file refuses it, so success also
        // shows that reads must be aligned.
        if (DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr)) {
            size = length.Length.QuadPart;
            device = true;
        } else if (GetFileSizeEx(h, &fileSize)) {
            size = fileSize.QuadPart;
        }
        // A device may refuse to tell its length; the "\\.\" prefix still marks it as one, so its
        // reads go through the aligned buffer.
        device = device || VolumePath(path).rfind(L"\\\\.\\", 0) == 0;
        // An offset equal to the size is accepted, and with an unknown size only a negative one is
        // refused. It is a check only: ReadAt counts from the start of the volume.
        if (offset < 0 || (size >= 0 && offset > size)) {
            CloseHandle(h);
            error = {int32_t(ERROR_INVALID_PARAMETER), "the offset lies outside the file"};
            return nullptr;
        }
        return std::make_unique<WinVolume>(h, size, device);
    }

    std::unique_ptr<IOutputFile> CreateNewFile(const std::string& path, bool& exists, TSysError& error) override {
        exists = false;
        const std::wstring wide = Wide(path);
        // Asked before anything is created; exists stays false, so the caller can tell a refused
        // name from a taken one.
        if (NameTooLong(wide, error)) return nullptr;
        // CREATE_NEW fails on any existing name, links included: nothing is replaced.
        const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = LastSysError();
            exists = error.Failure == TSysFailure::Exists;
            return nullptr;
        }
        return std::make_unique<WinOutputFile>(h);
    }

    // Succeeds as well when the folder is already there, so it can be called again for the same
    // path. Parent folders are not made.
    bool MakeFolder(const std::string& path, TSysError& error) override {
        const std::wstring wide = Wide(path);
        if (NameTooLong(wide, error)) return false;
        if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
        // Saved at once, because GetFileAttributesW below may set a last error of its own.
        const DWORD code = GetLastError();
        // A junction or symbolic link is not taken for a folder: it may lead anywhere.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
        // The name is taken by a file or a link: ERROR_DIRECTORY gives the kind Other instead of
        // Exists, so it does not look like a folder that is already there.
        error = SysError(code == ERROR_ALREADY_EXISTS ? DWORD(ERROR_DIRECTORY) : code);
        return false;
    }

    bool RenameNew(const std::string& from, const std::string& to, TSysError& error) override {
        const std::wstring target = Wide(to);
        if (NameTooLong(target, error)) return false;
        // Without MOVEFILE_REPLACE_EXISTING an existing name is an error, never replaced.
        if (MoveFileExW(Wide(from).c_str(), target.c_str(), 0)) return true;
        // With no flags set, a move to another volume also ends here: MoveFileExW copies across
        // volumes only when MOVEFILE_COPY_ALLOWED is given.
        error = LastSysError();
        return false;
    }

    bool RemoveFile(const std::string& path) override { return DeleteFileW(Wide(path).c_str()) != 0; }

    bool WindowsNames() const override { return true; }

    bool WriteWholeFile(const std::string& path, const void* data, size_t count, TSysError& error) override {
        // CREATE_ALWAYS empties an existing file, unlike CreateNewFile. Sharing is 0, so nobody
        // else can open the file until it is closed.
        const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = LastSysError();
            return false;
        }
        WinOutputFile out(h);
        // A failed Write leaves closing to the destructor, so LastError still holds the reason for
        // it.
        const bool ok = out.Write(data, count) && out.Close();
        if (!ok) error = out.LastError();
        return ok;
    }

    std::string ProgramFolder() override {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
            if (n == 0) return ".\\";
            // Only a result below the buffer size is a whole path; an equal one means it was cut
            // off, and the buffer doubles.
            if (n < buffer.size()) {
                buffer.resize(n);
                break;
            }
            // The sizes run 260, 520 and on to 33280; if even that is too small, the current
            // folder is the answer.
            if (buffer.size() >= 32768) return ".\\";
            buffer.resize(buffer.size() * 2);
        }
        const std::string path = Utf8(buffer);
        // Searching the UTF-8 text is sound because bytes of a multi-byte character never equal a
        // slash or backslash. The separator is kept, so a file name can be appended directly.
        return path.substr(0, path.find_last_of("\\/") + 1);
    }

    char PathSeparator() const override { return '\\'; }
};

}  // namespace

// Windows asks for an administrator's rights per program, not per device: nobody else
// is asked, and a refusal is reported as it comes.
bool CanReadDirectly(const std::string&) { return true; }

IPlatform& DefaultPlatform() {
    // One instance for the whole program, made on the first call.
    static WinPlatform platform;
    return platform;
}

}  // namespace zr
