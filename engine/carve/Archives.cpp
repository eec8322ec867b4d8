// Archives: 7z (its start header says where the next header lies and holds the CRCs of
// both), RAR 4 and RAR 5 (a chain of headers, each with its CRC, to the end-of-archive
// header; stored members' data CRCs too) and gzip (inflated to its end; zlib checks the
// CRC-32 and the length in the trailer).
#include <cstring>

#include "CarveReader.h"
#include "DocIo.h"

namespace zr::carve {

namespace {

const uint8_t k7zMagic[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
const uint8_t kRar4Magic[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
const uint8_t kRar5Magic[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr int kMaxBlocks = 1 << 20;                 // RAR headers followed
constexpr uint64_t kRar5MaxHeader = 2 << 20;         // the largest RAR 5 header there can be
constexpr uint64_t kMaxGzipOut = uint64_t(8) << 30;  // inflated across a gzip file's members
// Output below this, from a first member that then fails, counts as a chance signature match in
// GzipCarve rather than as a damaged file.
constexpr uint64_t kMinGzipOut = 256;

// ---------------------------------------------------------------- RAR 4

TCarved Rar4(TReader& r) {
    // Block headers start right after the 7-byte signature. From here on, at is the start of the
    // current block and, on success, the length of the archive.
    int64_t at = 7;
    // Stays true only while each file member's data could be checked against its CRC. One
    // compressed, encrypted or split member clears it, which changes the wording of the result but
    // not its status.
    bool storedChecked = true;
    for (int n = 0; n < kMaxBlocks; ++n) {
        uint8_t h[40];
        if (!r.Read(at, h, 7)) return Cut(r.Size(), "rar", "cut short before the end-of-archive block");
        const uint8_t type = h[2];
        const uint16_t flags = LeU16(TBytes(h, 7), 3), size = LeU16(TBytes(h, 7), 5);
        const bool added = flags & 0x8000;
        // A block with added data needs 11 bytes, because its 4-byte data length sits at offset 7.
        // The first block must be the archive header, 0x73. A bad first block means the signature
        // matched by chance, while a bad later one ends a file already recognised, which is kept
        // up to that block.
        if (size < (added ? 11 : 7) || type < 0x73 || type > 0x7B || (n == 0 && type != 0x73)) {
            if (n == 0) return NotThis();
            return Cut(at, "rar", "a block header is not one");
        }
        // The header's CRC field covers what follows it, so a 13-byte header is summed over 11
        // bytes from at + 2. The stored value is the low 16 bits of a CRC-32.
        const std::optional<uint32_t> crc = r.Crc32(at + 2, size - 2);
        if (!crc) return Cut(r.Size(), "rar", "cut short in a block header");
        if ((*crc & 0xFFFF) != LeU16(TBytes(h, 7), 0)) {
            if (n == 0) return NotThis();
            return Cut(at, "rar", "a block header's CRC differs");
        }
        // Encrypted headers cannot be followed: the archive has no end that can be read.
        if (type == 0x73 && (flags & 0x0080))
            return Cut(r.Size(), "rar", "encrypted headers: cut at the end of the space");
        uint64_t data = 0;
        // The header may be longer than the buffer, as it holds the member's name. Only its fixed
        // fields are needed, and the tests on fixed below keep each field read within the bytes
        // loaded.
        const size_t fixed = std::min<size_t>(size, sizeof h);
        if (!r.Read(at, h, fixed)) return Cut(r.Size(), "rar", "cut short in a block header");
        const TBytes b(h, fixed);
        if (added) data = LeU32(b, 7);
        // Large members keep the upper half of their data length at offset 32: a low half of 0
        // with a high half of 1 makes 4 GiB.
        if ((type == 0x74 || type == 0x7A) && (flags & 0x0100) && fixed >= 36) data |= uint64_t(LeU32(b, 32)) << 32;
        const int64_t dataAt = at + size;
        // Compared unsigned before data is cast to int64_t, so a huge claimed length ends here
        // instead of turning negative and moving at backwards.
        if (data > uint64_t(r.Size() - dataAt)) return Cut(r.Size(), "rar", "cut short in a member's data");
        // Stored, unencrypted and not split: the data CRC is the file's.
        if (type == 0x74 && fixed >= 26 && b[25] == 0x30 && !(flags & 0x0007)) {
            const std::optional<uint32_t> c = r.Crc32(dataAt, int64_t(data));
            if (!c) return Cut(r.Size(), "rar", "cut short in a member's data");
            // The headers led to the end of this member, so the file is kept up to there and the
            // chain is not followed further.
            if (*c != LeU32(b, 16)) return Cut(dataAt + int64_t(data), "rar", "a stored member's CRC-32 differs");
        } else if (type == 0x74) {
            storedChecked = false;
        }
        at = dataAt + int64_t(data);
        if (type == 0x7B) {
            return Carved(TCarveStatus::Ok, at, "rar",
                          storedChecked ? "every header's CRC checked, and every member's" : "every header's CRC checked");
        }
    }
    return Cut(at, "rar", "more blocks than are followed");
}

// ---------------------------------------------------------------- RAR 5

// A variable-length integer at off in b; nullopt past the end or past 10 bytes.
std::optional<uint64_t> VInt(TBytes b, size_t& off) {
    // Each byte gives seven bits, lowest first, and its top bit says that another follows: 0x85
    // 0x01 is 5 + (1 << 7) = 133. off moves past the bytes read, even when the result is nullopt.
    uint64_t v = 0;
    for (int shift = 0; shift < 70 && off < b.size(); shift += 7) {
        const uint8_t c = b[off++];
        if (shift < 64) v |= uint64_t(c & 0x7F) << shift;
        if (!(c & 0x80)) return v;
    }
    return std::nullopt;
}

// Walks the RAR 5 headers as Rar4 walks its blocks. Lengths here are variable, so each header is
// sized from its first bytes, loaded whole, checked by CRC and only then parsed, with p as the
// running position.
TCarved Rar5(TReader& r) {
    int64_t at = 8;
    bool storedChecked = true;
    std::vector<uint8_t> header;
    for (int n = 0; n < kMaxBlocks; ++n) {
        uint8_t h[16];
        const TBytes head = r.Span(at, 16);
        if (head.size() < 7) return Cut(r.Size(), "rar", "cut short before the end-of-archive header");
        std::memcpy(h, head.data(), head.size());
        // The size field follows the 4-byte CRC, and 16 bytes are enough for the longest integer
        // VInt accepts there.
        size_t p = 4;
        const std::optional<uint64_t> size = VInt(TBytes(h, head.size()), p);
        if (!size || *size == 0 || *size > kRar5MaxHeader) {
            if (n == 0) return NotThis();
            return Cut(at, "rar", "a header is not one");
        }
        // The size counts from the end of its own field, where p now stands: a one-byte field
        // holding 13 gives 5 + 13 = 18 bytes in all.
        const int64_t total = int64_t(p + *size);
        if (!r.ReadVec(at, size_t(total), header)) return Cut(r.Size(), "rar", "cut short in a header");
        const TBytes b(header);
        // The CRC covers the size field as well, hence the start at 4 rather than at p.
        if (Crc32(b.subspan(4)) != LeU32(b, 0)) {
            if (n == 0) return NotThis();
            return Cut(at, "rar", "a header's CRC differs");
        }
        // The two reads share p and must stay in this order: type first, then flags. An archive
        // opens with a main header (1) or an encryption header (4).
        const std::optional<uint64_t> type = VInt(b, p), flags = VInt(b, p);
        if (!type || !flags || *type < 1 || *type > 5 || (n == 0 && *type != 1 && *type != 4)) {
            if (n == 0) return NotThis();
            return Cut(at, "rar", "a header of no known type");
        }
        if (*type == 4) return Cut(r.Size(), "rar", "encrypted headers: cut at the end of the space");
        uint64_t extra = 0, data = 0;
        // An unreadable length becomes the largest value, so the range tests below reject it
        // without a case of its own. The extra area's size comes before the data size.
        if (*flags & 1) extra = VInt(b, p).value_or(UINT64_MAX);
        if (*flags & 2) data = VInt(b, p).value_or(UINT64_MAX);
        // Keeps b.size() - extra from wrapping below, since the header is longer than *size by its
        // CRC and size field.
        if (extra > *size) return Cut(at, "rar", "a header is not one");
        const int64_t dataAt = at + total;
        if (data > uint64_t(r.Size() - dataAt)) return Cut(r.Size(), "rar", "cut short in a member's data");
        if (*type == 2) {
            // File flags, unpacked size, attributes, [mtime], [data CRC], compression info.
            const std::optional<uint64_t> fileFlags = VInt(b, p);
            // The unpacked size and the attributes are read only to move p past them.
            VInt(b, p);
            VInt(b, p);
            // This may carry p past the header's end. VInt then returns nullopt and the member
            // counts as unchecked.
            if (fileFlags && (*fileFlags & 2)) p += 4;
            std::optional<uint32_t> crc;
            if (fileFlags && (*fileFlags & 4) && p + 4 <= b.size()) {
                crc = LeU32(b, p);
                p += 4;
            }
            const std::optional<uint64_t> info = VInt(b, p);
            // Encryption records in the extra area, or a member split across volumes.
            bool encrypted = false;
            // The extra area is the tail of the header, so it is found from the end, wherever
            // parsing of the fields before it stopped.
            size_t e = b.size() - size_t(extra);
            while (e < b.size()) {
                // Each record: its size (from its type on), its type, its data.
                const std::optional<uint64_t> recSize = VInt(b, e);
                // A record that overruns the header ends the walk. Otherwise e advances by at
                // least the size field, so the loop ends even on records of size zero.
                if (!recSize || *recSize > b.size() - e) break;
                size_t t = e;
                // Record type 1 is file encryption. It is read through a copy of e, so that the
                // step to the next record still counts from the type field.
                if (VInt(b, t).value_or(0) == 1) encrypted = true;
                e += size_t(*recSize);
            }
            const bool split = *flags & 0x18;
            // Bits 7 to 9 of the compression info are the method, and 0 means stored. Only then
            // are the bytes in the archive the file's own, so that its CRC can be compared without
            // unpacking.
            if (crc && info && ((*info >> 7) & 7) == 0 && !encrypted && !split) {
                const std::optional<uint32_t> c = r.Crc32(dataAt, int64_t(data));
                if (!c) return Cut(r.Size(), "rar", "cut short in a member's data");
                if (*c != *crc) return Cut(dataAt + int64_t(data), "rar", "a stored member's CRC-32 differs");
            } else {
                storedChecked = false;
            }
        }
        // Data of every header type is stepped over, including types whose contents are not
        // examined.
        at = dataAt + int64_t(data);
        if (*type == 5)
            return Carved(TCarveStatus::Ok, at, "rar",
                          storedChecked ? "every header's CRC checked, and every member's" : "every header's CRC checked");
    }
    return Cut(at, "rar", "more headers than are followed");
}

}  // namespace

// ---------------------------------------------------------------- 7z

bool SevenZipStarts(TBytes head) { return head.size() >= 8 && std::memcmp(head.data(), k7zMagic, 6) == 0 && head[6] == 0; }

// Needs only two reads of structure: the 32-byte start header, then the end header it points to.
// The packed streams between them are not checked.
TCarved SevenZipCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    uint8_t h[32];
    if (!r.Read(0, h, 32)) return Cut(r.Size(), "7z", "cut short in the signature header");
    const TBytes b(h, 32);
    // The CRC at offset 8 covers the 20 bytes from 12 to 31: the end header's offset, size and
    // CRC. A mismatch leaves nothing to find the end by, so nothing is listed.
    if (Crc32(b.subspan(12)) != LeU32(b, 8)) return NotThis();
    const uint64_t off = LeU64(b, 12), size = LeU64(b, 20);
    if (off > uint64_t(INT64_MAX / 2) || size > uint64_t(INT64_MAX / 2)) return NotThis();
    // The offset counts from the end of the start header: offset 1000 and size 200 put the end
    // header at 1032 and the file's end at 1232.
    const int64_t headerAt = 32 + int64_t(off), end = headerAt + int64_t(size);
    if (size == 0) return off == 0 ? Carved(TCarveStatus::Ok, 32, "7z", "an empty archive") : NotThis();
    if (end > r.Size()) return Cut(r.Size(), "7z", "cut short before its end header");
    const TBytes first = r.Span(headerAt, 1);
    // The end header opens with 0x01 when plain and 0x17 when itself packed. Testing one byte
    // first avoids summing a whole range that cannot be a header.
    if (first.empty() || (first[0] != 0x01 && first[0] != 0x17))
        return Cut(r.Size(), "7z", "no header where the start header puts it");
    const std::optional<uint32_t> crc = r.Crc32(headerAt, int64_t(size));
    if (!crc) return Cut(r.Size(), "7z", "cut short in its end header");
    if (*crc != LeU32(b, 28)) return Cut(end, "7z", "its end header's CRC differs");
    return Carved(TCarveStatus::Ok, end, "7z", "start and end header CRCs checked");
}

// ---------------------------------------------------------------- RAR

bool RarStarts(TBytes head) {
    // The two signatures first differ in their seventh byte, so a head can match only one of them.
    return (head.size() >= 7 && std::memcmp(head.data(), kRar4Magic, 7) == 0) ||
           (head.size() >= 8 && std::memcmp(head.data(), kRar5Magic, 8) == 0);
}

TCarved RarCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const TBytes head = r.Span(0, 8);
    if (head.size() >= 8 && std::memcmp(head.data(), kRar5Magic, 8) == 0) return Rar5(r);
    if (head.size() >= 7 && std::memcmp(head.data(), kRar4Magic, 7) == 0) return Rar4(r);
    return NotThis();
}

// ---------------------------------------------------------------- gzip

bool GzipStarts(TBytes head) {
    // Method 8 is deflate, and the top three flag bits are reserved and must be zero.
    return head.size() >= 10 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8 && (head[3] & 0xE0) == 0;
}

TCarved GzipCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    int64_t at = 0;
    uint64_t out = 0;
    // Members one after another make one file (as gzip itself writes and reads them).
    for (int n = 0; n < kMaxBlocks; ++n) {
        // The cap is shared: each member may inflate only to what the earlier ones left of it.
        const TInflated inf = InflateAt(r, at, r.Size() - at, TInflater::TMode::Gzip, kMaxGzipOut - out);
        out += inf.Out;
        if (inf.Step != TInflater::TStep::End) {
            // A member that starts right after the last but fails: this file is damaged.
            if (n > 0)
                return Cut(inf.Step == TInflater::TStep::Error ? at + inf.In : r.Size(), "gz",
                           "a later member is damaged or cut short");
            if (inf.Step == TInflater::TStep::More) return Cut(r.Size(), "gz", "cut short");
            if (inf.Step == TInflater::TStep::TooLong) return Cut(r.Size(), "gz", "inflates past the cap");
            // Failing before any real output: a chance match of the signature, not a file.
            if (inf.Out < kMinGzipOut) return NotThis();
            return Cut(at + inf.In, "gz", "does not inflate, or its CRC-32 or length differs");
        }
        // In is the compressed length this member used, so at lands on the byte after its trailer.
        // Anything there that does not start like gzip, such as padding, is left out of the file.
        at += inf.In;
        if (!GzipStarts(r.Span(at, 10))) break;
    }
    return Carved(TCarveStatus::Ok, at, "gz", "inflated; CRC-32 and length checked");
}

}  // namespace zr::carve
