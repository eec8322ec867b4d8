// The search by content ("deep scan"): the searched space read once, in large blocks,
// each possible start tried against every format, each file's end found by the format,
// and what was found listed as rows beside the record scan's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Carve.h"
#include "ClusterMap.h"
#include "Found.h"
#include "Stream.h"
#include "VolumeIO.h"

namespace zr {

struct TDeepOptions {
    // The kinds listed, by carve::TKind; all by default.
    std::array<bool, 5> Kinds{true, true, true, true, true};
    // Pictures narrower or lower than this are thumbnails and icons: left out unless
    // SmallPictures.
    uint32_t MinWidth = 160;
    uint32_t MinHeight = 160;
    bool SmallPictures = false;
};
// "pictures", "documents", "media", "archives", "databases".
const char* KindName(carve::TKind kind);
std::optional<carve::TKind> KindByName(std::string_view name);
// The kind a found file is listed as: its format's, but a plain archive found by the
// ZIP format is an archive, not a document.
carve::TKind KindOfCarved(const carve::TFormat& format, const std::string& ext);

// A half-open range of bytes of the volume.
struct TByteRange {
    int64_t Begin = 0;
    int64_t End = 0;
};

// The bytes a search reads, in ascending order, relative to the volume's start. Ranges
// are made as the search goes, so a fragmented free space costs no memory up front.
class ISearchSpace {
public:
    virtual ~ISearchSpace() = default;
    // The first range that ends after from, clipped to start at from at the earliest;
    // false when there is none.
    virtual bool Next(int64_t from, TByteRange& range) = 0;
    // All the bytes the ranges hold (for progress).
    virtual int64_t TotalBytes() const = 0;
};

// One range: a volume searched whole.
class TWholeSpace final : public ISearchSpace {
public:
    explicit TWholeSpace(int64_t bytes) : fBytes(bytes) {}
    bool Next(int64_t from, TByteRange& range) override;
    int64_t TotalBytes() const override { return fBytes; }

private:
    int64_t fBytes;
};

// An NTFS volume's free clusters, less the clusters of the deleted files the record scan
// listed (those files are found already: a carved copy would be a second row). Listed
// runs are cluster numbers, [Begin, End).
class TFreeClusterSpace final : public ISearchSpace {
public:
    TFreeClusterSpace(const TVolumeBitmap& bitmap, int64_t clusters, int64_t clusterBytes,
                      std::vector<TByteRange> listed);
    bool Next(int64_t from, TByteRange& range) override;
    int64_t TotalBytes() const override { return fTotal; }

private:
    // The next run of searched clusters at or after cluster from.
    bool NextClusters(int64_t from, TByteRange& out) const;

    const TVolumeBitmap& fBitmap;
    int64_t fClusters;
    int64_t fClusterBytes;
    std::vector<TByteRange> fListed;  // sorted, merged
    int64_t fTotal = 0;
};

// Where a file may start: every Step bytes from Base (cluster starts, or every 512-byte
// sector where the allocation unit is not known).
struct TStartGrid {
    int64_t Base = 0;
    int64_t Step = 512;
};
// The clusters of a FAT12/16/32 or exFAT volume, from its boot sector; nullopt when the
// sector is not one of theirs.
std::optional<TStartGrid> FatStartGrid(TBytes bootSector);

// A found file's name: "<first sector>.<ext>", or "<title or time> (<first sector>).<ext>"
// where the file carries a title, or a camera and the time it took the picture. The
// title is made safe for any file system (no separators, no control characters).
std::u16string CarvedFileName(const carve::TCarved& carved, int64_t sector);

// Reads the space once and lists what it finds through control.Sink: rows whose key is
// a Carved one. The volume starts at volumeOffset in the device. readAhead, a second
// device over the same volume, lets a second thread read ahead while the search looks.
// A stop (control.isStop) ends it at the next read of the device or look at a block's
// bytes, inside a format too.
TScanSummary SearchByContent(IVolumeDevice& device, int64_t volumeOffset, ISearchSpace& space, TStartGrid grid,
                             const TDeepOptions& options, TScanControl& control, IVolumeDevice* readAhead = nullptr);

// The file found by its content that starts at byte at of the volume, found there alone
// but as SearchByContent over the same space and grid would list it; nullopt when no
// format finds one there, when at is no start the search tries, or when the options or
// the scan's mask leave it out. What the search alone knows is not known here: a file
// inside an earlier one, a copy of an earlier one, a piece an earlier one claims.
std::optional<TFoundFile> CarveAt(IVolumeDevice& device, int64_t volumeOffset, ISearchSpace& space, TStartGrid grid,
                                  int64_t at, const TDeepOptions& options, TScanControl& control);

// Where a carved file's bytes lie in the volume, in file order; start is its first
// byte's offset in the volume.
std::vector<TFoundExtent> ExtentsOf(const carve::TCarved& carved, int64_t start);

}  // namespace zr
