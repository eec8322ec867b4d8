// What the engine needs from the operating system, as interfaces: the platform
// layer implements them for real devices and files, the tests in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zr {

// What a failure to create, write or rename a file comes to, whatever the system's number.
enum class TSysFailure : uint8_t {
    Other,
    Exists,       // the name is taken
    NoSpace,      // the target is full, or the user's quota is
    ReadOnly,     // the target takes no writes, or not from this user
    NameRefused,  // the target's file system takes no such name
};

// A failure as the operating system reports it: its error number and text, and what
// kind of failure the platform layer takes it for.
struct TSysError {
    int32_t Code = 0;
    std::string Message;
    TSysFailure Failure = TSysFailure::Other;
};

// A volume opened read-only. Reads never move a shared position, so a read is one call.
class IVolumeDevice {
public:
    virtual ~IVolumeDevice() = default;
    // Bytes read (0 at or past the end), or -1 on failure with LastError set.
    virtual int64_t ReadAt(void* buffer, size_t count, int64_t offset) = 0;
    // Size in bytes, or -1 when unknown.
    virtual int64_t Size() const = 0;
    virtual TSysError LastError() const = 0;
};

// A restored file being written. Skip leaves a hole that reads back as zeros.
class IOutputFile {
public:
    virtual ~IOutputFile() = default;
    virtual bool Write(const void* data, size_t count) = 0;
    virtual bool Skip(uint64_t count) = 0;
    // Makes the file exactly as long as what was written and skipped, and closes it.
    virtual bool Close() = 0;
    virtual TSysError LastError() const = 0;
};

class IPlatform {
public:
    virtual ~IPlatform() = default;
    // Opens a device or image file read-only; offset is where the volume starts in it.
    virtual std::unique_ptr<IVolumeDevice> OpenVolume(const std::string& path, int64_t offset, TSysError& error) = 0;
    // Creates a new file; fails (exists = true) when the path already exists, so that
    // nothing already on the target is replaced, and never follows a link.
    virtual std::unique_ptr<IOutputFile> CreateNewFile(const std::string& path, bool& exists, TSysError& error) = 0;
    // Gives a closed file a name that must not exist yet: fails with Failure Exists when
    // it does, and never replaces anything.
    virtual bool RenameNew(const std::string& from, const std::string& to, TSysError& error) = 0;
    // Removes a file; false when it could not be removed.
    virtual bool RemoveFile(const std::string& path) = 0;
    // Whether every restored name must follow Windows' rules here (the system refuses
    // others); elsewhere they are the fallback for a name the target refuses.
    virtual bool WindowsNames() const { return false; }
    // Replaces or creates a file (the record dump of the debugging switch).
    virtual bool WriteWholeFile(const std::string& path, const void* data, size_t count, TSysError& error) = 0;
    // The folder of the running program, ending in a separator.
    virtual std::string ProgramFolder() = 0;
    virtual char PathSeparator() const { return '/'; }
};

}  // namespace zr
