// Turns small NTFS images into seed inputs for the fuzz targets.
//   make_seeds delete IMAGE            marks in-use files from record 64 on as deleted
//   make_seeds volume IMAGE OUT        a segment input: boot sector, MFT, cluster bitmap,
//                                      deleted files' data
//   make_seeds records IMAGE DIR       each FILE record, its run lists, compressed data
//   make_seeds static DIR              name masks and partition tables
//   make_seeds lists DIR               volumes whose files and MFT spill into extension records
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "VolumeBuilder.h"
#include "VolumeInput.h"
#include "uFuncs.h"

namespace {

using zr::TByteArray;

// ntfs-3g numbers the first user file 64; earlier records are the volume's own.
constexpr uint32_t kFirstUserRecord = 64;
constexpr size_t kMaxDataPerFile = 16 * 1024;  // restores read zeros past it: still whole paths
constexpr uint32_t kBitmapRecord = 6;           // $Bitmap: which clusters are in use

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "make_seeds: %s\n", message.c_str());
    std::exit(1);
}

TByteArray ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Die("cannot read " + path);
    return TByteArray(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const TByteArray& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) Die("cannot write " + path);
}

// An NTFS image held whole in memory, with the geometry Open reads from its boot sector.
// MftExtents keeps the order of the MFT's run list, because ForEachRecord numbers records by
// walking it from front to back.
struct Image {
    TByteArray Bytes;
    uint64_t BytesPerSector = 0, BytesPerCluster = 0, RecordSize = 0;
    std::vector<std::pair<uint64_t, uint64_t>> MftExtents;  // byte offset, length
};

// Clips instead of failing: an offset past the end gives an empty array, and a length that
// overruns is cut short. Callers that need a full piece must compare the size, as ForEachRecord
// does.
TByteArray Slice(const TByteArray& a, uint64_t offset, uint64_t length) {
    if (offset >= a.size()) return {};
    length = std::min<uint64_t>(length, a.size() - offset);
    return TByteArray(a.begin() + std::ptrdiff_t(offset), a.begin() + std::ptrdiff_t(offset + length));
}

// Resident data, a header that is too short and a run list that can't be read all give an empty
// list, so callers simply loop over nothing. The parsers underneath may still throw.
std::vector<zr::TDataRun> RunsOf(const TByteArray& attribute) {
    if (attribute.size() < zr::attr::NonresidentHeaderSize || !zr::LeU8(attribute, zr::attr::Nonresident)) return {};
    return zr::RunsOfAttribute(attribute).value_or(zr::TArrDataRun{});
}

// Takes the geometry from the boot sector, finds MFT record 0 with it, and reads the MFT's own
// extents from that record's data attribute. Ends the program if the image is not NTFS or record 0
// does not pass its fix-up.
Image Open(const std::string& path) {
    Image im;
    im.Bytes = ReadFile(path);
    const TByteArray& b = im.Bytes;
    if (b.size() < 512 || !zr::HasSignature(b.data(), b.size(), zr::boot::Format, "NTFS")) Die(path + ": not NTFS");
    im.BytesPerSector = zr::LeU16(b, zr::boot::BytesPerSector);
    const uint8_t spc = zr::LeU8(b, zr::boot::SectorsPerCluster);
    // Above 0x80 the byte is a negative power of two instead of a count: 0xF4 is 244, so 1 << (256
    // - 244) gives 4096 sectors per cluster.
    im.BytesPerCluster = im.BytesPerSector * (spc > 0x80 ? (1u << (256 - spc)) : spc);
    const uint8_t v = zr::LeU8(b, zr::boot::ClustersPerFileRecord);
    // The record size has the same two forms, but the power counts bytes, not clusters: 0xF6 is
    // 246, giving 1 << 10 = 1024 bytes. A value below 0x80 is a number of clusters.
    im.RecordSize = v < 0x80 ? v * im.BytesPerCluster : (uint64_t(1) << (256 - v));
    const uint64_t mft = zr::LeU64(b, zr::boot::MftStartLcn) * im.BytesPerCluster;
    TByteArray record0 = Slice(b, mft, im.RecordSize);
    if (zr::FixupFileRecord(record0) != zr::kFixupOk) Die(path + ": no MFT");
    for (const auto& r : RunsOf(zr::GetAttribute(record0, zr::attr::Data)))
        if (!r.Sparse) im.MftExtents.push_back({r.ClusterStart * im.BytesPerCluster, r.ClusterCount * im.BytesPerCluster});
    return im;
}

// Visits every FILE record: number, byte offset, fixed-up image.
template <class Visit>
void ForEachRecord(const Image& im, Visit visit) {
    // Counts slots, not valid records: the loop raises it even for a slot that fails the test
    // below, so a damaged record does not shift the numbers after it.
    uint32_t number = 0;
    for (const auto& [offset, length] : im.MftExtents)
        for (uint64_t at = offset; at + im.RecordSize <= offset + length; at += im.RecordSize, ++number) {
            // The fix-up changes bytes, so it works on a copy. The image keeps its stored form,
            // which Delete writes back and Records cuts its seeds from.
            TByteArray record = Slice(im.Bytes, at, im.RecordSize);
            // The image ends inside this record. This stops the whole walk, including any later
            // extents.
            if (record.size() != im.RecordSize) return;
            if (zr::FixupFileRecord(record) == zr::kFixupOk &&
                zr::HasSignature(record, "FILE"))
                visit(number, at, record);
        }
}

// Edits the image in place and writes it back over the same path. Only the record flags change;
// the cluster bitmap and the file data stay as they were.
int Delete(const std::string& path) {
    Image im = Open(path);
    int n = 0;
    ForEachRecord(im, [&](uint32_t number, uint64_t at, const TByteArray& record) {
        const uint16_t flags = zr::LeU16(record, zr::rec::Flags);
        // The flags must equal the in-use bit exactly, so a directory, which carries a further
        // bit, is left alone.
        if (number < kFirstUserRecord || flags != zr::rec::FlagInUse) return;
        // The flags lie in the first block, clear of the fix-up words.
        im.Bytes[at + zr::rec::Flags] = 0;
        im.Bytes[at + zr::rec::Flags + 1] = 0;
        ++n;
    });
    WriteFile(path, im.Bytes);
    std::printf("%d records marked deleted\n", n);
    return 0;
}

// Gathers the byte ranges worth keeping, in whatever order they turn up and with overlaps, then
// sorts and merges them into segments that do not overlap. Ranges may run past the image here,
// because the merge clips them.
int Volume(const std::string& path, const std::string& out) {
    const Image im = Open(path);
    std::vector<std::pair<uint64_t, uint64_t>> keep = {{0, 512}};
    keep.insert(keep.end(), im.MftExtents.begin(), im.MftExtents.end());
    // The backup boot sector in the last sector, and the MFT mirror's first records:
    // what the loader falls back on when the fuzz harness damages their originals.
    if (im.Bytes.size() >= 1024) keep.push_back({im.Bytes.size() - 512, 512});
    keep.push_back({zr::LeU64(im.Bytes, zr::boot::Mft2StartLcn) * im.BytesPerCluster, 4 * im.RecordSize});
    ForEachRecord(im, [&](uint32_t number, uint64_t, const TByteArray& record) {
        if (number == kBitmapRecord) {
            for (const auto& r : RunsOf(zr::GetUnnamedAttribute(record, zr::attr::Data)))
                if (!r.Sparse) keep.push_back({r.ClusterStart * im.BytesPerCluster, r.ClusterCount * im.BytesPerCluster});
            return;
        }
        // Zero flags mean a deleted file. Files in use and directories add only their MFT records,
        // not their data.
        if (zr::LeU16(record, zr::rec::Flags) != 0) return;
        // The budget is shared by all runs of one file. With runs of 8 KiB, 12 KiB and 4 KiB, the
        // first is kept whole, the second is cut to 8 KiB and the third is skipped.
        uint64_t budget = kMaxDataPerFile;
        try {
            for (const auto& r : RunsOf(zr::GetUnnamedAttribute(record, zr::attr::Data))) {
                if (r.Sparse || budget == 0) continue;
                const uint64_t length = std::min<uint64_t>(r.ClusterCount * im.BytesPerCluster, budget);
                keep.push_back({r.ClusterStart * im.BytesPerCluster, length});
                budget -= length;
            }
        } catch (const std::exception&) {
        }
    });
    // The merge below looks back only at the end of the last kept range, so it needs the ranges in
    // order of offset.
    std::sort(keep.begin(), keep.end());
    std::vector<zr::fuzz::Segment> segments;
    uint64_t end = 0;
    for (const auto& [offset, length] : keep) {
        // Drops the part already covered. After {0, 512}, a range {0, 4096} shrinks to 512..4096
        // and, since it starts where the last one ended, is appended to the same segment.
        const uint64_t from = std::max(offset, end), to = std::min<uint64_t>(offset + length, im.Bytes.size());
        // Nothing is left of a range that earlier ones cover entirely or that starts beyond the
        // image.
        if (to <= from) continue;
        // The check for an empty list matters for the first range: it starts at 0, which equals
        // the initial end, but there is no segment to append to yet.
        if (!segments.empty() && from == end)
            segments.back().Bytes.insert(segments.back().Bytes.end(), im.Bytes.begin() + std::ptrdiff_t(from),
                                         im.Bytes.begin() + std::ptrdiff_t(to));
        else
            segments.push_back({uint32_t(from), Slice(im.Bytes, from, to - from)});
        end = to;
    }
    // A last segment without bytes carries only an offset: the image's size, capped at kMaxVolume.
    segments.push_back({uint32_t(std::min(im.Bytes.size(), zr::fuzz::kMaxVolume)), {}});
    WriteFile(out, zr::fuzz::EncodeSegments(segments));
    return 0;
}

// Writes up to three seeds per record, named after the image and the record number: the record
// itself, its run list if the data is non-resident, and the start of its data if that is
// compressed.
int Records(const std::string& path, const std::string& dir) {
    const Image im = Open(path);
    const std::string stem = path.substr(path.find_last_of('/') + 1);
    int n = 0;
    ForEachRecord(im, [&](uint32_t number, uint64_t at, const TByteArray& record) {
        // Seeds are records as stored: the target applies the fix-ups itself.
        const std::string base = dir + "/" + stem + "-" + std::to_string(number);
        WriteFile(base + ".rec", Slice(im.Bytes, at, im.RecordSize));
        ++n;
        const TByteArray data = zr::GetUnnamedAttribute(record, zr::attr::Data);
        if (data.size() < zr::attr::NonresidentHeaderSize || !zr::LeU8(data, zr::attr::Nonresident)) return;
        // A run list that can't be located still gives a .runs file, an empty one.
        const zr::TBytes list = zr::RunListOf(data).value_or(zr::TBytes());
        WriteFile(base + ".runs", TByteArray(list.begin(), list.end()));
        if (!(zr::LeU16(data, zr::attr::Flags) & zr::attr::FlagCompressed)) return;
        try {
            // A compression unit as the restorer reads it: the clusters before the hole.
            TByteArray unit;
            for (const auto& r : RunsOf(data)) {
                // The first sparse run ends the unit, so data that begins with a hole leaves it
                // empty and no .lznt1 file is written.
                if (r.Sparse || unit.size() >= 64 * 1024) break;
                const TByteArray part = Slice(im.Bytes, r.ClusterStart * im.BytesPerCluster,
                                              r.ClusterCount * im.BytesPerCluster);
                unit.insert(unit.end(), part.begin(), part.end());
            }
            // The size is tested only before a run is added, so the last one can overshoot: a
            // single run of 20 clusters of 4096 bytes gives 81920 bytes, cut here to 65536.
            unit.resize(std::min<size_t>(unit.size(), 64 * 1024));
            if (!unit.empty()) WriteFile(base + ".lznt1", unit);
        } catch (const std::exception&) {
        }
    });
    std::printf("%d records from %s\n", n, stem.c_str());
    return 0;
}

// Writes just the jump, the OEM name and the end signature; the other fields keep what the caller
// had there. The buffer must hold 512 bytes from this offset.
void PutBootSector(TByteArray& disk, size_t at) {
    static const char kOem[] = "\xEB\x52\x90NTFS    ";
    std::copy(kOem, kOem + 11, disk.begin() + std::ptrdiff_t(at));
    disk[at + 510] = 0x55;
    disk[at + 511] = 0xAA;
}

// Little-endian, as partition tables store their numbers: 1000 is 0x3E8 and becomes E8 03 00 00.
void PutU32(TByteArray& a, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) a[at + size_t(i)] = uint8_t(v >> (8 * i));
}

int Static(const std::string& dir) {
    // The record target also takes its mask modes from the input's length, so editing a seed can
    // change them. The 7 bytes of "*\\nnoext" set both low bits, giving file name mode and case
    // sensitivity; the 16 of the first seed set neither.
    const char* masks[] = {
        "*.txt\nreadme.txt",        "*.doc;*.xls|~*\n~report.doc", "\"a b\";c?d*\nc1d.txt",
        "*\nnoext",                  "*a*b*c*d\naXbXcXdX",          "|*.tmp\nkeep.TMP",
        "??.*;*.\"\"\nab.c",          "*.*\n.hidden",
    };
    int i = 0;
    for (const char* m : masks) {
        const std::string s = m;
        WriteFile(dir + "/mask-" + std::to_string(i++), TByteArray(s.begin(), s.end()));
    }

    // MBR with an NTFS partition at sector 1 and an empty one.
    TByteArray mbr(1024, 0);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    mbr[446 + 4] = 0x07;
    PutU32(mbr, 446 + 8, 1);
    mbr[462 + 4] = 0x83;
    // Sector 1000 lies far outside this disk of two sectors, so the second entry points at nothing
    // readable.
    PutU32(mbr, 462 + 8, 1000);
    PutBootSector(mbr, 512);
    WriteFile(dir + "/mbr", mbr);

    // Protective MBR, GPT header at LBA 1, entries at LBA 2, NTFS at LBA 6.
    TByteArray gpt(3584, 0);
    gpt[510] = 0x55;
    gpt[511] = 0xAA;
    gpt[446 + 4] = 0xEE;
    PutU32(gpt, 446 + 8, 1);
    const char sig[] = "EFI PART";
    std::copy(sig, sig + 8, gpt.begin() + 512);
    // The header's fields say where the entries start, how many there are and how long each is: 4
    // entries of 128 bytes fill exactly the one sector at LBA 2.
    PutU32(gpt, 512 + 72, 2);
    PutU32(gpt, 512 + 80, 4);
    PutU32(gpt, 512 + 84, 128);
    // An entry keeps its first LBA at offset 32. LBA 6 is the last of the 7 sectors here; the
    // second entry's LBA 100 is outside the disk.
    PutU32(gpt, 1024 + 32, 6);
    PutU32(gpt, 1024 + 128 + 32, 100);
    PutBootSector(gpt, 6 * 512);
    WriteFile(dir + "/gpt", gpt);
    return 0;
}

// Volumes built record by record: a deleted file whose name and second data piece lie
// in an extension record, one whose list is non-resident, and an MFT whose runs go on
// in an extension record of its own.
int Lists(const std::string& dir) {
    using namespace zr::test;
    constexpr uint32_t kSI = 0x10, kName = 0x30, kData = 0x80;
    // Both passes hold the same deleted files; the second also splits the MFT itself.
    for (const bool fragmentedMft : {false, true}) {
        VolumeBuilder vb;
        vb.totalClusters = 160;
        vb.mftClusters = 4;
        vb.Init();
        if (fragmentedMft) {
            vb.record0 = RecordBuilder()
                             .Flags(1)
                             .StdInfo()
                             .AttributeList(Concat({ListEntry(kData, 0, 0), ListEntry(kData, 15, 4)}))
                             .FileName({u"$MFT", 3})
                             .NonResidentData({{4, 4}}, 8 * 4096)
                             .Build();
            // The MFT's first 4 clusters hold 16 records of 1024 bytes, 0 to 15. The extension
            // record must be among them, since it is what tells where the rest of the MFT lies.
            vb.PutRecord(15, RecordBuilder().Flags(1).Base(0, 1).DataPiece({{100, 4}}, 4));
            auto far = RecordBuilder().Flags(0).StdInfo().FileName(Name(u"far.txt")).ResidentData(Pattern(100, 3));
            far.Number(20);
            // The second piece begins with record 16, so record 20 is four records into cluster
            // 100. It can be reached only by following the MFT's attribute list.
            vb.PutBytes(100 * 4096 + 4 * 1024, far.Build());
        }
        // One pattern spans clusters 20 to 23, while records 8 and 9 each map two of them, so a
        // correct join of the pieces gives back the unbroken pattern.
        vb.PutClusters(20, Pattern(4 * 4096, 1));
        vb.PutRecord(8, RecordBuilder()
                             .Flags(0)
                             .Sequence(3)
                             .StdInfo()
                             .AttributeList(Concat({ListEntry(kSI, 8), ListEntry(kName, 9), ListEntry(kData, 8, 0),
                                                    ListEntry(kData, 9, 2)}))
                             .NonResidentData({{20, 2}}, 4 * 4096 - 100));
        // The start at cluster 2 of the file must agree with the list entry in record 8. The base
        // reference carries sequence 2 while record 8 now has 3, because NTFS raises the number
        // when it frees a record.
        vb.PutRecord(9, RecordBuilder().Flags(0).Base(8, 2).FileName(Name(u"split.bin")).DataPiece({{22, 2}}, 2));
        // A non-resident list at cluster 30 naming record 11 for the name.
        const Bytes list = Concat({ListEntry(kSI, 10), ListEntry(kName, 11), ListEntry(kData, 10, 0)});
        vb.PutClusters(30, list);
        vb.PutRecord(10, RecordBuilder()
                             .Flags(0)
                             .Sequence(2)
                             .StdInfo()
                             .NonResidentAttributeList({{30, 1}}, list.size())
                             .ResidentData(Pattern(300, 2)));
        vb.PutRecord(11, RecordBuilder().Flags(0).Base(10, 1).FileName(Name(u"listed.txt", 0)));
        std::vector<zr::fuzz::Segment> segments;
        const Bytes volume = vb.Finish();
        // The whole volume goes in as one segment from offset 0, with nothing left out.
        segments.push_back({0, volume});
        WriteFile(dir + (fragmentedMft ? "/lists-fragmented-mft" : "/lists"), zr::fuzz::EncodeSegments(segments));
    }
    return 0;
}

}  // namespace

// Exits with 1 when a command fails, through Die, and with 2 when the arguments match no command.
int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 2 && a[0] == "delete") return Delete(a[1]);
        if (a.size() == 3 && a[0] == "volume") return Volume(a[1], a[2]);
        if (a.size() == 3 && a[0] == "records") return Records(a[1], a[2]);
        if (a.size() == 2 && a[0] == "static") return Static(a[1]);
        if (a.size() == 2 && a[0] == "lists") return Lists(a[1]);
    } catch (const std::exception& e) {
        Die(e.what());
    }
    std::fprintf(stderr,
                 "usage: make_seeds delete IMAGE | volume IMAGE OUT | records IMAGE DIR | static DIR | lists DIR\n");
    return 2;
}
