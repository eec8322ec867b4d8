// The search by content on one volume: which of its bytes are searched, and reading a
// file found so back out.
#include <algorithm>
#include <climits>

#include "BootSector.h"
#include "uMeanMFT.h"

namespace zr {

namespace {

void Outcome(TSaveReport& report, TSaveOutcome outcome, std::string message, int64_t position) {
    report.Outcome = outcome;
    report.Message = std::move(message);
    report.Position = position;
}

// A target folder that is one stream: the one file made in it writes there, and naming
// it, making folders and removing it cost nothing.
class TStreamPlatform final : public IPlatform {
public:
    TStreamPlatform(IPlatform& real, IOutputFile& out) : fReal(real), fOut(out) {}

    std::unique_ptr<IVolumeDevice> OpenVolume(const std::string& path, int64_t offset, TSysError& error) override {
        return fReal.OpenVolume(path, offset, error);
    }
    std::unique_ptr<IOutputFile> CreateNewFile(const std::string&, bool& exists, TSysError& error) override {
        exists = false;
        if (fGiven) {
            error = {0, "one file only", TSysFailure::Other};
            return nullptr;
        }
        fGiven = true;
        return std::make_unique<TPassOn>(fOut);
    }
    bool MakeFolder(const std::string&, TSysError&) override { return true; }
    bool RenameNew(const std::string&, const std::string&, TSysError&) override { return true; }
    bool RemoveFile(const std::string&) override { return true; }
    bool WriteWholeFile(const std::string& path, const void* data, size_t count, TSysError& error) override {
        return fReal.WriteWholeFile(path, data, count, error);
    }
    std::string ProgramFolder() override { return fReal.ProgramFolder(); }

private:
    class TPassOn final : public IOutputFile {
    public:
        explicit TPassOn(IOutputFile& out) : fOut(out) {}
        bool Write(const void* data, size_t count) override { return fOut.Write(data, count); }
        bool Skip(uint64_t count) override { return fOut.Skip(count); }
        bool Close() override { return fOut.Close(); }
        TSysError LastError() const override { return fOut.LastError(); }

    private:
        IOutputFile& fOut;
    };

    IPlatform& fReal;
    IOutputFile& fOut;
    bool fGiven = false;
};

}  // namespace

TFreeClusterSpace::TFreeClusterSpace(const TVolumeBitmap& bitmap, int64_t clusters, int64_t clusterBytes,
                                     std::vector<TByteRange> listed)
    : fBitmap(bitmap), fClusters(clusters), fClusterBytes(std::max<int64_t>(clusterBytes, 1)) {
    std::sort(listed.begin(), listed.end(), [](const TByteRange& a, const TByteRange& b) { return a.Begin < b.Begin; });
    // Merged, so that the listed run after any cluster is found by one search.
    for (const TByteRange& r : listed) {
        if (r.End <= r.Begin) continue;
        if (!fListed.empty() && r.Begin <= fListed.back().End) fListed.back().End = std::max(fListed.back().End, r.End);
        else fListed.push_back(r);
    }
    TByteRange r;
    for (int64_t from = 0; NextClusters(from, r); from = r.End) fTotal += (r.End - r.Begin) * fClusterBytes;
}

bool TFreeClusterSpace::Next(int64_t from, TByteRange& range) {
    from = std::max<int64_t>(from, 0);
    TByteRange c;
    for (int64_t cluster = from / fClusterBytes; NextClusters(cluster, c); cluster = c.End) {
        range = {std::max(c.Begin * fClusterBytes, from), c.End * fClusterBytes};
        if (range.Begin < range.End) return true;
    }
    return false;
}

bool TFreeClusterSpace::NextClusters(int64_t from, TByteRange& out) const {
    while (from < fClusters) {
        const int64_t begin = fBitmap.NextWithState(from, false);
        if (begin >= fClusters) return false;
        int64_t end = std::min(fBitmap.NextWithState(begin, true), fClusters);
        // The first listed run that ends past begin: it holds begin, or cuts the range short.
        auto it = std::upper_bound(fListed.begin(), fListed.end(), begin,
                                   [](int64_t v, const TByteRange& r) { return v < r.End; });
        if (it != fListed.end() && it->Begin <= begin) {
            from = it->End;
            continue;
        }
        if (it != fListed.end() && it->Begin < end) end = it->Begin;
        if (end <= begin) return false;  // cannot be: nothing would move the search on
        out = {begin, end};
        return true;
    }
    return false;
}

bool TMFTClass::EnsureDevice(TEngineError& error) {
    if (fhDrive) return true;
    TSysError openError;
    fhDrive = fPlatform.OpenVolume(fVolume, fVolumeOffset, openError);
    if (!fhDrive) error = {TErrorKind::OpenFailed, openError.Code, -1, openError.Message};
    return fhDrive != nullptr;
}

void TMFTClass::NoteListedRuns(const TByteArray& data, const TArrDataRun* joined) {
    if (data.empty() || LeU8(data, attr::Nonresident) == 0 || fBytesPerCluster == 0) return;
    std::optional<TArrDataRun> own;
    if (!joined) {
        own = RunsOfAttribute(data);
        if (!own) return;
        joined = &*own;
    }
    // Only the clusters that hold data: the rest of the allocation may be anybody's.
    const uint64_t size = LeU64(data, attr::DataSize);
    int64_t left = int64_t(std::min<uint64_t>(size / fBytesPerCluster + (size % fBytesPerCluster != 0), INT64_MAX));
    for (const TDataRun& run : *joined) {
        if (left <= 0) break;
        const int64_t n = std::min<int64_t>(run.ClusterCount, left);
        left -= n;
        // Runs off the volume (a damaged record's) hold no cluster of it.
        if (run.Sparse || n <= 0 || run.ClusterStart < 0 || run.ClusterStart > INT64_MAX - n) continue;
        fListedClusters.push_back({run.ClusterStart, run.ClusterStart + n});
    }
}

bool TMFTClass::WithSearchSpace(const std::function<void(ISearchSpace&, TStartGrid)>& use, TEngineError& error) {
    if (Loaded()) {
        // Without a bitmap, the clusters the in-use records hold are the ones in use.
        std::vector<TByteRange> passed = fListedClusters;
        if (!fBitmap.Known()) {
            EnsureOwners();
            for (const TClusterOwners::TRun& r : fOwners.All()) passed.push_back({r.Lcn, r.Lcn + r.Count});
        }
        TFreeClusterSpace space(fBitmap, VolumeClusters(), fBytesPerCluster, std::move(passed));
        use(space, {0, int64_t(fBytesPerCluster)});
        return true;
    }
    // Not NTFS: every byte of it.
    int64_t bytes = VolumeSpace(*fhDrive, fVolumeOffset);
    // A partition table at the start and no NTFS volume: the whole disk, gaps and all.
    if (bytes == 0 && fVolumeOffset == 0) bytes = fhDrive->Size();
    if (bytes <= 0) {
        error = {TErrorKind::ReadFailed, 0, -1, "the volume's size cannot be told"};
        return false;
    }
    TStartGrid grid{0, 512};
    TByteArray boot(512, 0);
    if (fhDrive->ReadAt(boot.data(), boot.size(), fVolumeOffset) == int64_t(boot.size()))
        if (const auto fat = FatStartGrid(boot)) grid = *fat;
    TWholeSpace space(bytes);
    use(space, grid);
    return true;
}

TScanSummary TMFTClass::DeepScan(TScanControl& control, const TDeepOptions& options) {
    TScanSummary summary;
    if (!EnsureDevice(summary.Error)) return summary;
    // A device of its own for the thread that reads ahead; without one the search reads alone.
    TSysError aheadError;
    const std::unique_ptr<IVolumeDevice> ahead = fPlatform.OpenVolume(fVolume, fVolumeOffset, aheadError);
    try {
        WithSearchSpace(
            [&](ISearchSpace& space, TStartGrid grid) {
                summary = SearchByContent(*fhDrive, fVolumeOffset, space, grid, options, control, ahead.get());
            },
            summary.Error);
    } catch (const std::exception& e) {
        summary.End = TScanEnd::Failed;
        summary.Error = {TErrorKind::Internal, 0, -1, e.what()};
    }
    return summary;
}

std::optional<TFoundFile> TMFTClass::CarvedAt(int64_t sector, TScanControl& control, const TDeepOptions& options,
                                              TEngineError& error) {
    std::optional<TFoundFile> found;
    if (!EnsureDevice(error)) return found;
    if (sector < 0 || sector > INT64_MAX / 512) return found;
    try {
        WithSearchSpace(
            [&](ISearchSpace& space, TStartGrid grid) {
                found = CarveAt(*fhDrive, fVolumeOffset, space, grid, sector * 512, options, control);
            },
            error);
    } catch (const std::exception& e) {
        error = {TErrorKind::Internal, 0, -1, e.what()};
    }
    return found;
}

TSaveReport TMFTClass::ReadFoundFile(const TFoundKey& key, IOutputFile& out, IRestoreProgress* progress,
                                     const TSaveOptions& options) {
    TStreamPlatform stream(fPlatform, out);
    fOutput = &stream;
    struct TRestore {
        IPlatform*& output;
        ~TRestore() { output = nullptr; }
    } restore{fOutput};
    TSaveReport report = SaveFoundFile(key, "", progress, options);
    report.Path.clear();  // no file was made
    return report;
}

TSaveReport TMFTClass::SaveCarvedFile(const TFoundKey& key, const std::string& folder, IRestoreProgress* progress,
                                      const TSaveOptions& options) {
    TSaveReport report;
    TEngineError error;
    if (!EnsureDevice(error)) {
        Outcome(report, TSaveOutcome::NotLoaded, "the volume cannot be opened: " + error.Message, key.Offset);
        return report;
    }
    if (key.Offset < 0 || key.Length <= 0 || key.SecondLength < 0 || (key.SecondLength > 0 && key.SecondOffset < 0)) {
        Outcome(report, TSaveOutcome::DataDamaged, "the file's place on the volume is not a possible one", key.Offset);
        return report;
    }
    report.Name = options.Name;
    try {
        TCarvedSource source(*fhDrive, fVolumeOffset, key);
        TRestoreTarget target(Output(), folder, options, report);
        if (!target.Create(options.Name, key.Sector)) return report;
        target.Copy(source, progress);
        if (target.Commit() && report.Whole() && key.Cut)
            Outcome(report, TSaveOutcome::DataIncomplete,
                    "only the start of the file was found: it goes on past what could be searched", key.Offset);
    } catch (const std::exception& e) {
        Outcome(report, TSaveOutcome::Internal, e.what(), key.Offset);
    }
    return report;
}

}  // namespace zr
