// Which clusters of a volume are in use now, and which live file holds them: what
// tells a deleted file whose data is still there from one whose clusters were reused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uFuncs.h"
#include "uNTFSHeader.h"

namespace zr {

// The volume's cluster bitmap ($Bitmap), one bit per cluster, set when in use.
class TVolumeBitmap {
public:
    // Clusters of a range: marked in use, and past what the bitmap covers.
    struct TCount {
        int64_t Used = 0;
        int64_t Unknown = 0;
    };

    void Clear();
    // bits: the bitmap as read (may be shorter than the volume); clusters: the volume's
    // cluster count, beyond which bits mean nothing.
    void Assign(TByteArray bits, int64_t clusters);
    bool Known() const { return fCovered > 0; }
    int64_t Covered() const { return fCovered; }  // clusters the bitmap speaks for
    int64_t Clusters() const { return fClusters; }
    TCount Count(int64_t lcn, int64_t count) const;
    // The first cluster at or after from that is in use (used) or free (!used), or
    // Clusters() when none is; past what the bitmap covers, clusters count as free.
    int64_t NextWithState(int64_t from, bool used) const;

private:
    int64_t CountBits(int64_t from, int64_t to) const;  // set bits in [from, to), inside fCovered

    TByteArray fBits;
    std::vector<uint32_t> fRank;  // set bits before each block of kRankBits
    int64_t fCovered = 0;
    int64_t fClusters = 0;
};

// Runs of clusters held by in-use records, with the record that holds them. Filled
// during the scan walk, sorted once after it; 16 bytes per run.
class TClusterOwners {
public:
    struct TRun {
        int64_t Lcn;
        uint32_t Count;
        uint32_t Record;
    };

    void Clear();
    // Adds the runs of one record; runs off the volume hold nothing and are dropped.
    // Returns false once the map holds as many clusters as the volume (hostile run lists).
    bool Add(int64_t lcn, int64_t count, uint32_t record, int64_t volumeClusters);
    void Finish();  // sorts; lookups need it
    bool Finished() const { return fFinished; }
    // A record holding some cluster of [lcn, lcn + count).
    std::optional<uint32_t> Find(int64_t lcn, int64_t count) const;
    size_t Runs() const { return fRuns.size(); }
    size_t Bytes() const { return fRuns.capacity() * sizeof(TRun); }

private:
    std::vector<TRun> fRuns;
    int64_t fClusters = 0;
    bool fFinished = false;
    bool fFull = false;
};

// What the clusters of a deleted file's main stream look like now.
struct TRecoverability {
    int32_t Percent = -1;   // share of clusters still free, rounded down; -1 unknown
    int64_t UsedClusters = 0;
    std::vector<TDataRun> UsedRuns;  // a few runs with clusters in use, to name an owner by
};

// Judges a run list against the bitmap, for the first ceil(dataSize / clusterSize)
// clusters (the ones that hold data). Without a bitmap the percentage is unknown.
TRecoverability AssessRuns(const TArrDataRun& runs, uint64_t dataSize, uint32_t clusterSize,
                           const TVolumeBitmap& bitmap);

}  // namespace zr
