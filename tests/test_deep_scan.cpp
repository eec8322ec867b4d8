// The search by content over a whole volume and over NTFS free space: what it lists, what
// it leaves out, and that a listed file reads back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "DeepScan.h"
#include "FoundFile.h"
#include "ReadAhead.h"
#include "support/MemoryPlatform.h"
#include "support/RowSink.h"

namespace {

namespace fs = std::filesystem;
using namespace zr;
using TFile = std::vector<uint8_t>;

TFile ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return TFile(std::istreambuf_iterator<char>(in), {});
}

// The volume as the search reads it: the bytes it was given, and each read shown first.
class TWatchedDevice final : public IVolumeDevice {
public:
    explicit TWatchedDevice(std::unique_ptr<IVolumeDevice> inner) : fInner(std::move(inner)) {}
    std::function<void(int64_t offset, size_t count)> BeforeRead;
    int64_t BytesRead = 0;
    int64_t FirstOffset = INT64_MAX;

    int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
        if (BeforeRead) BeforeRead(offset, count);
        FirstOffset = std::min(FirstOffset, offset);
        const int64_t got = fInner->ReadAt(buffer, count, offset);
        BytesRead += std::max<int64_t>(got, 0);
        return got;
    }
    int64_t Size() const override { return fInner->Size(); }
    TSysError LastError() const override { return fInner->LastError(); }

private:
    std::unique_ptr<IVolumeDevice> fInner;
};

TWatchedDevice Watched(test::MemoryPlatform& platform) {
    TSysError error;
    return TWatchedDevice(platform.OpenVolume("vol", 0, error));
}

void PutU16(TFile& f, uint16_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void PutU32(TFile& f, uint32_t v) { PutU16(f, uint16_t(v)), PutU16(f, uint16_t(v >> 16)); }

// A ZIP of one stored file, size bytes long in all, whose content is "n" and padding.
TFile StoredZip(uint32_t n, size_t size) {
    const std::string name = "a.txt";
    TFile data(size - 30 - 46 - 22 - 2 * name.size(), ' ');
    const std::string text = std::to_string(n);
    std::copy(text.begin(), text.end(), data.begin());
    const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
    TFile z;
    const auto common = [&] {
        PutU16(z, 20), PutU16(z, 0), PutU16(z, 0), PutU16(z, 0), PutU16(z, 0x21);  // stored, 1980-01-01
        PutU32(z, crc), PutU32(z, uint32_t(data.size())), PutU32(z, uint32_t(data.size()));
        PutU16(z, uint16_t(name.size())), PutU16(z, 0);
    };
    PutU32(z, 0x04034B50);
    common();
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), data.begin(), data.end());
    const uint32_t central = uint32_t(z.size());
    PutU32(z, 0x02014B50), PutU16(z, 20);
    common();
    PutU16(z, 0), PutU16(z, 0), PutU16(z, 0), PutU32(z, 0), PutU32(z, 0);
    z.insert(z.end(), name.begin(), name.end());
    PutU32(z, 0x06054B50), PutU16(z, 0), PutU16(z, 0), PutU16(z, 1), PutU16(z, 1);
    PutU32(z, uint32_t(z.size()) - central), PutU32(z, central), PutU16(z, 0);
    return z;
}

// Pictures made once by ImageMagick; documents made at build time by carve_documents.py.
class DeepScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zr-deep-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        fDir = tmpl;
        const std::string cmd = "cd " + fDir.string() +
                                " && MAGICK_THREAD_LIMIT=1 convert -seed 3 -size 400x300 plasma: -depth 8"
                                " -write photo.png photo.jpg && convert -seed 4 -size 100x80 plasma: icon.png"
                                " && convert -seed 5 -size 300x200 plasma: second.jpg";
        fMade = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(fDir); }

    void SetUp() override { ASSERT_TRUE(fMade) << "ImageMagick's convert could not make the pictures"; }

    static TFile Sample(const std::string& name) {
        const fs::path here = fDir / name;
        if (fs::exists(here)) return ReadAll(here);
        return ReadAll(fs::path(ZR_CARVE_FILES) / name);
    }

    // Free space full of noise, files placed at given offsets.
    struct TPlaced {
        std::string Name;
        int64_t Offset;
    };
    static std::vector<uint8_t> Volume(size_t size, const std::vector<TPlaced>& files) {
        std::vector<uint8_t> v(size);
        std::mt19937 rng(11);
        for (auto& b : v) b = uint8_t(rng());
        for (const TPlaced& f : files) {
            const TFile bytes = Sample(f.Name);
            EXPECT_FALSE(bytes.empty()) << f.Name;
            EXPECT_LE(f.Offset + int64_t(bytes.size()), int64_t(size)) << f.Name;
            std::copy(bytes.begin(), bytes.end(), v.begin() + f.Offset);
        }
        return v;
    }

    struct TRun {
        test::RowSink Sink;
        TScanSummary Summary;
        std::map<int64_t, TFile> Bytes;  // by offset: each row read back
    };
    static TRun Search(test::MemoryPlatform& platform, ISearchSpace& space, TStartGrid grid,
                       const TDeepOptions& options = {}) {
        TRun run;
        TSysError error;
        auto device = platform.OpenVolume("vol", 0, error);
        TScanControl control;
        control.Sink = &run.Sink;
        run.Summary = SearchByContent(*device, 0, space, grid, options, control);
        for (const TFoundFile& row : run.Sink.rows) {
            TCarvedFile src(*device, 0, row.Key.Extents);
            TFile bytes(src.Size());
            EXPECT_EQ(src.Read(0, bytes.data(), bytes.size()).Bytes, bytes.size());
            run.Bytes[row.Key.Offset()] = bytes;
        }
        return run;
    }

    // Each row found again by CarveAt at its first byte alone, as the search listed it,
    // without a read of anything before that byte.
    static void ExpectEachFoundAlikeAtItsStart(test::MemoryPlatform& platform, ISearchSpace& space, TStartGrid grid,
                                               const std::vector<TFoundFile>& rows) {
        for (const TFoundFile& row : rows) {
            SCOPED_TRACE(ToUtf8(row.FileName));
            TWatchedDevice device = Watched(platform);
            TScanControl control;
            const std::optional<TFoundFile> found = CarveAt(device, 0, space, grid, row.Key.Offset(), {}, control);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->Key, row.Key);
            EXPECT_EQ(found->FileName, row.FileName);
            EXPECT_EQ(found->Size, row.Size);
            EXPECT_EQ(found->Carved, row.Carved);
            EXPECT_EQ(found->CarvedReason, row.CarvedReason);
            EXPECT_EQ(found->DateText, row.DateText);
            EXPECT_GE(device.FirstOffset, row.Key.Offset());
        }
    }

    static inline fs::path fDir;
    static inline bool fMade = false;
};

TEST_F(DeepScanTest, ListsEachFileOnceAndLeavesOutThumbnailsAndCopies) {
    // Starts at sector, not cluster, boundaries: a volume whose allocation unit is unknown.
    const std::vector<TPlaced> placed = {
        {"photo.jpg", 512 * 3},   {"photo.png", 512 * 200},     {"icon.png", 512 * 700},
        {"report.docx", 512 * 900}, {"photo.jpg", 512 * 1400}, {"modern.pdf", 512 * 1700},
        {"store.sqlite", 512 * 2200},
    };
    test::MemoryPlatform platform;
    platform.AddVolume("vol", Volume(512 * 2600, placed));
    TWholeSpace space(512 * 2600);

    for (const bool small : {false, true}) {
        SCOPED_TRACE(small ? "small pictures asked for" : "by default");
        TDeepOptions options;
        options.SmallPictures = small;
        const TRun run = Search(platform, space, {0, 512}, options);
        EXPECT_EQ(run.Summary.End, TScanEnd::Finished);
        std::map<int64_t, std::string> listed;
        for (const TFoundFile& row : run.Sink.rows) listed[row.Key.Offset()] = ToUtf8(row.FileName);
        std::map<int64_t, std::string> expected = {{512 * 3, "3.jpg"},
                                                   {512 * 200, "200.png"},
                                                   {512 * 900, "900.docx"},
                                                   {512 * 1700, "1700.pdf"},
                                                   {512 * 2200, "2200.sqlite"}};
        if (small) expected[512 * 700] = "700.png";
        // The docx and the pdf carry titles: their names lead with them.
        for (auto& [offset, name] : listed)
            if (name.find('(') != std::string::npos) name = name.substr(name.find('(') + 1, name.find(')') - name.find('(') - 1) + name.substr(name.rfind('.'));
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(run.Summary.CarvedLeftOut, small ? 1u : 2u);  // the copy, and the icon by default
        for (const TPlaced& p : placed) {
            if (run.Bytes.count(p.Offset)) {
                EXPECT_EQ(run.Bytes.at(p.Offset), Sample(p.Name)) << p.Name;
            }
        }
        for (const TFoundFile& row : run.Sink.rows) {
            EXPECT_EQ(row.Key.Source, TFoundSource::Carved);
            EXPECT_EQ(row.Recoverable, 100);
            EXPECT_EQ(row.Sector, row.Key.Offset() / 512);
            EXPECT_NE(row.Carved, TCarvedState::None);
        }
    }
    const TRun run = Search(platform, space, {0, 512});
    ExpectEachFoundAlikeAtItsStart(platform, space, {0, 512}, run.Sink.rows);

    // Where the search would not list a file, neither does CarveAt.
    const struct {
        const char* Why;
        int64_t At;
        TStartGrid Grid;
    } none[] = {
        {"inside the photo", 512 * 4, {0, 512}},
        {"off the grid", 512 * 3, {0, 4096}},
        {"past the space", 512 * 2600, {0, 512}},
        {"an icon, left out by default", 512 * 700, {0, 512}},
    };
    for (const auto& c : none) {
        TWatchedDevice device = Watched(platform);
        TScanControl control;
        EXPECT_FALSE(CarveAt(device, 0, space, c.Grid, c.At, {}, control)) << c.Why;
    }
}

TEST_F(DeepScanTest, CutShortByTheSpaceAndPastUnreadableBlocks) {
    const TFile photo = Sample("photo.jpg");
    ASSERT_GT(photo.size(), 8192u);
    // The photo's end lies past the searched space; a PNG lies past a block that cannot
    // be read.
    const int64_t size = 1 << 20;
    test::MemoryPlatform platform;
    platform.AddVolume("vol", Volume(size, {{"photo.jpg", 4096}, {"photo.png", 600 * 1024}}));
    platform.BadOffsets = {300 * 1024};

    struct TTwoRanges : ISearchSpace {
        int64_t CutAt;
        explicit TTwoRanges(int64_t cut) : CutAt(cut) {}
        bool Next(int64_t from, TByteRange& r) override {
            if (from < CutAt) return r = {std::max<int64_t>(from, 0), CutAt}, true;
            if (from < (1 << 20)) return r = {std::max<int64_t>(from, 256 * 1024), 1 << 20}, true;
            return false;
        }
        int64_t TotalBytes() const override { return CutAt + (1 << 20) - 256 * 1024; }
    } space(4096 + 4096);  // then a range in use up to 256 KiB

    const TRun run = Search(platform, space, {0, 4096});
    ASSERT_EQ(run.Sink.rows.size(), 2u);
    const TFoundFile& cut = run.Sink.rows[0];
    EXPECT_EQ(cut.Key.Offset(), 4096);
    EXPECT_EQ(cut.Carved, TCarvedState::Incomplete);
    EXPECT_EQ(cut.Size, 4096);
    EXPECT_FALSE(cut.CarvedReason.empty());
    EXPECT_EQ(run.Sink.rows[1].Key.Offset(), 600 * 1024);
    EXPECT_EQ(run.Sink.rows[1].Carved, TCarvedState::Ok);
    EXPECT_GT(run.Summary.UnreadableBytes, 0);
    EXPECT_LE(run.Summary.UnreadableBytes, 64 * 1024);
    EXPECT_EQ(run.Summary.End, TScanEnd::Finished);
    // Cut short by its range's end there too; and nothing in the range in use is a start.
    ExpectEachFoundAlikeAtItsStart(platform, space, {0, 4096}, run.Sink.rows);
    TWatchedDevice device = Watched(platform);
    TScanControl control;
    EXPECT_FALSE(CarveAt(device, 0, space, {0, 4096}, 128 * 1024, {}, control));
}

// Many files of one size: each distinct one listed, each copy left out, and every file
// read a bounded number of times however many share its size.
TEST_F(DeepScanTest, CopiesAmongManyFilesOfOneSizeCostReadsInProportion) {
    constexpr int kDistinct = 300, kCopies = 100;
    TFile volume;
    for (int i = 0; i < kDistinct; ++i) {
        const TFile z = StoredZip(uint32_t(i), 512);
        volume.insert(volume.end(), z.begin(), z.end());
    }
    const TFile copied = StoredZip(7, 512);
    for (int i = 0; i < kCopies; ++i) volume.insert(volume.end(), copied.begin(), copied.end());
    // A large file's ends agree with its copy's and with a third one's, whose middle differs.
    const TFile large = Sample("photo.png");
    ASSERT_GT(large.size(), 2 * 64 * 1024 + 1024u);
    TFile changed = large;
    changed[large.size() / 2] ^= 0x55;
    for (const TFile* f : {&large, &large, static_cast<const TFile*>(&changed)}) {
        volume.resize((volume.size() + 511) / 512 * 512);
        volume.insert(volume.end(), f->begin(), f->end());
    }
    volume.resize(volume.size() + 4096);
    test::MemoryPlatform platform;
    platform.AddVolume("vol", volume);
    TWatchedDevice device = Watched(platform);
    TWholeSpace space(int64_t(volume.size()));
    test::RowSink sink;
    TScanControl control;
    control.Sink = &sink;
    const TScanSummary summary = SearchByContent(device, 0, space, {0, 512}, {}, control);
    EXPECT_EQ(summary.End, TScanEnd::Finished);
    int zips = 0, pngs = 0;
    for (const TFoundFile& row : sink.rows) (row.Extension == u".zip" ? zips : pngs) += 1;
    EXPECT_EQ(zips, kDistinct);
    EXPECT_EQ(pngs, 2);  // the PNG whose middle differs is no copy
    EXPECT_EQ(summary.CarvedLeftOut, uint64_t(kCopies + 1));
    // The search reads the volume once; each format reads its file, and each is hashed at
    // most twice (its ends, then whole).
    EXPECT_LE(device.BytesRead, 4 * int64_t(volume.size()));
}

// A stop is heard at the next read or look at the bytes, wherever the search is: after a
// row, or inside a format reading a file.
TEST_F(DeepScanTest, AStopEndsTheSearchWithLittleMoreRead) {
    const TFile photo = Sample("photo.jpg");
    const TFile zip = StoredZip(1, 3 << 20);
    const int64_t zipAt = 1 << 20;
    TFile volume = Volume(8 << 20, {{"photo.jpg", 0}});
    std::copy(zip.begin(), zip.end(), volume.begin() + zipAt);
    test::MemoryPlatform platform;
    platform.AddVolume("vol", volume);
    TWholeSpace space(int64_t(volume.size()));

    struct TStopSink final : test::RowSink {
        TScanControl* Control = nullptr;
        bool OnRow = false;
        void AddFoundFile(const TFoundFile& f) override {
            RowSink::AddFoundFile(f);
            if (OnRow) Control->isStop = true;
        }
    };
    for (const bool onRow : {true, false}) {
        SCOPED_TRACE(onRow ? "stopped by the sink on the first row" : "stopped while the ZIP's end is read");
        TWatchedDevice device = Watched(platform);
        TScanControl control;
        TStopSink sink;
        sink.Control = &control;
        sink.OnRow = onRow;
        control.Sink = &sink;
        int64_t readAtStop = -1;
        device.BeforeRead = [&](int64_t offset, size_t) {
            // Past the block that holds the ZIP's start: its format reading on.
            if (!onRow && offset >= zipAt + (2 << 20) && !control.isStop) control.isStop = true;
            if (control.isStop && readAtStop < 0) readAtStop = device.BytesRead;
        };
        const TScanSummary summary = SearchByContent(device, 0, space, {0, 512}, {}, control);
        EXPECT_EQ(summary.End, TScanEnd::Stopped);
        ASSERT_EQ(sink.rows.size(), onRow ? 1u : 1u);
        EXPECT_EQ(sink.rows[0].Key.Offset(), 0);
        EXPECT_LT(summary.BytesSearched, int64_t(volume.size()));
        if (readAtStop >= 0) {
            EXPECT_LE(device.BytesRead - readAtStop, 4 << 20);
        }
    }
}

TEST_F(DeepScanTest, FreeSpaceLeavesOutClustersInUseAndListedFiles) {
    // 64 clusters: 0-9 in use, 10-29 free, 30-33 in use, 34-63 free; a listed deleted
    // file holds 40-44.
    TVolumeBitmap bitmap;
    TByteArray bits(8, 0);
    for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 30, 31, 32, 33}) bits[size_t(c / 8)] |= uint8_t(1 << (c % 8));
    bitmap.Assign(bits, 64);
    TFreeClusterSpace space(bitmap, 64, 4096, {{40, 45}});
    std::vector<std::pair<int64_t, int64_t>> ranges;
    TByteRange r;
    for (int64_t from = 0; space.Next(from, r); from = r.End) ranges.push_back({r.Begin / 4096, r.End / 4096});
    const std::vector<std::pair<int64_t, int64_t>> expected = {{10, 30}, {34, 40}, {45, 64}};
    EXPECT_EQ(ranges, expected);
    EXPECT_EQ(space.TotalBytes(), (20 + 6 + 19) * 4096);
    // A search resumed inside a range starts where it was.
    ASSERT_TRUE(space.Next(12 * 4096 + 100, r));
    EXPECT_EQ(r.Begin, 12 * 4096 + 100);
    EXPECT_EQ(r.End, 30 * 4096);

    // No bitmap: the runs of the records in use stand for it.
    TVolumeBitmap none;
    TFreeClusterSpace owned(none, 64, 4096, {{0, 10}, {30, 34}, {40, 45}, {60, 64}});
    ranges.clear();
    for (int64_t from = 0; owned.Next(from, r); from = r.End) ranges.push_back({r.Begin / 4096, r.End / 4096});
    const std::vector<std::pair<int64_t, int64_t>> unowned = {{10, 30}, {34, 40}, {45, 60}};
    EXPECT_EQ(ranges, unowned);
}

TEST(FatStartGrid, ClustersOfFatAndExfatAndNothingElse) {
    TByteArray fat32(512, 0);
    fat32[0] = 0xEB;
    fat32[11] = 0x00, fat32[12] = 0x02;  // 512 bytes a sector
    fat32[13] = 8;                       // 8 sectors a cluster
    fat32[14] = 32;                      // reserved sectors
    fat32[16] = 2;                       // FATs
    fat32[36] = 0x00, fat32[37] = 0x04;  // 1024 sectors a FAT
    fat32[510] = 0x55, fat32[511] = 0xAA;
    const auto grid = FatStartGrid(fat32);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->Base, (32 + 2 * 1024) * 512);
    EXPECT_EQ(grid->Step, 4096);

    TByteArray exfat(512, 0);
    std::copy_n("EXFAT   ", 8, exfat.begin() + 3);
    exfat[88] = 0x00, exfat[89] = 0x08;  // heap at sector 2048
    exfat[108] = 9, exfat[109] = 6;      // 512-byte sectors, 64 a cluster
    exfat[510] = 0x55, exfat[511] = 0xAA;
    const auto ex = FatStartGrid(exfat);
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->Base, 2048 * 512);
    EXPECT_EQ(ex->Step, 32768);

    TByteArray ntfs = fat32;
    std::copy_n("NTFS    ", 8, ntfs.begin() + 3);
    EXPECT_FALSE(FatStartGrid(ntfs));
    TByteArray noSignature = fat32;
    noSignature[510] = 0;
    EXPECT_FALSE(FatStartGrid(noSignature));
}

// A carve result's pieces become byte ranges of the volume in file order, and pieces that
// hold nothing are dropped.
TEST(ExtentsOf, PiecesInFileOrder) {
    const auto carved = [](int64_t length, std::vector<carve::TPiece> pieces) {
        carve::TCarved c;
        c.Length = length;
        c.Pieces = std::move(pieces);
        return c;
    };
    const struct {
        const char* what;
        carve::TCarved c;
        std::vector<TFoundExtent> extents;
    } cases[] = {
        {"one piece", carved(100, {}), {{5000, 100}}},
        {"two pieces", carved(150, {{0, 100}, {300, 50}}), {{5000, 100}, {5300, 50}}},
        {"pieces, the last one first on the volume", carved(4113, {{4096, 10}, {0, 4096}, {8192, 7}}),
         {{9096, 10}, {5000, 4096}, {13192, 7}}},
        {"empty and negative pieces dropped", carved(10, {{0, 10}, {20, 0}, {-30, 5}}), {{5000, 10}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtentsOf(c.c, 5000), c.extents) << c.what;
}

TEST(CarvedFileName, TitleOrCameraTimeLeadTheSector) {
    carve::TCarved c;
    c.Ext = "jpg";
    EXPECT_EQ(CarvedFileName(c, 77), u"77.jpg");
    c.Time = 1721038953;  // 2024-07-15 10:22:33 UTC
    EXPECT_EQ(CarvedFileName(c, 77), u"77.jpg");  // a time without a camera: not a photo's
    c.Camera = "Canon EOS";
    EXPECT_EQ(CarvedFileName(c, 77), u"2024-07-15 10-22-33 (77).jpg");
    c.Ext = "pdf";
    c.Title = " Invoice 7/2024: \"paid\"\x01 ";
    EXPECT_EQ(CarvedFileName(c, 9), u"Invoice 7_2024_ _paid_ (9).pdf");
}

}  // namespace

namespace {

// Whatever the order of the search's steps and the formats' reads, what comes through the
// read-ahead window is what the device holds, and a block the device cannot read fails as
// a direct read would.
TEST(ReadAhead, GivesTheDevicesBytesWhateverTheOrderOfReads) {
    zr::test::MemoryPlatform platform;
    std::vector<uint8_t> bytes(40 << 20);
    std::mt19937 rng(5);
    for (auto& b : bytes) b = uint8_t(rng());
    platform.AddVolume("vol", bytes);
    const int64_t bad = int64_t(30 << 20) + 4096;
    platform.BadOffsets = {bad};
    zr::TSysError error;
    auto ahead = platform.OpenVolume("vol", 0, error);
    auto direct = platform.OpenVolume("vol", 0, error);
    zr::TReadAhead window(*ahead, *direct, 0, 1024);
    const int64_t end = 36 << 20;
    std::vector<uint8_t> got;
    int64_t lead = 0;
    for (int i = 0; i < 400; ++i) {
        // Mostly the search going on and reads of the files it finds, sometimes a jump
        // ahead or back, now and then across the unreadable block.
        if (i % 3 == 0) {
            if (i % 37 == 0) lead = int64_t(rng() % uint64_t(end));
            const zr::TReadAhead::TLead l = window.Lead(lead, end);
            SCOPED_TRACE(lead);
            if (l.Size == 0) {  // a block read ahead that the unreadable one spoils: read directly
                EXPECT_LT(std::abs(lead - bad), zr::TReadAhead::kBlockBytes + 1024 + 512);
            } else {
                EXPECT_LE(lead + int64_t(l.Size), end);
                EXPECT_LE(l.Starts, l.Size);
                EXPECT_LE(l.Size, l.Starts + 1024);
                EXPECT_TRUE(lead + int64_t(l.Size) <= bad || lead > bad);
                ASSERT_TRUE(std::equal(l.Data, l.Data + l.Size, bytes.begin() + lead));
            }
            lead = std::min<int64_t>(lead + int64_t(std::max<size_t>(l.Starts, 1)) +
                                         int64_t(rng() % (2 << 20)) * (i % 2),
                                     end - 1);
            continue;
        }
        const int64_t at = std::clamp<int64_t>(lead + int64_t(rng() % (6 << 20)) - (1 << 20), 0, end - 1);
        const size_t count = size_t(rng() % (256 << 10)) + 1;
        got.assign(count, 0);
        bool failed = false;
        const size_t n = window.Read(at, end, got.data(), count, failed);
        if (at < bad + 512 && at + int64_t(count) > bad) {
            EXPECT_TRUE(failed || at + int64_t(n) <= bad) << at;
            EXPECT_LE(at + int64_t(n), bad + 512);
        } else {
            ASSERT_FALSE(failed) << at;
            ASSERT_EQ(n, size_t(std::min<int64_t>(int64_t(count), int64_t(bytes.size()) - at)));
        }
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(n), bytes.begin() + at)) << at << " " << n;
    }
}

}  // namespace
