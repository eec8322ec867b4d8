/*
 * Loads a volume's file system, searches the volume for files by content, and opens or saves what
 * was found. Record work goes through the one fNtfs object under fLock, while searches and carved
 * files open devices of their own. WithSearchSpace decides which part of the volume a search
 * covers and where files may start, depending on whether Load succeeded before. Saving is opening
 * followed by SaveOpenedFile, with a refusal carried along in the open report.
 */
#include "Volume.h"

#include <climits>
#include <functional>
#include <optional>

#include "BootSector.h"

namespace zr {

namespace {

// Fills the report and returns null, so a caller can refuse in a single return statement.
std::unique_ptr<IFoundFile> Refuse(TFoundOpenReport& open, TSaveOutcome outcome, std::string message,
                                   int64_t position, int32_t sysErrno = 0) {
    open.Outcome = outcome;
    open.Message = std::move(message);
    open.Position = position;
    open.SysErrno = sysErrno;
    return nullptr;
}

}  // namespace

// fNtfs is built from fPath, since path has already been moved from; fPath must therefore be
// declared before fNtfs.
TVolume::TVolume(std::string path, int64_t offset, IPlatform& platform)
    : fPlatform(platform), fPath(std::move(path)), fOffset(offset),
      fNtfs(std::make_unique<TMFTClass>(fPath, offset, platform)) {}

// The other members are read out of ntfs before it is moved into fNtfs. Members are initialized in
// the order of their declaration, so fNtfs has to stay after them in the class.
TVolume::TVolume(std::unique_ptr<TMFTClass> ntfs)
    : fPlatform(ntfs->Platform()), fPath(ntfs->Volume()), fOffset(ntfs->VolumeOffset()), fNtfs(std::move(ntfs)) {}

TEngineError TVolume::LoadNtfs() { return fNtfs->LoadMFTData(); }

TEngineError TVolume::Load() {
    // The readers in the order they are asked; the next file systems join here.
    static constexpr TEngineError (TVolume::*kReaders[])() = {&TVolume::LoadNtfs};
    std::lock_guard lock(fLock);
    TEngineError first;
    // The first reader to succeed ends the loop. When none does, the error of the first one asked
    // is returned, not that of the last.
    for (const auto reader : kReaders) {
        TEngineError error = (this->*reader)();
        if (!error) return error;
        if (!first) first = error;
    }
    return first;
}

// Takes no lock itself, as ScanRecords calls it with fLock already held.
TFileSystem TVolume::FileSystem() const { return fNtfs->Loaded() ? TFileSystem::Ntfs : TFileSystem::None; }

TScanSummary TVolume::ScanRecords(TScanControl& control) {
    // Held for the whole scan, so loading and opening a record's file wait until it ends.
    std::lock_guard lock(fLock);
    if (FileSystem() == TFileSystem::Ntfs) return fNtfs->ScanMFTData(control);
    TScanSummary summary;
    summary.Error = {TErrorKind::NotNtfs, 0, -1, "no file system of the volume was read"};
    return summary;
}

// Returns false with error set when the extent of the search cannot be told, and then use is not
// called. Otherwise use runs once, before the return, and the space it gets lives only that long.
bool TVolume::WithSearchSpace(IVolumeDevice& device, const std::function<void(ISearchSpace&, TStartGrid)>& use,
                              TEngineError& error) {
    if (FileSystem() == TFileSystem::Ntfs) {
        std::unique_ptr<TFreeClusterSpace> space;
        {
            std::lock_guard lock(fLock);
            // Without a bitmap, the clusters the in-use records hold are the ones in use.
            std::vector<TByteRange> passed = fNtfs->ListedClusters();
            if (!fNtfs->VolumeBitmap().Known()) {
                fNtfs->EnsureOwners();
                for (const TClusterOwners::TRun& r : fNtfs->ClusterOwners().All())
                    passed.push_back({r.Lcn, r.Lcn + r.Count});
            }
            space = std::make_unique<TFreeClusterSpace>(fNtfs->VolumeBitmap(), fNtfs->VolumeClusters(),
                                                        fNtfs->BytesPerCluster(), std::move(passed));
        }
        use(*space, {0, int64_t(fNtfs->BytesPerCluster())});
        return true;
    }
    // No file system read: every byte of it.
    int64_t bytes = VolumeSpace(device, fOffset);
    // A partition table at the start and no volume: the whole disk, gaps and all.
    if (bytes == 0 && fOffset == 0) bytes = device.Size();
    if (bytes <= 0) {
        error = {TErrorKind::ReadFailed, 0, -1, "the volume's size cannot be told"};
        return false;
    }
    // Steps of 512 bytes unless the boot sector is read in full and yields a FAT grid. A failed
    // read here is no error; the search just keeps the finer grid.
    TStartGrid grid{0, 512};
    TByteArray boot(512, 0);
    if (device.ReadAt(boot.data(), boot.size(), fOffset) == int64_t(boot.size()))
        if (const auto fat = FatStartGrid(boot)) grid = *fat;
    TWholeSpace space(bytes);
    use(space, grid);
    return true;
}

TScanSummary TVolume::DeepScan(TScanControl& control, const TDeepOptions& options) {
    TScanSummary summary;
    TSysError openError;
    const std::unique_ptr<IVolumeDevice> device = fPlatform.OpenVolume(fPath, fOffset, openError);
    if (!device) {
        summary.Error = {TErrorKind::OpenFailed, openError.Code, -1, openError.Message};
        return summary;
    }
    // A device of its own for the thread that reads ahead; without one the search reads alone.
    const std::unique_ptr<IVolumeDevice> ahead = fPlatform.OpenVolume(fPath, fOffset, openError);
    try {
        // The error goes straight into the summary. This does not clash with the assignment
        // inside, because WithSearchSpace sets an error only when it does not call the search.
        WithSearchSpace(
            *device,
            [&](ISearchSpace& space, TStartGrid grid) {
                summary = SearchByContent(*device, fOffset, space, grid, options, control, ahead.get());
            },
            summary.Error);
    } catch (const std::exception& e) {
        summary.End = TScanEnd::Failed;
        summary.Error = {TErrorKind::Internal, 0, -1, e.what()};
    }
    return summary;
}

std::optional<TFoundFile> TVolume::CarvedAt(int64_t sector, TScanControl& control, const TDeepOptions& options,
                                            TEngineError& error) {
    TSysError openError;
    const std::unique_ptr<IVolumeDevice> device = fPlatform.OpenVolume(fPath, fOffset, openError);
    if (!device) {
        error = {TErrorKind::OpenFailed, openError.Code, -1, openError.Message};
        return std::nullopt;
    }
    // The bound keeps sector * 512 within 64 bits; sector 2048 becomes byte 1048576 of the volume.
    if (sector < 0 || sector > INT64_MAX / 512) return std::nullopt;
    std::optional<TFoundFile> found;
    try {
        WithSearchSpace(
            *device,
            [&](ISearchSpace& space, TStartGrid grid) {
                // Space and grid are made just as for DeepScan, so one position is examined under
                // the same limits as in a full search.
                found = CarveAt(*device, fOffset, space, grid, sector * 512, options, control);
            },
            error);
    } catch (const std::exception& e) {
        error = {TErrorKind::Internal, 0, -1, e.what()};
    }
    return found;
}

// Needs neither fLock nor a loaded file system: the key's extents say where the bytes lie.
std::unique_ptr<IFoundFile> TVolume::OpenCarved(const TFoundKey& key, TFoundOpenReport& open) {
    const int64_t at = key.Offset();
    TSysError openError;
    std::unique_ptr<IVolumeDevice> device = fPlatform.OpenVolume(fPath, fOffset, openError);
    if (!device)
        return Refuse(open, TSaveOutcome::NotLoaded, "the volume cannot be opened: " + openError.Message, at,
                      openError.Code);
    const int64_t deviceBytes = device->Size();
    // A device that reports less than the volume's start gives -1 rather than some other negative
    // size.
    const int64_t volumeBytes = deviceBytes >= fOffset ? deviceBytes - fOffset : -1;
    // The extents are checked before a file is built on them, and the reason returned becomes the
    // message of the refusal.
    if (const char* why = ImpossibleExtentsReason(key.Extents, volumeBytes))
        return Refuse(open, TSaveOutcome::DataDamaged, why, at);
    open.Position = at;
    open.Cut = key.Cut;
    // The file takes over the device, so its reads share none with a search or with another carved
    // file.
    return std::make_unique<TCarvedFile>(std::move(device), fOffset, key.Extents);
}

std::unique_ptr<IFoundFile> TVolume::Open(const TFoundKey& key, TFoundOpenReport& open, bool nameOwner) {
    switch (key.Source) {
        case TFoundSource::Mft: {
            // Held only while the record is looked up and opened, not while the file is read
            // afterwards.
            std::lock_guard lock(fLock);
            return fNtfs->OpenRecordFile(key.Sector, open, nameOwner);
        }
        case TFoundSource::Carved: return OpenCarved(key, open);
    }
    // Reached only when Source holds neither of the two kinds above.
    return Refuse(open, TSaveOutcome::Internal, "unknown kind of found file", -1);
}

std::unique_ptr<IFoundFile> TVolume::OpenFoundFile(const TFoundKey& key, TFoundOpenReport& open) {
    return Open(key, open, false);
}

TSaveReport TVolume::SaveFoundFile(const TFoundKey& key, const std::string& folder, IRestoreProgress* progress,
                                   const TSaveOptions& options) {
    TFoundOpenReport open;
    // The file may be null here; open then carries the outcome and message of the refusal, and
    // both go on to SaveOpenedFile. Unlike OpenFoundFile, a save passes true for nameOwner, which
    // matters only for record files.
    std::unique_ptr<IFoundFile> file = Open(key, open, true);
    return SaveOpenedFile(file.get(), open, fPlatform, folder, key.Sector, progress, options);
}

}  // namespace zr
