/*
 * Turns a byte offset in a stream into the place its bytes come from and reads them there. A read
 * walks the stream piece by piece: PieceAt names the longest stretch from one offset that has one
 * origin, and Read fills it with zeros, takes it from the device or copies it out of a decoded
 * compression unit. Layout damage found at construction is kept in members and reported only when
 * a read reaches it, so data ahead of a damaged run stays readable. The last decoded unit is held
 * between calls, so a stream must not be read by two threads at once.
 */
#include "Stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ByteReader.h"
#include "lznt1.h"

namespace zr {

namespace {

// The unit size comes from a byte on disk, and LoadUnit allocates two buffers of that size; this
// bounds them. 16 clusters of 4096 bytes make 64 KiB, and even 16 clusters of 64 KiB make only 1
// MiB.
constexpr int64_t kMaxUnitBytes = 4 * 1024 * 1024;

std::string Dec(int64_t v) { return std::to_string(v); }

// The message of a failed read: what was being read, then the system's words.
std::string ReadFailedText(const std::string& what, const std::string& system) {
    return system.empty() ? what : what + ": " + system;
}

}  // namespace

TReadResult TMemorySource::Read(uint64_t offset, uint8_t* buffer, size_t count) {
    // An offset at or past the end gives zero bytes and no error. The test also keeps the
    // subtraction below from wrapping round.
    if (offset >= fBytes.size()) return {};
    const size_t n = size_t(std::min<uint64_t>(count, fBytes.size() - offset));
    std::memcpy(buffer, fBytes.data() + offset, n);
    return {n, {}};
}

TStreamShape StreamShapeOf(TBytes attribute) {
    TStreamShape shape;
    shape.DataSize = LeU64(attribute, attr::DataSize);
    // The initialized size never exceeds the data size, whatever the header says.
    shape.InitializedSize = std::min(LeU64(attribute, attr::InitializedSize), shape.DataSize);
    const uint16_t flags = LeU16(attribute, attr::Flags);
    if ((flags & attr::FlagCompressed) && !(flags & attr::FlagEncrypted)) {
        // A compressed stream that gives no unit size uses the one NTFS always writes.
        const uint8_t cu = LeU8(attribute, attr::CompressionUnit);
        // The byte is a power of two: 4 gives 16 clusters, and so does 0. The cap of 31 keeps the
        // shift inside 32 bits when the byte is nonsense; the constructor then refuses so large a
        // unit.
        shape.UnitClusters = uint32_t(1) << std::min<uint8_t>(cu ? cu : 4, 31);
    }
    return shape;
}

TDataStream::TDataStream(IVolumeDevice& device, int64_t volumeOffset, uint32_t bytesPerCluster, TArrDataRun runs,
                         const TStreamShape& shape)
    : fDevice(device), fVolumeOffset(volumeOffset), fBytesPerCluster(bytesPerCluster), fRuns(std::move(runs)),
      fShape(shape) {
    // The shape may come from elsewhere than StreamShapeOf, so the limit is applied here too.
    fShape.InitializedSize = std::min(fShape.InitializedSize, fShape.DataSize);
    // PieceAt looks at fShapeDamaged before anything else, so the divisions by the cluster size
    // further down are never reached with zero.
    if (fBytesPerCluster <= 0) {
        fShapeDamaged = "the volume's cluster size is unknown";
        return;
    }
    // The runs follow one another in list order (pieces joined from several records
    // too); a run that cannot be followed ends them, so every byte offset below the
    // runs' end fits.
    int64_t vcn = 0;
    for (size_t i = 0; i < fRuns.size(); ++i) {
        // A negative count, or an end whose cluster number or byte offset overflows, cuts the list
        // at this run. The runs before it stay in use, and offsets past them come out as Broken.
        const auto end = fRuns[i].ClusterCount >= 0 ? CheckedAdd(vcn, fRuns[i].ClusterCount) : std::nullopt;
        if (!end || !CheckedMul(*end, fBytesPerCluster)) {
            fRuns.resize(i);
            fRunsDamaged = true;
            break;
        }
        // The position given with the run is replaced by the running sum, so runs of 8 and 4
        // clusters get Vcn 0 and 8. FindRunByVcn and the piece arithmetic rely on this.
        fRuns[i].Vcn = vcn;
        vcn = *end;
    }
    if (fShape.UnitClusters) {
        const auto unit = CheckedMul(fShape.UnitClusters, fBytesPerCluster);
        if (!unit || *unit > kMaxUnitBytes) fShapeDamaged = "the compression unit is too large";
        else fUnitBytes = *unit;
    }
}

TDataStream::TPiece TDataStream::Broken() const {
    // A new piece is Broken by default, so only the reason is filled in. A damaged shape is named
    // first, since it makes the whole stream unreadable, while damaged runs matter only past the
    // cut.
    TPiece p;
    p.Why = fShapeDamaged ? fShapeDamaged : fRunsDamaged ? "a run is damaged" : "the runs end before the data";
    return p;
}

TDataStream::TPiece TDataStream::PieceAt(uint64_t offset) const {
    TPiece p = fShapeDamaged ? Broken() : fShape.UnitClusters ? UnitPieceAt(offset) : StoredPieceAt(offset);
    // A broken piece reaches to the end of the stream, so ExtentAt reports a stretch that is not
    // empty and not zeros; reading it then brings out the error instead of a silent hole.
    if (p.Kind == TPiece::Broken) p.Length = Size() - offset;
    return p;
}

TDataStream::TPiece TDataStream::StoredPieceAt(uint64_t offset) const {
    const uint64_t bpc = uint64_t(fBytesPerCluster);
    const TDataRun* run = FindRunByVcn(fRuns, int64_t(offset / bpc));
    if (!run) return Broken();
    const uint64_t runStart = uint64_t(run->Vcn) * bpc;
    TPiece p;
    // The product cannot overflow, as the constructor checked the end of each run it kept. The
    // last cluster is cut at the data size.
    p.Length = std::min(uint64_t(run->Vcn + run->ClusterCount) * bpc, Size()) - offset;
    if (run->Sparse || offset >= fShape.InitializedSize) {
        p.Kind = TPiece::Zeros;
        return p;
    }
    // A run that crosses the initialized size is split there. With one run of 3 clusters of 4096,
    // a data size of 10000 and an initialized size of 5000, offset 0 gives 5000 bytes from disk
    // and offset 5000 gives 5000 zeros.
    p.Length = std::min(p.Length, fShape.InitializedSize - offset);
    const auto start = CheckedMul(run->ClusterStart, fBytesPerCluster);
    // Only a negative or overflowing position is refused here; one beyond the end of the device
    // shows up when ReadVolume fails.
    const auto at = start && *start >= 0 ? CheckedAdd(*start, int64_t(offset - runStart)) : std::nullopt;
    if (!at) {
        TPiece broken;
        broken.Why = "a run lies outside the volume";
        return broken;
    }
    p.Kind = TPiece::Disk;
    p.DiskOffset = *at;
    return p;
}

// A unit whose clusters are all on disk is stored, one that ends in a hole is LZNT1,
// one that is all hole is zeros.
TDataStream::TPiece TDataStream::UnitPieceAt(uint64_t offset) const {
    const int64_t unitClusters = fShape.UnitClusters;
    const int64_t u = int64_t(offset / uint64_t(fBytesPerCluster)) / unitClusters;
    const int64_t v0 = u * unitClusters;
    const TDataRun* run = FindRunByVcn(fRuns, v0);
    if (!run) return Broken();
    TPiece p;
    const int64_t holeAfter = run->Vcn + run->ClusterCount - v0;
    if (run->Sparse && holeAfter >= unitClusters) {
        // Whole units of hole at once, however long the hole.
        const int64_t end = (v0 + holeAfter / unitClusters * unitClusters) * fBytesPerCluster;
        p.Kind = TPiece::Zeros;
        p.Length = std::min(uint64_t(end), Size()) - offset;
        return p;
    }
    const uint64_t unitStart = uint64_t(v0) * uint64_t(fBytesPerCluster);
    p.Length = std::min(unitStart + uint64_t(fUnitBytes), Size()) - offset;
    // Past the initialized size nothing need be decoded. A unit that crosses it is still loaded,
    // and Read clears its tail.
    p.Kind = offset >= fShape.InitializedSize ? TPiece::Zeros : TPiece::Unit;
    p.UnitIndex = u;
    return p;
}

uint64_t TDataStream::ReadVolume(int64_t at, uint8_t* dst, uint64_t n, TEngineError& error) {
    uint64_t done = 0;
    while (done < n) {
        // A negative or overflowing position never reaches the device; it is reported as an
        // invalid argument below.
        const auto absolute = at >= 0 ? CheckedAdd(at, fVolumeOffset) : std::nullopt;
        const int64_t got = absolute ? fDevice.ReadAt(dst + done, size_t(n - done), *absolute) : -1;
        // Short reads are continued, so only a failure or the end of the volume stops the loop
        // early. The position reported counts from the start of the volume, not of the device.
        if (got <= 0) {
            const TSysError system = !absolute ? TSysError{22, "Invalid argument"}
                                     : got == 0 ? TSysError{0, "end of volume"}
                                                : fDevice.LastError();
            if (LogEnabled()) {
                char hex[24];
                std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(at));
                AddToLog(std::string("ReadOffset() ") + hex + " 0 bytes #" + Dec(system.Code) + " - " + system.Message);
            }
            error = {TErrorKind::ReadFailed, system.Code, at, system.Message};
            return done;
        }
        at += got;
        done += std::min<uint64_t>(uint64_t(got), n - done);
    }
    return done;
}

bool TDataStream::LoadUnit(int64_t u, TEngineError& error) {
    // Small reads in sequence would otherwise decode the same unit again and again.
    if (u == fUnitHeld) return true;
    // Forgotten before the buffers are overwritten, so that a failure halfway cannot leave a
    // spoiled fUnit passing for a good one.
    fUnitHeld = -1;
    const int64_t unitClusters = fShape.UnitClusters;
    const int64_t v0 = u * unitClusters;
    const TDataRun* first = FindRunByVcn(fRuns, v0);
    if (!first) {
        error = {TErrorKind::DataDamaged, 0, -1, Broken().Why};
        return false;
    }
    // The unit's clusters on disk, in order, up to its first hole; those after a hole
    // play no part.
    struct TSegment {
        int64_t At, Bytes;
    };
    std::vector<TSegment> segments;
    int64_t covered = 0;
    bool hole = false, invalid = false;
    for (auto run = fRuns.begin() + (first - fRuns.data()); run != fRuns.end() && covered < unitClusters; ++run) {
        // An empty run would give to <= from and end the walk too soon.
        if (run->ClusterCount == 0) continue;
        const int64_t from = std::max(v0, run->Vcn);
        const int64_t to = std::min(v0 + unitClusters, run->Vcn + run->ClusterCount);
        if (to <= from) break;
        // Hole clusters count as covered too, so the walk stops once the unit is accounted for.
        covered += to - from;
        if (run->Sparse) hole = true;
        if (run->Sparse || hole) continue;
        // A cluster number off disk may sit near INT64_MAX: only checked sums.
        const auto lcn = CheckedAdd(run->ClusterStart, from - run->Vcn);
        const auto at = lcn ? CheckedMul(*lcn, fBytesPerCluster) : std::nullopt;
        if (!at || *at < 0) {
            invalid = true;
            break;
        }
        segments.push_back({*at, (to - from) * fBytesPerCluster});
    }
    fPacked.resize(size_t(fUnitBytes));
    fUnit.resize(size_t(fUnitBytes));
    // A unit without a hole needs no decoding and is read straight into fUnit.
    uint8_t* dst = hole ? fPacked.data() : fUnit.data();
    const std::string what = "cannot read compressed data at unit " + Dec(u);
    if (invalid) {
        error = {TErrorKind::ReadFailed, 0, -1, what};
        return false;
    }
    for (const TSegment& s : segments) {
        if (ReadVolume(s.At, dst, uint64_t(s.Bytes), error) < uint64_t(s.Bytes)) {
            error.Message = ReadFailedText(what, error.Message);
            return false;
        }
        dst += s.Bytes;
    }
    const uint64_t unitStart = uint64_t(v0) * uint64_t(fBytesPerCluster);
    const uint64_t unitLength = std::min(uint64_t(fUnitBytes), Size() - unitStart);
    // The last unit need only cover the data. With 4096-byte clusters, units of 16 and a size of
    // 70000, unit 1 starts at 65536 and needs 4464 bytes: two clusters do, one does not. Whatever
    // fUnit holds beyond that is not handed out, since pieces end at Size().
    if (!hole && uint64_t(covered * fBytesPerCluster) < unitLength) {
        error = {TErrorKind::DataDamaged, 0, -1, "the runs end before the data"};
        return false;
    }
    // The bytes ahead of the hole: 5 stored clusters of 4096 give 20480 to decode into a full
    // unit.
    const size_t packed = size_t(dst - fPacked.data());
    if (hole && !Lznt1Decompress(fPacked.data(), packed, fUnit.data(), fUnit.size())) {
        error = {TErrorKind::DataDamaged, 0, -1, "compressed data is damaged at unit " + Dec(u)};
        return false;
    }
    fUnitHeld = u;
    return true;
}

TExtent TDataStream::ExtentAt(uint64_t offset) {
    if (offset >= Size()) return {};
    const TPiece p = PieceAt(offset);
    return {p.Length, p.Kind == TPiece::Zeros};
}

TReadResult TDataStream::Read(uint64_t offset, uint8_t* buffer, size_t count) {
    TReadResult result;
    if (offset >= Size()) return result;
    // Cut to the data size first, so PieceAt is never asked for an offset at or past the end.
    count = size_t(std::min<uint64_t>(count, Size() - offset));
    while (result.Bytes < count) {
        const uint64_t at = offset + result.Bytes;
        uint8_t* dst = buffer + result.Bytes;
        const TPiece p = PieceAt(at);
        const size_t n = size_t(std::min<uint64_t>(count - result.Bytes, p.Length));
        switch (p.Kind) {
            case TPiece::Zeros: std::memset(dst, 0, n); break;
            case TPiece::Disk:
                if (const uint64_t got = ReadVolume(p.DiskOffset, dst, n, result.Error); got < n) {
                    // What was read before the failure is still counted, so the caller can use the
                    // start of its buffer.
                    result.Bytes += size_t(got);
                    result.Error.Message =
                        ReadFailedText("cannot read the volume at byte " + Dec(result.Error.Position), result.Error.Message);
                    return result;
                }
                break;
            case TPiece::Unit: {
                if (!LoadUnit(p.UnitIndex, result.Error)) return result;
                const uint64_t unitStart = uint64_t(p.UnitIndex) * fShape.UnitClusters * uint64_t(fBytesPerCluster);
                std::memcpy(dst, fUnit.data() + (at - unitStart), n);
                // Decoded bytes past the initialized size are replaced by zeros. With 8192 bytes
                // copied at 65536 and an initialized size of 70000, clearing starts 4464 bytes in
                // and covers 3728.
                if (at + n > fShape.InitializedSize) {
                    const uint64_t from = std::max(at, fShape.InitializedSize);
                    std::memset(dst + (from - at), 0, size_t(at + n - from));
                }
                break;
            }
            case TPiece::Broken: result.Error = {TErrorKind::DataDamaged, 0, -1, p.Why}; return result;
        }
        result.Bytes += n;
    }
    return result;
}

}  // namespace zr
