// Finds NTFS volumes inside a whole-disk image (MBR or GPT partition tables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VolumeIO.h"

namespace zr {

// A partition as its table numbers it: MBR slot or GPT entry from 1, as /dev/sdb1 does.
struct TPartition {
    int Number = 0;
    int64_t Offset = 0;  // bytes
    int64_t Length = 0;  // bytes; 0 when the table does not say
};

// Every partition of an MBR or GPT table, in table order; none without a table.
std::vector<TPartition> ListPartitions(IVolumeDevice& disk);
// The partitions that hold an NTFS volume, in table order: an NTFS boot sector in their
// first sector, or a sound backup of one in their last.
std::vector<TPartition> FindNtfsPartitions(IVolumeDevice& disk);
std::vector<TPartition> FindNtfsPartitions(const std::string& path, IPlatform& platform);

}  // namespace zr
