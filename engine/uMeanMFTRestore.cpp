// The restorer: copies one deleted file's data out of the volume.
#include <algorithm>

#include "RestoreTarget.h"
#include "Stream.h"
#include "uMeanMFT.h"

namespace zr {

namespace {

std::string Dec(int64_t v) { return std::to_string(v); }

void SetOutcome(TSaveReport& report, TSaveOutcome outcome, std::string message, int64_t position = -1) {
    report.Outcome = outcome;
    report.Message = std::move(message);
    report.SysErrno = 0;
    report.Position = position;
}

void SetOutcome(TSaveReport& report, TSaveOutcome outcome, const TEngineError& error) {
    SetOutcome(report, outcome, error.Message, error.Position);
    report.SysErrno = error.SysErrno;
}

// Adds a hole after the runs up to the data size that the stream's first piece gives.
void PadToDataSize(TArrDataRun& runs, const TByteArray& first, uint32_t bytesPerCluster) {
    int64_t clusters = 0;
    for (const TDataRun& r : runs) clusters = CheckedAdd(clusters, r.ClusterCount).value_or(INT64_MAX);
    const uint64_t size = LeU64(first, attr::DataSize);
    const int64_t needed = int64_t(std::min<uint64_t>(size / bytesPerCluster + 1, INT64_MAX / 2));
    if (needed > clusters) runs.push_back({0, needed - clusters, true, clusters});
}

}  // namespace

const char* SaveStatusText(TSaveOutcome o) {
    using O = TSaveOutcome;
    switch (o) {
        case O::Ok: return "ok";
        case O::Reused:
        case O::NoData:
        case O::DataMissing: return "skipped";
        case O::DataUnreadable:
        case O::DataDamaged:
        case O::DataIncomplete: return "incomplete";
        case O::Encrypted: return "encrypted";
        case O::Overwritten: return "overwritten";
        case O::Cancelled: return "cancelled";
        case O::DamagedRecord: return "damaged";
        case O::NotLoaded:
        case O::RecordUnreadable:
        case O::RecordGone:
        case O::RecordUnusable:
        case O::Internal:
        case O::CreateFailed:
        case O::WriteFailed:
        case O::NoSpace:
        case O::ReadOnly:
        case O::NameRefused: break;
    }
    return "error";
}

bool SaveLeftNoFile(TSaveOutcome o) {
    const std::string_view status = SaveStatusText(o);
    return status == "error" || status == "skipped" || status == "cancelled";
}

uint32_t TSaveReport::Code() const {
    using O = TSaveOutcome;
    switch (Outcome) {
        case O::Ok: return 0;
        case O::RecordUnreadable:
        case O::DataUnreadable:
        case O::CreateFailed:
        case O::WriteFailed:
        case O::NoSpace:
        case O::ReadOnly:
        case O::NameRefused: return SysErrno > 0 ? uint32_t(SysErrno) : kErrReadFault;
        case O::RecordGone: return kErrFileNotFound;
        case O::Encrypted: return kErrFileEncrypted;
        case O::Overwritten: return kErrOverwritten;
        case O::Cancelled: return kErrCancelled;
        default: return kErrInvalidData;
    }
}

const char* ImpossibleRunsReason(const TArrDataRun& runs, uint64_t allocatedSize, uint32_t bytesPerCluster) {
    if (bytesPerCluster == 0) return nullptr;
    int64_t clusters = 0;
    std::vector<std::pair<int64_t, int64_t>> onDisk;  // [start, end) of each run with clusters on disk
    onDisk.reserve(runs.size());
    for (const TDataRun& r : runs) {
        if (r.ClusterCount < 0) continue;  // the copy reports these itself
        clusters = CheckedAdd(clusters, r.ClusterCount).value_or(INT64_MAX);
        if (!r.Sparse && r.ClusterCount > 0)
            onDisk.emplace_back(r.ClusterStart, CheckedAdd(r.ClusterStart, r.ClusterCount).value_or(INT64_MAX));
    }
    std::sort(onDisk.begin(), onDisk.end());
    for (size_t i = 1; i < onDisk.size(); ++i)
        if (onDisk[i].first < onDisk[i - 1].second) return "the runs overlap";
    if (uint64_t(clusters) > allocatedSize / bytesPerCluster) return "the runs are longer than the file's allocation";
    return nullptr;
}

TSaveReport TMFTClass::MFTSaveFile(int64_t sector, const std::string& sFilename, IRestoreProgress* progress,
                                   const TSaveOptions& options) {
    TSaveReport report;
    const int64_t position = CheckedMul(sector, int64_t(fBytesPerSector)).value_or(-1);
    try {
        SaveFile(sector, sFilename, progress, options, report);
    } catch (const ERangeError& e) {
        // A field of the record reaches past it: what was written so far stays.
        SetOutcome(report, report.Path.empty() ? TSaveOutcome::RecordUnusable : TSaveOutcome::DataDamaged,
                   std::string("the record is damaged: ") + e.what(), position);
    } catch (const std::exception& e) {
        SetOutcome(report, TSaveOutcome::Internal, e.what(), position);
    }
    return report;
}

void TMFTClass::SaveFile(int64_t sector, const std::string& sFilename, IRestoreProgress* progress, const TSaveOptions& options,
                         TSaveReport& report) {
    const int64_t position = CheckedMul(sector, int64_t(fBytesPerSector)).value_or(-1);
    if (!fhDrive || fBytesPerFileRecord == 0)
        return SetOutcome(report, TSaveOutcome::NotLoaded, "the volume is not loaded");
    TByteArray record(fBytesPerFileRecord, 0);
    if (ReadSector(fSectorsPerFileRecord, record.data(), sector) == 0)
        return SetOutcome(report, TSaveOutcome::RecordUnreadable, ReadError("the record cannot be read"));
    TRecordDamage damage = TRecordDamage::None;
    const int32_t fix = FixupFileRecord(record, &damage);
    if (fix == kFixupNotFile) {
        AddToLog("NOT FILE");
        return SetOutcome(report, TSaveOutcome::RecordGone, "the record is not there any more", position);
    }
    // A damaged record is read all the same, as the scanner listed it; the report says so.
    if (fix == kFixupDamaged) AddToLog("Sector data corrupted");
    else AddToLog("FILE found");
    report.RecordNumber = LeU32(record, rec::RecordNumber);
    if (LeU16(record, rec::Flags) != 0) {
        AddToLog("Error : The file seems no longer listed as Deleted.");
        return SetOutcome(report, TSaveOutcome::Reused, "the record now belongs to another file", position);
    }
    // A file with an attribute list may keep its names and its data's pieces in extension records.
    std::optional<TGathered> gathered;
    if (HasAttribute(record, attr::AttributeList)) gathered = GatherExtensions(record, {true, true, false}, nullptr);
    bool nameDamaged = false;
    if (const auto fn = gathered ? gathered->FileName : ListedFileName(record, nameDamaged)) report.Name = FileNameOf(*fn);
    if (report.Name.empty() && nameDamaged) report.Name = DamagedRecordName(report.RecordNumber);
    if (nameDamaged && damage == TRecordDamage::None) damage = TRecordDamage::Name;
    if (LogEnabled()) {
        if (report.Name.empty())
            AddToLog("Recovery: Sector " + Dec(sector) + " MFT #" + Dec(report.RecordNumber) + " FileName is empty");
        else
            AddToLog("Recovery: " + Dec(sector) + " MFT #" + Dec(report.RecordNumber) + ToUtf8(report.Name));
    }
    TByteArray data;
    if (!gathered)
        data = GetUnnamedAttribute(record, attr::Data);
    else if (const TByteArray* first = FirstDataPiece(gathered->Data))
        data = *first;
    // A file none of whose records holds a name any more, as the scan lists it.
    if (!(gathered ? gathered->AnyName : HasAttribute(record, attr::FileName)) && !data.empty())
        report.Name = LostFileName(report.RecordNumber, data);
    const std::string missingText =
        gathered ? "part of the data is described in record #" + Dec(int64_t(gathered->MissingRecord)) +
                       ", which is gone or belongs to another file now"
                 : std::string();
    if (data.empty() && gathered && gathered->MissingData)
        return SetOutcome(report, TSaveOutcome::DataMissing, missingText, position);
    if (data.empty()) {
        AddToLog("Error : Unable to get $DATA");
        return SetOutcome(report, TSaveOutcome::NoData, "the record holds no data", position);
    }
    const bool nonResident = LeU8(data, attr::Nonresident) != 0;
    if (LogEnabled()) {
        AddToLog(std::string("Non-Resident Flag : ") + (nonResident ? "True" : "False"));
        AddToLog("Data Attribute Size : " + Dec(data.size()));
    }

    TRestoreTarget target(Output(), sFilename, options, report);
    if (!target.Create(report.Name, sector)) return;
    bool gaps = false;
    const char* impossible = nullptr;  // why the runs cannot be a sound volume's
    std::optional<TArrDataRun> joinedRuns;  // the whole stream's runs, pieces from extension records joined
    try {
    if (nonResident) {
        AddToLog("The Data Attribute is Non-Resident.");
        std::optional<TArrDataRun> runs;
        if (gathered) {
            TJoinedRuns joined = JoinDataPieces(gathered->Data);
            gaps = joined.Gaps || gathered->MissingData;
            impossible = ImpossibleRunsReason(joined.Runs, LeU64(data, attr::AllocatedSize), fBytesPerCluster);
            if (gaps) PadToDataSize(joined.Runs, data, fBytesPerCluster);  // missing pieces at the end read as zeros too
            runs = std::move(joined.Runs);
            joinedRuns = runs;
        } else if (data.size() >= attr::NonresidentHeaderSize) {
            runs = RunsOfAttribute(data);
            if (runs) impossible = ImpossibleRunsReason(*runs, LeU64(data, attr::AllocatedSize), fBytesPerCluster);
        } else {
            runs = TArrDataRun{};  // the copy reports the truncated attribute
        }
        if (runs)
            CopyNonResident(data, *runs, target, progress, report);
        else
            SetOutcome(report, TSaveOutcome::DataDamaged, "the run list cannot be decoded", position);
    } else {
        AddToLog("The Data Attribute is Resident.");
        const size_t offset = LeU16(data, attr::ValueOffset);
        const size_t length = LeU32(data, attr::ValueLength);
        if (LogEnabled()) {
            AddToLog("Offset To File Data : " + Dec(offset));
            AddToLog("File Data Size : " + Dec(length));
        }
        if (!InRange(data.size(), offset, length)) {
            SetOutcome(report, TSaveOutcome::DataDamaged, "the resident data reaches past its record", position);
        } else {
            const auto value = data.begin() + std::ptrdiff_t(offset);
            TMemorySource source(TByteArray(value, value + std::ptrdiff_t(length)));
            target.Copy(source, progress);
        }
    }
    } catch (const ERangeError& e) {
        // A field of the record reaches past it: what was written so far stays.
        SetOutcome(report, TSaveOutcome::DataDamaged, std::string("the record is damaged: ") + e.what(), position);
    }
    if (!target.Commit()) return;
    // Missing pieces were written as zeros, or ended the copy early.
    if (gaps && (report.Whole() || report.Outcome == TSaveOutcome::DataDamaged))
        SetOutcome(report, TSaveOutcome::DataIncomplete, missingText, position);
    // What the runs gave was written, but a sound volume never has such runs: some of
    // those bytes are another file's or nobody's.
    if (impossible && report.Whole()) SetOutcome(report, TSaveOutcome::DataDamaged, impossible, position);
    if (report.Whole()) {
        if (LeU16(data, attr::Flags) & attr::FlagEncrypted)
            SetOutcome(report, TSaveOutcome::Encrypted, "the file is encrypted; its data was written as stored", position);
        else {
            AddToLog("File recovered " + report.Path);
            CheckOverwritten(data, joinedRuns ? &*joinedRuns : nullptr, report);
        }
    }
    if (damage != TRecordDamage::None) {
        // Whatever else is true of the file, what its damaged record gave may be wrong.
        const std::string also = report.Message.empty() ? std::string() : "; " + report.Message;
        SetOutcome(report, TSaveOutcome::DamagedRecord, RecordDamageText(damage) + also, position);
    }
}

// Whole only when no other file holds any of the clusters read: the bitmap says which
// are in use, the owner map whose they are. Without a bitmap the owner map alone decides.
void TMFTClass::CheckOverwritten(const TByteArray& data, const TArrDataRun* joined, TSaveReport& report) {
    if (LeU8(data, attr::Nonresident) == 0) return;
    const TRecoverability r = AssessData(data, joined);
    TArrDataRun probe = r.UsedRuns;
    if (r.UsedClusters == 0) {
        if (r.Percent >= 0) return;
        const auto runs = joined ? std::optional<TArrDataRun>(*joined) : RunsOfAttribute(data);
        if (!runs) return;
        probe = *runs;
        std::erase_if(probe, [](const TDataRun& run) { return run.Sparse; });
    }
    EnsureOwners();
    report.OverwrittenBy = OwnerOf(probe);
    if (r.UsedClusters == 0 && report.OverwrittenBy.empty()) return;
    const std::string owner = report.OverwrittenBy.empty() ? "another file" : ToUtf8(report.OverwrittenBy);
    SetOutcome(report, TSaveOutcome::Overwritten,
               r.Percent >= 0 ? "only " + Dec(r.Percent) + "% of its clusters were free; the rest now belong to " +
                                    owner + ", whose data was written in their place"
                              : "some of its clusters now belong to " + owner + ", whose data was written in their place");
    AddToLog("Overwritten by " + owner);
}

void TMFTClass::CopyNonResident(const TByteArray& data, const TArrDataRun& runs, TRestoreTarget& target,
                                IRestoreProgress* progress, TSaveReport& report) {
    // Damaged layouts and failed reads leave what was copied so far.
    if (data.size() < attr::NonresidentHeaderSize)
        return SetOutcome(report, TSaveOutcome::DataDamaged, "the data attribute is truncated");
    const TStreamShape shape = StreamShapeOf(data);
    if (LogEnabled())
        AddToLog("File size is " + Dec(int64_t(shape.DataSize)) + " bytes");
    if (runs.empty()) {
        AddToLog("MFT file data runs NOT FOUND!");
        if (shape.DataSize == 0) return;
        return SetOutcome(report, TSaveOutcome::DataDamaged, "the record lists no clusters for its data");
    }
    AddToLog("$DATA Runs retrieved");
    TDataStream stream(*fhDrive, fVolumeOffset, fBytesPerCluster, runs, shape);
    // The lines of each run as the copy reaches it; a compressed stream is copied by
    // units, not runs.
    std::function<void(uint64_t)> logRuns;
    size_t next = 0;
    uint64_t runStart = 0;
    if (LogEnabled() && !shape.UnitClusters)
        logRuns = [&](uint64_t at) {
            const int64_t bpc = fBytesPerCluster;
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
                    const uint64_t length = std::min(uint64_t(*bytes), shape.DataSize - runStart);
                    AddToLog("File start offset is " + Dec(*start));
                    // Both are at most INT64_MAX: their sum fits unsigned, not signed.
                    AddToLog("File end offset is " + std::to_string(uint64_t(*start) + length));
                    AddToLog("File legnth is " + Dec(int64_t(length)) + " bytes");
                }
                runStart = uint64_t(*bytes) > UINT64_MAX - runStart ? UINT64_MAX : runStart + uint64_t(*bytes);
            }
        };
    target.Copy(stream, progress, logRuns);
}

}  // namespace zr
