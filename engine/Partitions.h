// Finds NTFS volumes inside a whole-disk image (MBR or GPT partition tables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VolumeIO.h"

namespace zr {

// A partition a partition table names, in bytes of the disk.
struct TPartition {
    int64_t Start = 0;
    int64_t Length = 0;
};
// The partitions of an MBR or GPT table, in table order; none without a table.
std::vector<TPartition> ListPartitions(IVolumeDevice& disk);

// Byte offsets of the partitions that hold an NTFS volume: an NTFS boot sector in their
// first sector, or a sound backup of one in their last.
std::vector<int64_t> FindNtfsPartitions(IVolumeDevice& disk);
std::vector<int64_t> FindNtfsPartitions(const std::string& path, IPlatform& platform);

}  // namespace zr
