// One volume as the front ends see it: the device, the file system whose it is, the scan
// of its records, the search by content, and every found file read back by its key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>

#include "DeepScan.h"
#include "Found.h"
#include "FoundFile.h"
#include "VolumeIO.h"
#include "uMeanMFT.h"

namespace zr {

// The file systems whose records the volume reads; None: only its bytes are searched.
enum class TFileSystem : uint8_t { None, Ntfs };

class TVolume {
public:
    // path is a device or image; offset is where the volume starts inside it.
    TVolume(std::string path, int64_t offset, IPlatform& platform);
    // Over an NTFS reader made elsewhere (one that reads a failing device, in the tests).
    explicit TVolume(std::unique_ptr<TMFTClass> ntfs);
    TVolume(const TVolume&) = delete;
    TVolume& operator=(const TVolume&) = delete;

    // Asks each file-system reader in turn whether the volume is its own; when none
    // takes it, the error of the first. A volume no reader takes is still searched whole.
    TEngineError Load();
    TFileSystem FileSystem() const;
    const std::string& Path() const { return fPath; }
    int64_t Offset() const { return fOffset; }
    // The NTFS reader, loaded or not: its record scan, its counts and its bitmap.
    TMFTClass& Ntfs() { return *fNtfs; }
    const TMFTClass& Ntfs() const { return *fNtfs; }

    // The deleted files the records of the volume's file system list.
    TScanSummary ScanRecords(TScanControl& control);
    // Searches the volume for files by their content: on NTFS the clusters $Bitmap marks
    // free, less those of the deleted files the last record scan listed; a volume no
    // reader takes (formatted, a whole disk) is searched whole.
    TScanSummary DeepScan(TScanControl& control, const TDeepOptions& options);
    // The file found by its content at the sector, found there directly but listed as
    // DeepScan would list it (after the record scan, as DeepScan runs); nullopt when none
    // starts there, or the volume cannot be read (error says why).
    std::optional<TFoundFile> CarvedAt(int64_t sector, TScanControl& control, const TDeepOptions& options,
                                       TEngineError& error);

    // Opens a found file by its key, whatever found it. Several threads may open files
    // of one volume at once; each file reads through a device of its own. Opening never
    // walks every record: who holds an overwritten file's clusters is named only when
    // the scan built its owner map, else it is "another file".
    std::unique_ptr<IFoundFile> OpenFoundFile(const TFoundKey& key, TFoundOpenReport& open);
    // Writes a found file into the folder: open, copy, report. A restore names who holds
    // an overwritten file's clusters, walking the records when no scan has.
    TSaveReport SaveFoundFile(const TFoundKey& key, const std::string& folder, IRestoreProgress* progress = nullptr,
                              const TSaveOptions& options = {});

private:
    // Calls use with the space a search by content reads here and where its files may
    // start; false when the volume's size cannot be told.
    bool WithSearchSpace(IVolumeDevice& device, const std::function<void(ISearchSpace&, TStartGrid)>& use,
                         TEngineError& error);
    std::unique_ptr<IFoundFile> OpenCarved(const TFoundKey& key, TFoundOpenReport& open);
    std::unique_ptr<IFoundFile> Open(const TFoundKey& key, TFoundOpenReport& open, bool nameOwner);
    TEngineError LoadNtfs();

    IPlatform& fPlatform;
    std::string fPath;
    int64_t fOffset;
    std::unique_ptr<TMFTClass> fNtfs;
    std::mutex fLock;  // the readers' own state: held while a file is opened, not while it is read
};

}  // namespace zr
