// An in-memory platform: volumes are byte arrays, written files land in a map.
// Used by the tests and the fuzzer; reads count so that tests can see read patterns.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VolumeIO.h"

namespace zr::test {

// Serves volume reads from byte arrays and collects written files, so that a test can set up
// failures and inspect results without a disk. The platform gives each opened volume a share of
// its bytes and plain pointers to its bad offsets, read counter and watcher. It must therefore
// outlive those volumes, and a change to these settings reaches volumes already open. Output files
// share their File with the map, so a test sees the bytes as they are written.
class MemoryVolume final : public IVolumeDevice {
public:
    using TWatch = std::function<void(int64_t offset, size_t count)>;
    MemoryVolume(std::shared_ptr<std::vector<uint8_t>> bytes, std::set<int64_t>* badOffsets, std::atomic<int>* reads,
                 const TWatch* watch = nullptr)
        : fBytes(std::move(bytes)), fBad(badOffsets), fReads(reads), fWatch(watch) {}

    int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
        // Counted and reported before any check, so failed reads and reads past the end show up
        // too.
        if (fReads) ++*fReads;
        if (fWatch && *fWatch) (*fWatch)(offset, count);
        // A read touching a bad 512-byte block fails as a whole, like a device.
        if (fBad)
            for (int64_t b : *fBad)
                if (b + 512 > offset && b < offset + int64_t(count)) {
                    // Both ranges exclude their end: with a bad block at 1024, a read of 512 bytes
                    // at 512 stops just before it and passes, while 513 bytes fail.
                    fError = {EIO, "Input/output error"};
                    return -1;
                }
        // Must come before the unsigned comparison below, where a negative offset would become
        // huge and pass for the end of the volume.
        if (offset < 0) {
            fError = {EINVAL, "Invalid argument"};
            return -1;
        }
        if (uint64_t(offset) >= fBytes->size()) return 0;
        // A read across the end is cut short: 200 bytes at 900 of a 1000-byte volume give 100.
        const size_t n = std::min(count, fBytes->size() - size_t(offset));
        std::memcpy(buffer, fBytes->data() + offset, n);
        return int64_t(n);
    }
    int64_t Size() const override { return int64_t(fBytes->size()); }
    // Holds the last failure; a later successful read does not clear it.
    TSysError LastError() const override { return fError; }

private:
    // Shared, so an open volume keeps its bytes even if AddVolume replaces the entry for its path.
    std::shared_ptr<std::vector<uint8_t>> fBytes;
    std::set<int64_t>* fBad;
    std::atomic<int>* fReads;  // a search reads ahead on a second thread
    const TWatch* fWatch;
    TSysError fError;
};

class MemoryPlatform final : public IPlatform {
public:
    struct File {
        std::vector<uint8_t> Bytes;
        bool Closed = false;
    };
    std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> Volumes;
    std::map<std::string, std::shared_ptr<File>> Files;
    std::set<std::string> Folders;  // made by restores that keep the folders
    std::set<int64_t> BadOffsets;  // absolute byte offsets of unreadable 512-byte blocks
    std::atomic<int> Reads{0};
    // Hears every read of every volume (not thread-safe: set it for one thread's reads).
    MemoryVolume::TWatch WatchReads;
    bool FailCreate = false;
    // Names the target refuses, as a Windows-format file system refuses "a:b.txt".
    std::function<bool(const std::string& path)> RefusesName;
    uint64_t MaxFileSize = 1ull << 32;  // writes past this fail, as a full disk would

    void AddVolume(const std::string& path, std::vector<uint8_t> bytes) {
        Volumes[path] = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    }

    std::unique_ptr<IVolumeDevice> OpenVolume(const std::string& path, int64_t, TSysError& error) override {
        auto it = Volumes.find(path);
        if (it == Volumes.end()) {
            error = {ENOENT, "No such file or directory"};
            return nullptr;
        }
        return std::make_unique<MemoryVolume>(it->second, &BadOffsets, &Reads, &WatchReads);
    }

    std::unique_ptr<IOutputFile> CreateNewFile(const std::string& path, bool& exists, TSysError& error) override {
        exists = Files.count(path) != 0;
        if (exists || FailCreate || Refused(path, error)) {
            // Asked again so that a refused name wins over the other causes: if the name is
            // refused and also exists, the error is NameRefused while exists stays true.
            if (!Refused(path, error))
                error = exists ? TSysError{EEXIST, "File exists", TSysFailure::Exists}
                               : TSysError{EACCES, "Permission denied", TSysFailure::ReadOnly};
            return nullptr;
        }
        auto file = std::make_shared<File>();
        // The file is in the map, empty and not closed, before the first write.
        Files[path] = file;
        return std::make_unique<Output>(file, MaxFileSize);
    }

    bool MakeFolder(const std::string& path, TSysError& error) override {
        if (Files.count(path)) {
            error = {ENOTDIR, "Not a directory"};
            return false;
        }
        if (Refused(path, error)) return false;
        // Making a folder twice succeeds, and parents are neither required nor added.
        Folders.insert(path);
        return true;
    }

    bool RenameNew(const std::string& from, const std::string& to, TSysError& error) override {
        // Never replaces a file, so renaming an existing file to its own name fails as well.
        if (Files.count(to)) {
            error = {EEXIST, "File exists", TSysFailure::Exists};
            return false;
        }
        if (Refused(to, error)) return false;
        auto it = Files.find(from);
        if (it == Files.end()) {
            error = {ENOENT, "No such file or directory"};
            return false;
        }
        // Inserting into a std::map leaves the iterator to the old entry valid, so it can still be
        // erased afterwards.
        Files[to] = it->second;
        Files.erase(it);
        return true;
    }

    bool RemoveFile(const std::string& path) override { return Files.erase(path) != 0; }

    // Replaces an existing file, and FailCreate, RefusesName and MaxFileSize do not apply here.
    bool WriteWholeFile(const std::string& path, const void* data, size_t count, TSysError&) override {
        auto file = std::make_shared<File>();
        file->Bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
        file->Closed = true;
        Files[path] = file;
        return true;
    }

    std::string ProgramFolder() override { return "/prog/"; }

private:
    // Sets the error only when the name is refused; with no RefusesName function, each name
    // passes.
    bool Refused(const std::string& path, TSysError& error) const {
        if (!RefusesName || !RefusesName(path)) return false;
        error = {EINVAL, "Invalid argument", TSysFailure::NameRefused};
        return true;
    }

    class Output final : public IOutputFile {
    public:
        Output(std::shared_ptr<File> file, uint64_t max) : fFile(std::move(file)), fMax(max) {}
        bool Write(const void* data, size_t count) override {
            if (!Grow(count)) return false;
            // Grow has already added the room, so the data goes into the last count bytes: 4 bytes
            // added to 6 land at 10 - 4 = 6.
            std::memcpy(fFile->Bytes.data() + fFile->Bytes.size() - count, data, count);
            return true;
        }
        bool Skip(uint64_t count) override { return Grow(count); }
        bool Close() override {
            fFile->Closed = true;
            return true;
        }
        TSysError LastError() const override { return fError; }

    private:
        bool Grow(uint64_t count) {
            // Comparing with the room left avoids overflow in size + count. With a limit of 10 and
            // 6 bytes present, 4 more fit, while 5 fail and leave the file unchanged, with no
            // partial write.
            if (count > fMax - fFile->Bytes.size()) {
                fError = {ENOSPC, "No space left on device", TSysFailure::NoSpace};
                return false;
            }
            fFile->Bytes.resize(fFile->Bytes.size() + count, 0);
            return true;
        }
        std::shared_ptr<File> fFile;
        // Copied at creation, so a later change of MaxFileSize affects only files created after
        // it.
        uint64_t fMax;
        TSysError fError;
    };
};

}  // namespace zr::test
