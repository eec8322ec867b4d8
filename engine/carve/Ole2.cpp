// OLE2 compound files (DOC, XLS, PPT, MSG, ...): the end is the highest sector that the
// allocation tables give out, after every chain (the tables' own sectors, the directory, the
// mini stream and each stream) has been followed without a loop, a shared sector or a
// length that disagrees with its stream's size. The format has no checksums: such a file is
// whole by its structure only.
#include <algorithm>
#include <cstring>

#include "CarveReader.h"
#include "DocIo.h"

namespace zr::carve {

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
// Numbers above this are markers, not sectors that can be read.
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr size_t kMaxDirEntries = 1 << 18;
constexpr size_t kMaxProperties = 4 << 20;  // a property stream read for the title
constexpr int kMaxTreeSteps = 1 << 20;

const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

struct TDirEntry {
    std::u16string Name;
    uint8_t Type = 0;  // 1 storage, 2 stream, 5 root
    // Indices into fDir, with kFree for none. Left and Right link siblings, Child leads into a
    // storage.
    uint32_t Left = kFree, Right = kFree, Child = kFree;
    uint32_t Start = 0;
    uint64_t Size = 0;
};

// Load must succeed before Check, and Check before Kind and Metadata: Load fills the FAT, Check
// fills the directory, the mini FAT and the mini stream's chain that the later calls read. The
// reader is held by reference and must outlive the object.
class TOle {
public:
    explicit TOle(TReader& r) : fR(r) {}

    // Reads the header and the allocation tables; a reason when they are not whole.
    bool Load(std::string& why, bool& cutShort);
    // Follows every chain; the highest sector in use.
    bool Check(std::string& why, bool& cutShort, uint32_t& highest);
    std::string Kind() const;
    int64_t SectorBytes() const { return fSector; }
    void Metadata(TCarved& c);

private:
    // The header takes up the space of one sector, so sector 0 starts one sector in: with 512-byte
    // sectors, sector 3 is at 2048.
    int64_t SectorOffset(uint32_t s) const { return (int64_t(s) + 1) * fSector; }
    // A chain through the FAT (or the mini FAT); marks its sectors in used.
    bool Chain(uint32_t first, const std::vector<uint32_t>& table, std::vector<uint8_t>* used, size_t maxLen,
               std::vector<uint32_t>& out) const;
    bool ReadStream(const TDirEntry& e, size_t cap, std::string& out);
    std::vector<const TDirEntry*> RootChildren() const;

    TReader& fR;
    int64_t fSector = 512;
    // Streams smaller than this live in 64-byte pieces of the mini stream, the others in whole
    // sectors.
    uint32_t fMiniCutoff = 4096;
    uint32_t fFirstDir = 0, fFirstMiniFat = 0, fMiniFatCount = 0;
    // fFat and fMiniFat hold, for each sector, the number of the next one in its chain. fMiniChain
    // lists the sectors of the mini stream in order, to turn a mini sector into a file offset.
    std::vector<uint32_t> fFatSectors, fDifatSectors, fFat, fMiniFat, fMiniChain;
    std::vector<TDirEntry> fDir;
};

// A false result with an empty why means that this is no such file; with a reason, the file was
// recognised but its tables cannot be read. cutShort says that the space ended too early.
bool TOle::Load(std::string& why, bool& cutShort) {
    uint8_t h[512];
    if (!fR.Read(0, h, 512)) {
        cutShort = true;
        why = "cut short in the header";
        return false;
    }
    const TBytes b(h, 512);
    const uint16_t major = LeU16(b, 26), shift = LeU16(b, 30);
    // Sector size must match the version: 512 bytes for 3, 4096 for 4. Later code relies on these
    // two sizes alone, so the shift cannot be taken unchecked.
    if (std::memcmp(h, kMagic, 8) != 0 || LeU16(b, 28) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
        LeU16(b, 32) != 6 || LeU32(b, 56) != 4096)
        return false;
    fSector = int64_t(1) << shift;
    fMiniCutoff = LeU32(b, 56);
    const uint32_t fatCount = LeU32(b, 44);
    fFirstDir = LeU32(b, 48);
    fFirstMiniFat = LeU32(b, 60);
    fMiniFatCount = LeU32(b, 64);
    uint32_t difat = LeU32(b, 68);
    const uint32_t difatCount = LeU32(b, 72);
    // A FAT sector maps fSector / 4 sectors: no more are needed than the space can hold.
    const uint64_t sectors = uint64_t(std::max<int64_t>(fR.Size(), 0)) / uint64_t(fSector);
    const uint64_t perFat = uint64_t(fSector) / 4;
    // Checked before anything is allocated by these counts. With 512-byte sectors one FAT sector
    // maps 128 sectors, so a space of 1 MiB (2048 sectors) allows at most 2048 / 128 + 1 = 17.
    if (fatCount == 0 || fatCount > sectors / perFat + 1 || difatCount > fatCount) {
        why = "the header gives an impossible table size";
        cutShort = fatCount > 0 && fatCount <= (uint64_t(1) << 32) / perFat;
        return false;
    }
    // The header holds the first 109 FAT sector numbers, which fill it exactly: 76 + 4 * 109 =
    // 512.
    for (size_t i = 0; i < 109 && fFatSectors.size() < fatCount; ++i) fFatSectors.push_back(LeU32(b, 76 + 4 * i));
    std::vector<uint8_t> sec(size_t(fSector), 0);
    // Further numbers come from the DIFAT, whose sectors each end with the number of the next.
    // With 512-byte sectors each gives 127, so 300 FAT sectors need two: 109 + 127 + 64. The
    // header's count bounds the loop even if the links run in a circle.
    for (uint32_t n = 0; fFatSectors.size() < fatCount; ++n) {
        if (n >= difatCount || difat > kMaxRegular || !fR.Read(SectorOffset(difat), sec.data(), sec.size())) {
            // A proper sector number that could not be read points past the space; a marker or too
            // few DIFAT sectors means damage instead.
            cutShort = n < difatCount && difat <= kMaxRegular;
            why = "the DIFAT chain is cut short";
            return false;
        }
        fDifatSectors.push_back(difat);
        const TBytes s(sec);
        for (size_t i = 0; i + 1 < perFat && fFatSectors.size() < fatCount; ++i) fFatSectors.push_back(LeU32(s, 4 * i));
        difat = LeU32(s, size_t(fSector) - 4);
    }
    fFat.reserve(fatCount * perFat);
    // Tables are joined in the listed order, so that fFat[s] is the entry of sector s.
    for (const uint32_t f : fFatSectors) {
        if (f > kMaxRegular || !fR.Read(SectorOffset(f), sec.data(), sec.size())) {
            cutShort = f <= kMaxRegular;
            why = "a FAT sector lies past the end";
            return false;
        }
        for (size_t i = 0; i < perFat; ++i) fFat.push_back(LeU32(TBytes(sec), 4 * i));
    }
    return true;
}

// Markers other than the end, and links past the table, fail the range test. maxLen stops a loop
// even without used; with used, a sector met twice fails at once, whether in this chain or an
// earlier one. used needs an entry for each one in table. After a failure, out holds the part
// walked and its marks stay.
bool TOle::Chain(uint32_t first, const std::vector<uint32_t>& table, std::vector<uint8_t>* used, size_t maxLen,
                 std::vector<uint32_t>& out) const {
    out.clear();
    uint32_t s = first;
    while (s != kEndOfChain) {
        if (s >= table.size() || out.size() >= maxLen) return false;
        if (used) {
            if ((*used)[s]) return false;
            (*used)[s] = 1;
        }
        out.push_back(s);
        s = table[s];
    }
    return true;
}

bool TOle::Check(std::string& why, bool& cutShort, uint32_t& highest) {
    // Shared by all the chains below, so that two owners of one sector are found out.
    std::vector<uint8_t> used(fFat.size(), 0);
    // A table sector must carry its own marker in the FAT and not be listed twice.
    auto mark = [&](uint32_t s, uint32_t expect) {
        if (s >= fFat.size() || fFat[s] != expect || used[s]) return false;
        used[s] = 1;
        return true;
    };
    for (const uint32_t f : fFatSectors)
        if (!mark(f, kFatSect)) {
            why = "the FAT does not mark its own sectors";
            return false;
        }
    for (const uint32_t d : fDifatSectors)
        if (!mark(d, kDifSect)) {
            why = "the FAT does not mark the DIFAT's sectors";
            return false;
        }
    std::vector<uint32_t> chain;
    // Directory entries are 128 bytes long: 4 in a 512-byte sector, 32 in one of 4096.
    const size_t perSector = size_t(fSector) / 128;
    if (!Chain(fFirstDir, fFat, &used, kMaxDirEntries / perSector, chain) || chain.empty()) {
        why = "the directory's chain is broken";
        return false;
    }
    std::vector<uint8_t> sec(size_t(fSector), 0);
    for (const uint32_t s : chain) {
        if (!fR.Read(SectorOffset(s), sec.data(), sec.size())) {
            cutShort = true;
            why = "the directory lies past the end";
            return false;
        }
        for (size_t i = 0; i < perSector; ++i) {
            const TBytes e = TBytes(sec).subspan(i * 128, 128);
            TDirEntry d;
            // The stored length is clipped to the 64-byte name field, so a bad value cannot read
            // into the fields after it.
            const uint16_t nameBytes = std::min<uint16_t>(LeU16(e, 64), 64);
            for (size_t k = 0; k + 1 < nameBytes; k += 2) {
                const char16_t c = char16_t(LeU16(e, k));
                if (c == 0) break;
                d.Name += c;
            }
            d.Type = LeU8(e, 66);
            d.Left = LeU32(e, 68);
            d.Right = LeU32(e, 72);
            d.Child = LeU32(e, 76);
            d.Start = LeU32(e, 116);
            // With 512-byte sectors only the low half of the size counts; the high half may hold
            // leftovers.
            d.Size = fSector == 512 ? LeU32(e, 120) : LeU64(e, 120);
            fDir.push_back(std::move(d));
        }
    }
    // The first entry must be the root: its start and size describe the mini stream, and its child
    // begins the tree.
    if (fDir.empty() || fDir[0].Type != 5 || fDir[0].Name != u"Root Entry") {
        why = "no root entry";
        return false;
    }
    // The mini stream and its table.
    const uint64_t miniBytes = fDir[0].Size;
    // Bounds the size before it is rounded up and used as a chain length.
    if (miniBytes > uint64_t(fR.Size())) {
        why = "the mini stream is larger than the space";
        return false;
    }
    const size_t miniSectors = size_t((miniBytes + uint64_t(fSector) - 1) / uint64_t(fSector));
    // Chain refuses a longer chain, the size test a shorter one. 1000 bytes in 512-byte sectors
    // need exactly 2.
    if (miniBytes > 0 && (!Chain(fDir[0].Start, fFat, &used, miniSectors, fMiniChain) || fMiniChain.size() != miniSectors)) {
        why = "the mini stream's chain is broken";
        return false;
    }
    if (fMiniFatCount > 0) {
        if (!Chain(fFirstMiniFat, fFat, &used, fMiniFatCount, chain) || chain.size() != fMiniFatCount) {
            why = "the mini FAT's chain is broken";
            return false;
        }
        for (const uint32_t s : chain) {
            if (!fR.Read(SectorOffset(s), sec.data(), sec.size())) {
                cutShort = true;
                why = "the mini FAT lies past the end";
                return false;
            }
            for (size_t i = 0; i < size_t(fSector) / 4; ++i) fMiniFat.push_back(LeU32(TBytes(sec), 4 * i));
        }
    }
    const size_t miniCount = size_t(miniBytes / 64);
    // The mini FAT is filled up to whole sectors and can list more than the mini stream holds.
    // 1024 bytes are 16 mini sectors, while one 512-byte table sector has 128 entries; clipping
    // the table makes Chain refuse links past the 16th.
    std::vector<uint8_t> miniUsed(std::min(fMiniFat.size(), miniCount), 0);
    std::vector<uint32_t> miniTable(fMiniFat.begin(), fMiniFat.begin() + ptrdiff_t(miniUsed.size()));
    // Goes over the whole directory, not the tree, so a stream that no storage links to is checked
    // too. Entry 0, the root, is done already.
    for (size_t i = 1; i < fDir.size(); ++i) {
        const TDirEntry& d = fDir[i];
        if (d.Type != 2 || d.Size == 0) continue;
        if (d.Size < fMiniCutoff) {
            // Rounded up to 64-byte pieces: a stream of 100 bytes needs 2. Its marks go to
            // miniUsed, as the sectors beneath were already claimed by the mini stream.
            const size_t want = size_t((d.Size + 63) / 64);
            if (!Chain(d.Start, miniTable, &miniUsed, want, chain) || chain.size() != want) {
                why = "a small stream's chain is broken";
                return false;
            }
            continue;
        }
        if (d.Size > uint64_t(fR.Size())) {
            why = "a stream is larger than the space";
            cutShort = true;
            return false;
        }
        const size_t want = size_t((d.Size + uint64_t(fSector) - 1) / uint64_t(fSector));
        if (!Chain(d.Start, fFat, &used, want, chain) || chain.size() != want) {
            why = "a stream's chain is broken";
            return false;
        }
    }
    // Sectors given out but in no chain still belong to the file.
    highest = 0;
    bool any = false;
    // The last hit wins, so free entries at the end of the FAT do not lengthen the file.
    for (size_t s = 0; s < fFat.size(); ++s)
        if (fFat[s] != kFree || used[s]) {
            highest = uint32_t(s);
            any = true;
        }
    if (!any) {
        why = "no sector is in use";
        return false;
    }
    return true;
}

// Walks the siblings under the root and does not enter storages, so the streams of an embedded
// document do not count. The order is that of the stack, not of the names. The pointers lead into
// fDir and hold only while it is unchanged.
std::vector<const TDirEntry*> TOle::RootChildren() const {
    std::vector<const TDirEntry*> out;
    if (fDir.empty()) return out;
    std::vector<uint32_t> todo{fDir[0].Child};
    std::vector<uint8_t> seen(fDir.size(), 0);
    for (int steps = 0; !todo.empty() && steps < kMaxTreeSteps; ++steps) {
        const uint32_t i = todo.back();
        todo.pop_back();
        // Also drops kFree links, which are past any index; seen keeps links that form a circle
        // from being followed again.
        if (i >= fDir.size() || seen[i]) continue;
        seen[i] = 1;
        out.push_back(&fDir[i]);
        todo.push_back(fDir[i].Left);
        todo.push_back(fDir[i].Right);
    }
    return out;
}

// The kind comes from the names of the root's direct children; the first known one met decides,
// and "ole" stands for a sound structure of no known kind.
std::string TOle::Kind() const {
    for (const TDirEntry* e : RootChildren()) {
        if (e->Name == u"WordDocument") return "doc";
        if (e->Name == u"Workbook" || e->Name == u"Book") return "xls";
        if (e->Name == u"PowerPoint Document") return "ppt";
        if (e->Name == u"VisioDocument") return "vsd";
        if (e->Name.rfind(u"__substg1.0_", 0) == 0) return "msg";
    }
    return "ole";
}

// Fails for a stream above cap before reading any of it. Check has already claimed the sectors, so
// the chains are followed here without marks, with the length limit to stop a loop.
bool TOle::ReadStream(const TDirEntry& e, size_t cap, std::string& out) {
    if (e.Size > cap) return false;
    out.clear();
    std::vector<uint32_t> chain;
    std::vector<uint8_t> sec(size_t(fSector), 0);
    if (e.Size < fMiniCutoff) {
        if (!Chain(e.Start, fMiniFat, nullptr, size_t((e.Size + 63) / 64), chain)) return false;
        for (const uint32_t m : chain) {
            const uint64_t at = uint64_t(m) * 64;
            // Mini sector 20 is at byte 1280 of the mini stream: with 512-byte sectors that is 256
            // bytes into the third sector of fMiniChain.
            const size_t s = size_t(at / uint64_t(fSector));
            // The whole mini FAT is used here, not the clipped copy from Check, so a link can lead
            // past the mini stream.
            if (s >= fMiniChain.size()) return false;
            uint8_t piece[64];
            if (!fR.Read(SectorOffset(fMiniChain[s]) + int64_t(at % uint64_t(fSector)), piece, 64)) return false;
            out.append(reinterpret_cast<const char*>(piece), 64);
        }
    } else {
        if (!Chain(e.Start, fFat, nullptr, size_t((e.Size + uint64_t(fSector) - 1) / uint64_t(fSector)), chain))
            return false;
        for (const uint32_t s : chain) {
            if (!fR.Read(SectorOffset(s), sec.data(), sec.size())) return false;
            out.append(reinterpret_cast<const char*>(sec.data()), sec.size());
        }
    }
    // Chain accepts fewer sectors than the limit, so the length is tested here; then the unused
    // tail of the last sector is cut off.
    if (out.size() < e.Size) return false;
    out.resize(size_t(e.Size));
    return true;
}

// A property set's string in its code page, as UTF-8; empty for code pages not read here.
std::string PropertyText(TBytes v, uint32_t type, int codepage) {
    // Here the count is in UTF-16 units, hence the doubling; for the other type it is in bytes.
    // Both are cut to what is there. v must have at least 4 bytes or the subtraction would wrap;
    // the caller makes sure of it.
    if (type == 0x1F) {
        const uint32_t chars = LeU32(v, 0);
        return Utf16LeToUtf8(SubBytes(v, 4, std::min<size_t>(size_t(chars) * 2, v.size() - 4)));
    }
    if (type != 0x1E) return {};
    const uint32_t n = LeU32(v, 0);
    const TBytes s = SubBytes(v, 4, std::min<size_t>(n, v.size() - 4));
    if (codepage == 1200) return Utf16LeToUtf8(s);
    std::string text(reinterpret_cast<const char*>(s.data()), s.size());
    // The text ends at its first NUL; without one, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\0'));
    if (codepage == 65001) return AnyToUtf8(text);
    if (codepage == 1252) return Cp1252ToUtf8(text);
    // Also taken when no code page was found (0): plain ASCII reads the same, anything else would
    // be a guess.
    return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; }) ? text : std::string();
}

// Fills in the title and time of a file already found whole. What cannot be read is left out and
// does not change the verdict.
void TOle::Metadata(TCarved& c) {
    for (const TDirEntry* e : RootChildren()) {
        std::string bytes;
        if (e->Type != 2) continue;
        // This stream holds the title itself as UTF-16, without a property set around it, and does
        // not replace a title already found.
        if (e->Name == u"__substg1.0_0037001F" && c.Title.empty() && ReadStream(*e, 64 * 1024, bytes)) {
            c.Title = CleanText(Utf16LeToUtf8(TBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
            continue;
        }
        if (e->Name != u"\x05SummaryInformation" || !ReadStream(*e, kMaxProperties, bytes)) continue;
        const TBytes b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // Offsets come from the file, so a read out of range ends the work on this stream only.
        try {
            if (LeU16(b, 0) != 0xFFFE || LeU32(b, 24) < 1) continue;
            const uint32_t section = LeU32(b, 44);
            const TBytes s = TailBytes(b, section);
            // Caps the work on a damaged count.
            const uint32_t count = std::min<uint32_t>(LeU32(s, 4), 4096);
            int codepage = 0;
            std::string title;
            // Properties may come in any order, so the first pass finds the code page that the
            // second needs to decode the title.
            for (int pass = 0; pass < 2; ++pass)
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t pid = LeU32(s, 8 + 8 * i), off = LeU32(s, 12 + 8 * i);
                    // Offsets count from the start of the section, not of the stream.
                    const TBytes v = TailBytes(s, off);
                    // Four bytes of type and at least four of value; PropertyText relies on this.
                    if (v.size() < 8) continue;
                    const uint32_t type = LeU32(v, 0) & 0xFFFF;
                    if (pass == 0 && pid == 1 && type == 2) codepage = LeU16(v, 4);
                    if (pass == 1 && pid == 2) title = PropertyText(v.subspan(4), type, codepage);
                    if (pass == 1 && pid == 12 && type == 0x40) c.Time = FileTimeSeconds(LeU64(v, 4));
                }
            if (c.Title.empty()) c.Title = CleanText(title);
        } catch (const ERangeError&) {
        }
    }
}

}  // namespace

// A quick test on the first bytes; Load checks the version, sector size and tables.
bool Ole2Starts(TBytes head) {
    return head.size() >= 32 && std::memcmp(head.data(), kMagic, 8) == 0 && LeU16(head, 28) == 0xFFFE;
}

TCarved Ole2Carve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    TOle ole(r);
    std::string why;
    bool cutShort = false;
    uint32_t highest = 0;
    if (!ole.Load(why, cutShort)) {
        // No reason given means that the header is not of this format, so nothing is reported as
        // cut.
        if (why.empty()) return NotThis();
        return Cut(cutShort ? r.Size() : 0, "ole", why);
    }
    const bool ok = ole.Check(why, cutShort, highest);
    const std::string ext = ok ? ole.Kind() : "ole";
    if (!ok) return Cut(cutShort ? r.Size() : 0, ext, why);
    // One sector for the header and one because highest is a number from 0: highest 40 with
    // 512-byte sectors ends at 42 * 512 = 21504.
    const int64_t end = (int64_t(highest) + 2) * ole.SectorBytes();
    // Check reads only the directory and mini FAT sectors, not the data of the streams, so streams
    // that run past the space show up here.
    if (end > r.Size()) return Cut(r.Size(), ext, "cut short: its sectors reach past the end of the space");
    TCarved c = Carved(TCarveStatus::Complete, end, ext, "complete by its structure");
    ole.Metadata(c);
    return c;
}

}  // namespace zr::carve
