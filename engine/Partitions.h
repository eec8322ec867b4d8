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
};

// The partitions whose first sector is an NTFS boot sector, in table order.
std::vector<TPartition> FindNtfsPartitions(IVolumeDevice& disk);
std::vector<TPartition> FindNtfsPartitions(const std::string& path, IPlatform& platform);

}  // namespace zr
