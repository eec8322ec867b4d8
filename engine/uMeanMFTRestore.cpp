// The restorer: copies one deleted file's data out of the volume.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lznt1.h"
#include "uMeanMFT.h"

namespace zr {

namespace {

constexpr size_t kCopyBlock = 32768;
constexpr uint32_t kMaxCompressionUnitBytes = 4 * 1024 * 1024;
constexpr size_t kMaxNameBytes = 255;
constexpr int kMaxNumberedNames = 10000;

std::string Dec(int64_t v) { return std::to_string(v); }


// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Writes the data stream in order: bytes past the initialized size read as zeros,
// nothing past the data size is written. Zeros become holes, so sparse data costs
// no time and no space.
class DataWriter {
public:
    DataWriter(IOutputFile& out, uint64_t dataSize, uint64_t initSize)
        : fOut(out), fDataSize(dataSize), fInitSize(std::min(initSize, dataSize)) {}

    uint64_t Remaining() const { return fDataSize - fPos; }
    uint64_t Size() const { return fDataSize; }
    uint64_t Position() const { return fPos; }
    bool PastInitialized() const { return fPos >= fInitSize; }

    bool Emit(const uint8_t* p, uint64_t n) {
        n = std::min(n, Remaining());
        const uint64_t real = fPos < fInitSize ? std::min(n, fInitSize - fPos) : 0;
        if (real && !fOut.Write(p, size_t(real))) return false;
        if (n > real && !fOut.Skip(n - real)) return false;
        fPos += n;
        return true;
    }
    bool Zeros(uint64_t n) {
        n = std::min(n, Remaining());
        if (n && !fOut.Skip(n)) return false;
        fPos += n;
        return true;
    }

private:
    IOutputFile& fOut;
    uint64_t fDataSize, fInitSize, fPos = 0;
};

// Windows opens these as devices, whatever extension follows ("CON.txt" is the console):
// the length of the device word a name starts with, 0 when it starts with none.
size_t DeviceNameLength(const std::u16string& name) {
    std::u16string stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    for (auto& c : stem)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL" || stem == u"CONIN$" || stem == u"CONOUT$")
        return stem.size();
    const bool port = stem.size() == 4 && (stem.starts_with(u"COM") || stem.starts_with(u"LPT")) && stem[3] >= u'1' &&
                      stem[3] <= u'9';
    return port ? 4 : 0;
}

}  // namespace

std::string ShortenFileName(const std::string& name, size_t max) {
    if (name.size() <= max) return name;
    const size_t dot = name.rfind('.');
    const size_t ext = dot == std::string::npos ? 0 : name.size() - dot;
    if (dot != std::string::npos && dot > 0 && ext <= 32 && ext < max / 2)
        return CutUtf8(name.substr(0, dot), max - ext) + name.substr(dot);
    return CutUtf8(name, max);
}

std::string OutputFileName(const std::u16string& name, int64_t sector, bool windowsRules) {
    const std::string numbered = Dec(sector) + ".frec";
    if (name.empty() || name == u"." || name == u"..") return numbered;
    std::u16string safe = name;
    for (auto& c : safe)
        if (c == u'/' || c == 0 ||
            (windowsRules && (c < 0x20 || c == 0x7F || std::u16string_view(u"<>:\"\\|?*").find(c) != std::u16string_view::npos)))
            c = u'_';
    if (!windowsRules) return ShortenFileName(ToUtf8(safe), kMaxNameBytes);
    if (const size_t device = DeviceNameLength(safe)) safe.insert(device, 1, u'_');
    // Windows drops trailing dots and blanks, which would give another name than the one asked for.
    std::string out = ShortenFileName(ToUtf8(safe), kMaxNameBytes);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    return out.empty() ? numbered : out;
}

std::string NumberedFileName(const std::string& name, int n, size_t max) {
    if (n <= 1) return ShortenFileName(name, max);
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    const std::string suffix = " (" + std::to_string(n) + ")" + ext;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    if (suffix.size() + 8 >= max) return CutUtf8(stem, max - 8) + " (" + std::to_string(n) + ")";
    return CutUtf8(stem, max - suffix.size()) + suffix;
}

std::string OutputFolderName(const std::u16string& name, bool windowsRules) {
    // "." and ".." would lead out of the folder they stand in.
    if (name.empty() || name == u"." || name == u"..") return std::string(std::max<size_t>(name.size(), 1), '_');
    const std::string out = OutputFileName(name, 0, windowsRules);
    return out == "0.frec" && name != u"0.frec" ? "_" : out;  // nothing was left of it
}

TSaveOptions SaveOptionsFor(const std::u16string& folder, const std::u16string& originalPath, bool keepFolders) {
    TSaveOptions options;
    if (!originalPath.empty()) {
        TPathParts parts = SplitOriginalPath(originalPath);
        options.Name = std::move(parts.Name);
        if (keepFolders) options.Folders = std::move(parts.Folders);
    } else if (keepFolders) {
        options.Folders = FolderParts(folder);
    }
    return options;
}

namespace {

// Adds a hole after the runs up to the data size that the stream's first piece gives.
void PadToDataSize(TArrDataRun& runs, const TByteArray& first, uint32_t bytesPerCluster) {
    int64_t clusters = 0;
    for (const TDataRun& r : runs) clusters = CheckedAdd(clusters, r.ClusterCount).value_or(INT64_MAX);
    const uint64_t size = LeU64(first, attr::DataSize);
    const int64_t needed = int64_t(std::min<uint64_t>(size / bytesPerCluster + 1, INT64_MAX / 2));
    if (needed > clusters) runs.push_back({0, needed - clusters, true, clusters});
}

}  // namespace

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

namespace {

void SetOutcome(TSaveReport& report, TSaveStatus status, TSaveReason reason, TEngineError error) {
    report.Status = status;
    report.Reason = reason;
    report.Error = std::move(error);
}

// The reason the user is given for a failed create, write or rename; a refused name can
// only come from a create or a rename.
TSaveReason FailureReason(const TSysError& error, TSaveReason other) {
    switch (error.Failure) {
        case TSysFailure::NoSpace: return TSaveReason::NoSpace;
        case TSysFailure::ReadOnly: return TSaveReason::ReadOnly;
        case TSysFailure::NameRefused:
            return other == TSaveReason::WriteFailed ? other : TSaveReason::NameRefused;
        case TSysFailure::Exists:
        case TSysFailure::Other: break;
    }
    return other;
}

// A file written under a hidden temporary name in the target folder; removed unless it
// was given its final name, so that a failed or stopped restore leaves nothing behind
// (and the report names no file).
struct TTemporaryFile {
    IPlatform& Platform;
    TSaveReport& Report;
    std::string Path;
    std::unique_ptr<IOutputFile> Out;
    bool Named = false;

    TTemporaryFile(IPlatform& platform, TSaveReport& report) : Platform(platform), Report(report) {}
    ~TTemporaryFile() {
        if (Named || Path.empty()) return;
        Out.reset();  // closed first: Windows removes no open file
        Platform.RemoveFile(Path);
        Report.Path.clear();
    }

    // ".name.ext.part", or ".name (n).ext.part" beside the leftovers of another restore.
    bool Create(const std::string& folder, const std::string& base, TSysError& error) {
        constexpr size_t kDecoration = 6;  // the leading dot and ".part"
        for (int n = 1; n <= 100; ++n) {
            bool exists = false;
            const std::string path = folder + "." + NumberedFileName(base, n, kMaxNameBytes - kDecoration) + ".part";
            Out = Platform.CreateNewFile(path, exists, error);
            if (Out) {
                Path = path;
                return true;
            }
            if (!exists) break;
        }
        return false;
    }

    // Renames the complete file to the first free name made from base. A name the target
    // refuses is tried once more in its Windows form (base then changes to it).
    bool Name(const std::string& folder, std::string& base, const std::string& windowsBase, std::string& path,
              TSysError& error) {
        Out.reset();
        for (int n = 1; n <= kMaxNumberedNames; ++n) {
            path = folder + NumberedFileName(base, n);
            if (Platform.RenameNew(Path, path, error)) return Named = true;
            if (error.Failure == TSysFailure::Exists) continue;
            if (error.Failure != TSysFailure::NameRefused || base == windowsBase) break;
            base = windowsBase;
            n = 0;
        }
        return false;
    }
};

}  // namespace

TSaveReport TMFTClass::MFTSaveFile(int64_t sector, const std::string& sFilename, IResultsSink* sink,
                                   const TSaveOptions& options) {
    TSaveReport report;
    const int64_t position = CheckedMul(sector, int64_t(fBytesPerSector)).value_or(-1);
    try {
        SaveFile(sector, sFilename, sink, options, report);
    } catch (const ERangeError& e) {
        // A field of the record reaches past it: what was written so far stays.
        SetOutcome(report, report.Path.empty() ? TSaveStatus::Error : TSaveStatus::Incomplete,
                   report.Path.empty() ? TSaveReason::Corrupt : TSaveReason::Incomplete,
                   {TErrorKind::RecordDamaged, 0, position, std::string("the record is damaged: ") + e.what()});
    } catch (const std::exception& e) {
        SetOutcome(report, TSaveStatus::Error, TSaveReason::ReadFailed, {TErrorKind::Internal, 0, position, e.what()});
    }
    return report;
}

void TMFTClass::SaveFile(int64_t sector, const std::string& sFilename, IResultsSink* sink, const TSaveOptions& options,
                         TSaveReport& report) {
    const int64_t position = CheckedMul(sector, int64_t(fBytesPerSector)).value_or(-1);
    if (!fhDrive || fBytesPerFileRecord == 0)
        return SetOutcome(report, TSaveStatus::Error, TSaveReason::ReadFailed,
                          {TErrorKind::NotLoaded, 0, -1, "the volume is not loaded"});
    TByteArray record(fBytesPerFileRecord, 0);
    if (ReadSector(fSectorsPerFileRecord, record.data(), sector) == 0)
        return SetOutcome(report, TSaveStatus::Error, TSaveReason::ReadFailed, ReadError("the record cannot be read"));
    TRecordDamage damage = TRecordDamage::None;
    const int32_t fix = FixupFileRecord(record, &damage);
    if (fix == kFixupNotFile) {
        AddToLog("NOT FILE");
        return SetOutcome(report, TSaveStatus::Error, TSaveReason::NotFound,
                          {TErrorKind::RecordGone, 0, position, "the record is not there any more"});
    }
    // A damaged record is read all the same, as the scanner listed it; the report says so.
    if (fix == kFixupDamaged) AddToLog("Sector data corrupted");
    else AddToLog("FILE found");
    report.RecordNumber = LeU32(record, rec::RecordNumber);
    if (LeU16(record, rec::Flags) != 0) {
        AddToLog("Error : The file seems no longer listed as Deleted.");
        return SetOutcome(report, TSaveStatus::Skipped, TSaveReason::Reused,
                          {TErrorKind::RecordReused, 0, position, "the record now belongs to another file"});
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
        return SetOutcome(report, TSaveStatus::Skipped, TSaveReason::Incomplete,
                          {TErrorKind::DataIncomplete, 0, position, missingText});
    if (data.empty()) {
        AddToLog("Error : Unable to get $DATA");
        return SetOutcome(report, TSaveStatus::Skipped, TSaveReason::NoData,
                          {TErrorKind::NoData, 0, position, "the record holds no data"});
    }
    const bool nonResident = LeU8(data, attr::Nonresident) != 0;
    if (LogEnabled()) {
        AddToLog(std::string("Non-Resident Flag : ") + (nonResident ? "True" : "False"));
        AddToLog("Data Attribute Size : " + Dec(data.size()));
    }

    std::string folder = sFilename;
    const char sep = fPlatform.PathSeparator();
    if (folder.empty() || folder.back() != sep) folder += sep;
    TSysError error;
    // Each part is one safe name, so the folders stay below the target; a name the
    // target refuses is tried again in its Windows form.
    for (const std::u16string& part : options.Folders) {
        std::string name = OutputFolderName(part, fPlatform.WindowsNames());
        bool made = fPlatform.MakeFolder(folder + name, error);
        if (!made && error.Failure == TSysFailure::NameRefused && name != OutputFolderName(part, true)) {
            name = OutputFolderName(part, true);
            made = fPlatform.MakeFolder(folder + name, error);
        }
        if (!made)
            return SetOutcome(report, TSaveStatus::Error, FailureReason(error, TSaveReason::CreateFailed),
                              {TErrorKind::CreateFailed, error.Code, -1,
                               "cannot create the folder " + folder + name + ": " + error.Message});
        folder += name + sep;
    }
    // The record's own name (or the one the row asks for) where the system takes it; a
    // name the target refuses is tried again in its Windows form.
    const std::u16string& wanted = options.Name.empty() ? report.Name : options.Name;
    const std::string firstBase = OutputFileName(wanted, sector, fPlatform.WindowsNames());
    const std::string windowsBase = OutputFileName(wanted, sector, true);
    std::string base = firstBase;
    TTemporaryFile file(fPlatform, report);
    if (!file.Create(folder, base, error) && error.Failure == TSysFailure::NameRefused && base != windowsBase) {
        base = windowsBase;
        file.Create(folder, base, error);
    }
    if (!file.Out) {
        AddToLog("Can't create output file \"" + folder + base + "\"");
        report.SystemText = error.Message;
        return SetOutcome(report, TSaveStatus::Error, FailureReason(error, TSaveReason::CreateFailed),
                          {TErrorKind::CreateFailed, error.Code, -1, "cannot create " + folder + base + ": " + error.Message});
    }
    IOutputFile* out = file.Out.get();
    report.Path = folder + base;  // what the messages name until the file has its name
    SetOutcome(report, TSaveStatus::Ok, TSaveReason::None, {});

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
        } else {
            runs = RunsOfAttribute(data);
            if (runs && data.size() >= attr::NonresidentHeaderSize)
                impossible = ImpossibleRunsReason(*runs, LeU64(data, attr::AllocatedSize), fBytesPerCluster);
        }
        if (runs)
            CopyNonResident(data, *runs, *out, sink, report);
        else
            SetOutcome(report, TSaveStatus::Incomplete, TSaveReason::Incomplete,
                       {TErrorKind::DataDamaged, 0, position, "the run list cannot be decoded"});
    } else {
        AddToLog("The Data Attribute is Resident.");
        const size_t offset = LeU16(data, attr::ValueOffset);
        const size_t length = LeU32(data, attr::ValueLength);
        if (LogEnabled()) {
            AddToLog("Offset To File Data : " + Dec(offset));
            AddToLog("File Data Size : " + Dec(length));
        }
        if (!InRange(data.size(), offset, length)) {
            SetOutcome(report, TSaveStatus::Incomplete, TSaveReason::Incomplete,
                       {TErrorKind::DataDamaged, 0, position, "the resident data reaches past its record"});
        } else if (length && !out->Write(data.data() + offset, length)) {
            WriteFailed(*out, report);
        }
    }
    } catch (const ERangeError& e) {
        // A field of the record reaches past it: what was written so far stays.
        SetOutcome(report, TSaveStatus::Incomplete, TSaveReason::Incomplete,
                   {TErrorKind::RecordDamaged, 0, position, std::string("the record is damaged: ") + e.what()});
    }
    if (!out->Close() && report.Status == TSaveStatus::Ok) WriteFailed(*out, report);
    if (report.Status == TSaveStatus::Error || report.Status == TSaveStatus::Cancelled) {
        if (report.Status == TSaveStatus::Error) {
            AddToLog("Can't write output file \"" + report.Path + "\"");
            if (LogEnabled()) AddToLog("WriteFile() #" + Dec(out->LastError().Code) + " - " + out->LastError().Message);
        }
        return;  // the temporary file goes with `file`
    }
    std::string path;
    if (!file.Name(folder, base, windowsBase, path, error)) {
        AddToLog("Can't name output file \"" + path + "\"");
        report.SystemText = error.Message;
        return SetOutcome(report, TSaveStatus::Error, FailureReason(error, TSaveReason::CreateFailed),
                          {TErrorKind::CreateFailed, error.Code, -1, "cannot create " + path + ": " + error.Message});
    }
    report.Path = path;
    if (base != firstBase) report.Note = "saved as " + path.substr(folder.size());
    // Missing pieces were written as zeros, or ended the copy early.
    if (gaps && (report.Status == TSaveStatus::Ok || report.Error.Kind == TErrorKind::DataDamaged))
        SetOutcome(report, TSaveStatus::Incomplete, TSaveReason::Incomplete,
                   {TErrorKind::DataIncomplete, 0, position, missingText});
    // What the runs gave was written, but a sound volume never has such runs: some of
    // those bytes are another file's or nobody's.
    if (impossible && report.Status == TSaveStatus::Ok)
        SetOutcome(report, TSaveStatus::Incomplete, TSaveReason::Incomplete,
                   {TErrorKind::DataDamaged, 0, position, impossible});
    if (report.Status == TSaveStatus::Ok) {
        if (LeU16(data, attr::Flags) & attr::FlagEncrypted)
            SetOutcome(report, TSaveStatus::Encrypted, TSaveReason::Encrypted,
                       {TErrorKind::Encrypted, 0, position, "the file is encrypted; its data was written as stored"});
        else {
            AddToLog("File recovered " + report.Path);
            CheckOverwritten(data, joinedRuns ? &*joinedRuns : nullptr, report);
        }
    }
    if (damage != TRecordDamage::None) {
        // Whatever else is true of the file, what its damaged record gave may be wrong.
        const std::string also = report.Error.Message.empty() ? std::string() : "; " + report.Error.Message;
        SetOutcome(report, TSaveStatus::Damaged, TSaveReason::DamagedRecord,
                   {TErrorKind::RecordDamaged, 0, position, RecordDamageText(damage) + also});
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
    SetOutcome(report, TSaveStatus::Overwritten, TSaveReason::Overwritten,
               {TErrorKind::Overwritten, 0, -1,
                r.Percent >= 0 ? "only " + Dec(r.Percent) + "% of its clusters were free; the rest now belong to " +
                                     owner + ", whose data was written in their place"
                               : "some of its clusters now belong to " + owner + ", whose data was written in their place"});
    AddToLog("Overwritten by " + owner);
}

void TMFTClass::WriteFailed(IOutputFile& out, TSaveReport& report) {
    SetOutcome(report, TSaveStatus::Error, FailureReason(out.LastError(), TSaveReason::WriteFailed),
               {TErrorKind::WriteFailed, out.LastError().Code, -1,
                "cannot write " + report.Path + ": " + out.LastError().Message});
    report.SystemText = out.LastError().Message;
}

void TMFTClass::CopyNonResident(const TByteArray& data, const TArrDataRun& runs, IOutputFile& out, IResultsSink* sink,
                                TSaveReport& report) {
    // Damaged layouts and failed reads leave what was copied so far.
    auto damaged = [&](std::string message) {
        SetOutcome(report, TSaveStatus::Incomplete, TSaveReason::Incomplete,
                   {TErrorKind::DataDamaged, 0, -1, std::move(message)});
    };
    auto unreadable = [&](std::string what) {
        SetOutcome(report, TSaveStatus::Incomplete, TSaveReason::Incomplete, ReadError(what));
    };
    auto writeFailed = [&] { WriteFailed(out, report); };
    if (data.size() < attr::NonresidentHeaderSize)
        return damaged("the data attribute is truncated");
    const uint16_t flags = LeU16(data, attr::Flags);
    const uint64_t dataSize = LeU64(data, attr::DataSize);
    const uint64_t initSize = LeU64(data, attr::InitializedSize);
    if (LogEnabled())
        AddToLog("File size is " + Dec(int64_t(dataSize)) + " bytes");
    if (runs.empty()) {
        AddToLog("MFT file data runs NOT FOUND!");
        if (dataSize == 0) return;
        return damaged("the record lists no clusters for its data");
    }
    AddToLog("$DATA Runs retrieved");
    DataWriter writer(out, dataSize, initSize);
    // Between blocks: progress for the windows, and a stop asked for since the last block.
    auto stopped = [&] {
        if (!sink) return false;
        sink->FileProgress(writer.Position(), writer.Size());
        if (!sink->StopRequested()) return false;
        SetOutcome(report, TSaveStatus::Cancelled, TSaveReason::Cancelled,
                   {TErrorKind::Cancelled, 0, -1, "the restore was stopped before the file was complete"});
        return true;
    };
    const int64_t bpc = fBytesPerCluster;
    std::vector<uint8_t> buffer(kCopyBlock);

    // Reads n bytes at a byte offset of the volume; false on a failed or short read.
    auto readBytes = [&](int64_t offset, uint8_t* dst, uint64_t n) {
        while (n > 0) {
            const uint32_t want = uint32_t(std::min<uint64_t>(n, kCopyBlock));
            const uint32_t got = ReadOffset(want, dst, offset);
            if (got == 0) return false;
            offset += got;
            dst += got;
            n -= std::min<uint64_t>(got, n);
        }
        return true;
    };

    const bool compressed = (flags & attr::FlagCompressed) && !(flags & attr::FlagEncrypted);
    if (!compressed) {
        const int64_t n = int64_t(runs.size());
        for (int64_t i = 1; i <= n && writer.Remaining() > 0; ++i) {
            const TDataRun& run = runs[size_t(i - 1)];
            const auto runBytes = CheckedMul(run.ClusterCount, bpc);
            if (run.ClusterCount < 0 || !runBytes) return damaged("a run is damaged");
            const int64_t length = int64_t(std::min<uint64_t>(uint64_t(*runBytes), writer.Remaining()));
            if (LogEnabled()) AddToLog("Copying file part #" + Dec(i) + " of " + Dec(n));
            if (run.Sparse) {
                if (!writer.Zeros(uint64_t(length))) return writeFailed();
                continue;
            }
            const auto start = CheckedMul(run.ClusterStart, bpc);
            if (!start || *start < 0) return damaged("a run lies outside the volume");
            if (LogEnabled()) {
                AddToLog("File start offset is " + Dec(*start));
                // Both are at most INT64_MAX: their sum fits unsigned, not signed.
                AddToLog("File end offset is " + std::to_string(uint64_t(*start) + uint64_t(length)));
                AddToLog("File legnth is " + Dec(length) + " bytes");
            }
            int64_t copied = 0;
            while (copied < length) {
                if (writer.PastInitialized()) {
                    if (!writer.Zeros(uint64_t(length - copied))) return writeFailed();
                    break;
                }
                std::fill(buffer.begin(), buffer.end(), 0);
                const uint32_t got = ReadOffset(kCopyBlock, buffer.data(), *start + copied);
                if (got == 0) return unreadable("cannot read the volume at byte " + Dec(*start + copied));
                const int64_t count = std::min<int64_t>(got, length - copied);
                if (!writer.Emit(buffer.data(), uint64_t(count))) return writeFailed();
                copied += count;
                if (stopped()) return;
            }
        }
    } else {
        // Compressed: the data is cut in units of 2^CompressionUnit clusters; a unit whose
        // clusters are all on disk is stored, one that ends in a hole is LZNT1, one that
        // is all hole is zeros.
        const uint8_t cu = LeU8(data, attr::CompressionUnit);
        const int64_t unitClusters = int64_t(1) << std::min<uint8_t>(cu ? cu : 4, 31);
        const auto unitBytes = CheckedMul(unitClusters, bpc);
        if (!unitBytes || *unitBytes > kMaxCompressionUnitBytes)
            return damaged("the compression unit is too large");
        struct Extent {
            int64_t vcn, count, lcn;
            bool sparse;
        };
        std::vector<Extent> extents;
        int64_t vcn = 0;
        for (const auto& r : runs) {
            if (r.ClusterCount <= 0) return damaged("a run is damaged");
            extents.push_back({vcn, r.ClusterCount, r.ClusterStart, r.Sparse});
            if (__builtin_add_overflow(vcn, r.ClusterCount, &vcn))
                return damaged("a run is damaged");
        }
        const size_t unitSize = size_t(*unitBytes);
        std::vector<uint8_t> packed(unitSize), unit(unitSize);
        size_t e = 0;
        int64_t u = 0;
        while (writer.Remaining() > 0) {
            const int64_t v0 = u * unitClusters;
            while (e < extents.size() && extents[e].vcn + extents[e].count <= v0) ++e;
            if (e == extents.size()) return damaged("the runs end before the data");
            if (extents[e].sparse && extents[e].vcn + extents[e].count >= v0 + unitClusters) {
                // Whole units of hole at once, however long the hole.
                const int64_t units = (extents[e].vcn + extents[e].count - v0) / unitClusters;
                const auto bytes = CheckedMul(units, *unitBytes);
                if (!writer.Zeros(bytes ? uint64_t(*bytes) : writer.Remaining())) return writeFailed();
                u += units;
                continue;
            }
            // Gather the unit's clusters on disk, in order, until the first hole.
            int64_t onDisk = 0, covered = 0;
            bool hole = false, readOk = true;
            for (size_t k = e; k < extents.size() && covered < unitClusters; ++k) {
                const Extent& x = extents[k];
                const int64_t from = std::max(v0, x.vcn);
                const int64_t to = std::min(v0 + unitClusters, x.vcn + x.count);
                if (to <= from) break;
                covered += to - from;
                if (x.sparse) {
                    hole = true;
                    continue;
                }
                if (hole) continue;  // clusters after a hole play no part
                // A cluster number off disk may sit near INT64_MAX: only checked sums.
                const auto lcn = CheckedAdd(x.lcn, from - x.vcn);
                const auto at = lcn ? CheckedMul(*lcn, bpc) : std::nullopt;
                if (!at || *at < 0 || !readBytes(*at, packed.data() + onDisk * bpc, uint64_t((to - from) * bpc))) {
                    readOk = false;
                    break;
                }
                onDisk += to - from;
            }
            const uint64_t unitLen = std::min<uint64_t>(uint64_t(*unitBytes), writer.Remaining());
            if (!readOk) return unreadable("cannot read compressed data at unit " + Dec(u));
            if (!hole && uint64_t(covered * bpc) < unitLen)
                return damaged("the runs end before the data");
            const uint8_t* src = packed.data();
            if (hole) {
                if (!Lznt1Decompress(packed.data(), size_t(onDisk * bpc), unit.data(), unit.size()))
                    return damaged("compressed data is damaged at unit " + Dec(u));
                src = unit.data();
            }
            if (!writer.Emit(src, unitLen)) return writeFailed();
            ++u;
            if (stopped()) return;
        }
    }
    if (writer.Remaining() > 0) return damaged("the runs end before the data");
}

}  // namespace zr
