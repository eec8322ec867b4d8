#include "DriveSource.h"

#include <QFileInfo>

#include "BootSector.h"
#include "DefaultPlatform.h"
#include "DeviceOpener.h"
#include "Drives.h"
#include "Partitions.h"
#include "Volume.h"

IDriveSource::~IDriveSource() = default;

QString DisplayFileSystem(const QString& reported) {
    if (reported == "ntfs" || reported == "ntfs3") return QStringLiteral("NTFS");
    return reported;
}

std::vector<TDriveInfo> TSystemDriveSource::Drives() {
    std::vector<TDriveInfo> drives;
    for (const zr::TDrive& d : zr::ListDrives()) {
        TDriveInfo info;
        info.Short = QString::fromStdString(d.Device);
        info.DevicePath = info.Short;
        info.Label = QString::fromStdString(d.Label);
        info.FileSystem = DisplayFileSystem(QString::fromStdString(d.FileSystem));
        // The system knows no file system when the first sector is damaged; the backup
        // boot sector may still tell NTFS (readable devices only).
        if (d.FileSystem.empty()) {
            zr::TSysError error;
            if (auto device = zr::DefaultPlatform().OpenVolume(d.Device, 0, error); device && zr::HasNtfsBootSector(*device, 0))
                info.FileSystem = QStringLiteral("NTFS");
        }
        info.Free = d.Free;
        info.Total = d.Total;
        info.IsSystem = d.IsSystem;
        info.AsksPermission = zr::DeviceOpener() && !zr::CanReadDirectly(d.Device);
        drives.push_back(info);
    }
    return drives;
}

namespace {

// The volume at offset when NTFS reads it; null otherwise.
std::unique_ptr<zr::TVolume> LoadNtfs(const std::string& file, int64_t offset) {
    auto volume = std::make_unique<zr::TVolume>(file, offset, zr::DefaultPlatform());
    if (volume->Load() || volume->FileSystem() != zr::TFileSystem::Ntfs) return nullptr;
    return volume;
}

}  // namespace

std::vector<TDriveInfo> ProbeImageVolumes(const QString& path, bool& ntfsFound, bool& readable) {
    ntfsFound = false;
    readable = false;
    const std::string file = path.toStdString();
    // A device this user may not read is not probed: that would ask for permission
    // before anything is chosen (the scan asks).
    if (!zr::CanReadDirectly(file)) {
        TDriveInfo row;
        row.Short = row.DevicePath = path;
        zr::TDrive probed;
        if (zr::ProbeVolume(file, probed)) row.FileSystem = DisplayFileSystem(QString::fromStdString(probed.FileSystem));
        row.Label = QString::fromStdString(probed.Label);
        row.AsksPermission = zr::DeviceOpener() != nullptr;
        readable = row.AsksPermission;
        ntfsFound = row.FileSystem == QLatin1String("NTFS");
        return {row};
    }
    qint64 size = QFileInfo(path).size();
    {
        zr::TSysError error;
        if (auto volume = zr::DefaultPlatform().OpenVolume(file, 0, error)) {
            readable = true;
            if (volume->Size() > 0) size = volume->Size();  // block devices have no file size
        }
    }
    TDriveInfo base;
    base.DevicePath = path;
    base.Label = QFileInfo(path).fileName();
    base.Free = -1;
    base.Total = size;

    // A volume at the file's start, else the NTFS partitions of its table, named by
    // their numbers as the kernel names a disk's partitions.
    std::vector<zr::TPartition> partitions;
    const bool whole = LoadNtfs(file, 0) != nullptr;
    if (whole) partitions.push_back({0, 0});
    else partitions = zr::FindNtfsPartitions(file, zr::DefaultPlatform());
    std::vector<TDriveInfo> rows;
    for (const zr::TPartition& partition : partitions) {
        TDriveInfo row = base;
        row.FileSystem = QStringLiteral("NTFS");
        row.Offset = partition.Offset;
        row.Short = whole ? path : path + QStringLiteral(" #") + QString::number(partition.Number);
        // The volume's own label, size and free space, as a mounted drive shows them.
        if (const auto volume = LoadNtfs(file, partition.Offset)) {
            zr::TMFTClass& ntfs = volume->Ntfs();
            row.Label = QString::fromStdU16String(ntfs.VolumeLabel());  // empty: "No label", as for a drive
            if (ntfs.VolumeBytes() > 0) row.Total = ntfs.VolumeBytes();
            row.Free = ntfs.FreeBytes();
        }
        rows.push_back(row);
    }
    if (!rows.empty()) {
        ntfsFound = true;
        return rows;
    }
    TDriveInfo other = base;
    other.Short = path;
    zr::TDrive probed;
    if (zr::ProbeVolume(file, probed)) other.FileSystem = DisplayFileSystem(QString::fromStdString(probed.FileSystem));
    rows.push_back(other);
    return rows;
}
