// The search by content on an NTFS volume: which of its bytes are searched.
#include <algorithm>

#include "uMeanMFT.h"

namespace zr {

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

void TMFTClass::NoteListedRuns(TBytes data, const TArrDataRun* runs) {
    if (data.empty() || LeU8(data, attr::Nonresident) == 0 || fBytesPerCluster == 0 || !runs) return;
    // Only the clusters that hold data: the rest of the allocation may be anybody's.
    const uint64_t size = LeU64(data, attr::DataSize);
    int64_t left = int64_t(std::min<uint64_t>(size / fBytesPerCluster + (size % fBytesPerCluster != 0), INT64_MAX));
    for (const TDataRun& run : *runs) {
        if (left <= 0) break;
        const int64_t n = std::min<int64_t>(run.ClusterCount, left);
        left -= n;
        // Runs off the volume (a damaged record's) hold no cluster of it.
        if (run.Sparse || n <= 0 || run.ClusterStart < 0 || run.ClusterStart > INT64_MAX - n) continue;
        fListedClusters.push_back({run.ClusterStart, run.ClusterStart + n});
    }
}

}  // namespace zr
