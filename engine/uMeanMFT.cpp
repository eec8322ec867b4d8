/*
 * Opens an NTFS volume, finds its MFT and walks the records in it, turning deleted files into rows
 * for a sink. LoadMFTData has to succeed first: it sets the sizes, the MFT's run list and the
 * mirror position on which ScanMFTData and ReadMftRecord depend. During a scan WalkMFT reads
 * blocks of records, HandleRecord repairs and sorts them, ListDeleted builds a row and EmitRow
 * delivers it. Live records feed the owner, folder and Recycle Bin tables that the rows draw on.
 * Rows that need facts from later records wait until the walk is over.
 */
#include "uMeanMFT.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "BootSector.h"
#include "ContentType.h"
#include "awMachMask.h"

namespace zr {

namespace {

constexpr size_t kScanChunk = 1024 * 1024;      // the scan reads the MFT in blocks of this size
constexpr uint64_t kMirroredRecords = 4;         // $MFT, $MFTMirr, $LogFile, $Volume

std::string Dec(int64_t v) { return std::to_string(v); }

// Pads to at least eight digits; a larger value prints all of its digits, 16 at most, which the
// buffer holds.
std::string Hex8(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
    return buf;
}

void Log(const std::string& line) { AddToLog(line); }

// Bytes of a nameless file's data read to tell its type.
constexpr uint32_t kContentHeadBytes = 512;

// Whether an unnamed $DATA attribute holds at least one byte.
bool HoldsData(TBytes data) {
    // Only the sizes in the header are looked at, not the clusters. The length is checked before
    // DataSize is read, because a short non-resident header does not reach that field.
    if (data.empty()) return false;
    if (LeU8(data, attr::Nonresident) == 0) return LeU32(data, attr::ValueLength) > 0;
    return data.size() >= attr::NonresidentHeaderSize && LeU64(data, attr::DataSize) > 0;
}

// "C:\Trip" and "Notes\plan.txt" as one path.
std::u16string JoinWindowsPath(const std::u16string& folder, const std::u16string& rest) {
    if (rest.empty()) return folder;
    // A drive root already ends in a separator: "C:\" and "a.txt" give "C:\a.txt", not a doubled
    // backslash.
    const bool separated = !folder.empty() && (folder.back() == u'\\' || folder.back() == u'/');
    return folder + (separated ? u"" : u"\\") + rest;
}

}  // namespace

// ---------------------------------------------------------------- reader

TMFTClass::TMFTClass(std::string sVolume, int64_t offset, IPlatform& platform) : fPlatform(platform) {
    // ResetData clears fVolume and fVolumeOffset has no part in it, so the volume is stored only
    // after the call. The namer below captures this, so the object has to stay where it was built.
    ResetData();
    fVolume = std::move(sVolume);
    fVolumeOffset = offset;
    // A large folder's name may lie in an extension record, live or deleted alike.
    fFolders.SetListNamer([this](TBytes record) {
        // Extension records count only when they are in use exactly as their base is, so the rule
        // follows the folder record's own flag. Only the name is wanted here, hence false for the
        // data pieces.
        const bool inUse = (LeU16(record, rec::Flags) & rec::FlagInUse) != 0;
        return GatherExtensions(TByteArray(record.begin(), record.end()), {true, false, inUse}, nullptr).FileName;
    });
}

TMFTClass::~TMFTClass() { ResetData(); }

// The boot sector buffer is refilled with zeros at full size instead of being emptied, because
// Load reads into it and VolumeSectors reads a field from it. The volume path is cleared as well.
void TMFTClass::ResetData() {
    fVolume.clear();
    fhDrive.reset();
    fBootSec.assign(boot::kSize, 0);
    fdwDeleted = fBytesPerSector = fSectorsPerCluster = fBytesPerCluster = 0;
    fBytesPerFileRecord = fSectorsPerFileRecord = 0;
    fMFTStartSector = fMFTEndSector = fMFTCurrentSector = 0;
    fMASTER_FILE_TABLE_SIZE = 0;
    fMASTER_FILE_TABLE_RECORD_COUNT = 0;
    fMFTStart = 0;
    fMirrorStart = 0;
    fUsedBackupBoot = fUsedMftMirror = false;
    fFileName.clear();
    fMFTDataRun.clear();
    fBitmap.Clear();
    fOwners.Clear();
    fPending.clear();
}

// The error is stored whether or not anyone listens to the log, because ReadError builds its
// message from it later.
void TMFTClass::NoteReadFailure(const char* what, int64_t position, TSysError system) {
    fLastError = {TErrorKind::ReadFailed, system.Code, position, std::move(system.Message)};
    if (!LogEnabled()) return;
    Log(std::string(what) + Hex8(uint64_t(position)) + " 0 bytes #" + Dec(fLastError.SysErrno) + " - " +
        fLastError.Message);
}

// Puts the caller's words before the system's, as in "the boot sector cannot be read: end of
// volume". If the last error was not a failed read, a blank one with position -1 is used, so that
// an unrelated message is not attached.
TEngineError TMFTClass::ReadError(const std::string& what) const {
    TEngineError e = fLastError;
    if (e.Kind != TErrorKind::ReadFailed) e = {TErrorKind::ReadFailed, 0, -1, {}};
    e.Message = e.Message.empty() ? what : what + ": " + e.Message;
    return e;
}

// The offset counts from the start of the volume; fVolumeOffset turns it into a position on the
// opened device. The result is the number of bytes read and may be short, so callers that need
// everything compare it with count. On 0 the reason is in fLastError, which a later success does
// not clear.
uint32_t TMFTClass::ReadOffset(uint32_t count, uint8_t* buffer, int64_t offset) {
    const auto absolute = CheckedAdd(offset, fVolumeOffset);
    if (!fhDrive || offset < 0 || !absolute) {
        NoteReadFailure("ReadOffset() ", offset, {22, "Invalid argument"});
        return 0;
    }
    const int64_t got = fhDrive->ReadAt(buffer, count, *absolute);
    if (got <= 0) {
        // Reading nothing without an error means the end of the volume and is stored with code 0;
        // Load tells an empty volume from a failing one by that.
        NoteReadFailure("ReadOffset() ", offset, got == 0 ? TSysError{0, "end of volume"} : fhDrive->LastError());
        return 0;
    }
    return uint32_t(got);
}

// Takes a count of sectors but returns bytes, so a caller compares the result with its buffer's
// size.
uint32_t TMFTClass::ReadSector(uint32_t count, uint8_t* buffer, int64_t sector) {
    const auto offset = CheckedMul(sector, fBytesPerSector);
    const auto absolute = offset ? CheckedAdd(*offset, fVolumeOffset) : std::nullopt;
    if (!fhDrive || sector < 0 || !absolute) {
        NoteReadFailure("ReadSector() ", offset.value_or(-1), {22, "Invalid argument"});
        return 0;
    }
    const int64_t got = fhDrive->ReadAt(buffer, size_t(count) * fBytesPerSector, *absolute);
    if (got <= 0) {
        NoteReadFailure("ReadSector() ", *offset, got == 0 ? TSysError{0, "end of volume"} : fhDrive->LastError());
        return 0;
    }
    return uint32_t(got);
}

int64_t TMFTClass::VolumeSectors() const {
    if (!fhDrive || fBytesPerSector == 0) return 0;
    const int64_t size = fhDrive->Size();
    // The device size wins when it is known. Otherwise the boot sector's total is used plus one,
    // because that total leaves out the last sector, where NTFS keeps the backup boot sector. The
    // cap keeps the added one from overflowing.
    if (size >= 0) return std::max<int64_t>(0, size - fVolumeOffset) / fBytesPerSector;
    const uint64_t total = LeU64(fBootSec, boot::TotalSectors);
    return total >= uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                  : int64_t(total) + 1;
}

int64_t TMFTClass::MFTBytes() const {
    int64_t total = 0;
    for (const auto& r : fMFTDataRun)
        if (!r.Sparse && r.ClusterCount > 0)  // runs off disk can claim more than int64 holds
            total = CheckedAdd(total, CheckedMul(r.ClusterCount, fBytesPerCluster).value_or(INT64_MAX))
                        .value_or(INT64_MAX);
    return total;
}

// ---------------------------------------------------------------- MFT records by number

int64_t TMFTClass::MftByteOffset(int64_t mftOffset, int64_t& avail) const {
    // Maps a byte of the MFT to a byte of the volume. With 4096-byte clusters and a run of 5
    // clusters at VCN 10 and cluster 1000, MFT byte 45568 is VCN 11 plus 512: cluster 1001, volume
    // byte 4100608. avail becomes 15872, the bytes left in that run, so a caller can read across
    // its clusters in one go. Gives -1 for sparse, unmapped or overflowing positions and leaves
    // avail alone.
    if (mftOffset < 0 || fBytesPerCluster == 0) return -1;
    const int64_t vcn = mftOffset / fBytesPerCluster;
    const TDataRun* run = FindRunByVcn(fMFTDataRun, vcn);
    if (!run || run->Sparse || run->ClusterStart < 0) return -1;
    const auto lcn = CheckedAdd(run->ClusterStart, vcn - run->Vcn);
    const auto at = lcn ? CheckedMul(*lcn, fBytesPerCluster) : std::nullopt;
    const auto end = CheckedMul(CheckedAdd(run->ClusterStart, run->ClusterCount).value_or(INT64_MAX), fBytesPerCluster);
    if (!at || !end) return -1;
    const int64_t offset = *at + mftOffset % fBytesPerCluster;
    avail = *end - offset;
    return offset;
}

bool TMFTClass::ReadMftRecord(uint64_t number, TByteArray& record, const TChunkView* chunk) {
    // Keeps number times the record size within int64.
    if (number > uint64_t(INT32_MAX)) return false;
    record.assign(fBytesPerFileRecord, 0);
    int64_t done = 0, avail = 0;
    // A record may cross from one run into the next when clusters are smaller than it.
    while (done < int64_t(fBytesPerFileRecord)) {
        // Each pass takes what the current run still offers. A 1024-byte record whose first 512
        // bytes end a run gets the rest from the next one, wherever that lies.
        const int64_t at = MftByteOffset(int64_t(number) * fBytesPerFileRecord + done, avail);
        if (at < 0 || avail <= 0) return false;
        const uint32_t n = uint32_t(std::min<int64_t>(avail, fBytesPerFileRecord - done));
        // Both positions are volume bytes. A piece is copied from the block in memory only when it
        // lies there completely; otherwise it is read from disk.
        if (chunk && at >= chunk->Start && at - chunk->Start + int64_t(n) <= int64_t(chunk->Size)) {
            std::memcpy(record.data() + done, chunk->Data + (at - chunk->Start), n);
        } else {
            // Zero means the allowance is used up and the record counts as unreadable; a negative
            // value means no limit and is not counted down. Pieces taken from the block in memory
            // cost nothing.
            if (fExtensionReadBudget == 0) return false;
            if (fExtensionReadBudget > 0) --fExtensionReadBudget;
            if (ReadOffset(n, record.data() + done, at) != n) return false;
        }
        done += n;
    }
    // The block in memory still holds records as they came from disk, so a copy from it needs its
    // fix-up just like a fresh read.
    if (FixupFileRecord(record) == kFixupOk) return true;
    // The MFT mirror keeps a copy of the first four records.
    if (number >= kMirroredRecords || fMirrorStart <= 0) return false;
    record.assign(fBytesPerFileRecord, 0);
    const int64_t at = fMirrorStart + int64_t(number) * fBytesPerFileRecord;
    return ReadOffset(fBytesPerFileRecord, record.data(), at) == fBytesPerFileRecord && FixupFileRecord(record) == kFixupOk;
}

// Returns true only when the value is complete. After false, value may still hold the bytes read
// up to the trouble, and GatherExtensions goes on with those entries.
bool TMFTClass::AttributeListValue(TBytes attribute, TByteArray& value) {
    value.clear();
    if (LeU8(attribute, attr::Nonresident) == 0) {
        const size_t offset = LeU16(attribute, attr::ValueOffset);
        const size_t length = LeU32(attribute, attr::ValueLength);
        if (!InRange(attribute.size(), offset, length)) return false;
        value.assign(attribute.begin() + std::ptrdiff_t(offset), attribute.begin() + std::ptrdiff_t(offset + length));
        return true;
    }
    const auto runs = RunsOfAttribute(attribute);
    if (!runs) return false;
    const uint64_t size = LeU64(attribute, attr::DataSize);
    // A list of 300000 bytes is read up to 262144, and the comparison at the end then reports it
    // as incomplete. The cap also bounds the memory a damaged size can ask for.
    const size_t want = size_t(std::min<uint64_t>(size, kMaxAttributeListBytes));
    value.reserve(want);
    for (const TDataRun& r : *runs) {
        if (value.size() >= want) break;
        const auto bytes = CheckedMul(r.ClusterCount, fBytesPerCluster);
        if (r.ClusterCount <= 0 || !bytes) return false;
        const size_t n = size_t(std::min<uint64_t>(uint64_t(*bytes), want - value.size()));
        const size_t from = value.size();
        value.resize(from + n, 0);
        // The resize above has already filled the stretch with zeros, which is what a sparse run
        // reads as.
        if (r.Sparse) continue;
        const auto start = CheckedMul(r.ClusterStart, fBytesPerCluster);
        if (!start || ReadOffset(uint32_t(n), value.data() + from, *start) != n) {
            // Removes the zeros of the failed stretch, so that they are not parsed as entries.
            value.resize(from);
            return false;
        }
    }
    return value.size() == size_t(size);
}

// The base record has to be fixed up already. Its number comes from its own header and is what the
// extension records are expected to name as their base. Passing the block in memory as chunk saves
// disk reads.
TGathered TMFTClass::GatherExtensions(const TByteArray& base, const TGatherRules& rules, const TChunkView* chunk) {
    TByteArray value;
    const bool whole = AttributeListValue(FindAttribute(base, attr::AttributeList), value);
    TGathered g = GatherFromList(base, LeU32(base, rec::RecordNumber), ParseAttributeList(value), rules,
                                 [&](uint64_t n, TByteArray& r) { return ReadMftRecord(n, r, chunk); });
    // The entries that were not read could name either kind of record, so both are reported
    // missing.
    if (!whole) g.MissingName = g.MissingData = true;  // the list itself is cut short
    return g;
}

// ---------------------------------------------------------------- loader

std::string TMFTClass::ReadFirstMftRecord(int64_t at, TByteArray& record, TByteArray& data, TErrorKind& kind) {
    // An empty result means success; otherwise the text completes the sentence "the MFT's first
    // record ..." in Load. kind follows how far the checks got: no record until the FILE signature
    // is seen, unreadable after that, and no runs when the list decodes to nothing. record and
    // data are for use only after success.
    kind = TErrorKind::NoMftRecord;
    record.assign(fBytesPerFileRecord, 0);
    if (ReadOffset(fBytesPerFileRecord, record.data(), at) != fBytesPerFileRecord) return "cannot be read";
    const int32_t fix = FixupFileRecord(record);
    if (fix == kFixupNotFile) {
        Log("MFT #1 Record NOT FOUND");
        return "is missing";
    }
    kind = TErrorKind::MftUnreadable;
    if (fix != kFixupOk) return "is damaged";
    Log("MFT #1 Record FOUND");
    data = GetAttribute(record, attr::Data);
    // The length is tested before the fields of the non-resident header are read. A resident
    // attribute is refused because the MFT's contents have to be described by runs.
    if (data.size() < attr::NonresidentHeaderSize || LeU8(data, attr::Nonresident) == 0) return "has no data attribute";
    const uint16_t flags = LeU16(data, attr::Flags);
    if (flags == attr::FlagCompressed || flags == attr::FlagEncrypted || flags == attr::FlagSparse) {
        Log("Error : The MFT is sparse, encrypted or compressed");
        return "says the MFT is sparse, encrypted or compressed";
    }
    const auto runs = RunsOfAttribute(data);
    if (!runs) return "has a damaged run list";
    if (runs->empty()) {
        Log("MFT data runs NOT FOUND!");
        kind = TErrorKind::NoMftRuns;
        return "lists no clusters";
    }
    kind = TErrorKind::None;
    return {};
}


// Stores the error and returns it too, so that the caller's result and fLastError agree.
TEngineError TMFTClass::Fail(TErrorKind kind, std::string message, int64_t position) {
    fLastError = {kind, 0, position, std::move(message)};
    return fLastError;
}

// Turns exceptions into an error value. ERangeError is caught first because it points at a damaged
// structure on disk, while the rest count as internal errors. After a failure the members keep
// whatever Load had already set.
TEngineError TMFTClass::LoadMFTData() {
    try {
        return Load();
    } catch (const ERangeError& e) {
        return Fail(TErrorKind::MftUnreadable, std::string("the MFT's first record is damaged: ") + e.what(), fMFTStart);
    } catch (const std::exception& e) {
        return Fail(TErrorKind::Internal, e.what());
    }
}

// The steps build on each other: the boot sector gives the sizes, the sizes locate record 0,
// record 0 gives the runs, and the runs lead to the extension records and the full size of the
// MFT.
TEngineError TMFTClass::Load() {
    fLastError = {};
    TSysError openError;
    fhDrive = fPlatform.OpenVolume(fVolume, fVolumeOffset, openError);
    if (!fhDrive) {
        fLastError = {TErrorKind::OpenFailed, openError.Code, -1, openError.Message};
        return fLastError;
    }
    std::fill(fBootSec.begin(), fBootSec.end(), 0);
    // Only a read that returns nothing fails here. After a short one the rest of the buffer is
    // still zero from the fill above, and BootSectorProblem judges the result.
    if (ReadOffset(boot::kSize, fBootSec.data(), 0) == 0) {
        if (fLastError.SysErrno == 0) return Fail(TErrorKind::ReadFailed, "the volume is empty", 0);
        return fLastError = ReadError("the boot sector cannot be read");
    }
    if (const TBootProblem problem = BootSectorProblem(fBootSec)) {
        // A first sector overwritten or torn: NTFS keeps a copy in the volume's last sector.
        TByteArray backup;
        int64_t at = 0;
        if (!FindBackupBootSector(*fhDrive, fVolumeOffset, VolumeSpace(*fhDrive, fVolumeOffset), backup, at))
            return Fail(problem.Kind, problem.Message + ", and no sound backup of it in the volume's last sector", 0);
        // Replaces the whole sector, so the sizes and the MFT positions below come from the same
        // copy.
        fBootSec = std::move(backup);
        fUsedBackupBoot = true;
        if (LogEnabled()) Log("Using the backup boot sector at byte " + Dec(at) + ": " + problem.Message);
    }

    // Sound: the sizes below are in range and their products fit.
    fBytesPerSector = LeU16(fBootSec, boot::BytesPerSector);
    const uint8_t spc = LeU8(fBootSec, boot::SectorsPerCluster);
    // Values above 0x80 are negative powers of two: 0xF4 is 244, and 256 - 244 = 12 gives 1 << 12
    // = 4096 sectors per cluster.
    fSectorsPerCluster = spc > 0x80 ? (1u << (256u - spc)) : spc;
    fBytesPerCluster = fBytesPerSector * fSectorsPerCluster;
    if (LogEnabled()) {
        Log("Bytes Per Sector : " + Dec(fBytesPerSector));
        Log("Sectors Per Cluster : " + Dec(fSectorsPerCluster));
        Log("Bytes Per Cluster : " + Dec(fBytesPerCluster));
    }
    const uint64_t mftLcn = LeU64(fBootSec, boot::MftStartLcn);
    fMFTStartSector = int64_t(mftLcn) * fSectorsPerCluster;
    fMFTStart = int64_t(mftLcn) * fBytesPerCluster;
    if (LogEnabled()) {
        Log("MFT Start cluster 0x" + Hex8(mftLcn) + ", sector " + Dec(fMFTStartSector));
        Log("MFT Start offset is " + Dec(fMFTStart));
    }
    const uint32_t v = LeU32(fBootSec, boot::ClustersPerFileRecord);
    // Below 128 the field counts clusters; otherwise it gives a power of two in bytes: 0xF6 is
    // 246, so 1 << 10 = 1024. The remainder keeps the shift below 32 bits for any value.
    fBytesPerFileRecord = v < 128 ? v * fBytesPerCluster : (1u << ((256u - v) % 32));
    if (LogEnabled()) Log("Bytes Per File Record : " + Dec(fBytesPerFileRecord));

    TByteArray record, data;
    TErrorKind kind = TErrorKind::None;
    std::string problem = ReadFirstMftRecord(fMFTStart, record, data, kind);
    if (!problem.empty()) {
        // $MFTMirr holds a copy of the MFT's first records.
        const uint64_t mirrorLcn = LeU64(fBootSec, boot::Mft2StartLcn);
        // The mask only keeps the cast from going negative. A value it changes is refused in the
        // condition below, which also guards the use of *mirror.
        const auto mirror = CheckedMul(int64_t(mirrorLcn & INT64_MAX), fBytesPerCluster);
        TByteArray copy, copyData;
        TErrorKind copyKind = TErrorKind::None;
        const std::string copyProblem = mirrorLcn == 0 || mirrorLcn > uint64_t(INT64_MAX) || !mirror
                                            ? std::string("not where the boot sector says")
                                            : ReadFirstMftRecord(*mirror, copy, copyData, copyKind);
        // The error kind is that of the primary record; the copy's trouble appears only in the
        // text.
        if (!copyProblem.empty())
            return Fail(kind, "the MFT's first record " + problem + ", and its copy in the MFT mirror " + copyProblem,
                        fMFTStart);
        record = std::move(copy);
        data = std::move(copyData);
        // From here on ReadMftRecord, too, can fall back to the mirror for the first records.
        fMirrorStart = *mirror;
        fUsedMftMirror = true;
        if (LogEnabled()) Log("MFT record 0 " + problem + ": taken from the MFT mirror");
    } else if (const uint64_t mirrorLcn = LeU64(fBootSec, boot::Mft2StartLcn); mirrorLcn && mirrorLcn <= uint64_t(INT64_MAX)) {
        // Zero stands for no known mirror, and ReadMftRecord then does without it.
        fMirrorStart = CheckedMul(int64_t(mirrorLcn), fBytesPerCluster).value_or(0);
    }
    // Must be set before GatherExtensions runs, since ReadMftRecord finds the extension records
    // through these runs.
    fMFTDataRun = *RunsOfAttribute(data);  // ReadFirstMftRecord decoded them

    // HighVcn is inclusive: the MFT holds HighVcn - LowVcn + 1 clusters.
    const uint64_t lowVcn = LeU64(data, attr::LowVcn);
    uint64_t highVcn = LeU64(data, attr::HighVcn);
    if (HasAttribute(record, attr::AttributeList)) {
        // A fragmented MFT: the rest of its runs lie in extension records, which the
        // runs of record 0 itself cover.
        const TGathered g = GatherExtensions(record, {false, true, true}, nullptr);
        TJoinedRuns joined = JoinDataPieces(g.Data);
        // When nothing could be joined, the runs from record 0 stay in use and the scan covers at
        // least that part.
        if (!joined.Runs.empty()) {
            fMFTDataRun = std::move(joined.Runs);
            highVcn = std::max(highVcn, joined.HighestVcn);
        }
        if ((g.MissingData || joined.Gaps) && LogEnabled())
            Log("MFT extension record #" + Dec(int64_t(g.MissingRecord)) + " missing: part of the MFT is not scanned");
    }
    // The difference is capped one below the maximum so that adding 1 cannot overflow; a last VCN
    // below the first gives 0 clusters.
    const int64_t clusters = highVcn >= lowVcn ? int64_t(std::min<uint64_t>(highVcn - lowVcn, INT64_MAX - 1)) + 1 : 0;
    fMASTER_FILE_TABLE_SIZE = CheckedMul(clusters, fSectorsPerCluster).value_or(INT64_MAX);
    if (LogEnabled())
        Log("MFT Size " + Dec(clusters) + " clusters, " + Dec(fMASTER_FILE_TABLE_SIZE) + " sectors");
    fSectorsPerFileRecord = fBytesPerFileRecord / fBytesPerSector;
    // 100 clusters of 8 sectors are 800 sectors; with 2 sectors per record that makes 400 records.
    // The count is capped to fit int32.
    const double count = std::nearbyint(double(fMASTER_FILE_TABLE_SIZE) / fSectorsPerFileRecord);
    fMASTER_FILE_TABLE_RECORD_COUNT = count >= double(INT32_MAX) ? INT32_MAX : int32_t(count);
    if (LogEnabled()) Log("MFT records " + Dec(fMASTER_FILE_TABLE_RECORD_COUNT));
    try {
        LoadVolumeBitmap();
    } catch (const std::exception& e) {
        fBitmap.Clear();  // a damaged $Bitmap record leaves recoverability unknown, nothing more
        if (LogEnabled()) Log(std::string("Volume bitmap unreadable: ") + e.what());
    }
    return {};
}

// ---------------------------------------------------------------- scanner

void TMFTClass::UpdateProgress(TScanControl& control, int64_t s) {
    IResultsSink* sink = control.Sink;
    if (!sink) return;
    // WalkMFT sets both sectors anew for each run, so the percentage describes the run being read,
    // not the whole MFT.
    const double span = double(fMFTEndSector - fMFTStartSector);
    const double percent = span > 0 ? double(s - fMFTStartSector) / span * 100.0 : 0.0;
    sink->SetProgress(int(std::nearbyint(percent)));
    sink->SetStatusLine(control.LNGScanning + u" \"" + control.CurrentDrive + u"\": " + control.LNGsector + u" #" +
                        U16(Dec(s)) + u" " + control.LNGof + u" " + U16(Dec(fMFTEndSector)) + u"...");
    sink->SetFoundCounter(control.LNGFound + u": " + U16(Dec(control.FilesFound.load())));
    sink->SetTaskbarProgress();
}

TScanSummary TMFTClass::ScanMFTData(TScanControl& control) {
    // Clears what an earlier scan left behind, because the owner, folder and Recycle Bin tables
    // belong to one walk of the MFT.
    BeginOwners();
    fListedClusters.clear();
    fFolders.Clear();
    fRecycle.Clear();
    fRecyclePending.clear();
    // A Recycle Bin file is matched by its original name, which its $I record may give
    // only after the file was met.
    fRecycledMask = control.SearchMask.empty() ? nullptr : std::make_unique<tMatchMaskList>(control.SearchMask);
    const TScanSummary summary = WalkMFT(control);
    FinishOwners(&control);  // a stopped scan, too, shows the files held for their owner
    std::vector<TFoundFile> recycled;
    recycled.swap(fRecyclePending);
    for (TFoundFile& row : recycled) EmitRow(control, row, true);
    return summary;
}

void TMFTClass::EmitRow(TScanControl& control, TFoundFile& row, bool walkOver) {
    const bool recycled = TRecycleBin::IsRecycled(row.FileName);
    const TRecycleInfo* info = recycled ? fRecycle.PartnerOf(row.FileName, row.ParentReference) : nullptr;
    // A file of a folder sent to the bin whole: the folder's $I record and the rest of its path.
    std::u16string below;
    bool inRecycled = false;
    // The path test comes first, so that the folder lookup is spared for rows that lie in no
    // recycled folder.
    if (!info && row.Folder.find(u"/$R") != std::u16string::npos) {
        if (const auto folder = fFolders.RecycledFolderOf(row.ParentReference, {})) {
            inRecycled = true;
            info = fRecycle.PartnerOf(folder->Name, folder->Parent);
            for (const std::u16string& part : folder->Below) below += part + u'\\';
            below += row.FileName;
        }
    }
    if (info) {
        row.OriginalPath = JoinWindowsPath(info->OriginalPath, below);
        const auto t = FileTimeToCalendar(info->DeletedTime);  // the parser let only valid times in
        row.DeletedTime = info->DeletedTime;
        row.HasDeletedTime = true;
        row.DateText = control.FormatDate ? control.FormatDate(*t) : DefaultDateText(*t);
    } else if ((recycled || inRecycled) && !walkOver) {
        fRecyclePending.push_back(std::move(row));
        return;
    }
    // ListDeleted lets recycled names past the mask, so they are tested here, by original name if
    // known and by their own otherwise. Files inside a recycled folder were already tested there.
    if (recycled && fRecycledMask &&
        !fRecycledMask->IsMatch(info ? SplitOriginalPath(row.OriginalPath).Name : row.FileName))
        return;
    if (control.Sink) control.Sink->AddFoundFile(row);
    // Counted with or without a sink, but only after the mask; held rows are counted when they go
    // out.
    control.FilesFound.fetch_add(1, std::memory_order_relaxed);
}

TScanSummary TMFTClass::WalkMFT(TScanControl& control) {
    TScanSummary summary;
    // Zero before a load, when the sizes are still zero; it serves below as the test for a loaded
    // volume.
    const uint32_t spr = fBytesPerSector ? fBytesPerFileRecord / fBytesPerSector : 0;
    if (!fhDrive || spr == 0) {
        summary.Error = {TErrorKind::NotLoaded, 0, -1, "the volume is not loaded"};
        return summary;
    }
    // Extension records of files with attribute lists are read by number as their base
    // record is met: most lie in the block in memory, the rest cost one read each. The
    // reads outside the block are capped by the records the MFT can hold, so that a
    // hostile MFT cannot make the scan read more than twice its size; nothing is kept
    // between records.
    fExtensionReadBudget = int64_t(std::max(fMASTER_FILE_TABLE_RECORD_COUNT, 0)) + 4096;
    struct Unlimit {
        int64_t& budget;
        // Runs on every way out, exceptions included, so that reads after the scan are unlimited
        // again.
        ~Unlimit() { budget = -1; }
    } unlimit{fExtensionReadBudget};
    try {
        // Lives across all runs, because HandleRecord keeps the last accepted number when a
        // record's own is out of range.
        uint32_t currentRecord = 0;
        tMatchMaskList mask(control.SearchMask);  // prepared once for the whole call
        const bool useMask = !control.SearchMask.empty();
        const int64_t volumeSectors = VolumeSectors();
        // Runs read off disk may repeat or overlap; never walk more than the volume holds.
        int64_t budget = volumeSectors;
        TByteArray chunk, record(fBytesPerFileRecord);
        // With 1024-byte records a block holds 1024 of them; a record larger than the block still
        // gets one.
        const size_t recordsPerChunk = std::max<size_t>(1, kScanChunk / fBytesPerFileRecord);

        int k = 0;
        for (const TDataRun& run : fMFTDataRun) {
            ++k;
            if (LogEnabled())
                Log("MFT data #" + Dec(k) + " Start cluster " + Dec(run.ClusterStart) + " Clusters count " +
                    Dec(run.ClusterCount));
            if (run.Sparse || run.ClusterCount <= 0 || run.ClusterStart < 0) continue;
            const auto start = CheckedMul(run.ClusterStart, fSectorsPerCluster);
            if (!start || *start >= volumeSectors) continue;
            const auto length = CheckedMul(run.ClusterCount, fSectorsPerCluster);
            // A run that claims more than the volume holds is cut at the volume's end, also when
            // its length overflows.
            const int64_t end = length ? std::min(volumeSectors, CheckedAdd(*start, *length).value_or(INT64_MAX))
                                       : volumeSectors;
            fMFTStartSector = *start;
            fMFTEndSector = end;
            int64_t s = fMFTStartSector;
            while (s < fMFTEndSector && budget > 0) {
                // Rounds up, so that sectors left over at the end still make a record: 5 sectors
                // with 2 per record give 3 records.
                const size_t n =
                    size_t(std::min<int64_t>(int64_t(recordsPerChunk), (fMFTEndSector - s + spr - 1) / spr));
                // One read for many records; a failed or short read falls back to one
                // read per record, so a bad sector hides only its own record.
                chunk.resize(n * fBytesPerFileRecord);
                const bool whole = ReadSector(uint32_t(n * spr), chunk.data(), s) == chunk.size();
                TChunkView view;
                // Stays unset after a failed or short read, so extension records are then read
                // from disk and not from a half-filled block.
                if (whole) view = {chunk.data(), s * int64_t(fBytesPerSector), chunk.size()};
                // s moves on in the loop header, so a record left by continue is stepped over as
                // well.
                for (size_t i = 0; i < n; ++i, s += spr) {
                    if (budget <= 0) break;
                    budget -= spr;
                    if (control.isStop.load(std::memory_order_relaxed)) {
                        summary.End = TScanEnd::Stopped;
                        return summary;
                    }
                    fFileName.clear();
                    fMFTCurrentSector = s;
                    if (s % 4096 == 0) UpdateProgress(control, s);
                    if (whole) {
                        // HandleRecord repairs its buffer in place, so it gets a copy.
                        // ReadMftRecord may take the same record from the block later and expects
                        // it without the fix-up.
                        std::memcpy(record.data(), chunk.data() + i * fBytesPerFileRecord, fBytesPerFileRecord);
                    } else {
                        // Clears what the record before left in the buffer, so that a short read
                        // cannot mix the two.
                        std::fill(record.begin(), record.end(), 0);
                        if (ReadSector(spr, record.data(), s) != record.size()) {
                            ++summary.UnreadableSkipped;
                            continue;
                        }
                    }
                    ++summary.RecordsRead;
                    // A field that points outside the record ends only this record; other
                    // exceptions reach the outer handler and end the scan.
                    try {
                        HandleRecord(control, useMask ? &mask : nullptr, record, s, currentRecord, summary, view);
                    } catch (const ERangeError& e) {
                        ++summary.DamagedSkipped;
                        if (LogEnabled()) Log("Sector " + Dec(s) + "\r\n" + e.what());
                    }
                }
            }
        }
        summary.End = TScanEnd::Finished;
    } catch (const std::exception& e) {
        summary.End = TScanEnd::Failed;
        // The counts gathered so far stay in the summary, and the position names the record being
        // handled.
        summary.Error = {TErrorKind::Internal, 0, fMFTCurrentSector * int64_t(fBytesPerSector), e.what()};
    }
    return summary;
}

// Sorts a record by use: a live one feeds the tables, a deleted base record goes to ListDeleted,
// and a deleted extension record is left to its base. Changes buffer by applying the fix-up.
void TMFTClass::HandleRecord(TScanControl& control, tMatchMaskList* mask, TByteArray& buffer, int64_t s,
                             uint32_t& currentRecord, TScanSummary& summary, const TChunkView& chunk) {
    if (!HasSignature(buffer, "FILE")) return;
    TRecordDamage damage = TRecordDamage::None;
    FixupFileRecord(buffer, &damage);
    TRecordView& view = fView;
    // fView is shared by all records, so what it holds is good only until the next one is parsed.
    view.Parse(buffer, damage);
    const uint32_t number = view.Number();
    const uint64_t base = RefRecord(view.BaseReference());
    const uint16_t flags = view.Flags();
    // A damaged deleted file is still listed, marked; a damaged live or extension record
    // would only add doubtful owners and pieces, and is passed over.
    if (damage != TRecordDamage::None && (flags != 0 || base != 0)) {
        ++summary.DamagedSkipped;
        return;
    }
    // A number beyond the MFT's record count is not believed, and currentRecord keeps the last one
    // accepted. Folders are noted below only if the two agree, so a bad number cannot overwrite
    // another folder's entry.
    if (number < uint32_t(std::max(fMASTER_FILE_TABLE_RECORD_COUNT, 0))) currentRecord = number;
    if (flags != 0) {
        // Clusters named in an extension record belong to the file of its base record.
        if (flags & rec::FlagInUse) NoteOwnerRecord(view, base != 0 && base <= UINT32_MAX ? uint32_t(base) : currentRecord);
        // With fOwnersOnly set, a walk collects the clusters of live files and lists nothing.
        if (fOwnersOnly || base != 0) return;
        if (flags & rec::FlagDirectory) {
            if (number == currentRecord) fFolders.NoteRecord(number, view);
        } else {
            fRecycle.NoteRecord(view);  // a $I record still in use
        }
        return;
    }
    if (fOwnersOnly) return;
    if (base != 0) return;  // an extension record: its base lists the file
    const bool recycleInfo = fRecycle.NoteRecord(view);
    const TListing listing = ListDeleted(control, mask, view, buffer, s, currentRecord, summary, chunk, damage, recycleInfo);
    // Records hidden by the user's settings count neither as listed nor as skipped.
    if (listing == TListing::Listed && damage != TRecordDamage::None) ++summary.DamagedListed;
    if (listing == TListing::Unusable && damage != TRecordDamage::None) ++summary.DamagedSkipped;
}

// Listed means that the row was passed on or is held for later, Hidden that a setting or the mask
// left it out, and Unusable that the record does not describe a file that can be shown. buffer has
// had its fix-up. damage may change to Name here, which the caller uses for its counts.
TMFTClass::TListing TMFTClass::ListDeleted(TScanControl& control, tMatchMaskList* mask, const TRecordView& view,
                                           const TByteArray& buffer, int64_t s, uint32_t currentRecord,
                                           TScanSummary& summary, const TChunkView& chunk, TRecordDamage& damage,
                                           bool recycleInfo) {
    // The branch for a lost name below relies on this test when it uses the attribute without
    // checking for null.
    if (!view.Has(attr::StandardInformation)) return TListing::Unusable;
    if (LogEnabled()) Log("FILE sector " + Dec(s) + " #" + Dec(currentRecord));
    if (control.isDumpAllDeletedFiles) {
        TSysError error;
        const std::string path = fPlatform.ProgramFolder() + Dec(s) + "_" + Dec(currentRecord) + ".bin";
        // A failed dump does not stop the listing, and only the first error is kept in the
        // summary.
        if (!fPlatform.WriteWholeFile(path, buffer.data(), buffer.size(), error) && !summary.Error)
            summary.Error = {TErrorKind::WriteFailed, error.Code, s * int64_t(fBytesPerSector),
                             "cannot create " + path + ": " + error.Message};
    }
    // A file with an attribute list may keep its names and the start of its data in
    // extension records.
    std::optional<TGathered> gathered;
    // Deleted files have their extension records freed, hence false for InUse; all pieces of the
    // data are wanted for the run list.
    if (view.Has(attr::AttributeList))
        gathered = GatherExtensions(buffer, {true, true, false}, chunk.Data ? &chunk : nullptr);
    bool nameDamaged = false;
    TNameView name;
    if (!gathered) name = view.ListedName(nameDamaged);
    else if (gathered->FileName) name = NameViewOf(*gathered->FileName);
    // A window into buffer or into gathered, so neither may change while it is in use.
    TBytes data;
    if (!gathered) {
        if (const TAttrView* a = view.Data()) data = a->Bytes;
    } else if (const TByteArray* first = FirstDataPiece(gathered->Data)) {
        data = *first;
    }
    // A file none of whose records holds a name any more is still listed when it holds data.
    const bool nameLost = !name && !(gathered ? gathered->AnyName : view.Has(attr::FileName));
    if (!name && !(nameLost && HoldsData(data))) return TListing::Unusable;
    if (nameDamaged && damage == TRecordDamage::None) damage = TRecordDamage::Name;
    if (name && name.Field64(fname::AccessTime) == 64) return TListing::Unusable;
    // Counted before the settings and the mask are applied, so hidden files are included.
    ++fdwDeleted;

    // The real file size: the main stream's data size, or its resident length.
    int64_t size = 0;
    if (!data.empty()) {
        // A non-resident size is a 64-bit field from disk and is capped, so that a damaged one
        // cannot turn negative.
        if (LeU8(data, attr::Nonresident))
            size = int64_t(std::min<uint64_t>(LeU64(data, attr::DataSize), INT64_MAX));
        else
            size = LeU32(data, attr::ValueLength);
    } else {
        // Without data there has to be a name: HoldsData is false for empty data, so a nameless
        // file did not get this far.
        size = int64_t(std::min<uint64_t>(name.Field64(fname::AllocatedSize), INT64_MAX));
    }
    std::optional<uint64_t> changed;
    uint32_t attributes = 0;
    if (name) {
        name.TextInto(fFileName);
        // The fixed part of a damaged long name has name length 0, so record 57 is shown as
        // "record-57" if no DOS name stands in.
        if (fFileName.empty() && nameDamaged) fFileName = DamagedRecordName(currentRecord);
        changed = name.Field64(fname::ChangeTime);
        attributes = name.FileAttributes();
    } else {
        fFileName = LostFileName(currentRecord, data);
        const TAttrView* info = view.Find(attr::StandardInformation);
        const size_t value = LeU16(info->Bytes, attr::ValueOffset);
        // One test up to the end of the attributes field covers the change time before it. If it
        // fails, the row has no date and no attributes.
        if (InRange(info->Bytes.size(), value, stdinfo::FileAttributes + 4)) {
            changed = LeU64(info->Bytes, value + stdinfo::ChangeTime);
            attributes = LeU32(info->Bytes, value + stdinfo::FileAttributes);
        }
    }

    // Whatever the mask leaves out costs no row.
    if (control.isHideNoname && fFileName.empty()) return TListing::Hidden;
    if (control.isHideNoExt && fFileName.find(u'.') == std::u16string::npos) return TListing::Hidden;
    if (control.isHideSystem && (attributes & 0x4)) return TListing::Hidden;
    // A Recycle Bin file is matched by its original name once its $I record is known.
    if (mask && !TRecycleBin::IsRecycled(fFileName) && !mask->IsMatch(fFileName)) return TListing::Hidden;

    TFoundFile row;
    // A missing time, or one beyond the calendar's range, leaves the date empty and HasDeletedTime
    // unset.
    if (auto t = changed ? FileTimeToCalendar(*changed) : std::nullopt) {
        row.DateText = control.FormatDate ? control.FormatDate(*t) : DefaultDateText(*t);
        row.DeletedTime = *changed;
        row.HasDeletedTime = true;
    }
    row.DriveCaption = control.CurrentDrive;
    row.IsSystemDrive = control.CurrentDriveShort == control.SystemDriveStr;
    row.FileName = fFileName;
    row.RecordNumber = currentRecord;
    row.Sector = s;
    row.Key = {TFoundSource::Mft, currentRecord, s};
    row.Size = size;
    row.AttrText = FileAttrToStr(attributes);
    row.Extension = ExtractExt(fFileName);
    row.Damage = damage;
    row.NameLost = nameLost;
    row.RecycleInfo = recycleInfo;
    if (name) {
        row.ParentReference = name.ParentReference();
        // The reader lets the folder lookup fetch parent records that the walk has not reached,
        // from the block in memory where possible.
        row.Folder = fFolders.FolderOf(row.ParentReference, [&](uint32_t n, TByteArray& record) {
            return ReadMftRecord(n, record, chunk.Data ? &chunk : nullptr);
        });
    } else {
        row.Folder = kUnknownFolder;
    }
    // Recoverability counts every piece of the stream, not just the one in the base record;
    // the base record's own runs were decoded with the view.
    std::optional<TArrDataRun> joined;
    const TArrDataRun* runs = gathered ? nullptr : view.DataRuns();
    if (gathered && gathered->Data.size() > 1) {
        joined = JoinDataPieces(gathered->Data).Runs;
        runs = &*joined;
    } else if (gathered && !data.empty() && LeU8(data, attr::Nonresident)) {
        joined = RunsOfAttribute(data);
        // If the list is damaged, runs stays null, which differs from an empty list.
        if (joined) runs = &*joined;
    }
    NoteListedRuns(data, runs);
    // True means that the row is kept until the owners of its clusters are known; FinishOwners in
    // ScanMFTData deals with it.
    if (HoldForOwner(row, data, runs)) return TListing::Listed;
    EmitRow(control, row, false);
    return TListing::Listed;
}

// Makes a name such as "record-57" and adds the extension that the first bytes suggest. Each
// failure on the way falls back to the bare name, so the file is listed in any case.
std::u16string TMFTClass::LostFileName(uint32_t number, TBytes data) {
    const std::u16string name = DamagedRecordName(number);
    try {
        if (LeU8(data, attr::Nonresident) == 0) {
            const size_t offset = LeU16(data, attr::ValueOffset);
            return name + ExtensionOfContent(SubBytes(data, offset, LeU32(data, attr::ValueLength)));
        }
        // Compressed or encrypted clusters do not start with the file's own bytes.
        if (data.size() < attr::NonresidentHeaderSize ||
            (LeU16(data, attr::Flags) & (attr::FlagCompressed | attr::FlagEncrypted)) || fBytesPerCluster == 0)
            return name;
        const size_t at = LeU16(data, attr::RunArrayOffset);
        if (at >= data.size()) return name;
        const auto runs = GetDataRuns(data.subspan(at));
        // The first run has to be real clusters, since the start of the file is what tells its
        // type.
        if (!runs || runs->empty() || runs->front().Sparse || runs->front().ClusterCount <= 0) return name;
        const auto start = CheckedMul(runs->front().ClusterStart, fBytesPerCluster);
        // Stays within the first cluster and the file's own bytes: with 4096-byte clusters a
        // 300-byte file gives 300, a larger one 512.
        const uint32_t count =
            uint32_t(std::min<uint64_t>({kContentHeadBytes, fBytesPerCluster, LeU64(data, attr::DataSize)}));
        TByteArray head(count);
        if (start && *start >= 0 && ReadOffset(count, head.data(), *start) == count) return name + ExtensionOfContent(head);
    } catch (const ERangeError&) {
        // a damaged attribute tells no type
    }
    return name;
}

// Looks at this record alone and does not follow an attribute list to the extension records.
std::optional<TByteArray> TMFTClass::ListedFileName(const TByteArray& record, bool& nameDamaged) {
    TNameChoice names;
    names.Collect(record);
    return names.Listed(nameDamaged);
}

}  // namespace zr
