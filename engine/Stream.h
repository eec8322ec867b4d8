// Reading a file's bytes wherever they lie: a non-resident stream on the volume (its
// runs, holes, initialized size and LZNT1 compression units) or bytes held in memory.
// A restore and a preview read any of them alike, at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EngineError.h"
#include "VolumeIO.h"
#include "uFuncs.h"

namespace zr {

struct TReadResult {
    size_t Bytes = 0;    // read into the buffer from its start, before the error if any
    TEngineError Error;  // ReadFailed (the device failed) or DataDamaged (the layout)
};

// A stretch of a source that reads alike from its first byte: all zeros (a hole, bytes
// past the initialized size) or from one place (one run, one compression unit).
struct TExtent {
    uint64_t Length = 0;
    bool Zeros = false;
};

class IByteSource {
public:
    virtual ~IByteSource() = default;
    virtual uint64_t Size() const = 0;
    // count bytes at offset; fewer only at the end of the source or on an error.
    virtual TReadResult Read(uint64_t offset, uint8_t* buffer, size_t count) = 0;
    // The stretch that starts at offset (below Size()). A copy reads within one stretch
    // at a time, so that a block is one read of the device, and skips the zeros.
    virtual TExtent ExtentAt(uint64_t offset) = 0;
};

// Bytes held in memory: resident data.
class TMemorySource final : public IByteSource {
public:
    explicit TMemorySource(std::vector<uint8_t> bytes) : fBytes(std::move(bytes)) {}
    uint64_t Size() const override { return fBytes.size(); }
    TReadResult Read(uint64_t offset, uint8_t* buffer, size_t count) override;
    TExtent ExtentAt(uint64_t offset) override { return {Size() - offset, false}; }

private:
    std::vector<uint8_t> fBytes;
};

// What a non-resident attribute's header says of its stream.
struct TStreamShape {
    uint64_t DataSize = 0;
    uint64_t InitializedSize = 0;  // bytes past it read as zeros
    uint32_t UnitClusters = 0;     // clusters per compression unit; 0: not compressed
};
// From a non-resident attribute of at least attr::NonresidentHeaderSize bytes. An
// encrypted stream counts as not compressed: its bytes are taken as stored.
TStreamShape StreamShapeOf(TBytes attribute);

// A non-resident stream: its runs, in stream order, over the volume that starts at
// volumeOffset in the device. Reads go through the device given; a second thread reads
// through a device and a stream of its own.
class TDataStream final : public IByteSource {
public:
    TDataStream(IVolumeDevice& device, int64_t volumeOffset, uint32_t bytesPerCluster, TArrDataRun runs,
                const TStreamShape& shape);

    uint64_t Size() const override { return fShape.DataSize; }
    TReadResult Read(uint64_t offset, uint8_t* buffer, size_t count) override;
    TExtent ExtentAt(uint64_t offset) override;

private:
    // Where the bytes from one offset on come from, as far as they come from one place.
    struct TPiece {
        enum { Zeros, Disk, Unit, Broken } Kind = Broken;
        uint64_t Length = 0;
        int64_t DiskOffset = 0;  // Disk: of the piece's first byte on the volume
        int64_t UnitIndex = 0;   // Unit
        const char* Why = "";    // Broken
    };
    TPiece PieceAt(uint64_t offset) const;
    TPiece StoredPieceAt(uint64_t offset) const;
    TPiece UnitPieceAt(uint64_t offset) const;
    TPiece Broken() const;
    // Reads n bytes at a byte offset of the volume: the bytes read, fewer than n when a
    // read failed (the error says where and why).
    uint64_t ReadVolume(int64_t at, uint8_t* dst, uint64_t n, TEngineError& error);
    // Decodes unit u into fUnit, unless it is there already.
    bool LoadUnit(int64_t u, TEngineError& error);

    IVolumeDevice& fDevice;
    int64_t fVolumeOffset;
    int64_t fBytesPerCluster;
    TArrDataRun fRuns;
    TStreamShape fShape;
    bool fRunsDamaged = false;  // a run that cannot be followed ends the runs early
    const char* fShapeDamaged = nullptr;
    int64_t fUnitBytes = 0;
    std::vector<uint8_t> fPacked, fUnit;  // one unit as stored, and decoded
    int64_t fUnitHeld = -1;               // the unit in fUnit
};

}  // namespace zr
