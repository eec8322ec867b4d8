// Databases: SQLite (page size times the page count in the header, when the header says
// that count is current) and PST (the file size in its header, whose CRCs are checked, and
// the allocation map pages at their fixed places with their own CRCs).
#include <cstring>

#include "CarveReader.h"
#include "DocIo.h"

namespace zr::carve {

namespace {

const char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// SQLite's variable-length integer: 1 to 9 bytes, big-endian, 7 bits a byte but the ninth.
std::optional<uint64_t> SqlVarint(TBytes b, size_t& at) {
    uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= b.size()) return std::nullopt;
        const uint8_t c = b[at++];
        if (i == 8) return v << 8 | c;
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80)) return v;
    }
    return v;
}

// Every table and index root page that page 1 (the schema table, when it is one leaf)
// names lies inside the database.
bool SchemaRootsInside(TBytes page, uint32_t pages) {
    if (page.size() < 108 || page[100] != 0x0D) return true;
    const uint16_t cells = BeU16(page, 103);
    for (uint16_t i = 0; i < cells; ++i) {
        size_t at = BeU16(page, 108 + 2 * size_t(i));
        if (!SqlVarint(page, at) || !SqlVarint(page, at)) return false;  // payload size, rowid
        const size_t headerStart = at;
        const std::optional<uint64_t> headerSize = SqlVarint(page, at);
        if (!headerSize || *headerSize > page.size()) return false;
        // The schema row: type, name, tbl_name, rootpage, sql.
        uint64_t types[4] = {};
        for (uint64_t& t : types) {
            const std::optional<uint64_t> v = SqlVarint(page, at);
            if (!v) return false;
            t = *v;
        }
        size_t body = headerStart + size_t(*headerSize);
        auto width = [](uint64_t t) -> size_t {
            static const size_t kInt[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
            if (t < 10) return kInt[t];
            return t >= 12 ? size_t((t - (t % 2 ? 13 : 12)) / 2) : 0;
        };
        for (int k = 0; k < 3; ++k) body += width(types[k]);
        // Views and triggers have no root page (NULL); 8 and 9 stand for 0 and 1.
        const uint64_t rt = types[3];
        if (rt == 0 || (rt > 6 && rt != 9)) continue;
        uint64_t root = rt == 9 ? 1 : 0;
        for (size_t k = 0; k < width(rt); ++k) root = root << 8 | LeU8(page, body + k);
        if (root > pages) return false;
    }
    return true;
}

// MS-PST's CRC: the CRC-32 polynomial with neither the initial nor the final inversion
// (it gives the published sample header's partial CRC, 0x379AA90E).
uint32_t PstCrc(TBytes b) { return ~Crc32(b, 0xFFFFFFFFu); }

}  // namespace

// ---------------------------------------------------------------- SQLite

bool SqliteStarts(TBytes head) { return head.size() >= 16 && std::memcmp(head.data(), kSqliteMagic, 16) == 0; }

TCarved SqliteCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    uint8_t h[100];
    if (!r.Read(0, h, 100)) return Cut(r.Size(), "sqlite", "cut short in the header");
    const TBytes b(h, 100);
    const uint32_t rawSize = BeU16(b, 16);
    const uint32_t pageSize = rawSize == 1 ? 65536 : rawSize;
    const bool powerOfTwo = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    if (!powerOfTwo || b[18] < 1 || b[18] > 2 || b[19] < 1 || b[19] > 2 || b[21] != 64 || b[22] != 32 || b[23] != 32 ||
        pageSize - b[20] < 480 || BeU32(b, 44) > 4 || BeU32(b, 56) > 3)
        return NotThis();
    const uint32_t pages = BeU32(b, 28);
    // The count is current only when the change counter matches the version-valid-for number.
    if (pages == 0 || BeU32(b, 24) != BeU32(b, 92))
        return Cut(r.Size(), "sqlite", "the header's page count is not current: cut at the end of the space");
    if (BeU32(b, 32) > pages || BeU32(b, 36) >= pages) return NotThis();
    const int64_t end = int64_t(pageSize) * pages;
    std::vector<uint8_t> first;
    if (!r.ReadVec(0, pageSize, first)) return Cut(r.Size(), "sqlite", "cut short in its first page");
    if (first[100] != 0x0D && first[100] != 0x05) return NotThis();
    if (!SchemaRootsInside(first, pages)) return NotThis();
    if (end > r.Size()) return Cut(r.Size(), "sqlite", "cut short: its pages reach past the end of the space");
    return Carved(TCarveStatus::Complete, end, "sqlite", "complete by its structure");
}

// ---------------------------------------------------------------- PST

bool PstStarts(TBytes head) { return head.size() >= 12 && std::memcmp(head.data(), "!BDN", 4) == 0 && head[8] == 'S' && head[9] == 'M'; }

TCarved PstCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    uint8_t h[564];
    if (!r.Read(0, h, 512)) return Cut(r.Size(), "pst", "cut short in the header");
    const uint16_t version = LeU16(TBytes(h, 512), 10);
    const bool unicode = version >= 23;
    if (!unicode && version != 14 && version != 15) return NotThis();
    if (unicode && !r.Read(0, h, 564)) return Cut(r.Size(), "pst", "cut short in the header");
    const TBytes b(h, unicode ? 564 : 512);
    if (PstCrc(b.subspan(8, 471)) != LeU32(b, 4)) return NotThis();
    if (unicode && PstCrc(b.subspan(8, 516)) != LeU32(b, 524)) return NotThis();
    const uint64_t eof = unicode ? LeU64(b, 184) : LeU32(b, 168);
    // The first allocation map page sits at 0x4400: no smaller file is one.
    if (eof < 0x4400 + 512 || eof > uint64_t(INT64_MAX)) return NotThis();
    const int64_t end = int64_t(eof);
    if (end > r.Size()) return Cut(r.Size(), "pst", "cut short: its header's size reaches past the end of the space");
    // Allocation map pages every 496 pages of 512 bytes, each with a CRC of its 496 data bytes.
    if (version == 23 || !unicode) {
        for (int64_t at = 0x4400; at + 512 <= end; at += 496 * 512) {
            uint8_t page[512];
            if (!r.Read(at, page, 512)) return Cut(r.Size(), "pst", "cut short in an allocation map page");
            const TBytes p(page, 512);
            const size_t trailer = unicode ? 496 : 500;
            const uint32_t crc = unicode ? LeU32(p, trailer + 4) : LeU32(p, trailer + 8);
            if (p[trailer] != 0x84 || p[trailer + 1] != 0x84 || PstCrc(p.first(trailer)) != crc)
                return Cut(at, "pst", "an allocation map page is damaged or another file's");
        }
    }
    return Carved(TCarveStatus::Complete, end, "pst", "header CRCs and allocation map pages checked");
}

}  // namespace zr::carve
