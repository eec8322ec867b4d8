// ZIP and the formats built on it (Office Open XML, OpenDocument, EPUB, JAR): members are
// walked from the first local header, each inflated and checked against its CRC-32; the
// central directory must name exactly those members, and the end of central directory
// record (plain or ZIP64) must point back at it. The end is that record and its comment.
//
// A file in two pieces: the end of central directory record, found past the break, gives
// the gap (where it is against where the directory says it should be); the break is then
// the cluster boundary at which the broken member reads right across the gap.
#include <algorithm>
#include <cstring>
#include <map>

#include "CarveReader.h"
#include "DocIo.h"
#include "ZipDir.h"

namespace zr::carve {

namespace {

constexpr uint32_t kSignatureSig = 0x05054b50;
constexpr size_t kMaxMembers = 1 << 20;
constexpr uint64_t kMaxInflated = uint64_t(4) << 30;  // inflated by one carve in all
constexpr size_t kKeep = 1 << 20;                     // a member kept for its metadata
constexpr int kMaxBreaks = 64;                         // cluster boundaries tried as the break
constexpr int64_t kMaxBreakWork = int64_t(256) << 20;  // bytes read trying them
constexpr int kMaxEndRecords = 16;                    // end records past the break tried
constexpr int64_t kMaxStoredSplit = int64_t(1) << 30;  // a stored member whose break is searched whole

using TEntry = TZipEntry;

struct TUnit {
    TEntry E;         // sizes and CRC as found in the data
    int64_t End = 0;  // after its data and data descriptor
    bool Checked = false;
    std::string Kept;
};

enum class TFail { None, Truncated, Broken };
struct TResult {
    TFail Fail = TFail::None;
    int64_t Upper = 0;  // the break lies at or before this offset
    std::string Why;
    bool Unsized = false;  // only the central directory can say where this member ends
};

bool KeepName(const std::string& n) {
    return n == "mimetype" || n == "[Content_Types].xml" || n == "docProps/core.xml" || n == "meta.xml" ||
           (n.size() > 4 && n.compare(n.size() - 4, 4, ".opf") == 0);
}

}  // namespace

void Zip64Extra(TBytes extra, uint64_t* fields[], int count, bool& found) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint16_t id = LeU16(extra, at), size = LeU16(extra, at + 2);
        if (at + 4 + size > extra.size()) return;
        if (id == 1) {
            found = true;
            size_t k = at + 4;
            for (int i = 0; i < count; ++i) {
                if (!fields[i]) continue;
                if (k + 8 > at + 4 + size) return;
                *fields[i] = LeU64(extra, k);
                k += 8;
            }
            return;
        }
        at += 4 + size;
    }
}

namespace {

std::optional<int64_t> ApkSigningBlockEnd(TReader& r, int64_t at);

class TZip {
public:
    TZip(TReader& r) : fR(r) {}

    // One member from its local header at off; with cd, checked against that entry.
    TResult Unit(int64_t off, const TEntry* cd, TUnit& u);
    // The records after the central directory; the file's end, or a reason.
    std::optional<int64_t> EndRecords(int64_t cdOff, int64_t cdEnd, size_t count, std::string& why, bool& truncated);
    // Whether the entries describe exactly these members.
    static bool Matches(const std::vector<TUnit>& units, const std::vector<TEntry>& cd, std::string& why);

    uint64_t Inflated = 0;
    bool First = true;  // no member read right yet

private:
    // Whether a ZIP record (a header, a descriptor, an end record, Android's signing
    // block) or the end of the readable bytes lies at off.
    bool RecordFollows(int64_t off) {
        uint8_t s[4];
        if (!fR.Read(off, s, 4)) return true;
        const uint32_t sig = LeU32(TBytes(s, 4), 0);
        return sig == kLocalSig || sig == kCentralSig || sig == kDescriptorSig || sig == kEndSig ||
               sig == kEnd64Sig || sig == kSignatureSig || ApkSigningBlockEnd(fR, off).has_value();
    }

    TResult Data(const TUnit& u, int64_t data, const TEntry* cd, TUnit& out);

    TReader& fR;
};

TResult TZip::Data(const TUnit& u, int64_t data, const TEntry* cd, TUnit& out) {
    const TEntry e = u.E;
    const bool descriptor = e.Flags & 8;
    // Sizes come from the local header unless a descriptor follows the data.
    bool sized = !descriptor || e.CSize != 0;
    uint64_t csize = e.CSize, usize = e.USize;
    uint32_t crc = e.Crc;
    if (cd) {
        sized = true;
        csize = cd->CSize;
        usize = cd->USize;
        crc = cd->Crc;
    }
    if (sized && csize > uint64_t(fR.Size() - data)) return {TFail::Truncated, fR.Size(), "cut short in a member"};
    const bool encrypted = e.Flags & 1;
    int64_t taken = int64_t(csize);
    if (encrypted || (e.Method != 0 && e.Method != 8) || (sized && e.Method == 8 && usize > kMaxInflated - Inflated)) {
        // Bytes this carver cannot check: only their extent is known.
        if (!sized) return {TFail::Broken, data, "a member of unknown size that cannot be read", true};
        out.Checked = false;
    } else if (e.Method == 0) {
        if (sized && !cd && First && !descriptor && !RecordFollows(data + taken)) {
            // A first member not followed by a ZIP record is a chance match of the header:
            // its data, which may reach across the volume, is not read for a CRC.
            return {TFail::Broken, data + taken, "a stored member is followed by no ZIP record"};
        }
        if (sized) {
            const std::optional<uint32_t> c = fR.Crc32(data, int64_t(csize));
            if (!c) return {TFail::Truncated, fR.Size(), "cut short in a member"};
            if (*c != crc) return {TFail::Broken, data + taken, "a stored member's CRC-32 differs"};
        } else {
            // Stored with a descriptor: its end is the descriptor that counts the bytes before it.
            int64_t at = data, summed = data;
            uint32_t running = 0;
            for (;;) {
                const int64_t hit = fR.Find(at, fR.Size(), "PK\x07\x08");
                // No end: cut short, or the rest lies past another file's clusters.
                if (hit < 0) return {TFail::Broken, fR.Size(), "no data descriptor ends a stored member"};
                const std::optional<uint32_t> c = fR.Crc32(summed, hit - summed, running);
                if (!c) return {TFail::Truncated, fR.Size(), "cut short in a member"};
                running = *c;
                summed = hit;
                uint8_t d[12];
                if (fR.Read(hit + 4, d, 12) && LeU32(TBytes(d), 0) == running &&
                    LeU32(TBytes(d), 4) == uint64_t(hit - data)) {
                    taken = hit - data;
                    break;
                }
                at = hit + 1;
            }
            crc = running;
            csize = usize = uint64_t(taken);
        }
        out.Checked = true;
        out.E.Crc = crc;
        out.E.CSize = csize;
        out.E.USize = csize;
        if (KeepName(e.Name) && csize <= kKeep) {
            std::vector<uint8_t> bytes;
            if (fR.ReadVec(data, size_t(csize), bytes)) out.Kept.assign(bytes.begin(), bytes.end());
        }
    } else {
        const uint64_t cap = sized ? usize : kMaxInflated - Inflated;
        const int64_t maxIn = sized ? int64_t(csize) : fR.Size() - data;
        TInflated inf = InflateAt(fR, data, maxIn, TInflater::TMode::Raw, cap, KeepName(e.Name) ? kKeep : 0);
        Inflated += inf.Out;
        if (inf.Step == TInflater::TStep::More && data + inf.In >= fR.Size())
            return {TFail::Truncated, fR.Size(), "cut short in a member"};
        if (inf.Step != TInflater::TStep::End) return {TFail::Broken, data + inf.In, "a member does not inflate"};
        if (sized && (uint64_t(inf.In) != csize || inf.Out != usize || inf.Crc != crc))
            return {TFail::Broken, data + inf.In, "a member's CRC-32 or size differs"};
        taken = inf.In;
        out.Checked = true;
        out.E.Crc = inf.Crc;
        out.E.CSize = uint64_t(inf.In);
        out.E.USize = inf.Out;
        out.Kept = std::move(inf.Kept);
    }
    int64_t end = data + taken;
    if (descriptor) {
        uint8_t d[24];
        const size_t sizes = e.Zip64 ? 8 : 4;
        const size_t n = fR.Read(end, d, 4) && LeU32(TBytes(d, 4), 0) == kDescriptorSig ? 4 : 0;
        if (!fR.Read(end + int64_t(n), d, 4 + 2 * sizes)) return {TFail::Truncated, fR.Size(), "cut short"};
        const TBytes b(d, 4 + 2 * sizes);
        const uint64_t dc = sizes == 8 ? LeU64(b, 4) : LeU32(b, 4), du = sizes == 8 ? LeU64(b, 12) : LeU32(b, 8);
        if (out.Checked && (LeU32(b, 0) != out.E.Crc || dc != out.E.CSize || du != out.E.USize))
            return {TFail::Broken, end, "a data descriptor differs from its member"};
        if (!out.Checked) {
            out.E.Crc = LeU32(b, 0);
            out.E.CSize = dc;
            out.E.USize = du;
        }
        end += int64_t(n + 4 + 2 * sizes);
    }
    out.End = end;
    return {};
}

}  // namespace

TLocalRead ZipLocalHeader(TReader& r, int64_t off, TZipEntry& e, int64_t& data) {
    uint8_t h[30];
    if (!r.Read(off, h, 30)) return TLocalRead::Short;
    const TBytes b(h, 30);
    if (LeU32(b, 0) != kLocalSig) return TLocalRead::NotHeader;
    e = {};
    e.Off = off;
    e.Flags = LeU16(b, 6);
    e.Method = LeU16(b, 8);
    e.Crc = LeU32(b, 14);
    e.CSize = LeU32(b, 18);
    e.USize = LeU32(b, 22);
    const uint16_t nlen = LeU16(b, 26), xlen = LeU16(b, 28);
    std::vector<uint8_t> var;
    if (!r.ReadVec(off + 30, size_t(nlen) + xlen, var)) return TLocalRead::Short;
    e.Name.assign(var.begin(), var.begin() + nlen);
    uint64_t* fields[2] = {e.USize == 0xFFFFFFFF ? &e.USize : nullptr, e.CSize == 0xFFFFFFFF ? &e.CSize : nullptr};
    Zip64Extra(TBytes(var).subspan(nlen), fields, 2, e.Zip64);
    data = off + 30 + nlen + xlen;
    return TLocalRead::Ok;
}

namespace {

TResult TZip::Unit(int64_t off, const TEntry* cd, TUnit& u) {
    TEntry& e = u.E;
    int64_t data = 0;
    const TLocalRead got = ZipLocalHeader(fR, off, e, data);
    if (got == TLocalRead::Short) return {TFail::Truncated, fR.Size(), "cut short in a local header"};
    if (got == TLocalRead::NotHeader) return {TFail::Broken, off, "no local header where one should be"};
    if (cd) {
        const bool sameSizes = (e.Flags & 8) || (e.CSize == cd->CSize && e.USize == cd->USize && e.Crc == cd->Crc);
        if (e.Name != cd->Name || e.Method != cd->Method || (e.Flags & 9) != (cd->Flags & 9) || !sameSizes)
            return {TFail::Broken, off + 30, "a local header differs from its central directory entry"};
    }
    return Data(u, data, cd, u);
}

}  // namespace

bool ZipCentral(TReader& r, int64_t off, std::vector<TZipEntry>& cd, int64_t& end, std::string& why) {
    cd.clear();
    uint8_t h[46];
    while (r.Read(off, h, 4) && LeU32(TBytes(h, 4), 0) == kCentralSig) {
        if (cd.size() >= kMaxMembers || !r.Read(off, h, 46)) {
            why = "the central directory is cut short";
            return false;
        }
        const TBytes b(h, 46);
        TZipEntry e;
        e.Flags = LeU16(b, 8);
        e.Method = LeU16(b, 10);
        e.Crc = LeU32(b, 16);
        e.CSize = LeU32(b, 20);
        e.USize = LeU32(b, 24);
        const uint16_t nlen = LeU16(b, 28), xlen = LeU16(b, 30), clen = LeU16(b, 32);
        uint64_t disk = LeU16(b, 34), local = LeU32(b, 42);
        std::vector<uint8_t> var;
        if (!r.ReadVec(off + 46, size_t(nlen) + xlen, var)) {
            why = "the central directory is cut short";
            return false;
        }
        e.Name.assign(var.begin(), var.begin() + nlen);
        uint64_t* fields[4] = {e.USize == 0xFFFFFFFF ? &e.USize : nullptr, e.CSize == 0xFFFFFFFF ? &e.CSize : nullptr,
                               local == 0xFFFFFFFF ? &local : nullptr, disk == 0xFFFF ? &disk : nullptr};
        bool z64 = false;
        Zip64Extra(TBytes(var).subspan(nlen), fields, 4, z64);
        if (disk != 0 || local > uint64_t(INT64_MAX)) {
            why = "a member on another disk";
            return false;
        }
        e.Off = int64_t(local);
        cd.push_back(std::move(e));
        off += 46 + nlen + xlen + clen;
    }
    end = off;
    return true;
}

namespace {

std::optional<int64_t> TZip::EndRecords(int64_t cdOff, int64_t at, size_t count, std::string& why, bool& truncated) {
    const int64_t cdSize = at - cdOff;
    uint8_t h[56];
    truncated = false;
    auto sig = [&](int64_t off) -> uint32_t { return fR.Read(off, h, 4) ? LeU32(TBytes(h, 4), 0) : 0; };
    if (sig(at) == kSignatureSig) {
        if (!fR.Read(at, h, 6)) return std::nullopt;
        at += 6 + LeU16(TBytes(h, 6), 4);
    }
    bool z64 = false;
    if (sig(at) == kEnd64Sig) {
        if (!fR.Read(at, h, 56)) {
            truncated = true;
            return std::nullopt;
        }
        const TBytes b(h, 56);
        const uint64_t size = LeU64(b, 4);
        if (size < 44 || size > uint64_t(fR.Size()) || LeU32(b, 16) != 0 || LeU32(b, 20) != 0 || LeU64(b, 24) != count ||
            LeU64(b, 32) != count || LeU64(b, 40) != uint64_t(cdSize) || LeU64(b, 48) != uint64_t(cdOff)) {
            why = "the ZIP64 end record does not match the central directory";
            return std::nullopt;
        }
        const int64_t record = at;
        at += 12 + int64_t(size);
        if (!fR.Read(at, h, 20)) {
            truncated = true;
            return std::nullopt;
        }
        if (LeU32(TBytes(h, 20), 0) != kLocator64Sig || LeU64(TBytes(h, 20), 8) != uint64_t(record)) {
            why = "the ZIP64 locator does not point at its record";
            return std::nullopt;
        }
        at += 20;
        z64 = true;
    }
    if (!fR.Read(at, h, 22)) {
        truncated = true;
        why = "cut short before the end of central directory";
        return std::nullopt;
    }
    const TBytes b(h, 22);
    if (LeU32(b, 0) != kEndSig) {
        why = "no end of central directory after the directory";
        return std::nullopt;
    }
    auto same = [&](uint64_t field, uint64_t saturated, uint64_t real) {
        return field == real || (z64 && field == saturated);
    };
    if (LeU16(b, 4) != 0 || LeU16(b, 6) != 0 || !same(LeU16(b, 8), 0xFFFF, count) ||
        !same(LeU16(b, 10), 0xFFFF, count) || !same(LeU32(b, 12), 0xFFFFFFFF, uint64_t(cdSize)) ||
        !same(LeU32(b, 16), 0xFFFFFFFF, uint64_t(cdOff))) {
        why = "the end of central directory does not match the directory";
        return std::nullopt;
    }
    const int64_t end = at + 22 + LeU16(b, 20);
    if (end > fR.Size()) {
        truncated = true;
        why = "cut short in the archive comment";
        return std::nullopt;
    }
    return end;
}

bool TZip::Matches(const std::vector<TUnit>& units, const std::vector<TEntry>& cd, std::string& why) {
    if (units.size() != cd.size()) {
        why = "the central directory lists other members than the file holds";
        return false;
    }
    std::vector<const TEntry*> sorted;
    for (const TEntry& e : cd) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TEntry* a, const TEntry* b) { return a->Off < b->Off; });
    for (size_t i = 0; i < units.size(); ++i) {
        const TEntry& u = units[i].E;
        const TEntry& c = *sorted[i];
        if (u.Off != c.Off || u.Name != c.Name || u.Method != c.Method || u.Crc != c.Crc || u.CSize != c.CSize ||
            u.USize != c.USize) {
            why = "the central directory entry for " + u.Name + " differs from its member";
            return false;
        }
    }
    return true;
}

// Whether the directory names these members further on than they lie: they are the later
// members of an archive that starts before them, which is carved from its own start.
bool LaterMembers(const std::vector<TUnit>& units, const std::vector<TEntry>& cd) {
    if (units.empty()) return false;
    int64_t shift = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const auto e = std::find_if(cd.begin(), cd.end(), [&](const TEntry& c) { return c.Name == units[i].E.Name; });
        if (e == cd.end()) return false;
        if (i == 0) shift = e->Off - units[0].E.Off;
        if (shift <= 0 || e->Off != units[i].E.Off + shift) return false;
    }
    return true;
}

// Android's signing block between the members and the directory: its size, its pairs, the
// size again and a magic; where the directory starts after it.
std::optional<int64_t> ApkSigningBlockEnd(TReader& r, int64_t at) {
    uint8_t h[24];
    if (!r.Read(at, h, 8)) return std::nullopt;
    const uint64_t size = LeU64(TBytes(h, 8), 0);
    if (size < 24 || size > uint64_t(r.Size() - at - 8)) return std::nullopt;
    const int64_t end = at + 8 + int64_t(size);
    if (!r.Read(end - 24, h, 24) || LeU64(TBytes(h, 24), 0) != size ||
        std::memcmp(h + 8, "APK Sig Block 42", 16) != 0)
        return std::nullopt;
    return end;
}

// ---------------------------------------------------------------- kinds and metadata

std::string KindOf(const std::vector<TUnit>& units) {
    auto has = [&](std::string_view prefix) {
        for (const TUnit& u : units)
            if (u.E.Name.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    };
    auto kept = [&](std::string_view name) -> std::string {
        for (const TUnit& u : units)
            if (u.E.Name == name) return u.Kept;
        return {};
    };
    if (!units.empty() && units[0].E.Name == "mimetype") {
        const std::string m = units[0].Kept;
        if (m == "application/epub+zip") return "epub";
        static const std::pair<std::string_view, const char*> kOdf[] = {
            {"text", "odt"}, {"spreadsheet", "ods"}, {"presentation", "odp"}, {"graphics", "odg"},
            {"formula", "odf"}, {"chart", "odc"}, {"text-master", "odm"}, {"text-template", "ott"},
            {"spreadsheet-template", "ots"}, {"presentation-template", "otp"}, {"graphics-template", "otg"}};
        const std::string_view prefix = "application/vnd.oasis.opendocument.";
        if (m.compare(0, prefix.size(), prefix) == 0)
            for (const auto& [k, ext] : kOdf)
                if (m.substr(prefix.size()) == k) return ext;
    }
    if (has("[Content_Types].xml")) {
        const bool macros = kept("[Content_Types].xml").find("macroEnabled") != std::string::npos;
        if (has("word/")) return macros ? "docm" : "docx";
        if (has("xl/")) return macros ? "xlsm" : "xlsx";
        if (has("ppt/")) return macros ? "pptm" : "pptx";
        if (has("visio/")) return "vsdx";
        if (has("FixedDocumentSequence.fdseq")) return "xps";
    }
    if (has("META-INF/MANIFEST.MF")) return has("AndroidManifest.xml") && has("classes.dex") ? "apk" : "jar";
    return "zip";
}

void Metadata(const std::vector<TUnit>& units, TCarved& c) {
    for (const TUnit& u : units) {
        if (u.Kept.empty() || u.E.Name == "mimetype" || u.E.Name == "[Content_Types].xml") continue;
        if (const std::optional<std::string> t = XmlElementText(u.Kept, "title"); t && c.Title.empty())
            c.Title = CleanText(*t);
        for (const char* tag : {"created", "creation-date"})
            if (const std::optional<std::string> t = XmlElementText(u.Kept, tag); t && !c.Time) c.Time = W3cSeconds(*t);
    }
}

// ---------------------------------------------------------------- two pieces

struct TSplit {
    int64_t At = 0, Gap = 0, End = 0;
    std::vector<TUnit> Units;
};

struct TGap {
    int64_t CdOff = 0, Gap = 0, Record = 0;
};

// The gap from the next end of central directory record at or after at: where it lies
// against where the directory it points to says it should be. A gap of 0 (one piece) is
// looked for when maxGap is 0.
std::optional<TGap> FindGap(TReader& r, int64_t from, int64_t at, int64_t cluster, int64_t maxGap) {
    for (int guard = 0; guard < 1 << 16; ++guard) {
        const int64_t e = r.Find(at, r.Size(), "PK\x05\x06");
        if (e < 0) return std::nullopt;
        at = e + 1;
        uint8_t h[22];
        if (!r.Read(e, h, 22)) return std::nullopt;
        const TBytes b(h, 22);
        int64_t cdOff = LeU32(b, 16), cdSize = LeU32(b, 12), logical = 0, physical = e;
        if (cdOff == 0xFFFFFFFF || cdSize == 0xFFFFFFFF) {
            // ZIP64: the locator before the record points at a 56-byte record before it.
            uint8_t l[20], z[56];
            if (e < 76 || !r.Read(e - 20, l, 20) || LeU32(TBytes(l, 20), 0) != kLocator64Sig ||
                !r.Read(e - 76, z, 56) || LeU32(TBytes(z, 56), 0) != kEnd64Sig || LeU64(TBytes(z, 56), 4) != 44)
                continue;
            const uint64_t rec = LeU64(TBytes(l, 20), 8);
            cdSize = int64_t(std::min<uint64_t>(LeU64(TBytes(z, 56), 40), uint64_t(INT64_MAX / 4)));
            cdOff = int64_t(std::min<uint64_t>(LeU64(TBytes(z, 56), 48), uint64_t(INT64_MAX / 4)));
            if (rec > uint64_t(INT64_MAX / 4)) continue;
            logical = int64_t(rec);
            physical = e - 76;
        } else {
            logical = cdOff + cdSize;
        }
        if (logical != cdOff + cdSize || cdOff < from) continue;
        const int64_t gap = physical - logical;
        if (maxGap == 0 ? gap != 0 : gap <= 0 || gap > maxGap || gap % cluster != 0) continue;
        uint8_t s[4];
        if (cdSize > 0 && (!r.Read(cdOff + gap, s, 4) || LeU32(TBytes(s, 4), 0) != kCentralSig)) continue;
        return TGap{cdOff, gap, e};
    }
    return std::nullopt;
}

// A stored member's break, anywhere in it: the CRC-32 of the first piece up to a cluster
// boundary, joined to that of the rest read past the gap, is the member's at one of them.
std::optional<int64_t> StoredBreak(TReader& r, const TEntry& e, int64_t broken, int64_t upper, int64_t cluster,
                                   int64_t gap) {
    if (e.Method != 0 || (e.Flags & 1) || e.CSize == 0 || e.CSize > uint64_t(kMaxStoredSplit)) return std::nullopt;
    r.SetPieces({});
    uint8_t h[30];
    if (!r.Read(broken, h, 30) || LeU32(TBytes(h, 30), 0) != kLocalSig) return std::nullopt;
    const int64_t data = broken + 30 + LeU16(TBytes(h, 30), 26) + LeU16(TBytes(h, 30), 28);
    const int64_t end = data + int64_t(e.CSize);
    // Boundaries inside the data; one at its end leaves the data whole and is tried as any other.
    const int64_t first = (data / cluster + 1) * cluster, last = std::min(upper, end - 1);
    if (first > last) return std::nullopt;
    const size_t count = size_t((last - first) / cluster + 1);
    std::vector<uint32_t> prefix(count), piece(count);
    uint32_t crc = 0;
    int64_t at = data;
    for (size_t i = 0; i < count; ++i) {
        const int64_t b = first + int64_t(i) * cluster;
        const std::optional<uint32_t> c = r.Crc32(at, b - at, crc);
        if (!c) return std::nullopt;
        prefix[i] = crc = *c;
        at = b;
    }
    r.SetGap(first, gap);
    for (size_t i = 0; i < count; ++i) {
        const int64_t b = first + int64_t(i) * cluster;
        const std::optional<uint32_t> c = r.Crc32(b, i + 1 < count ? cluster : end - b);
        if (!c) return std::nullopt;
        piece[i] = *c;
    }
    // From the last boundary back: the CRC of everything after each, then the whole.
    uint32_t suffix = piece[count - 1];
    for (size_t i = count; i-- > 0;) {
        const int64_t b = first + int64_t(i) * cluster;
        if (i + 1 < count) suffix = Crc32Combine(piece[i], suffix, end - (b + cluster));
        if (Crc32Combine(prefix[i], suffix, end - b) == e.Crc) return b;
    }
    return std::nullopt;
}

// A deflated member's break: the first piece inflated once, with a copy of the inflater
// kept at each of the last cluster boundaries below the highest the break can be; from a
// copy, the rest read past the gap must end the stream with the member's CRC-32 and sizes.
std::optional<int64_t> DeflatedBreak(TReader& r, const TEntry& e, int64_t broken, int64_t upper, int64_t cluster,
                                     int64_t gap, int64_t& work) {
    if (e.Method != 8 || (e.Flags & 1)) return std::nullopt;
    r.SetPieces({});
    uint8_t h[30];
    if (!r.Read(broken, h, 30) || LeU32(TBytes(h, 30), 0) != kLocalSig) return std::nullopt;
    const int64_t data = broken + 30 + LeU16(TBytes(h, 30), 26) + LeU16(TBytes(h, 30), 28);
    if (e.CSize > uint64_t(r.Size() - data)) return std::nullopt;
    const int64_t end = data + int64_t(e.CSize);
    const int64_t high = std::min(upper, end - 1) / cluster * cluster;
    const int64_t low = std::max(data + 1, high - (kMaxBreaks - 1) * cluster);
    if (high < low) return std::nullopt;
    TInflater base(TInflater::TMode::Raw, e.USize);
    std::vector<std::pair<int64_t, std::unique_ptr<TInflater>>> copies;
    int64_t at = data, next = (low + cluster - 1) / cluster * cluster;
    while (at < high && work <= kMaxBreakWork) {
        const TBytes v = r.Span(at, size_t(std::min<int64_t>(int64_t(TReader::kBlock), next - at)));
        if (v.empty()) break;
        size_t used = 0;
        const TInflater::TStep step = base.Feed(v.data(), v.size(), used);
        at += int64_t(used);
        work += int64_t(used);
        // The first piece cannot be read further: the break lies before here.
        if (step != TInflater::TStep::More) break;
        if (at == next) {
            copies.emplace_back(at, base.Clone());
            next += cluster;
        }
    }
    for (auto c = copies.rbegin(); c != copies.rend() && work <= kMaxBreakWork; ++c) {
        TInflater& inf = *c->second;
        r.SetGap(c->first, gap);
        TInflater::TStep step = TInflater::TStep::More;
        for (int64_t p = c->first; p < end && step == TInflater::TStep::More;) {
            const TBytes v = r.Span(p, size_t(std::min<int64_t>(int64_t(TReader::kBlock), end - p)));
            if (v.empty()) break;
            size_t used = 0;
            step = inf.Feed(v.data(), v.size(), used);
            p += int64_t(used);
            work += int64_t(used);
        }
        if (step == TInflater::TStep::End && inf.In() == e.CSize && inf.Out() == e.USize && inf.Crc() == e.Crc)
            return c->first;
    }
    return std::nullopt;
}

// The members from the k'th on, each where the directory puts it and each right after the
// last, then the end records: the file's end.
std::optional<int64_t> Rest(TZip& zip, std::vector<TUnit>& units, const std::vector<TEntry>& cd, int64_t cdOff,
                            int64_t cdEnd) {
    for (size_t i = units.size(); i < cd.size(); ++i) {
        TUnit next;
        if (zip.Unit(cd[i].Off, &cd[i], next).Fail != TFail::None) return std::nullopt;
        if (next.End != (i + 1 < cd.size() ? cd[i + 1].Off : cdOff)) return std::nullopt;
        units.push_back(std::move(next));
    }
    std::string why;
    bool truncated = false;
    const std::optional<int64_t> end = zip.EndRecords(cdOff, cdEnd, cd.size(), why, truncated);
    if (!end || !TZip::Matches(units, cd, why)) return std::nullopt;
    return end;
}

std::optional<TSplit> TrySplit(TReader& r, TZip& zip, std::vector<TUnit> units, int64_t broken, int64_t upper,
                               int64_t cluster, int64_t cdOff, int64_t gap, int64_t& work) {
    // The directory lies wholly in the second piece.
    r.SetGap(cdOff, gap);
    std::vector<TEntry> cd;
    int64_t cdEnd = 0;
    std::string why;
    if (!ZipCentral(r, cdOff, cd, cdEnd, why)) return std::nullopt;
    std::stable_sort(cd.begin(), cd.end(), [](const TEntry& a, const TEntry& b) { return a.Off < b.Off; });
    const size_t k = units.size();
    if (k > cd.size() || (k < cd.size() && cd[k].Off != broken)) return std::nullopt;
    for (size_t i = 0; i < k; ++i)
        if (cd[i].Off != units[i].E.Off) return std::nullopt;
    if (gap == 0) {
        // One piece whose members only the directory can measure.
        const std::optional<int64_t> end = Rest(zip, units, cd, cdOff, cdEnd);
        if (!end) return std::nullopt;
        return TSplit{*end, 0, *end, std::move(units)};
    }
    if (k == cd.size()) {
        // Every member was whole: the break is where the directory starts.
        if (cdOff != broken || cdOff % cluster != 0) return std::nullopt;
        const std::optional<int64_t> end = Rest(zip, units, cd, cdOff, cdEnd);
        if (!end) return std::nullopt;
        return TSplit{cdOff, gap, *end, std::move(units)};
    }
    const int64_t unitEnd = k + 1 < cd.size() ? cd[k + 1].Off : cdOff;
    // The break inside the member's data, found from its CRC-32 without reading it again
    // for each boundary; then the member and the rest read whole across it.
    std::optional<int64_t> b = StoredBreak(r, cd[k], broken, upper, cluster, gap);
    if (!b) b = DeflatedBreak(r, cd[k], broken, upper, cluster, gap, work);
    if (b) {
        r.SetGap(*b, gap);
        TUnit u;
        if (zip.Unit(broken, &cd[k], u).Fail == TFail::None && u.End == unitEnd) {
            units.push_back(std::move(u));
            const std::optional<int64_t> end = Rest(zip, units, cd, cdOff, cdEnd);
            if (!end) return std::nullopt;
            return TSplit{*b, gap, *end, std::move(units)};
        }
    }
    // Cluster boundaries from the highest the break can be, down to the member's start.
    int tries = 0;
    for (int64_t b = std::min(upper, unitEnd) / cluster * cluster; b >= std::max<int64_t>(broken, 1) && tries < kMaxBreaks; b -= cluster, ++tries) {
        if (work > kMaxBreakWork) break;
        r.SetGap(b, gap);
        TUnit u;
        const TResult res = zip.Unit(broken, &cd[k], u);
        work += u.End > 0 ? u.End - broken : b - broken;
        if (res.Fail != TFail::None || u.End != unitEnd) continue;
        units.push_back(std::move(u));
        const std::optional<int64_t> end = Rest(zip, units, cd, cdOff, cdEnd);
        if (!end) return std::nullopt;
        return TSplit{b, gap, *end, std::move(units)};
    }
    return std::nullopt;
}

// From the central directory found past the member at broken: the rest of the file across
// a gap of up to maxGap, or (maxGap 0) in one piece.
std::optional<TSplit> FromDirectory(TReader& r, TZip& zip, const std::vector<TUnit>& units, int64_t broken,
                                    int64_t upper, int64_t cluster, int64_t maxGap) {
    // Another archive's end record may come first (one in the gap, say): try the next.
    TPieceSearch search(r.Source(), kMaxBreakWork);
    int64_t at = broken, work = kMaxBreakWork - search.Left();
    std::optional<TSplit> found;
    for (int n = 0; n < kMaxEndRecords && work <= kMaxBreakWork && !found; ++n) {
        r.SetPieces({});
        const std::optional<TGap> g = FindGap(r, broken, at, cluster, maxGap);
        if (!g) break;
        at = g->Record + 1;
        found = TrySplit(r, zip, units, broken, upper, cluster, g->CdOff, g->Gap, work);
    }
    search.Left() = kMaxBreakWork - work;
    return found;
}

}  // namespace

bool ZipStarts(TBytes head) {
    if (head.size() < 30 || LeU32(head, 0) != kLocalSig) return false;
    const uint16_t method = LeU16(head, 8);
    const bool known = method == 0 || method == 8 || method == 9 || method == 12 || method == 14 || method == 93 ||
                       method == 95 || method == 98 || method == 99;
    return known && LeU16(head, 4) <= 100 && LeU16(head, 26) > 0;
}

TCarved ZipCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    TZip zip(r);
    std::vector<TUnit> units;
    int64_t at = 0;
    TResult fail;
    uint8_t s[4];
    while (r.Read(at, s, 4) && LeU32(TBytes(s, 4), 0) == kLocalSig) {
        if (units.size() >= kMaxMembers) return Cut(at, "zip", "more members than are read");
        TUnit u;
        fail = zip.Unit(at, nullptr, u);
        if (fail.Fail != TFail::None) break;
        at = u.End;
        zip.First = false;
        units.push_back(std::move(u));
    }
    if (units.empty() && fail.Fail != TFail::Truncated && fail.Fail != TFail::Broken) return NotThis();

    std::string why;
    bool truncated = fail.Fail == TFail::Truncated;
    if (fail.Fail == TFail::None) {
        std::vector<TEntry> cd;
        int64_t cdEnd = 0;
        const int64_t cdAt = ApkSigningBlockEnd(r, at).value_or(at);
        if (!r.Read(cdAt, s, 4)) {
            truncated = true;
            why = "cut short before the central directory";
        } else if (LeU32(TBytes(s, 4), 0) != kCentralSig) {
            why = "no central directory after the last member";
        } else if (ZipCentral(r, cdAt, cd, cdEnd, why)) {
            if (LaterMembers(units, cd)) return NotThis();
            if (const std::optional<int64_t> end = zip.EndRecords(cdAt, cdEnd, cd.size(), why, truncated);
                end && TZip::Matches(units, cd, why)) {
                const bool all = std::all_of(units.begin(), units.end(), [](const TUnit& u) { return u.Checked; });
                TCarved c = all ? Carved(TCarveStatus::Ok, *end, KindOf(units), "every member's CRC-32 checked")
                                : Carved(TCarveStatus::Complete, *end, KindOf(units),
                                         "directory checked; some members are encrypted or packed in a way not read");
                Metadata(units, c);
                return c;
            }
        }
        fail = {truncated ? TFail::Truncated : TFail::Broken, truncated ? r.Size() : at, why};
    }
    const std::string ext = KindOf(units);
    if (r.Failed()) return Cut(r.Size(), ext, "the device could not be read");
    if (fail.Fail == TFail::Truncated) return Cut(r.Size(), ext, fail.Why);
    // Not the end of the space: another file's clusters follow. The rest may lie past them.
    const int64_t good = at;
    // A member whose end only the directory gives: read the rest as the directory says.
    if (fail.Unsized) {
        if (std::optional<TSplit> one = FromDirectory(r, zip, units, good, fail.Upper, 1, 0)) {
            TCarved c = Carved(TCarveStatus::Complete, one->End, KindOf(one->Units),
                               "directory checked; some members are encrypted or packed in a way not read");
            Metadata(one->Units, c);
            return c;
        }
        return Cut(r.Size(), ext, fail.Why + ", and no directory measures it: cut at the end of the space");
    }
    if (limits.MaxGapBytes > 0 && limits.ClusterBytes > 0) {
        if (std::optional<TSplit> split =
                FromDirectory(r, zip, units, good, fail.Upper, limits.ClusterBytes, limits.MaxGapBytes)) {
            const bool all = std::all_of(split->Units.begin(), split->Units.end(), [](const TUnit& u) { return u.Checked; });
            TCarved c = Carved(all ? TCarveStatus::Ok : TCarveStatus::Complete, split->End, KindOf(split->Units),
                               all ? "in two pieces; every member's CRC-32 checked across the gap"
                                   : "in two pieces; directory checked, some members not read");
            r.SetGap(split->At, split->Gap);
            c.Pieces = r.PiecesOf(split->End);
            Metadata(split->Units, c);
            return c;
        }
    }
    // Not even the first member reads right: a chance match of the signature, or too little to keep.
    if (units.empty()) return NotThis();
    int64_t length = std::max(good, fail.Upper);
    if (limits.ClusterBytes > 0) length = std::max(good, fail.Upper / limits.ClusterBytes * limits.ClusterBytes);
    TCarved c = Cut(length, ext, fail.Why.empty() ? "damaged" : fail.Why);
    Metadata(units, c);
    return c;
}

}  // namespace zr::carve
