// The drives of Linux: block devices with file system and label from libblkid, mount
// points from /proc/self/mountinfo, space from statvfs. The parsing helpers, for the tests.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "Drives.h"

namespace zr {

struct TMountEntry {
    unsigned Major = 0, Minor = 0;
    std::string MountPoint;
    std::string FileSystem;  // kernel driver name ("ext4", "ntfs3", "fuseblk")
    std::string Source;      // "/dev/sda1"
};

// Helpers, exposed for the tests.
std::vector<TMountEntry> ParseMountInfo(std::istream& in);
std::string UnescapeMountField(const std::string& field);  // "\040" -> " "
// The mount on "/" that is in force: the last one, as it hides those below; null when none.
const TMountEntry* RootMount(const std::vector<TMountEntry>& mounts);
// Devices that are never drives: ram and zram disks, empty loop devices, optical drives.
bool IsIgnoredBlockDevice(const std::string& name, int64_t sizeBytes);
bool NaturalLess(const std::string& a, const std::string& b);
// The file system and label that udev's database (/run/udev/data/bMAJOR:MINOR) holds for
// a device; empty when it names none.
void ParseUdevFileSystem(std::istream& in, std::string& fileSystem, std::string& label);

}  // namespace zr
