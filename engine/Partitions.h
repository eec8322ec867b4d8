// Finds NTFS volumes inside a whole-disk image (MBR or GPT partition tables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VolumeIO.h"

namespace zr {

// Byte offsets of the partitions whose first sector is an NTFS boot sector.
std::vector<int64_t> FindNtfsPartitions(IVolumeDevice& disk);
std::vector<int64_t> FindNtfsPartitions(const std::string& path, IPlatform& platform);

}  // namespace zr
