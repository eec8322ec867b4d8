// The drives of this machine as the drive window and the command line list them. The
// build picks the implementation: block devices on Linux, drive letters on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

struct TDrive {
    std::string Device;      // "/dev/sdb1", "C:"
    std::string Label;       // empty when none or unreadable
    std::string FileSystem;  // as the system reports it ("ntfs", "vfat", "NTFS"); empty when unreadable
    std::string MountPoint;  // empty when not mounted
    int64_t Free = -1;       // bytes available to the user; -1 when not mounted
    int64_t Total = -1;      // bytes; the device size when not mounted
    bool IsSystem = false;   // holds the running system ("/", the Windows folder)
};

// In natural name order (sda2 before sda10): partitions and whole disks without
// partitions on Linux, the drive letters on Windows.
std::vector<TDrive> ListDrives();

// The device of the drive that holds the running system; empty when not found.
std::string SystemDrive();

// Probes one device or image file for its file system and label; Free/Total stay -1.
// False when it could not be read (no rights, no such file).
bool ProbeVolume(const std::string& path, TDrive& drive);

// Whether writing below `path` writes to the volume `volume` (a device or an image file);
// a folder not made yet is judged by its nearest existing parent. False when either
// cannot be found.
bool PathLiesOnVolume(const std::string& path, const std::string& volume);

}  // namespace zr
