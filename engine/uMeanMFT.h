// TMFTClass: the reader of one NTFS volume — MFT loader, deleted-record scanner and
// record restorer. The volume-level work (the search by content, found files by key) is TVolume's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClusterMap.h"
#include "DeepScan.h"
#include "EngineError.h"
#include "Found.h"
#include "FoundFile.h"
#include "Folders.h"
#include "RecordView.h"
#include "RestoreTarget.h"
#include "VolumeIO.h"
#include "uAttrList.h"
#include "uFuncs.h"
#include "uNTFSHeader.h"

namespace zr {

class tMatchMaskList;


// Why a data stream's runs cannot be a sound volume's: runs that read the same clusters
// twice, or more clusters than the allocated size; nullptr when neither.
const char* ImpossibleRunsReason(const TArrDataRun& runs, uint64_t allocatedSize, uint32_t bytesPerCluster);

class TMFTClass {
public:
    // sVolume is a device or image path; offset is where the volume starts inside it.
    TMFTClass(std::string sVolume, int64_t offset, IPlatform& platform);
    ~TMFTClass();
    TMFTClass(const TMFTClass&) = delete;
    TMFTClass& operator=(const TMFTClass&) = delete;

    // None when the volume is ready to scan; the error is kept in LastError().
    TEngineError LoadMFTData();
    TScanSummary ScanMFTData(TScanControl& control);
    // Writes the file whose record is at the sector into the folder sFilename.
    TSaveReport MFTSaveFile(int64_t sector, const std::string& sFilename, IRestoreProgress* progress = nullptr,
                            const TSaveOptions& options = {});
    // Opens the main stream of the deleted file whose record is at the sector. Who holds
    // its clusters is named from the owner map the last scan built; nameOwner builds it
    // when no scan has, by walking every record (a restore's choice; never a preview's).
    // runs, when given, receives the stream's runs.
    std::unique_ptr<IFoundFile> OpenRecordFile(int64_t sector, TFoundOpenReport& open, bool nameOwner,
                                               TArrDataRun* runs = nullptr);

    // Loaded as NTFS: the record scan and the bitmap are there.
    bool Loaded() const { return fBytesPerCluster != 0 && fBytesPerFileRecord != 0 && !fMFTDataRun.empty(); }

    int32_t TotalRecords() const { return fMASTER_FILE_TABLE_RECORD_COUNT; }
    const std::string& Volume() const { return fVolume; }
    int64_t VolumeOffset() const { return fVolumeOffset; }
    IPlatform& Platform() { return fPlatform; }
    int64_t VolumeClusters() const;
    // Clusters of the deleted files the last scan listed ([first, end) cluster numbers):
    // a search by content passes over them.
    const std::vector<TByteRange>& ListedClusters() const { return fListedClusters; }
    // The owner map, walking the MFT when no scan has built it.
    void EnsureOwners();
    // The last failure: a failed load, open or read.
    const TEngineError& LastError() const { return fLastError; }
    bool VolumeOpened() const { return fhDrive != nullptr; }
    uint32_t BytesPerSector() const { return fBytesPerSector; }
    uint32_t BytesPerCluster() const { return fBytesPerCluster; }
    uint32_t BytesPerFileRecord() const { return fBytesPerFileRecord; }
    uint32_t DeletedCount() const { return fdwDeleted; }
    const TArrDataRun& MFTDataRun() const { return fMFTDataRun; }
    // The byte ranges of the MFT that the scan walks (for benchmarks and tools).
    int64_t MFTBytes() const;
    // The volume's cluster bitmap as read at load (not Known() when it could not be read),
    // and the owner map of the last scan.
    const TVolumeBitmap& VolumeBitmap() const { return fBitmap; }
    // After a load: the volume's size, its free bytes from $Bitmap (-1 when the bitmap
    // does not cover the whole volume) and its label from $Volume (empty when it has none
    // or it cannot be read).
    int64_t VolumeBytes() const;
    int64_t FreeBytes() const;
    std::u16string VolumeLabel();
    const TClusterOwners& ClusterOwners() const { return fOwners; }
    // The load found the first sector damaged and used the backup in the volume's last.
    bool UsedBackupBootSector() const { return fUsedBackupBoot; }
    // The MFT's first record was damaged and taken from the MFT mirror.
    bool UsedMftMirror() const { return fUsedMftMirror; }

private:
    friend class TMFTClassTestAccess;

    void ResetData();
    TEngineError Load();
    // Reads MFT record 0 at a byte offset and checks what the loader needs of it: empty
    // when sound, else what is wrong ("is damaged") with the error kind it gives.
    std::string ReadFirstMftRecord(int64_t at, TByteArray& record, TByteArray& data, TErrorKind& kind);
    TEngineError Fail(TErrorKind kind, std::string message, int64_t position = -1);
    uint32_t ReadSector(uint32_t count, uint8_t* buffer, int64_t sector);
    uint32_t ReadOffset(uint32_t count, uint8_t* buffer, int64_t offset);
    void NoteReadFailure(const char* what, int64_t position, TSysError system);
    // The last read failure, its message led by what was being read.
    TEngineError ReadError(const std::string& what) const;
    int64_t VolumeSectors() const;

    TScanSummary WalkMFT(TScanControl& control);
    // Bytes of the MFT already in memory: the scan's current block.
    struct TChunkView {
        const uint8_t* Data = nullptr;
        int64_t Start = 0;  // byte offset on the volume
        size_t Size = 0;
    };
    // Byte offset on the volume of a byte of the MFT; -1 when no run on disk holds it.
    // avail: bytes that follow it in the same run.
    int64_t MftByteOffset(int64_t mftOffset, int64_t& avail) const;
    bool ReadMftRecord(uint64_t number, TByteArray& record, const TChunkView* chunk);
    // The value of an $ATTRIBUTE_LIST attribute, resident or not; false when part of it
    // could not be read (what was read is kept).
    bool AttributeListValue(TBytes attribute, TByteArray& value);
    TGathered GatherExtensions(const TByteArray& base, const TGatherRules& rules, const TChunkView* chunk);

    void HandleRecord(TScanControl& control, tMatchMaskList* mask, TByteArray& buffer, int64_t s,
                      uint32_t& currentRecord, TScanSummary& summary, const TChunkView& chunk);
    enum class TListing { Unusable, Hidden, Listed };
    // A deleted base record: listed, hidden by the options or the mask, or of no use.
    TListing ListDeleted(TScanControl& control, tMatchMaskList* mask, const TRecordView& view, const TByteArray& buffer,
                         int64_t s, uint32_t currentRecord, TScanSummary& summary, const TChunkView& chunk,
                         TRecordDamage& damage, bool recycleInfo);
    // The name of a file none of whose records holds a name: "record-N" with the
    // extension the first bytes of its data tell ("record-64.jpg").
    std::u16string LostFileName(uint32_t number, TBytes data);
    // The name the scanner and the restorer use, with the fall-backs of a damaged long name.
    static std::optional<TByteArray> ListedFileName(const TByteArray& record, bool& nameDamaged);
    void UpdateProgress(TScanControl& control, int64_t s);
    // Hands a row to the sink; a Recycle Bin file whose $I record has not been met waits
    // for the end of the walk.
    void EmitRow(TScanControl& control, TFoundFile& row, bool walkOver);
    // Clusters of the deleted files a scan listed: a search by content passes over them.
    // runs: the stream's, decoded; null when they cannot be.
    void NoteListedRuns(TBytes data, const TArrDataRun* runs);
    std::unique_ptr<IFoundFile> OpenRecord(int64_t sector, TFoundOpenReport& open, bool nameOwner, TArrDataRun* runs);

    // Cluster bitmap and owner map (ClusterMap.cpp).
    struct TPendingFound {
        TFoundFile Row;
        TArrDataRun UsedRuns;
    };
    void LoadVolumeBitmap();
    void BeginOwners();
    // Adds the runs of an in-use record to the owner map, as held by the file owner.
    void NoteOwnerRecord(const TRecordView& view, uint32_t owner);
    // Judges a found file; true when it waits for the end of the walk to name its owner.
    bool HoldForOwner(TFoundFile& row, TBytes data, const TArrDataRun* joined);
    // joined: the stream's runs, gathered from extension records or decoded already;
    // else the attribute's own.
    TRecoverability AssessData(TBytes data, const TArrDataRun* joined = nullptr) const;
    void FinishOwners(TScanControl* control);
    std::u16string OwnerOf(const TArrDataRun& usedRuns);
    void JudgeOverwritten(const TByteArray& data, const TArrDataRun* joined, TFoundOpenReport& open, bool nameOwner);

    TRecordView fView;  // the record the walk is at
    TFolderTable fFolders;
    TRecycleBin fRecycle;
    std::vector<TFoundFile> fRecyclePending;
    std::unique_ptr<tMatchMaskList> fRecycledMask;  // the scan's mask, for Recycle Bin files

    TVolumeBitmap fBitmap;
    TClusterOwners fOwners;
    std::vector<TPendingFound> fPending;
    std::map<uint32_t, std::u16string> fOwnerNames;
    std::vector<TByteRange> fListedClusters;  // [first, end) cluster numbers
    int64_t fBitmapClusters = 0;
    bool fOwnersOnly = false;

    IPlatform& fPlatform;
    std::unique_ptr<IVolumeDevice> fhDrive;
    TEngineError fLastError;

    std::string fVolume;
    int64_t fVolumeOffset = 0;
    TByteArray fBootSec;
    uint32_t fdwDeleted = 0;
    uint32_t fBytesPerSector = 0;
    uint32_t fSectorsPerCluster = 0;
    uint32_t fBytesPerCluster = 0;
    uint32_t fBytesPerFileRecord = 0;
    uint32_t fSectorsPerFileRecord = 0;
    int64_t fMFTStartSector = 0;
    int64_t fMFTEndSector = 0;
    int64_t fMFTCurrentSector = 0;
    int64_t fMASTER_FILE_TABLE_SIZE = 0;
    int32_t fMASTER_FILE_TABLE_RECORD_COUNT = 0;
    int64_t fMFTStart = 0;
    int64_t fMirrorStart = 0;  // byte offset of $MFTMirr, 0 when unknown
    bool fUsedBackupBoot = false;
    bool fUsedMftMirror = false;
    std::u16string fFileName;
    TArrDataRun fMFTDataRun;
    // Reads of extension records the scan may still make outside its current block.
    int64_t fExtensionReadBudget = -1;  // -1: no limit (a restore reads one file's)
};

}  // namespace zr
