// The NTFS boot sector: whether one can describe a volume, and its backup, which
// NTFS keeps in the last sector of the space the volume was made in.
#pragma once

#include <cstdint>
#include <string>

#include "EngineError.h"
#include "VolumeIO.h"
#include "uNTFSHeader.h"

namespace zr {

// Why a boot sector cannot describe an NTFS volume; Kind None when it can.
struct TBootProblem {
    TErrorKind Kind = TErrorKind::None;
    std::string Message;
    explicit operator bool() const { return Kind != TErrorKind::None; }
};
TBootProblem BootSectorProblem(const TByteArray& boot);

// The bytes a volume starting at `start` of the device has room for: the length of the
// partition a partition table gives for that start, else up to the device's end; -1
// when the device does not know its size, 0 at the start of a partitioned disk.
int64_t VolumeSpace(IVolumeDevice& device, int64_t start);

// Looks for a sound backup boot sector in the last sector of `space` bytes from
// `start`, for each sector size NTFS uses; one counts only when it declares that sector
// size and the volume it describes ends before the sector it was found in. at: its
// offset from start.
bool FindBackupBootSector(IVolumeDevice& device, int64_t start, int64_t space, TByteArray& boot, int64_t& at);

// Whether a volume at `start` has a sound NTFS boot sector, or a sound backup of one.
bool HasNtfsBootSector(IVolumeDevice& device, int64_t start);

}  // namespace zr
