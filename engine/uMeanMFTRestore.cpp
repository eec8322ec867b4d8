// The restorer: copies one deleted file's data out of the volume.
#include <algorithm>

#include "FoundFile.h"
#include "RestoreTarget.h"
#include "Stream.h"
#include "uMeanMFT.h"

namespace zr {

namespace {

std::string Dec(int64_t v) { return std::to_string(v); }

// Nothing to read: why.
std::unique_ptr<IFoundFile> Refuse(TFoundOpenReport& open, TSaveOutcome outcome, std::string message,
                                   int64_t position = -1, int32_t sysErrno = 0) {
    // The null return lets a caller fill the report and give up in one statement; position -1
    // means that no place on the volume applies.
    open.Outcome = outcome;
    open.Message = std::move(message);
    open.Position = position;
    open.SysErrno = sysErrno;
    return nullptr;
}

// A record's main stream: bytes kept in the record, or runs read through a device of its own.
class TRecordFile final : public IFoundFile {
public:
    explicit TRecordFile(TByteArray bytes) : fSource(std::make_unique<TMemorySource>(std::move(bytes))) {}
    TRecordFile(std::unique_ptr<IVolumeDevice> device, int64_t volumeOffset, uint32_t bytesPerCluster,
                const TArrDataRun& runs, const TStreamShape& shape)
        : fDevice(std::move(device)),
          fSource(std::make_unique<TDataStream>(*fDevice, volumeOffset, bytesPerCluster, runs, shape)) {
        // Only the clusters that hold data: the rest of the allocation may be anybody's.
        const int64_t bpc = bytesPerCluster;
        // The cluster count is rounded up: 10000 bytes in clusters of 4096 give 2 + 1 = 3. The cap
        // at INT64_MAX / bpc keeps n * bpc below from overflowing.
        int64_t left = int64_t(std::min<uint64_t>(shape.DataSize / bpc + (shape.DataSize % bpc != 0), INT64_MAX / bpc));
        for (const TDataRun& run : runs) {
            if (left <= 0) break;
            // The last run is cut to what the data still needs: with 3 clusters left, runs of 2
            // and 5 clusters yield extents of 2 and 1.
            const int64_t n = std::min<int64_t>(run.ClusterCount, left);
            left -= std::max<int64_t>(n, 0);
            // A sparse run has already been taken off left, since it covers part of the data, but
            // it occupies nothing on disk and so gives no extent.
            if (run.Sparse || n <= 0 || run.ClusterStart < 0) continue;
            if (const auto at = CheckedMul(run.ClusterStart, bpc)) fExtents.push_back({*at, n * bpc});
        }
    }
    uint64_t Size() const override { return fSource->Size(); }
    TReadResult Read(uint64_t offset, uint8_t* buffer, size_t count) override {
        return fSource->Read(offset, buffer, count);
    }
    TExtent ExtentAt(uint64_t offset) override { return fSource->ExtentAt(offset); }
    std::vector<TFoundExtent> Extents() const override { return fExtents; }

private:
    // Must stay declared before fSource: members are initialised in this order and destroyed in
    // reverse, so the device exists before the stream that refers to it and outlives it. It stays
    // null for bytes kept in the record.
    std::unique_ptr<IVolumeDevice> fDevice;
    std::unique_ptr<IByteSource> fSource;
    std::vector<TFoundExtent> fExtents;
};

// The lines of each run as the copy reaches it (the debugging log).
std::function<void(uint64_t)> RunLogger(const TArrDataRun& runs, uint64_t dataSize, int64_t bpc) {
    // next and runStart are copied into the returned function, which keeps its progress in them
    // between calls. The runs are copied too, so the caller's list need not outlive it.
    size_t next = 0;
    uint64_t runStart = 0;
    return [=](uint64_t at) mutable {
        // One call logs each run begun by that offset and not logged yet. With runs of 2 and 3
        // clusters of 4096 bytes, a call at 4096 logs the first only and a call at 8192 adds the
        // second.
        for (; next < runs.size() && runStart <= at; ++next) {
            const TDataRun& run = runs[next];
            const auto bytes = run.ClusterCount >= 0 ? CheckedMul(run.ClusterCount, bpc) : std::nullopt;
            if (!bytes) {
                next = runs.size();  // the copy reports the damaged run
                return;
            }
            AddToLog("Copying file part #" + Dec(int64_t(next) + 1) + " of " + Dec(int64_t(runs.size())));
            const auto start = CheckedMul(run.ClusterStart, bpc);
            if (!run.Sparse && start && *start >= 0) {
                // The inner min keeps the subtraction from wrapping when a run starts past the
                // data. For 10000 bytes of data, a run of 8192 bytes starting at 8192 is logged
                // with a length of 1808.
                const uint64_t length = std::min(uint64_t(*bytes), dataSize - std::min(dataSize, runStart));
                AddToLog("File start offset is " + Dec(*start));
                // Both are at most INT64_MAX: their sum fits unsigned, not signed.
                AddToLog("File end offset is " + std::to_string(uint64_t(*start) + length));
                AddToLog("File legnth is " + Dec(int64_t(length)) + " bytes");
            }
            // The sum stops at UINT64_MAX instead of wrapping, as a wrapped start would make later
            // runs look already reached.
            runStart = uint64_t(*bytes) > UINT64_MAX - runStart ? UINT64_MAX : runStart + uint64_t(*bytes);
        }
    };
}

// Adds a hole after the runs up to the data size that the stream's first piece gives.
void PadToDataSize(TArrDataRun& runs, const TByteArray& first, uint32_t bytesPerCluster) {
    int64_t clusters = 0;
    for (const TDataRun& r : runs) clusters = CheckedAdd(clusters, r.ClusterCount).value_or(INT64_MAX);
    const uint64_t size = LeU64(first, attr::DataSize);
    // The division plus one always covers a partly filled last cluster: 10000 bytes at 4096 need
    // 3. An exact 8192 also gives 3, one cluster more than the data fills. The cap lies below the
    // saturated total above, so a total that overflowed gets no hole.
    const int64_t needed = int64_t(std::min<uint64_t>(size / bytesPerCluster + 1, INT64_MAX / 2));
    if (needed > clusters) runs.push_back({0, needed - clusters, true, clusters});
}

}  // namespace

// Returns a fixed text, or null when nothing contradicts the runs. It only judges: the list is
// left as it is and the caller decides what the reason means.
const char* ImpossibleRunsReason(const TArrDataRun& runs, uint64_t allocatedSize, uint32_t bytesPerCluster) {
    // Without a cluster size the allocation check below would divide by zero.
    if (bytesPerCluster == 0) return nullptr;
    int64_t clusters = 0;
    std::vector<std::pair<int64_t, int64_t>> onDisk;  // [start, end) of each run with clusters on disk
    onDisk.reserve(runs.size());
    for (const TDataRun& r : runs) {
        if (r.ClusterCount < 0) continue;  // the copy reports these itself
        // Sparse clusters count towards the total as well, though only runs with clusters on disk
        // can overlap.
        clusters = CheckedAdd(clusters, r.ClusterCount).value_or(INT64_MAX);
        if (!r.Sparse && r.ClusterCount > 0)
            onDisk.emplace_back(r.ClusterStart, CheckedAdd(r.ClusterStart, r.ClusterCount).value_or(INT64_MAX));
    }
    // Once sorted by start, any overlap shows up between two neighbours, so one pass is enough.
    // [100, 110) and [105, 106) overlap because 105 < 110; [100, 110) and [110, 120) merely touch
    // and pass.
    std::sort(onDisk.begin(), onDisk.end());
    for (size_t i = 1; i < onDisk.size(); ++i)
        if (onDisk[i].first < onDisk[i - 1].second) return "the runs overlap";
    if (uint64_t(clusters) > allocatedSize / bytesPerCluster) return "the runs are longer than the file's allocation";
    return nullptr;
}

TSaveReport TMFTClass::MFTSaveFile(int64_t sector, const std::string& sFilename, IRestoreProgress* progress,
                                   const TSaveOptions& options) {
    TFoundOpenReport open;
    TArrDataRun runs;
    // The runs come back filled only for non-resident data that opened, so a refused file, or one
    // held inside its record, gets no run logger. A refusal travels on as a null file together
    // with its report.
    std::unique_ptr<IFoundFile> file = OpenRecordFile(sector, open, true, &runs);
    std::function<void(uint64_t)> logRuns;
    if (LogEnabled() && file && !runs.empty()) logRuns = RunLogger(runs, file->Size(), fBytesPerCluster);
    return SaveOpenedFile(file.get(), open, fPlatform, sFilename, sector, progress, options, logRuns);
}

std::unique_ptr<IFoundFile> TMFTClass::OpenRecordFile(int64_t sector, TFoundOpenReport& open, bool nameOwner,
                                                      TArrDataRun* runsOut) {
    // A sector whose byte offset does not fit in 64 bits is reported as position -1.
    const int64_t position = CheckedMul(sector, int64_t(fBytesPerSector)).value_or(-1);
    try {
        return OpenRecord(sector, open, nameOwner, runsOut);
    } catch (const ERangeError& e) {
        // A field of the record reaches past it.
        return Refuse(open, TSaveOutcome::RecordUnusable, std::string("the record is damaged: ") + e.what(), position);
    } catch (const std::exception& e) {
        return Refuse(open, TSaveOutcome::Internal, e.what(), position);
    }
}

// Null means refused, with the outcome in the report. A record that is found but whose data cannot
// be located gives an empty file instead, with the reason in open.Damaged, so callers must look at
// the report as well as the pointer.
std::unique_ptr<IFoundFile> TMFTClass::OpenRecord(int64_t sector, TFoundOpenReport& open, bool nameOwner,
                                                  TArrDataRun* runsOut) {
    const int64_t position = CheckedMul(sector, int64_t(fBytesPerSector)).value_or(-1);
    if (!fhDrive || fBytesPerFileRecord == 0) return Refuse(open, TSaveOutcome::NotLoaded, "the volume is not loaded");
    TByteArray record(fBytesPerFileRecord, 0);
    if (ReadSector(fSectorsPerFileRecord, record.data(), sector) == 0) {
        const TEngineError error = ReadError("the record cannot be read");
        return Refuse(open, TSaveOutcome::RecordUnreadable, error.Message, error.Position, error.SysErrno);
    }
    TRecordDamage damage = TRecordDamage::None;
    // NTFS keeps check values in the last two bytes of each sector of a record, so the fixup has
    // to come before any field is read.
    const int32_t fix = FixupFileRecord(record, &damage);
    if (fix == kFixupNotFile) {
        AddToLog("NOT FILE");
        return Refuse(open, TSaveOutcome::RecordGone, "the record is not there any more", position);
    }
    // A damaged record is read all the same, as the scanner listed it; the report says so.
    if (fix == kFixupDamaged) AddToLog("Sector data corrupted");
    else AddToLog("FILE found");
    open.RecordNumber = LeU32(record, rec::RecordNumber);
    // Any flag bit refuses, not just the in-use one: a deleted file's record has 0 here.
    if (LeU16(record, rec::Flags) != 0) {
        AddToLog("Error : The file seems no longer listed as Deleted.");
        return Refuse(open, TSaveOutcome::Reused, "the record now belongs to another file", position);
    }
    // A file with an attribute list may keep its names and its data's pieces in extension records.
    std::optional<TGathered> gathered;
    // Whether this holds a value steers the rest of the method: with it, name and data come from
    // the gathered pieces, without it from this record alone.
    if (HasAttribute(record, attr::AttributeList)) gathered = GatherExtensions(record, {true, true, false}, nullptr);
    bool nameDamaged = false;
    if (const auto fn = gathered ? gathered->FileName : ListedFileName(record, nameDamaged)) open.Name = FileNameOf(*fn);
    if (open.Name.empty() && nameDamaged) open.Name = DamagedRecordName(open.RecordNumber);
    // Damage found by the fixup takes precedence; a damaged name is reported only when nothing
    // else was.
    if (nameDamaged && damage == TRecordDamage::None) damage = TRecordDamage::Name;
    if (LogEnabled()) {
        if (open.Name.empty())
            AddToLog("Recovery: Sector " + Dec(sector) + " MFT #" + Dec(open.RecordNumber) + " FileName is empty");
        else
            AddToLog("Recovery: " + Dec(sector) + " MFT #" + Dec(open.RecordNumber) + ToUtf8(open.Name));
    }
    // Stays empty when there is no unnamed data attribute or no first piece. The two tests below
    // then tell data lost with an extension record from a record that has none.
    TByteArray data;
    if (!gathered)
        data = GetUnnamedAttribute(record, attr::Data);
    else if (const TByteArray* first = FirstDataPiece(gathered->Data))
        data = *first;
    // A file none of whose records holds a name any more, as the scan lists it.
    if (!(gathered ? gathered->AnyName : HasAttribute(record, attr::FileName)) && !data.empty())
        open.Name = LostFileName(open.RecordNumber, data);
    const std::string missingText =
        gathered ? "part of the data is described in record #" + Dec(int64_t(gathered->MissingRecord)) +
                       ", which is gone or belongs to another file now"
                 : std::string();
    if (data.empty() && gathered && gathered->MissingData)
        return Refuse(open, TSaveOutcome::DataMissing, missingText, position);
    if (data.empty()) {
        AddToLog("Error : Unable to get $DATA");
        return Refuse(open, TSaveOutcome::NoData, "the record holds no data", position);
    }
    const bool nonResident = LeU8(data, attr::Nonresident) != 0;
    if (LogEnabled()) {
        AddToLog(std::string("Non-Resident Flag : ") + (nonResident ? "True" : "False"));
        AddToLog("Data Attribute Size : " + Dec(data.size()));
    }
    open.Position = position;
    open.Damage = damage;
    // Gives a file without bytes rather than null, so the name, position and damage already in the
    // report still go with an opened file.
    const auto damaged = [&](std::string why) {
        open.Damaged = std::move(why);
        return std::make_unique<TRecordFile>(TByteArray{});
    };
    // A range error from here on gives an empty damaged file; left to OpenRecordFile, it would
    // become a refusal.
    try {
        if (!nonResident) {
            AddToLog("The Data Attribute is Resident.");
            const size_t offset = LeU16(data, attr::ValueOffset);
            const size_t length = LeU32(data, attr::ValueLength);
            if (LogEnabled()) {
                AddToLog("Offset To File Data : " + Dec(offset));
                AddToLog("File Data Size : " + Dec(length));
            }
            // Checked before the iterators are formed, since they would otherwise run past the
            // attribute: offset 24 and length 400 in an attribute of 360 bytes end here.
            if (!InRange(data.size(), offset, length)) return damaged("the resident data reaches past its record");
            const auto value = data.begin() + std::ptrdiff_t(offset);
            return std::make_unique<TRecordFile>(TByteArray(value, value + std::ptrdiff_t(length)));
        }
        AddToLog("The Data Attribute is Non-Resident.");
        std::optional<TArrDataRun> runs;
        std::optional<TArrDataRun> joinedRuns;  // the whole stream's runs, pieces from extension records joined
        if (gathered) {
            TJoinedRuns joined = JoinDataPieces(gathered->Data);
            if (joined.Gaps || gathered->MissingData) open.Missing = missingText;
            // Has to run before the padding, which may exceed the allocation by itself: 8192 bytes
            // of data in 2 allocated clusters of 4096 are padded to 3, and would be called too
            // long.
            if (const char* why = ImpossibleRunsReason(joined.Runs, LeU64(data, attr::AllocatedSize), fBytesPerCluster))
                open.Impossible = why;
            // Missing pieces at the end read as zeros too.
            if (!open.Missing.empty()) PadToDataSize(joined.Runs, data, fBytesPerCluster);
            runs = std::move(joined.Runs);
            joinedRuns = runs;
        } else if (data.size() >= attr::NonresidentHeaderSize) {
            runs = RunsOfAttribute(data);
            if (runs)
                if (const char* why = ImpossibleRunsReason(*runs, LeU64(data, attr::AllocatedSize), fBytesPerCluster))
                    open.Impossible = why;
        } else {
            return damaged("the data attribute is truncated");
        }
        // No value means the list could not be decoded; an empty list was decoded but names no
        // clusters, which is accepted below only for a data size of 0.
        if (!runs) return damaged("the run list cannot be decoded");
        const TStreamShape shape = StreamShapeOf(data);
        if (LogEnabled()) AddToLog("File size is " + Dec(int64_t(shape.DataSize)) + " bytes");
        if (runs->empty()) {
            AddToLog("MFT file data runs NOT FOUND!");
            if (shape.DataSize != 0) return damaged("the record lists no clusters for its data");
        } else {
            AddToLog("$DATA Runs retrieved");
        }
        // The overwrite check is skipped for encrypted data, so its fields in the report keep the
        // values they came with.
        open.Encrypted = (LeU16(data, attr::Flags) & attr::FlagEncrypted) != 0;
        if (!open.Encrypted) JudgeOverwritten(data, joinedRuns ? &*joinedRuns : nullptr, open, nameOwner);
        TSysError openError;
        std::unique_ptr<IVolumeDevice> device = fPlatform.OpenVolume(fVolume, fVolumeOffset, openError);
        if (!device)
            return Refuse(open, TSaveOutcome::NotLoaded, "the volume cannot be opened: " + openError.Message, -1,
                          openError.Code);
        // Filled only now, after the last refusal, so a caller never gets runs without a file.
        if (runsOut) *runsOut = *runs;
        return std::make_unique<TRecordFile>(std::move(device), fVolumeOffset, fBytesPerCluster, *runs, shape);
    } catch (const ERangeError& e) {
        return damaged(std::string("the record is damaged: ") + e.what());
    }
}

// Whole only when no other file holds any of the clusters read: the bitmap says which
// are in use, the owner map whose they are. Without a bitmap the owner map alone decides;
// without an owner map only a walk of every record could tell, which is left to a restore.
void TMFTClass::JudgeOverwritten(const TByteArray& data, const TArrDataRun* joined, TFoundOpenReport& open,
                                 bool nameOwner) {
    const TRecoverability r = AssessData(data, joined);
    // The owner lookup starts from the clusters in use. If there are none and the share is known,
    // nothing is overwritten and the method is done; a negative share means there is no verdict,
    // and all of the file's runs are looked up instead.
    TArrDataRun probe = r.UsedRuns;
    if (r.UsedClusters == 0) {
        if (r.Percent >= 0) return;
        const auto runs = joined ? std::optional<TArrDataRun>(*joined) : RunsOfAttribute(data);
        if (!runs) return;
        probe = *runs;
        // Holes have no clusters on disk, so nobody can own them.
        std::erase_if(probe, [](const TDataRun& run) { return run.Sparse; });
    }
    open.FreeShare = r.Percent;
    open.Overwritten = r.UsedClusters > 0;
    // Only a caller that asks for the owner's name pays for building the map. Others use it if it
    // is already finished and otherwise keep the bitmap's verdict.
    if (nameOwner) EnsureOwners();
    if (!fOwners.Finished()) return;
    open.OverwrittenBy = OwnerOf(probe);
    // An owner can only add to the verdict: with no clusters known to be in use, a named owner
    // still marks the file as overwritten, while finding none clears nothing.
    open.Overwritten |= !open.OverwrittenBy.empty();
}

}  // namespace zr
