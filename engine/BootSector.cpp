/*
 * Decides whether a stretch of a device holds an NTFS volume by checking boot sector fields
 * against each other rather than the signature alone. HasNtfsBootSector tries the sector at the
 * start first; if that fails, VolumeSpace bounds the search and FindBackupBootSector probes the
 * end of that space. Both paths accept a sector only through BootSectorProblem.
 */
#include "BootSector.h"

#include <limits>

#include "Partitions.h"

namespace zr {

namespace {
constexpr uint32_t kMaxFileRecord = 64 * 1024;
bool PowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }
}  // namespace

TBootProblem BootSectorProblem(const TByteArray& boot) {
    // A buffer too short for the signature is reported as not NTFS, but one ending before a later
    // field makes the LeU reads throw ERangeError.
    if (!HasSignature(boot.data(), boot.size(), boot::Format, "NTFS")) return {TErrorKind::NotNtfs, "no NTFS boot sector"};
    const uint32_t bps = LeU16(boot, boot::BytesPerSector);
    if (!PowerOfTwo(bps) || bps < 256 || bps > 4096)
        return {TErrorKind::BadGeometry, "the boot sector gives an impossible sector size"};
    const uint8_t spc = LeU8(boot, boot::SectorsPerCluster);
    // Above 0x80 the byte is a negative power of two: clusters up to 2 MiB and beyond.
    const uint32_t shift = spc > 0x80 ? 256u - spc : 0;
    // Byte 0xF4 (244) gives shift 12, so 4096 sectors, or 2 MiB with 512-byte sectors. A shift of
    // 32 or more yields 0, which PowerOfTwo rejects below.
    const uint64_t sectors = spc > 0x80 ? (shift < 32 ? uint64_t(1) << shift : 0) : spc;
    const uint64_t bpc = sectors * bps;
    if (!PowerOfTwo(sectors) || bpc > std::numeric_limits<uint32_t>::max())
        return {TErrorKind::BadGeometry, "the boot sector gives an impossible cluster size"};
    const uint64_t mftLcn = LeU64(boot, boot::MftStartLcn);
    // Also keeps mftLcn * sectors below from overflowing, since sectors never exceeds bpc.
    if (mftLcn > uint64_t(INT64_MAX) / bpc) return {TErrorKind::BadGeometry, "the MFT lies outside any volume"};
    const uint64_t total = LeU64(boot, boot::TotalSectors);
    if (total == 0 || (total < uint64_t(INT64_MAX) && mftLcn * sectors >= total))
        return {TErrorKind::BadGeometry, "the MFT lies outside the volume"};
    const uint32_t v = LeU32(boot, boot::ClustersPerFileRecord);
    // Small values count clusters; larger ones encode a power of two. Both 0xF6 and its
    // sign-extended form 0xFFFFFFF6 give exponent 10, a 1024-byte record, because of the modulo.
    const uint64_t recordSize = v < 128 ? uint64_t(v) * bpc : (uint64_t(1) << ((256u - v) % 32));
    if (recordSize < bps || recordSize > kMaxFileRecord)
        return {TErrorKind::BadGeometry, "the boot sector gives an impossible file record size"};
    return {};
}

int64_t VolumeSpace(IVolumeDevice& device, int64_t start) {
    const std::vector<TPartition> parts = ListPartitions(device);
    // A partition table at the start: the disk's last sector is its last partition's.
    if (start == 0 && !parts.empty()) return 0;
    for (const TPartition& p : parts)
        if (p.Offset == start && p.Length > 0) return p.Length;
    const int64_t size = device.Size();
    // A start beyond the device's end gives 0, not a negative length that would read as unknown
    // size.
    return size < 0 ? -1 : std::max<int64_t>(0, size - start);
}

bool FindBackupBootSector(IVolumeDevice& device, int64_t start, int64_t space, TByteArray& boot, int64_t& at) {
    for (const int64_t sector : {512, 1024, 2048, 4096}) {
        // Skips unknown (-1) and empty space too, and keeps offset at least one sector past the
        // start, so the primary is never taken for its own backup.
        if (space < 2 * sector) continue;
        // Rounds down to whole sectors: 1,000,000 bytes at 512 hold 1953, so the last begins at
        // 999,424.
        const int64_t offset = (space / sector - 1) * sector;
        TByteArray candidate(boot::kSize, 0);
        if (device.ReadAt(candidate.data(), candidate.size(), start + offset) != int64_t(candidate.size())) continue;
        if (BootSectorProblem(candidate) || LeU16(candidate, boot::BytesPerSector) != sector) continue;
        const uint64_t total = LeU64(candidate, boot::TotalSectors);
        if (total > uint64_t(offset / sector)) continue;
        // The outputs change only on success; a failed search leaves the caller's boot and at
        // untouched.
        boot = std::move(candidate);
        at = offset;
        return true;
    }
    return false;
}

bool HasNtfsBootSector(IVolumeDevice& device, int64_t start) {
    TByteArray boot(boot::kSize, 0);
    // A short or failed read is treated like a bad sector and falls through to the backup.
    if (device.ReadAt(boot.data(), boot.size(), start) == int64_t(boot.size()) && !BootSectorProblem(boot)) return true;
    int64_t at = 0;
    return FindBackupBootSector(device, start, VolumeSpace(device, start), boot, at);
}

}  // namespace zr
