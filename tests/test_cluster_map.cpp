// Recoverability: the volume's cluster bitmap, the owner map of in-use records, and what
// scan rows and restores say of a deleted file whose clusters another file now holds.
#include <gtest/gtest.h>

#include <random>

#include "ClusterMap.h"
#include "support/RowSink.h"
#include "support/MemoryPlatform.h"
#include "support/VolumeBuilder.h"
#include "Volume.h"
#include "uMeanMFT.h"

using namespace zr;
using namespace zr::test;

namespace {

using test::RowSink;

// Loads the volume and scans it whole.
std::vector<TFoundFile> LoadAndScan(TMFTClass& mft) {
    // The load's result tests true on failure, so false here means the volume was read. The scan
    // below depends on it.
    EXPECT_FALSE(mft.LoadMFTData());
    RowSink sink;
    TScanControl control;
    control.Sink = &sink;
    mft.ScanMFTData(control);
    EXPECT_EQ(control.FilesFound.load(), int64_t(sink.rows.size()));
    return sink.rows;
}

// Clear of clusters 100 to 130, where most cases put their files, so writing the bitmap does not
// disturb their data.
constexpr int64_t kBitmapLcn = 200;

// The data size stays at one cluster however many the runs name, so a live file can hold more
// clusters than its size needs. With no runs the record gets no data attribute and holds no
// cluster.
RecordBuilder Live(const std::u16string& name, const std::vector<Run>& runs) {
    RecordBuilder r;
    r.Flags(1).StdInfo().FileName({name, 1});
    if (!runs.empty()) r.NonResidentData(runs, 4096);
    return r;
}

// Flags of 0 leave the in-use bit clear, which is what makes the record a deleted file. Its runs
// and size stay readable.
RecordBuilder Gone(const std::u16string& name, const std::vector<Run>& runs, uint64_t size) {
    RecordBuilder r;
    r.Flags(0).StdInfo().FileName({name, 1}).NonResidentData(runs, size);
    return r;
}

// $Bitmap (record 6) with the given clusters in use, dataBytes long, stored at kBitmapLcn
// unless its runs are given.
void PutBitmap(VolumeBuilder& vb, const std::vector<Run>& used, uint64_t dataBytes = 32,
               std::vector<Run> runs = {{kBitmapLcn, 1}}) {
    // One cluster of bits has room for 32768 clusters, but dataBytes decides how many the volume
    // gets to see: 32 bytes speak for clusters 0 to 255, 8 bytes for 0 to 63.
    Bytes bits(4096, 0);
    // Lowest bit first, as NTFS lays it out: cluster 125 is bit 5 of byte 15. A run past cluster
    // 32767 would write outside the buffer.
    for (const Run& r : used)
        for (int64_t c = r.lcn; c < r.lcn + r.count; ++c) bits[size_t(c / 8)] |= uint8_t(1u << (c % 8));
    // The bits go to kBitmapLcn even when other runs are given, so the cases with bad runs fail on
    // the run list and not on missing content.
    vb.PutClusters(kBitmapLcn, bits);
    vb.PutRecord(6, RecordBuilder().Flags(1).StdInfo().FileName({u"$Bitmap", 3}).NonResidentData(runs, dataBytes));
}

// Counts the half-open range [from, to) one bit at a time, as a slow reference for TVolumeBitmap.
// The caller must clip the range to the bytes it passes.
int64_t NaiveCount(const Bytes& bits, int64_t from, int64_t to) {
    int64_t n = 0;
    for (int64_t c = from; c < to; ++c) n += (bits[size_t(c / 8)] >> (c % 8)) & 1;
    return n;
}

}  // namespace

TEST(VolumeBitmap, CountsMatchBitByBitAcrossBlocks) {
    std::mt19937 rng(7);
    Bytes bits(5000);
    for (auto& b : bits) b = uint8_t(rng());
    TVolumeBitmap bitmap;
    // That leaves 39987 clusters: three bits of byte 4998 count and byte 4999 not at all. The
    // random bits beyond are often set, so counting them would show up as a wrong total.
    const int64_t clusters = 5000 * 8 - 13;  // the last bits of the last byte mean nothing
    bitmap.Assign(bits, clusters);
    EXPECT_EQ(bitmap.Covered(), clusters);
    for (int i = 0; i < 2000; ++i) {
        const int64_t from = int64_t(rng() % uint32_t(clusters));
        const int64_t count = int64_t(rng() % 9000) + 1;
        const auto c = bitmap.Count(from, count);
        // The part of a run past the last covered cluster is reported as unknown, not as free.
        // From 39980, a count of 10 gives 7 known clusters and 3 unknown.
        const int64_t to = std::min(from + count, clusters);
        ASSERT_EQ(c.Used, NaiveCount(bits, from, to)) << from << "+" << count;
        ASSERT_EQ(c.Unknown, from + count - to);
    }
    // Runs read off disk: negative, huge, empty.
    EXPECT_EQ(bitmap.Count(-5, 10).Unknown, 10);
    // The run's end is held at INT64_MAX instead of overflowing, which leaves two clusters, both
    // past the bitmap.
    EXPECT_EQ(bitmap.Count(INT64_MAX - 2, INT64_MAX).Unknown, 2);
    EXPECT_EQ(bitmap.Count(0, INT64_MAX).Used, NaiveCount(bits, 0, clusters));
    EXPECT_EQ(bitmap.Count(10, 0).Used + bitmap.Count(10, 0).Unknown, 0);
}

TEST(ClusterOwners, FindsTheHolderAndStopsGrowingAtTheVolumeSize) {
    TClusterOwners owners;
    // The arguments are first cluster, length, owning record and volume size in clusters. The runs
    // come out of order, 100 before 20, and the lookups wait until Finish has been called.
    EXPECT_TRUE(owners.Add(100, 10, 7, 1000));
    EXPECT_TRUE(owners.Add(20, 5, 9, 1000));
    EXPECT_TRUE(owners.Add(990, 50, 11, 1000));   // clipped at the volume's end
    EXPECT_TRUE(owners.Add(5000, 5, 12, 1000));   // off the volume: dropped
    owners.Finish();
    // The run at 5000 left no entry although Add returned true: a dropped run is not a reason for
    // the caller to stop adding.
    EXPECT_EQ(owners.Runs(), 3u);
    EXPECT_EQ(owners.Find(105, 1), 7u);
    // Clusters 0 to 20 touch record 9's run at its first cluster alone, and one shared cluster is
    // enough. Below, 109 does the same for the last cluster of record 7's run.
    EXPECT_EQ(owners.Find(0, 21), 9u);
    EXPECT_EQ(owners.Find(25, 75), std::nullopt);  // the gap between the two
    EXPECT_EQ(owners.Find(109, 100), 7u);
    EXPECT_EQ(owners.Find(995, 1), 11u);

    // Hostile lists that claim the volume over and over: the map stops at twice its size.
    TClusterOwners flood;
    int added = 0;
    while (flood.Add(0, 100, 1, 1000) && added < 1000) ++added;
    // Twenty runs of 100 clusters make 2000, twice the volume's 1000, and the next Add returns
    // false. The bound of 1000 in the loop keeps the test finite if that limit were lost.
    EXPECT_EQ(added, 20);
    EXPECT_LE(flood.Bytes(), 64 * sizeof(TClusterOwners::TRun));
}

// Each case changes a standard volume, then checks the scan row and two restores. A share of -1
// means unknown. The row's owner and the restore's are separate because a restore can name an
// owner where the row could not.
TEST(Recoverability, ScanRowsAndRestores) {
    struct Case {
        const char* what;
        std::function<void(VolumeBuilder&)> setup;
        int32_t recoverable;
        std::u16string owner;  // in the scan row
        TSaveOutcome outcome;
        std::u16string restoreOwner;
    } cases[] = {
        {"every cluster free",
         [](VolumeBuilder& v) { PutBitmap(v, {{100, 20}}); v.PutRecord(17, Live(u"other.log", {{100, 20}})); },
         100, u"", TSaveOutcome::Ok, u""},
        {"half taken by a live file later in the MFT",
         [](VolumeBuilder& v) { PutBitmap(v, {{125, 5}}); v.PutRecord(20, Live(u"grown.log", {{125, 5}})); },
         50, u"grown.log", TSaveOutcome::Overwritten, u"grown.log"},
        {"taken by a live file earlier in the MFT",
         [](VolumeBuilder& v) { PutBitmap(v, {{120, 10}}); v.PutRecord(12, Live(u"early.log", {{120, 10}})); },
         0, u"early.log", TSaveOutcome::Overwritten, u"early.log"},
        {"taken by the MFT itself",
         [](VolumeBuilder& v) {
             // The victim's clusters 10 to 13 lie inside the range marked in use, and this record
             // replaces the standard victim, since setup runs after that one is put.
             PutBitmap(v, {{4, 16}});
             v.PutRecord(16, Gone(u"victim.bin", {{10, 4}}, 4 * 4096));
         },
         0, u"$MFT", TSaveOutcome::Overwritten, u"$MFT"},
        {"one cluster of many in use rounds down",
         [](VolumeBuilder& v) {
             // 100 of 101 clusters are free, 99.0099 percent, so 99. No live record holds cluster
             // 129, so the bitmap alone makes the outcome Overwritten and no owner can be named.
             PutBitmap(v, {{129, 1}});
             v.PutRecord(16, Gone(u"victim.bin", {{20, 100}, {129, 1}}, 101 * 4096));
         },
         99, u"", TSaveOutcome::Overwritten, u""},
        {"clusters past the data size and holes do not count",
         [](VolumeBuilder& v) {
             // Three clusters of data are two at 120 and one hole, written as cluster -1. The run
             // at 110 starts past the data size, so its four used clusters take nothing off the
             // share.
             PutBitmap(v, {{110, 4}});
             v.PutRecord(16, Gone(u"victim.bin", {{120, 2}, {-1, 1}, {110, 4}}, 3 * 4096));
         },
         100, u"", TSaveOutcome::Ok, u""},
        {"resident data",
         [](VolumeBuilder& v) {
             // Nearly the whole bitmap is in use, yet the three bytes sit inside the record and
             // depend on no cluster.
             PutBitmap(v, {{0, 255}});
             v.PutRecord(16, RecordBuilder().Flags(0).StdInfo().FileName({u"victim.bin", 1}).ResidentData({1, 2, 3}));
         },
         100, u"", TSaveOutcome::Ok, u""},
        // Without a bitmap that speaks for all of the file's clusters, the share is
        // unknown; a restore still asks the owner map.
        {"bitmap shorter than the volume",
         [](VolumeBuilder& v) { PutBitmap(v, {}, 8); v.PutRecord(20, Live(u"grown.log", {{125, 5}})); },
         -1, u"", TSaveOutcome::Overwritten, u"grown.log"},
        {"no bitmap record",
         [](VolumeBuilder& v) { v.PutRecord(20, Live(u"other.log", {{200, 5}})); }, -1, u"", TSaveOutcome::Ok, u""},
        {"bitmap stored off the volume",
         [](VolumeBuilder& v) { PutBitmap(v, {{120, 10}}, 32, {{5000, 1}}); }, -1, u"", TSaveOutcome::Ok, u""},
        {"bitmap run list damaged",
         [](VolumeBuilder& v) { PutBitmap(v, {{120, 10}}, 32, {{kBitmapLcn, 0}}); }, -1, u"", TSaveOutcome::Ok, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPlatform platform;
        VolumeBuilder vb;
        vb.Init();
        // The size ends 100 bytes short of the tenth cluster, so a restore that wrote whole
        // clusters would differ from onDisk.
        vb.PutRecord(16, Gone(u"victim.bin", {{120, 10}}, 10 * 4096 - 100));
        c.setup(vb);
        // The cases that put a victim of their own hold other bytes.
        const Bytes standard = Gone(u"victim.bin", {{120, 10}}, 10 * 4096 - 100).Number(16).Build(512);
        const auto at = vb.volume.begin() + vb.MftOffset() + 16 * 1024;
        // True while record 16 still holds the standard victim; the restored bytes are compared
        // only then, because onDisk is laid out for its clusters.
        const bool ownVictim = Bytes(at, at + 1024) == standard;
        Bytes onDisk(10 * 4096 - 100);
        // The i / 4096 term tells clusters apart. i * 13 alone repeats every 256 bytes, so all ten
        // clusters would be alike and a restore that mixed them up would pass.
        for (size_t i = 0; i < onDisk.size(); ++i) onDisk[i] = uint8_t(i * 13 + i / 4096);
        vb.PutClusters(120, onDisk);
        platform.AddVolume("vol", vb.Finish());

        TMFTClass mft("vol", 0, platform);
        const auto rows = LoadAndScan(mft);
        const TFoundFile* row = nullptr;
        for (const auto& r : rows)
            if (r.FileName == u"victim.bin") row = &r;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->Recoverable, c.recoverable);
        EXPECT_EQ(ToUtf8(row->OverwrittenBy), ToUtf8(c.owner));

        // After the scan, and from a fresh load that never scanned (the command line's --sector).
        for (bool scanned : {true, false}) {
            SCOPED_TRACE(scanned ? "after the scan" : "without a scan");
            TMFTClass fresh("vol", 0, platform);
            TMFTClass& engine = scanned ? mft : fresh;
            if (!scanned) {
                ASSERT_FALSE(fresh.LoadMFTData());
            }
            // Both passes write to the same platform, so separate folders keep the second restore
            // from meeting the first one's file.
            const std::string folder = scanned ? "/a" : "/b";
            const TSaveReport report = engine.MFTSaveFile(row->Sector, folder);
            EXPECT_EQ(report.Outcome, c.outcome) << report.Message;
            EXPECT_EQ(ToUtf8(report.OverwrittenBy), ToUtf8(c.restoreOwner));
            if (c.outcome == TSaveOutcome::Overwritten) {
                EXPECT_STREQ(SaveStatusText(report.Outcome), "overwritten");
                EXPECT_EQ(report.Code(), kErrOverwritten);
                // With no owner known, the message must still say that another file took the
                // clusters.
                EXPECT_NE(report.Message.find(c.restoreOwner.empty() ? "another file" : ToUtf8(c.restoreOwner)),
                          std::string::npos)
                    << report.Message;
            }
            // What is there is written, either way.
            ASSERT_TRUE(platform.Files.count(report.Path));
            if (ownVictim) {
                EXPECT_EQ(platform.Files.at(report.Path)->Bytes, onDisk);
            }
        }
    }
}

// Opening one deleted file, for a preview, never walks the MFT: the bitmap says its
// clusters are taken, and by whom only once a scan has built the owner map. A restore
// still names the owner, walking the records when no scan has.
TEST(Recoverability, OpeningAnOverwrittenFileReadsNoOtherRecord) {
    MemoryPlatform platform;
    VolumeBuilder vb;
    // The layout is set before Init. The MFT fills clusters 300 to 555, away from the victim at
    // 120 and the bitmap at 200, so a read of other records cannot pass for a read of the file's
    // data.
    vb.totalClusters = 1024;
    vb.mftLcn = 300;
    vb.mftClusters = 256;  // 1024 records
    vb.Init();
    PutBitmap(vb, {{125, 5}});
    vb.PutRecord(16, Gone(u"victim.bin", {{120, 10}}, 10 * 4096 - 100));
    // The fillers hold no clusters, which leaves record 1000, far from the victim, as the one
    // owner to be found.
    for (uint32_t n = 17; n < 1000; n += 7) vb.PutRecord(n, Live(u"filler" + U16(std::to_string(n)), {}));
    vb.PutRecord(1000, Live(u"grown.log", {{125, 5}}));
    platform.AddVolume("vol", vb.Finish());
    const int64_t record = vb.RecordSector(16) * 512;
    const auto readAll = [](IFoundFile& file) {
        Bytes bytes(size_t(file.Size()));
        EXPECT_EQ(file.Read(0, bytes.data(), bytes.size()).Bytes, bytes.size());
        return bytes;
    };

    for (bool scanned : {false, true}) {
        SCOPED_TRACE(scanned ? "after a scan" : "without a scan");
        // A new volume per pass, so the owner map built by a scan cannot reach the pass without
        // one.
        TVolume volume("vol", 0, platform);
        ASSERT_FALSE(volume.Load());
        if (scanned) {
            TScanControl control;
            volume.ScanRecords(control);
        }
        std::vector<std::pair<int64_t, size_t>> outside;  // reads of neither the record nor the file's clusters
        // Watching starts after the load and the scan, which have to read the MFT. It ends before
        // the restore, which may walk the records, and before the list it fills goes out of scope.
        platform.WatchReads = [&](int64_t offset, size_t count) {
            const bool ownRecord = offset >= record && offset + int64_t(count) <= record + 1024;
            const bool data = offset >= 120 * 4096 && offset + int64_t(count) <= 130 * 4096;
            if (!ownRecord && !data) outside.emplace_back(offset, count);
        };
        TFoundOpenReport open;
        const auto file = volume.OpenFoundFile({TFoundSource::Mft, 16, vb.RecordSector(16)}, open);
        ASSERT_TRUE(file) << open.Message;
        readAll(*file);
        platform.WatchReads = nullptr;
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(outside.empty()) << outside.size() << " reads, the first at " << outside.front().first;
        EXPECT_TRUE(open.Overwritten);
        EXPECT_EQ(open.FreeShare, 50);
        EXPECT_EQ(ToUtf8(open.OverwrittenBy), scanned ? "grown.log" : "");
        // The extent covers ten whole clusters, although the file's size is 100 bytes less.
        EXPECT_EQ(file->Extents(), (std::vector<TFoundExtent>{{120 * 4096, 10 * 4096}}));

        const TSaveReport restored = volume.SaveFoundFile({TFoundSource::Mft, 16, vb.RecordSector(16)}, "/r");
        EXPECT_EQ(restored.Outcome, TSaveOutcome::Overwritten);
        EXPECT_EQ(restored.OverwrittenBy, u"grown.log");
        EXPECT_EQ(platform.Files.at(restored.Path)->Bytes, readAll(*file));
    }
}

TEST(Recoverability, FilesHeldForTheirOwnerComeAfterTheWalkEvenWhenStopped) {
    MemoryPlatform platform;
    VolumeBuilder vb;
    vb.Init();
    // Two of held.bin's four clusters are in use, hence the 50 below. Their owner is record 30,
    // which the walk reaches after both deleted files.
    PutBitmap(vb, {{120, 2}});
    vb.PutRecord(16, Gone(u"held.bin", {{120, 4}}, 4 * 4096));
    vb.PutRecord(17, Gone(u"free.bin", {{130, 4}}, 4 * 4096));
    vb.PutRecord(30, Live(u"later.log", {{120, 2}}));
    platform.AddVolume("vol", vb.Finish());
    TMFTClass mft("vol", 0, platform);
    const auto rows = LoadAndScan(mft);
    ASSERT_EQ(rows.size(), 2u);
    // Record 17 is listed before record 16: a row with clusters in use waits for the end of the
    // walk, when its owner can be looked up.
    EXPECT_EQ(rows[0].FileName, u"free.bin");
    EXPECT_EQ(rows[1].FileName, u"held.bin");
    EXPECT_EQ(rows[1].OverwrittenBy, u"later.log");
    EXPECT_EQ(rows[1].Recoverable, 50);

    // A scan stopped after the held file, before its owner: still listed, owner unknown.
    TScanControl stop;
    class StopSink : public RowSink {
    public:
        TScanControl* control = nullptr;
        void AddFoundFile(const TFoundFile& f) override {
            RowSink::AddFoundFile(f);
            // The first row delivered is free.bin from record 17, so the stop falls between the
            // held file and its owner.
            control->isStop = true;
        }
    } stopSink;
    stopSink.control = &stop;
    stop.Sink = &stopSink;
    mft.ScanMFTData(stop);
    // The held row is still delivered after isStop is set. Its share comes from the bitmap and
    // stays 50, while the owner is empty even though an earlier full scan on the same object had
    // found it.
    ASSERT_EQ(stopSink.rows.size(), 2u);
    EXPECT_EQ(stopSink.rows[1].FileName, u"held.bin");
    EXPECT_EQ(stopSink.rows[1].Recoverable, 50);
    EXPECT_TRUE(stopSink.rows[1].OverwrittenBy.empty());
}
