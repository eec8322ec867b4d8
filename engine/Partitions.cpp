/*
 * Turns the partition tables of a disk into byte ranges and picks those that hold NTFS.
 * ListPartitions reads the four MBR slots and, when one has type 0xEE, appends the GPT entries.
 * FindNtfsPartitions filters that list, and its overload taking a path opens the disk first. A
 * disk that does not open or has no 55 AA mark gives an empty list.
 */
#include "Partitions.h"

#include <algorithm>

#include "BootSector.h"
#include "uNTFSHeader.h"

namespace zr {

namespace {

constexpr int64_t kLba = 512;
constexpr uint32_t kMaxGptEntries = 1024;

bool IsNtfsAt(IVolumeDevice& disk, int64_t offset) {
    uint8_t boot[16] = {};
    return disk.ReadAt(boot, sizeof boot, offset) == int64_t(sizeof boot) &&
           HasSignature(boot, sizeof boot, boot::Format, "NTFS");
}

}  // namespace

std::vector<TPartition> ListPartitions(IVolumeDevice& disk) {
    std::vector<TPartition> starts;
    TByteArray mbr(kLba);
    if (disk.ReadAt(mbr.data(), mbr.size(), 0) != kLba || mbr[510] != 0x55 || mbr[511] != 0xAA) return {};
    bool gpt = false;
    for (int i = 0; i < 4; ++i) {
        const size_t e = 446 + 16 * size_t(i);
        const uint8_t type = mbr[e + 4];
        const uint32_t lba = LeU32(mbr, e + 8);
        const uint32_t sectors = LeU32(mbr, e + 12);
        // The 0xEE slot only announces a GPT and is not listed itself; ordinary slots beside it
        // stay in the list.
        if (type == 0xEE) gpt = true;
        else if (type != 0 && lba != 0) starts.push_back({i + 1, int64_t(lba) * kLba, int64_t(sectors) * kLba});
    }
    if (gpt) {
        TByteArray header(kLba);
        if (disk.ReadAt(header.data(), header.size(), kLba) == kLba && HasSignature(header, "EFI ")) {
            const uint64_t entriesLba = LeU64(header, 72);
            const uint32_t count = std::min(LeU32(header, 80), kMaxGptEntries);
            const uint32_t size = LeU32(header, 84);
            // No entries, nothing to read: a read into an empty buffer passes no buffer at all.
            if (count > 0 && size >= 48 && size <= 4096 && entriesLba < (uint64_t(1) << 40)) {
                TByteArray entries(size_t(count) * size);
                const int64_t got = disk.ReadAt(entries.data(), entries.size(), int64_t(entriesLba) * kLba);
                // A short read still counts for the entries it holds whole: with 128-byte entries
                // and 300 bytes read, entries 0 and 1 are used, while entry 2 would need 384.
                for (uint32_t i = 0; got > 0 && (i + 1) * size_t(size) <= size_t(got); ++i) {
                    const uint64_t first = LeU64(entries, size_t(i) * size + 32);
                    const uint64_t last = LeU64(entries, size_t(i) * size + 40);  // inclusive
                    // Sectors 2048 to 4095 make 2048 * 512 = 1048576 bytes. The 2^40 bound keeps
                    // the product within int64_t.
                    const int64_t length = last >= first && last < (uint64_t(1) << 40) ? int64_t(last - first + 1) * kLba : 0;
                    if (first != 0 && first < (uint64_t(1) << 40)) starts.push_back({int(i) + 1, int64_t(first) * kLba, length});
                }
            }
        }
    }
    return starts;
}

std::vector<TPartition> FindNtfsPartitions(IVolumeDevice& disk) {
    std::vector<TPartition> ntfs;
    for (const TPartition& p : ListPartitions(disk)) {
        TByteArray backup;
        int64_t at = 0;
        // The backup is looked for only when the first sector fails and the length is known, since
        // its place depends on the partition's end.
        if (IsNtfsAt(disk, p.Offset) || (p.Length > 0 && FindBackupBootSector(disk, p.Offset, p.Length, backup, at)))
            ntfs.push_back(p);
    }
    return ntfs;
}

std::vector<TPartition> FindNtfsPartitions(const std::string& path, IPlatform& platform) {
    TSysError error;
    auto disk = platform.OpenVolume(path, 0, error);
    return disk ? FindNtfsPartitions(*disk) : std::vector<TPartition>{};
}

}  // namespace zr
