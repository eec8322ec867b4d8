// The search by content on one volume: which of its bytes are searched, and reading a
// file found so back out.
#include <algorithm>

#include "BootSector.h"
#include "uMeanMFT.h"

namespace zr {

namespace {

void Outcome(TSaveReport& report, TSaveOutcome outcome, std::string message, int64_t position) {
    report.Outcome = outcome;
    report.Message = std::move(message);
    report.Position = position;
}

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
        if (run.Sparse || n <= 0 || run.ClusterStart < 0) continue;
        fListedClusters.push_back({run.ClusterStart, run.ClusterStart + n});
    }
}

TScanSummary TMFTClass::DeepScan(TScanControl& control, const TDeepOptions& options) {
    TScanSummary summary;
    if (!EnsureDevice(summary.Error)) return summary;
    try {
        if (Loaded() && fBitmap.Known()) {
            TFreeClusterSpace space(fBitmap, VolumeClusters(), fBytesPerCluster, fListedClusters);
            return SearchByContent(*fhDrive, fVolumeOffset, space, {0, int64_t(fBytesPerCluster)}, options, control);
        }
        // Not NTFS, or NTFS without a bitmap to go by: every byte of it.
        int64_t bytes = Loaded() ? VolumeBytes() : VolumeSpace(*fhDrive, fVolumeOffset);
        // A partition table at the start and no NTFS volume: the whole disk, gaps and all.
        if (!Loaded() && bytes == 0 && fVolumeOffset == 0) bytes = fhDrive->Size();
        if (bytes <= 0) {
            summary.Error = {TErrorKind::ReadFailed, 0, -1, "the volume's size cannot be told"};
            return summary;
        }
        TStartGrid grid{0, Loaded() ? int64_t(fBytesPerCluster) : 512};
        if (!Loaded()) {
            TByteArray boot(512, 0);
            if (fhDrive->ReadAt(boot.data(), boot.size(), fVolumeOffset) == int64_t(boot.size()))
                if (const auto fat = FatStartGrid(boot)) grid = *fat;
        }
        TWholeSpace space(bytes);
        return SearchByContent(*fhDrive, fVolumeOffset, space, grid, options, control);
    } catch (const std::exception& e) {
        summary.End = TScanEnd::Failed;
        summary.Error = {TErrorKind::Internal, 0, -1, e.what()};
        return summary;
    }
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
        TRestoreTarget target(fPlatform, folder, options, report);
        if (!target.Create(options.Name, key.Sector)) return report;
        target.Copy(source, progress);
        target.Commit();
    } catch (const std::exception& e) {
        Outcome(report, TSaveOutcome::Internal, e.what(), key.Offset);
    }
    return report;
}

}  // namespace zr
