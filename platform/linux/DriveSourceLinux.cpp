/*
 * Joins what sysfs, the mount table, libblkid and statvfs say about block devices, and tells which
 * volume a path lies on. ListDrives reads the mount table once, walks the block devices, drops
 * those that are no drives, probes the rest and matches each to its mount by device number or else
 * by source path. SystemDrive and PathLiesOnVolume go the other way, from a mount or a path to its
 * device. No state is kept between calls.
 */
#include "DriveSourceLinux.h"

#include <blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zr {

namespace fs = std::filesystem;

namespace {

const char* kSysBlock = "/sys/class/block";

// A missing or unreadable file gives an empty string, which the callers treat as a value that is
// not there.
std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "8:2" gives 8 and 2. For "8:" the result is false though major is already written, so the
// numbers count only on true.
bool ParseDevNumber(const std::string& text, unsigned& major, unsigned& minor) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    try {
        major = unsigned(std::stoul(text.substr(0, colon)));
        minor = unsigned(std::stoul(text.substr(colon + 1)));
    } catch (...) {
        return false;
    }
    return true;
}

// A whole disk with partitions is listed through its partitions only.
bool HasPartitions(const fs::path& disk, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(disk, ec)) {
        const std::string child = entry.path().filename().string();
        if (child.rfind(name, 0) == 0 && fs::exists(entry.path() / "partition", ec)) return true;
    }
    return false;
}

// The one libblkid call that may need root; a cached answer stands in when reading is refused.
bool ProbeTags(const std::string& path, std::string& type, std::string& label) {
    type.clear();
    label.clear();
    if (blkid_probe pr = blkid_new_probe_from_filename(path.c_str())) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
        // 0 means values were found, 1 that nothing was recognised, and a negative number an error
        // or conflicting signatures.
        const int rc = blkid_do_safeprobe(pr);
        if (rc == 0) {
            // The probe owns these strings, so they are copied before it is freed.
            const char* value = nullptr;
            if (blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0 && value) type = value;
            if (blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0 && value) label = value;
        }
        blkid_free_probe(pr);
        return rc >= 0;  // 1: readable, nothing found
    }
    blkid_cache cache = nullptr;
    // Reached only when the probe could not be opened. An image file outside /dev has no cached
    // answer to fall back on.
    if (path.rfind("/dev/", 0) != 0 || blkid_get_cache(&cache, nullptr) != 0) return false;
    bool found = false;
    // The cache hands out allocated strings, freed here once copied. Only a TYPE counts as found;
    // a LABEL alone still returns false.
    if (char* value = blkid_get_tag_value(cache, "TYPE", path.c_str())) {
        type = value;
        free(value);
        found = true;
    }
    if (char* value = blkid_get_tag_value(cache, "LABEL", path.c_str())) {
        label = value;
        free(value);
    }
    blkid_put_cache(cache);
    return found;
}

// The result points into mounts, so that vector must outlive it; null means no mount was found.
const TMountEntry* FindMount(const std::vector<TMountEntry>& mounts, unsigned major, unsigned minor,
                             const std::string& device) {
    // The first mount of a device is the one to measure; later ones are bind mounts.
    for (const auto& m : mounts)
        if (m.Major == major && m.Minor == minor) return &m;
    // btrfs and the like report an anonymous device number: fall back to the source.
    std::error_code ec;
    // A source such as /dev/mapper/root is usually a link to a node like /dev/dm-0, so both sides
    // are resolved before comparing.
    const auto canonical = fs::weakly_canonical(device, ec);
    for (const auto& m : mounts) {
        if (m.Source.empty() || m.Source[0] != '/') continue;
        if (m.Source == device || (!ec && fs::weakly_canonical(m.Source, ec) == canonical)) return &m;
    }
    return nullptr;
}

std::vector<TMountEntry> ReadMounts() {
    std::ifstream in("/proc/self/mountinfo");
    return ParseMountInfo(in);
}

}  // namespace

std::string UnescapeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // In "my\040disk" the three digits are octal 40, which is 32, a space, and i moves past
        // them. A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.size() == 3 && std::all_of(octal.begin(), octal.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += char(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Keeps the order of the lines, on which FindMount (first match) and RootMount (last match)
// depend. A malformed line is skipped and the reading goes on.
std::vector<TMountEntry> ParseMountInfo(std::istream& in) {
    // id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
    std::vector<TMountEntry> mounts;
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at blanks works because the kernel writes a space in a path as \040; fields
        // are unescaped only after the split.
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint;
        if (!(fields >> id >> parent >> devno >> root >> mountPoint)) continue;
        TMountEntry entry;
        if (!ParseDevNumber(devno, entry.Major, entry.Minor)) continue;
        entry.MountPoint = UnescapeMountField(mountPoint);
        std::string word;
        // The optional fields vary in number, so words are passed over up to the lone "-". In "36
        // 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" this drops rw and shared:1, and ext4 and
        // /dev/sda1 come next.
        while (fields >> word && word != "-") {
        }
        if (word != "-") continue;
        std::string fsType, source;
        fields >> fsType >> source;
        entry.FileSystem = UnescapeMountField(fsType);
        entry.Source = UnescapeMountField(source);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

bool IsIgnoredBlockDevice(const std::string& name, int64_t sizeBytes) {
    auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("ram") || starts("zram") || starts("sr")) return true;
    // ListDrives passes -1 for an unknown size, which counts as empty too.
    if (starts("loop") && sizeBytes <= 0) return true;
    // eMMC hardware partitions hold firmware, not file systems.
    if (starts("mmcblk") && (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
        return true;
    return false;
}

// Compares runs of digits as numbers and the rest byte by byte. For sda2 and sda10 the letters
// match, then "2" is shorter than "10", so sda2 comes first.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and nothing can overflow. A run of zeros only becomes empty: npos is cut down to its
            // length.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up, and the one with less left comes first: sda before sda1. sda01
    // and sda1 tie.
    return a.size() - i < b.size() - j;
}

bool ProbeVolume(const std::string& path, TDrive& drive) {
    drive.Device = path;
    return ProbeTags(path, drive.FileSystem, drive.Label);
}

std::vector<TDrive> ListDrives() {
    std::vector<TDrive> drives;
    const auto mounts = ReadMounts();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kSysBlock, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code ec2;
        // The entries are links; one whose device has just gone does not resolve and is skipped.
        const fs::path sys = fs::canonical(entry.path(), ec2);
        if (ec2) continue;
        int64_t size = -1;
        try {
            // sysfs counts in units of 512 bytes whatever the device's sector size, so 2048 means
            // 1048576 bytes. An empty line makes stoll throw, and size stays -1.
            size = std::stoll(ReadLine(sys / "size")) * 512;
        } catch (...) {
        }
        if (IsIgnoredBlockDevice(name, size)) continue;
        const bool isPartition = fs::exists(sys / "partition", ec2);
        if (!isPartition && HasPartitions(sys, name)) continue;

        TDrive drive;
        drive.Device = "/dev/" + name;
        drive.Total = size;
        // The result is ignored on purpose: a device that cannot be read is still listed, with
        // these fields empty.
        ProbeTags(drive.Device, drive.FileSystem, drive.Label);

        unsigned major = 0, minor = 0;
        if (!ParseDevNumber(ReadLine(sys / "dev"), major, minor)) {
            struct stat st {};
            if (::stat(drive.Device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
                major = ::major(st.st_rdev);
                minor = ::minor(st.st_rdev);
            }
        }
        if (const TMountEntry* m = FindMount(mounts, major, minor, drive.Device)) {
            drive.MountPoint = m->MountPoint;
            // Compares with the numbers of the mount that was found, not those from sysfs, so a
            // btrfs matched by its source can still be the system drive.
            drive.IsSystem = std::any_of(mounts.begin(), mounts.end(), [&](const TMountEntry& x) {
                return x.MountPoint == "/" && x.Major == m->Major && x.Minor == m->Minor;
            });
            // Without rights to read the device, the mounted driver still names the file system.
            if (drive.FileSystem.empty() && m->FileSystem != "fuseblk") drive.FileSystem = m->FileSystem;
            struct statvfs vfs {};
            if (::statvfs(m->MountPoint.c_str(), &vfs) == 0) {
                // f_bavail leaves out blocks reserved for root. Both counts are in units of
                // f_frsize: 1000 blocks of 4096 make 4096000 bytes. Total now becomes the size of
                // the file system instead of the device.
                drive.Free = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
                drive.Total = int64_t(vfs.f_blocks) * int64_t(vfs.f_frsize);
            }
        }
        drives.push_back(std::move(drive));
    }
    std::sort(drives.begin(), drives.end(),
              [](const TDrive& a, const TDrive& b) { return NaturalLess(a.Device, b.Device); });
    return drives;
}

const TMountEntry* RootMount(const std::vector<TMountEntry>& mounts) {
    const TMountEntry* root = nullptr;
    for (const auto& m : mounts)
        if (m.MountPoint == "/") root = &m;
    return root;
}

std::string SystemDrive() {
    const auto mounts = ReadMounts();
    const TMountEntry* root = RootMount(mounts);
    if (!root) return {};
    std::error_code ec;
    // 8:2 may resolve to a directory ending in sda2, which gives /dev/sda2. An anonymous number
    // has no entry here, so the mount's source is used if it lies under /dev.
    const fs::path sys =
        fs::canonical("/sys/dev/block/" + std::to_string(root->Major) + ":" + std::to_string(root->Minor), ec);
    if (!ec) return "/dev/" + sys.filename().string();
    return root->Source.rfind("/dev/", 0) == 0 ? root->Source : std::string();
}

namespace {

fs::path SysDevBlock(dev_t dev) {
    return "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// The whole disk of a partition; the device itself otherwise.
dev_t WholeDisk(dev_t dev) {
    std::error_code ec;
    const fs::path sys = fs::canonical(SysDevBlock(dev), ec);
    unsigned ma = 0, mi = 0;
    // A partition's directory lies inside its disk's, so the parent's dev file leads from 8:2
    // (sda2) to 8:0 (sda).
    if (!ec && fs::exists(sys / "partition", ec) && ParseDevNumber(ReadLine(sys.parent_path() / "dev"), ma, mi))
        return makedev(ma, mi);
    return dev;
}

// Whether block device `dev` carries the volume `vs` stands for.
bool DeviceCarries(dev_t dev, const struct stat& vs, const fs::path& volume) {
    // With /dev/sda as the volume, a path on sda1 matches through its whole disk. With /dev/sda1,
    // a path on sda2 does not: neither 8:2 nor 8:0 is 8:1.
    if (S_ISBLK(vs.st_mode)) return dev == vs.st_rdev || WholeDisk(dev) == vs.st_rdev;
    if (!S_ISREG(vs.st_mode)) return false;
    // A loop device over the image file, or a partition of one.
    std::error_code ec;
    // For a device that is no loop device the line is empty and the answer false. WholeDisk leads
    // from loop0p1 to loop0, which has the file.
    const std::string backing = ReadLine(SysDevBlock(WholeDisk(dev)) / "loop" / "backing_file");
    return !backing.empty() && fs::equivalent(backing, volume, ec);
}

}  // namespace

// The path lies on that device, on a partition of it, on a loop device over the image,
// or on a mount (FUSE included) whose source it is.
bool PathLiesOnVolume(const std::string& path, const std::string& volume) {
    if (path.empty() || volume.empty()) return false;
    // A folder still to be made would be made on the volume of its nearest existing parent.
    std::error_code ec;
    // Made absolute so that the climb ends at the root at the latest: /mnt/usb/new/sub becomes
    // /mnt/usb if that is the nearest folder that exists.
    fs::path existing = fs::absolute(path, ec);
    while (!ec && !fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    struct stat ps {}, vs {};
    if (ec || stat(existing.c_str(), &ps) != 0 || stat(volume.c_str(), &vs) != 0) return false;
    if (DeviceCarries(ps.st_dev, vs, volume)) return true;
    // FUSE and similar mounts have an anonymous device number but name their source.
    for (const auto& m : ReadMounts()) {
        if (makedev(m.Major, m.Minor) != ps.st_dev || m.Source.empty() || m.Source[0] != '/') continue;
        struct stat ss {};
        if (stat(m.Source.c_str(), &ss) != 0) continue;
        // A block device as source is judged like the path's own device. Any other source must be
        // the volume's very file, with the same device and inode, as when an image is mounted
        // through FUSE.
        if (S_ISBLK(ss.st_mode) ? DeviceCarries(ss.st_rdev, vs, volume)
                                : ss.st_dev == vs.st_dev && ss.st_ino == vs.st_ino)
            return true;
    }
    return false;
}

}  // namespace zr
