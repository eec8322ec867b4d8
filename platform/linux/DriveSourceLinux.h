// The block devices of this machine as drives: file system and label from
// libblkid, mount points from /proc/self/mountinfo, space from statvfs.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zr {

struct TBlockDrive {
    std::string Device;      // "/dev/sdb1"
    std::string Label;       // empty when none or unreadable
    std::string FileSystem;  // as blkid reports it ("ntfs", "vfat"); empty when unreadable
    std::string MountPoint;  // empty when not mounted
    int64_t Free = -1;       // bytes available to the user; -1 when not mounted
    int64_t Total = -1;      // bytes; the device size when not mounted
    bool IsSystem = false;   // holds "/"
};

struct TMountEntry {
    unsigned Major = 0, Minor = 0;
    std::string MountPoint;
    std::string FileSystem;  // kernel driver name ("ext4", "ntfs3", "fuseblk")
    std::string Source;      // "/dev/sda1"
};

// Partitions and whole disks without partitions, in natural name order (sda2 before sda10).
std::vector<TBlockDrive> ListBlockDrives();

// The device path of the drive that holds "/"; empty when not found.
std::string SystemBlockDevice();

// Probes one device or image file with libblkid; Free/Total stay -1.
// False when it could not be read (no rights, no such file).
bool ProbeVolume(const std::string& path, TBlockDrive& drive);

// Whether writing below `path` writes to the volume `volume` (a device or an image file):
// the path lies on that device, on a partition of it, on a loop device over the image,
// or on a mount (FUSE included) whose source it is. False when either cannot be found.
bool PathLiesOnVolume(const std::string& path, const std::string& volume);

// Helpers, exposed for the tests.
std::vector<TMountEntry> ParseMountInfo(std::istream& in);
std::string UnescapeMountField(const std::string& field);  // "\040" -> " "
// The mount on "/" that is in force: the last one, as it hides those below; null when none.
const TMountEntry* RootMount(const std::vector<TMountEntry>& mounts);
// Devices that are never drives: ram and zram disks, empty loop devices, optical drives.
bool IsIgnoredBlockDevice(const std::string& name, int64_t sizeBytes);
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace zr
