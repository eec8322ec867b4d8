// Where the drive window gets its drives: the machine's block devices, or a fake
// in the tests; and the probe that turns an image file into drive rows.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "DataResInfo.h"

class IDriveSource {
public:
    virtual ~IDriveSource();
    virtual std::vector<TDriveInfo> Drives() = 0;
};

// The drives of this machine (platform/Drives.h).
class TSystemDriveSource : public IDriveSource {
public:
    std::vector<TDriveInfo> Drives() override;
};

// The name the drive list shows: the kernel's and blkid's NTFS names become "NTFS",
// the only name that makes a row checkable; others stay as reported.
QString DisplayFileSystem(const QString& reported);

// The rows an image file or device gives: one per NTFS volume, at its own start or
// inside a partitioned disk ("path #2": the partition's number); one row with the
// probed file system (not NTFS) when there is none. ntfsFound tells which;
// readable is false when the file or device could not be opened at all.
std::vector<TDriveInfo> ProbeImageVolumes(const QString& path, bool& ntfsFound, bool& readable);
