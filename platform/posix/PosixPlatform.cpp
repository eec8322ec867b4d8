// POSIX implementation of the platform layer: raw volumes and output files.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include "DefaultPlatform.h"

namespace zr {

namespace {

// Sorts errno values into the few kinds a caller can act on. Lack of permission counts as
// ReadOnly, just like a file system mounted read-only.
TSysFailure FailureOf(int code) {
    switch (code) {
        case EEXIST: return TSysFailure::Exists;
        case ENOSPC:
        case EDQUOT: return TSysFailure::NoSpace;
        case EROFS:
        case EACCES:
        case EPERM: return TSysFailure::ReadOnly;
        // Linux's FAT driver answers EINVAL to characters it does not allow in a name.
        case EINVAL:
        case ENAMETOOLONG:
        case EILSEQ: return TSysFailure::NameRefused;
        default: return TSysFailure::Other;
    }
}

TSysError ErrnoError(int code) {
    char buf[256];
    // GNU strerror_r may return its own static text rather than fill buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return {code, text ? text : "unknown error", FailureOf(code)};
}

// Owns the descriptor and closes it at the end. Reads use pread with an offset of their own, so no
// call depends on where the last one stopped.
class PosixVolume final : public IVolumeDevice {
public:
    PosixVolume(int fd, int64_t size) : fFd(fd), fSize(size) {}
    ~PosixVolume() override { ::close(fFd); }

    int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
        auto* dst = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < count) {
            // pread may give less than was asked without being at the end, so the loop goes on
            // until the count is full, the end is reached or a read fails.
            const ssize_t r = ::pread(fFd, dst + done, count - done, off_t(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                if (done) break;  // a short read: what came before the failure
                // Only a failure before the first byte is reported as -1 with an error. After a
                // short read the caller meets the failure by reading on from where it stopped.
                fError = ErrnoError(errno);
                return -1;
            }
            if (r == 0) break;
            done += size_t(r);
        }
        return int64_t(done);
    }
    int64_t Size() const override { return fSize < 0 ? -1 : fSize; }
    TSysError LastError() const override { return fError; }

private:
    int fFd;
    int64_t fSize;
    TSysError fError;
};

// Writes a file from front to back. fSize is the length reached so far, skipped bytes included,
// and may run ahead of the descriptor's position while fHole is set. Write 100 bytes, skip 4096
// and write 10: the second write first seeks to 4196 and leaves fSize at 4206. Call Close to learn
// of late failures; the destructor closes silently and does not make a final hole real.
class PosixOutputFile final : public IOutputFile {
public:
    explicit PosixOutputFile(int fd) : fFd(fd) {}
    ~PosixOutputFile() override {
        if (fFd >= 0) ::close(fFd);
    }

    bool Write(const void* data, size_t count) override {
        if (fHole && !SeekToEnd()) return false;
        const auto* p = static_cast<const uint8_t*>(data);
        while (count > 0) {
            const ssize_t w = ::write(fFd, p, count);
            if (w < 0) {
                if (errno == EINTR) continue;
                fError = ErrnoError(errno);
                return false;
            }
            p += w;
            count -= size_t(w);
            // Counted per piece, so that after a failure fSize still says how much was written.
            fSize += uint64_t(w);
        }
        return true;
    }
    bool Skip(uint64_t count) override {
        // The sum could wrap around, so the room left is compared instead. The length must fit the
        // signed 64-bit offset that lseek and ftruncate take.
        if (count > uint64_t(INT64_MAX) - fSize) {
            fError = ErrnoError(EFBIG);
            return false;
        }
        fSize += count;
        fHole = fHole || count > 0;
        return true;
    }
    bool Close() override {
        bool ok = true;
        // A seek past the end does not lengthen a file; only a write or ftruncate does. Without
        // this, a file that ends in skipped bytes would come out too short.
        if (fHole && ::ftruncate(fFd, off_t(fSize)) != 0) {
            fError = ErrnoError(errno);
            ok = false;
        }
        // The descriptor is closed even after a failed ftruncate, but the first error is the one
        // kept.
        if (::close(fFd) != 0 && ok) {
            fError = ErrnoError(errno);
            ok = false;
        }
        // Keeps the destructor from closing the number again, which may by then belong to another
        // file.
        fFd = -1;
        return ok;
    }
    TSysError LastError() const override { return fError; }

private:
    bool SeekToEnd() {
        if (::lseek(fFd, off_t(fSize), SEEK_SET) < 0) {
            fError = ErrnoError(errno);
            return false;
        }
        fHole = false;
        return true;
    }

    int fFd;
    uint64_t fSize = 0;
    bool fHole = false;  // the file ends in a hole not yet made real
    TSysError fError;
};

class PosixPlatform final : public IPlatform {
public:
    std::unique_ptr<IVolumeDevice> OpenVolume(const std::string& path, int64_t offset, TSysError& error) override {
        // Never for writing: the volume is what we recover from.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = ErrnoError(errno);
            return nullptr;
        }
        struct stat st {};
        // Stays -1 where the size cannot be told, as for a character device; the volume is opened
        // all the same.
        int64_t size = -1;
        if (::fstat(fd, &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                size = st.st_size;
            } else if (S_ISBLK(st.st_mode)) {
                // st_size is 0 for a block device, so its length in bytes comes from the driver.
                uint64_t bytes = 0;
                if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = int64_t(bytes);
            } else if (S_ISDIR(st.st_mode)) {
                ::close(fd);
                error = ErrnoError(EISDIR);
                return nullptr;
            }
        }
        // An offset equal to the size passes: with 1000 bytes, 1000 is taken and 1001 refused.
        // With an unknown size only a negative offset is refused. The offset is checked here and
        // not kept: ReadAt counts from the start of the file.
        if (offset < 0 || (size >= 0 && offset > size)) {
            ::close(fd);
            error = {EINVAL, "the offset lies outside the file"};
            return nullptr;
        }
        return std::make_unique<PosixVolume>(fd, size);
    }

    std::unique_ptr<IOutputFile> CreateNewFile(const std::string& path, bool& exists, TSysError& error) override {
        exists = false;
        // O_EXCL makes the check and the creation one step, and a symbolic link under that name
        // counts as existing.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            exists = errno == EEXIST;
            error = ErrnoError(errno);
            return nullptr;
        }
        return std::make_unique<PosixOutputFile>(fd);
    }

    bool RenameNew(const std::string& from, const std::string& to, TSysError& error) override {
        // The kernel checks and renames in one step here. The ways below are tried only when this
        // one is not supported.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        // FUSE file systems (ntfs-3g) and some others answer EINVAL to the flag itself.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            error = ErrnoError(errno);
            return false;
        }
        // A hard link fails on an existing name as well.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        // Only answers that mean "no link possible here" lead on to the last way. EEXIST in
        // particular ends here, so an existing target is kept.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
            error = ErrnoError(errno);
            return false;
        }
        // No hard links either (FAT, exFAT): look first. Only another writer in the same
        // folder at the same moment could come between.
        struct stat st {};
        // lstat, not stat: a symbolic link that leads nowhere still occupies the name, and rename
        // would replace it.
        if (::lstat(to.c_str(), &st) == 0) {
            error = ErrnoError(EEXIST);
            return false;
        }
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        error = ErrnoError(errno);
        return false;
    }

    bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

    bool WriteWholeFile(const std::string& path, const void* data, size_t count, TSysError& error) override {
        // Unlike CreateNewFile this empties and overwrites an existing file, though not through a
        // symbolic link in the last part of the path.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = ErrnoError(errno);
            return false;
        }
        PosixOutputFile out(fd);
        // If Write fails, Close is not called: the destructor closes the descriptor, and the error
        // is still the one from Write.
        const bool ok = out.Write(data, count) && out.Close();
        if (!ok) error = out.LastError();
        return ok;
    }

    std::string ProgramFolder() override {
        char buf[PATH_MAX];
        // readlink adds no NUL, so the text is built from the returned length.
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return "./";
        std::string path(buf, size_t(n));
        // Keeps the final slash, so a file name can be appended directly: "/usr/bin/tool" gives
        // "/usr/bin/".
        return path.substr(0, path.rfind('/') + 1);
    }
};

}  // namespace

IPlatform& DefaultPlatform() {
    // Made on the first call and shared by all callers.
    static PosixPlatform platform;
    return platform;
}

}  // namespace zr
