// Reading a file's stream at any offset, and the target a restore writes into, each on
// its own: volumes and files in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "RestoreTarget.h"
#include "Stream.h"
#include "support/MemoryPlatform.h"
#include "support/VolumeBuilder.h"

using namespace zr;
using namespace zr::test;

namespace {

constexpr uint32_t kCluster = 512;
constexpr int64_t kVolumeAt = 3 * 512;  // where the volume starts in its device

// The device: some bytes before the volume, then 256 clusters that differ everywhere.
struct Disk {
    std::shared_ptr<Bytes> bytes;
    std::atomic<int> reads{0};
    MemoryVolume device;

    Disk() : bytes(std::make_shared<Bytes>(Pattern(size_t(kVolumeAt) + 256 * kCluster, 3))), device(bytes, nullptr, &reads) {}
    void Put(int64_t lcn, const Bytes& b) {
        std::copy(b.begin(), b.end(), bytes->begin() + kVolumeAt + lcn * kCluster);
    }
    Bytes Clusters(int64_t lcn, int64_t count) const {
        const auto at = bytes->begin() + kVolumeAt + lcn * kCluster;
        return Bytes(at, at + count * kCluster);
    }
};

// One LZNT1 chunk standing for 4096 bytes that repeat 16 literals: the literals, then
// one back-reference 16 bytes back.
Bytes PeriodicChunk(uint8_t seed) {
    Bytes c = {0x14, 0xB0, 0x00};  // compressed chunk of 21 bytes; flags: 8 literals
    for (int i = 0; i < 16; ++i) {
        if (i == 8) c.push_back(0x00);
        c.push_back(uint8_t(seed * 31 + i));
    }
    c.push_back(0x01);  // a back-reference: offset 16, length 4080 (12 length bits at 16)
    Put16(c, c.size(), uint16_t((15 << 12) | (4080 - 3)));
    return c;
}
Bytes Periodic(uint8_t seed) {
    Bytes b(4096);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed * 31 + i % 16);
    return b;
}

TArrDataRun Runs(const std::vector<Run>& runs) {
    TArrDataRun out;
    for (const Run& r : runs) out.push_back({r.lcn == -1 ? 0 : r.lcn, r.count, r.lcn == -1});
    return out;
}

// The stream's bytes as a reader must see them: the content cut to the data size, zeros
// from the initialized size on.
Bytes Visible(Bytes content, uint64_t dataSize, uint64_t initSize) {
    content.resize(dataSize, 0);
    std::fill(content.begin() + std::ptrdiff_t(std::min(initSize, dataSize)), content.end(), 0);
    return content;
}

struct StreamCase {
    const char* what;
    std::vector<Run> runs;
    uint64_t dataSize, initSize;
    uint32_t unitClusters;
    Bytes content;                  // before cutting to the sizes
    std::vector<uint64_t> offsets;  // where the layout changes, and the bytes either side
};

std::vector<StreamCase> StreamCases(Disk& disk) {
    // A unit's compressed data ends in zeros, as NTFS leaves it.
    Bytes first = Concat({PeriodicChunk(1), PeriodicChunk(2)}), last = PeriodicChunk(3);
    first.resize(kCluster, 0);
    last.resize(kCluster, 0);
    disk.Put(30, first);
    disk.Put(70, last);
    const std::vector<Run> plain = {{10, 3}, {-1, 4}, {20, 2}, {5, 3}};
    const Bytes plainContent = Concat({disk.Clusters(10, 3), Bytes(4 * kCluster, 0), disk.Clusters(20, 2), disk.Clusters(5, 3)});
    // Units of 16 clusters: compressed, stored over two runs, all hole, compressed and cut short.
    const std::vector<Run> packed = {{30, 1}, {-1, 15}, {40, 10}, {60, 6}, {-1, 16}, {70, 1}, {-1, 15}};
    const Bytes packedContent = Concat({Periodic(1), Periodic(2), disk.Clusters(40, 10), disk.Clusters(60, 6),
                                        Bytes(8192, 0), Periodic(3), Bytes(4096, 0)});
    const std::vector<uint64_t> unitEdges = {0, 4095, 4096, 8191, 8192, 13311, 13312, 16383, 16384, 24575, 24576, 28671, 28672};
    auto with = [](std::vector<uint64_t> a, std::initializer_list<uint64_t> b) {
        a.insert(a.end(), b);
        return a;
    };
    return {
        {"runs, a hole, an uninitialized tail", plain, 12 * kCluster - 100, 10 * kCluster + 37, 0, plainContent,
         {0, 1, 1535, 1536, 2047, 3583, 3584, 4607, 4608, 5156, 5157, 5158, 6043}},
        {"initialized to the end", plain, 12 * kCluster, 12 * kCluster, 0, plainContent, {0, 1535, 1536, 3584, 6143}},
        {"compression units", packed, 3 * 8192 + 5000, 3 * 8192 + 5000, 16, packedContent, with(unitEdges, {29575})},
        {"compression units, initialized into the stored unit", packed, 3 * 8192 + 5000, 8192 + 3000, 16, packedContent,
         with(unitEdges, {11191, 11192, 29575})},
        {"compression units, initialized into the last", packed, 3 * 8192 + 5000, 3 * 8192 + 100, 16, packedContent,
         with(unitEdges, {24675, 24676, 29575})},
    };
}

}  // namespace

// Every read, at every offset where the layout changes and either side of it, gives the
// stream's bytes, whatever its length.
TEST(Stream, ReadsAtAnyOffsetGiveTheStreamsBytes) {
    Disk disk;
    for (const StreamCase& c : StreamCases(disk)) {
        SCOPED_TRACE(c.what);
        const Bytes expect = Visible(c.content, c.dataSize, c.initSize);
        TDataStream stream(disk.device, kVolumeAt, kCluster, Runs(c.runs), {c.dataSize, c.initSize, c.unitClusters});
        ASSERT_EQ(stream.Size(), c.dataSize);
        for (const uint64_t offset : c.offsets) {
            for (const size_t count : {size_t(1), size_t(2), size_t(511), size_t(513), size_t(4097), size_t(32768)}) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(count) + " bytes");
                Bytes got(count, 0xEE);
                const TReadResult r = stream.Read(offset, got.data(), count);
                EXPECT_FALSE(r.Error) << r.Error.Message;
                const size_t n = size_t(std::min<uint64_t>(count, c.dataSize - offset));
                ASSERT_EQ(r.Bytes, n);
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(n), expect.begin() + std::ptrdiff_t(offset)));
            }
        }
        Bytes whole(c.dataSize + 10);
        EXPECT_EQ(stream.Read(0, whole.data(), whole.size()).Bytes, c.dataSize);
        whole.resize(c.dataSize);
        EXPECT_EQ(whole, expect);
        EXPECT_EQ(stream.Read(c.dataSize, whole.data(), 1).Bytes, 0u);
    }
}

// The stretches a copy goes by: holes and the uninitialized tail are zeros, one run or
// one compression unit reads alike, and together they cover the stream once.
TEST(Stream, ExtentsCoverTheStreamOnce) {
    Disk disk;
    const std::vector<std::vector<std::pair<uint64_t, bool>>> expected = {
        {{1536, false}, {2048, true}, {1024, false}, {549, false}, {887, true}},
        {{1536, false}, {2048, true}, {1024, false}, {1536, false}},
        {{8192, false}, {8192, false}, {8192, true}, {5000, false}},
        {{8192, false}, {8192, false}, {8192, true}, {5000, true}},
        {{8192, false}, {8192, false}, {8192, true}, {5000, false}},
    };
    const auto cases = StreamCases(disk);
    for (size_t i = 0; i < cases.size(); ++i) {
        const StreamCase& c = cases[i];
        SCOPED_TRACE(c.what);
        TDataStream stream(disk.device, kVolumeAt, kCluster, Runs(c.runs), {c.dataSize, c.initSize, c.unitClusters});
        std::vector<std::pair<uint64_t, bool>> extents;
        for (uint64_t at = 0; at < stream.Size();) {
            const TExtent e = stream.ExtentAt(at);
            ASSERT_GT(e.Length, 0u);
            extents.emplace_back(e.Length, e.Zeros);
            at += e.Length;
        }
        EXPECT_EQ(extents, expected[i]);
    }
}

// A compressed unit is read from the device and decoded once, however it is read.
TEST(Stream, ADecodedUnitIsKept) {
    Disk disk;
    const StreamCase c = StreamCases(disk)[2];
    TDataStream stream(disk.device, kVolumeAt, kCluster, Runs(c.runs), {c.dataSize, c.initSize, c.unitClusters});
    Bytes got(8192);
    for (size_t at = 0; at < got.size(); at += 100)
        ASSERT_EQ(stream.Read(at, got.data() + at, std::min<size_t>(100, got.size() - at)).Bytes,
                  std::min<size_t>(100, got.size() - at));
    EXPECT_EQ(disk.reads, 1);
    EXPECT_EQ(got, Concat({Periodic(1), Periodic(2)}));
}

// A stream that cannot be read to its end gives the bytes before the failure and says
// what failed and where.
TEST(Stream, WhatCannotBeReadIsReportedAfterTheBytesBeforeIt) {
    Disk disk;
    disk.Put(50, {0xFF, 0xBF});  // a chunk longer than its unit holds
    struct Case {
        const char* what;
        std::vector<zr::test::Run> runs;
        uint64_t dataSize;
        uint32_t unitClusters;
        size_t before;  // bytes read before the failure
        TErrorKind kind;
        std::string message;
        int64_t position;
    } cases[] = {
        {"runs end before the data", {{10, 2}}, 3 * kCluster, 0, 2 * kCluster, TErrorKind::DataDamaged,
         "the runs end before the data", -1},
        {"a run past the volume", {{10, 1}, {100000, 1}}, 2 * kCluster, 0, kCluster, TErrorKind::ReadFailed,
         "cannot read the volume at byte 51200000: end of volume", 51200000},
        {"a run of negative length", {{10, 1}, {12, -3}, {20, 1}}, 3 * kCluster, 0, kCluster, TErrorKind::DataDamaged,
         "a run is damaged", -1},
        {"a run before the volume", {{10, 1}, {-5000, 1}}, 2 * kCluster, 0, kCluster, TErrorKind::DataDamaged,
         "a run lies outside the volume", -1},
        {"damaged compressed data", {{10, 16}, {50, 1}, {-1, 15}}, 2 * 8192, 16, 8192, TErrorKind::DataDamaged,
         "compressed data is damaged at unit 1", -1},
        {"a compressed unit past the volume", {{10, 16}, {100000, 1}, {-1, 15}}, 2 * 8192, 16, 8192,
         TErrorKind::ReadFailed, "cannot read compressed data at unit 1: end of volume", 51200000},
        {"a stored unit the runs do not fill", {{10, 16}, {20, 10}}, 2 * 8192, 16, 8192, TErrorKind::DataDamaged,
         "the runs end before the data", -1},
        {"a compression unit too large", {{10, 4}}, 2048, 1u << 16, 0, TErrorKind::DataDamaged,
         "the compression unit is too large", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDataStream stream(disk.device, kVolumeAt, kCluster, Runs(c.runs), {c.dataSize, c.dataSize, c.unitClusters});
        Bytes got(c.dataSize);
        const TReadResult r = stream.Read(0, got.data(), got.size());
        EXPECT_EQ(r.Bytes, c.before);
        EXPECT_EQ(r.Error.Kind, c.kind);
        EXPECT_EQ(r.Error.Message, c.message);
        EXPECT_EQ(r.Error.Position, c.position);
        if (!c.unitClusters) {
            const Bytes first = disk.Clusters(10, int64_t(c.before / kCluster));
            EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
        }
    }
}

TEST(Stream, MemoryBytesReadLikeAStream) {
    TMemorySource source(Pattern(1000, 5));
    Bytes got(600);
    EXPECT_EQ(source.Read(700, got.data(), got.size()).Bytes, 300u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 300, Pattern(1000, 5).begin() + 700));
    EXPECT_EQ(source.Read(1000, got.data(), 1).Bytes, 0u);
    const TExtent e = source.ExtentAt(10);
    EXPECT_EQ(e.Length, 990u);
    EXPECT_FALSE(e.Zeros);
}

// ------------------------------------------------------------------ restore target

namespace {

// A source of stretches: data (the pattern at its offset) or zeros; a read at or past
// failAt fails there.
class StretchSource final : public IByteSource {
public:
    StretchSource(std::vector<std::pair<uint64_t, bool>> stretches, uint64_t failAt = UINT64_MAX)
        : fStretches(std::move(stretches)), fFailAt(failAt) {
        for (const auto& s : fStretches) fSize += s.first;
        fBytes = Pattern(size_t(fSize), 9);
        for (uint64_t at = 0; const auto& s : fStretches) {
            if (s.second) std::fill_n(fBytes.begin() + std::ptrdiff_t(at), s.first, 0);
            at += s.first;
        }
    }
    const Bytes& Content() const { return fBytes; }
    uint64_t Size() const override { return fSize; }
    TReadResult Read(uint64_t offset, uint8_t* buffer, size_t count) override {
        TReadResult r;
        r.Bytes = size_t(std::min<uint64_t>({count, fSize - offset, fFailAt > offset ? fFailAt - offset : 0}));
        std::copy_n(fBytes.begin() + std::ptrdiff_t(offset), r.Bytes, buffer);
        if (r.Bytes < count && offset + r.Bytes < fSize) r.Error = {TErrorKind::ReadFailed, 5, int64_t(fFailAt), "broken"};
        return r;
    }
    TExtent ExtentAt(uint64_t offset) override {
        for (uint64_t at = 0; const auto& s : fStretches) {
            if (offset < at + s.first) return {at + s.first - offset, s.second};
            at += s.first;
        }
        return {};
    }

private:
    std::vector<std::pair<uint64_t, bool>> fStretches;
    uint64_t fFailAt;
    uint64_t fSize = 0;
    Bytes fBytes;
};

struct Progress final : IRestoreProgress {
    std::vector<uint64_t> written;
    size_t stopAfter = SIZE_MAX;  // blocks
    void FileProgress(uint64_t w, uint64_t) override { written.push_back(w); }
    bool StopRequested() override { return written.size() >= stopAfter; }
};

}  // namespace

// Blocks of 32768 bytes within each stretch, a hole in one step, progress after each block.
TEST(RestoreTargetFile, CopiesBlockByBlockAndSkipsHoles) {
    MemoryPlatform platform;
    StretchSource source({{40000, false}, {1 << 20, true}, {100, false}});
    TSaveReport report;
    Progress progress;
    std::vector<uint64_t> steps;
    {
        TRestoreTarget target(platform, "/o", {}, report);
        ASSERT_TRUE(target.Create(u"f.bin", 7));
        ASSERT_TRUE(target.Copy(source, &progress, [&](uint64_t at) { steps.push_back(at); }));
        ASSERT_TRUE(target.Commit());
    }
    EXPECT_EQ(steps, (std::vector<uint64_t>{0, 32768, 40000, 40000 + (1 << 20)}));
    EXPECT_EQ(progress.written, (std::vector<uint64_t>{32768, 40000, 40100 + (1 << 20)}));
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok);
    EXPECT_EQ(report.Path, "/o/f.bin");
    EXPECT_EQ(platform.Files.at("/o/f.bin")->Bytes, source.Content());
    EXPECT_EQ(platform.Files.size(), 1u);
}

// The file gets the first name that is free; what is there already is never touched.
TEST(RestoreTargetFile, TakesTheFirstFreeNameAndReplacesNothing) {
    MemoryPlatform platform;
    for (const char* taken : {"/o/a.txt", "/o/a (2).txt", "/o/.a.txt.part"}) {
        platform.Files[taken] = std::make_shared<MemoryPlatform::File>();
        platform.Files[taken]->Bytes = {1, 2, 3};
    }
    TMemorySource source({7, 7});
    TSaveReport report;
    {
        TRestoreTarget target(platform, "/o/", {}, report);
        ASSERT_TRUE(target.Create(u"a.txt", 1));
        EXPECT_EQ(platform.Files.count("/o/.a (2).txt.part"), 1u);
        ASSERT_TRUE(target.Copy(source, nullptr));
        ASSERT_TRUE(target.Commit());
    }
    EXPECT_EQ(report.Path, "/o/a (3).txt");
    EXPECT_TRUE(report.Note.empty());
    EXPECT_EQ(platform.Files.at("/o/a (3).txt")->Bytes, (Bytes{7, 7}));
    for (const char* taken : {"/o/a.txt", "/o/a (2).txt", "/o/.a.txt.part"})
        EXPECT_EQ(platform.Files.at(taken)->Bytes, (Bytes{1, 2, 3})) << taken;
    EXPECT_EQ(platform.Files.size(), 4u);
}

// A stop, a failed write or a target dropped before its commit leave no file and no path;
// a failed read keeps what was read.
TEST(RestoreTargetFile, OnlyWhatIsCommittedStays) {
    struct Case {
        const char* what;
        size_t stopAfter;
        uint64_t maxFile;
        uint64_t failAt;
        bool commit;
        TSaveOutcome outcome;
        size_t kept;  // bytes of the file left; SIZE_MAX: none
    } cases[] = {
        {"stopped after the first block", 1, 1ull << 32, UINT64_MAX, true, TSaveOutcome::Cancelled, SIZE_MAX},
        {"the target fills up", SIZE_MAX, 50000, UINT64_MAX, true, TSaveOutcome::NoSpace, SIZE_MAX},
        {"never committed", SIZE_MAX, 1ull << 32, UINT64_MAX, false, TSaveOutcome::Ok, SIZE_MAX},
        {"a read fails", SIZE_MAX, 1ull << 32, 70000, true, TSaveOutcome::DataUnreadable, 65536 + 4464},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPlatform platform;
        platform.MaxFileSize = c.maxFile;
        StretchSource source({{100000, false}}, c.failAt);
        TSaveReport report;
        Progress progress;
        progress.stopAfter = c.stopAfter;
        {
            TRestoreTarget target(platform, "/o", {}, report);
            ASSERT_TRUE(target.Create(u"f.bin", 7));
            target.Copy(source, &progress);
            if (c.commit) {
                EXPECT_EQ(target.Commit(), c.kept != SIZE_MAX);
            }
            EXPECT_EQ(report.Outcome, c.outcome);
        }
        if (c.kept == SIZE_MAX) {
            EXPECT_TRUE(platform.Files.empty());
            EXPECT_TRUE(report.Path.empty());
        } else {
            ASSERT_EQ(report.Path, "/o/f.bin");
            EXPECT_EQ(report.SysErrno, 5);
            EXPECT_EQ(report.Position, int64_t(c.failAt));
            const Bytes& kept = platform.Files.at(report.Path)->Bytes;
            EXPECT_EQ(kept, Bytes(source.Content().begin(), source.Content().begin() + std::ptrdiff_t(c.kept)));
        }
    }
}
