// Files whose attributes spill into extension records through an $ATTRIBUTE_LIST, and
// an MFT whose own runs continue in an extension record, on volumes built in memory.
#include <gtest/gtest.h>

#include "support/MemoryPlatform.h"
#include "support/RowSink.h"
#include "support/VolumeBuilder.h"
#include "uMeanMFT.h"

using namespace zr;
using namespace zr::test;

namespace {

constexpr uint32_t kSI = 0x10, kList = 0x20, kName = 0x30, kData = 0x80;

// Record 0 of an MFT of 8 clusters whose first 4 lie at cluster 4 and whose list names
// the rest.
Bytes FragmentedMftRecord0(const Bytes& list) {
    return RecordBuilder().Flags(1).StdInfo().AttributeList(list).FileName({u"$MFT", 3})
        .NonResidentData({{4, 4}}, 8 * 4096).Build();
}

struct Volume {
    MemoryPlatform platform;
    VolumeBuilder vb;
    std::unique_ptr<TMFTClass> mft;
    RowSink sink;
    TScanSummary summary;

    Volume() { vb.Init(); }
    void LoadAndScan() {
        platform.AddVolume("vol", vb.Finish());
        mft = std::make_unique<TMFTClass>("vol", 0, platform);
        const TEngineError error = mft->LoadMFTData();
        ASSERT_FALSE(error) << error.Message;
        TScanControl control;
        control.Sink = &sink;
        summary = mft->ScanMFTData(control);
    }
    TSaveReport Restore(uint32_t record) { return mft->MFTSaveFile(vb.RecordSector(record), "/o"); }
    const Bytes& Output(const std::string& path) { return platform.Files.at(path)->Bytes; }
};

// A deleted file, record 16 (sequence 3 once freed), whose name and second data piece lie
// in extension record 17; clusters 100-101 and 110-111 hold its 4 clusters of data.
struct SplitFile {
    Bytes data = Pattern(4 * 4096 - 100, 7);
    RecordBuilder base = RecordBuilder().Flags(0).Sequence(3).StdInfo();
    RecordBuilder extension = RecordBuilder().Flags(0).Sequence(2).Base(16, 2);

    SplitFile() {
        base.AttributeList(Concat({ListEntry(kSI, 16), ListEntry(kName, 17), ListEntry(kData, 16, 0),
                                   ListEntry(kData, 17, 2)}))
            .NonResidentData({{100, 2}}, data.size(), {}, 0, 0, u"", 3);
        extension.FileName(Name(u"split.bin")).DataPiece({{110, 2}}, 2);
    }
    void Put(VolumeBuilder& vb) {
        vb.PutClusters(100, Bytes(data.begin(), data.begin() + 8192));
        vb.PutClusters(110, Bytes(data.begin() + 8192, data.end()));
        vb.PutRecord(16, base);
        vb.PutRecord(17, extension);
    }
};

}  // namespace

TEST(AttributeList, NameAndDataFromTheExtensionRecord) {
    Volume v;
    SplitFile f;
    // An extension record is never a file of its own, even one that carries what a base does.
    f.extension.StdInfo();
    f.Put(v.vb);
    v.LoadAndScan();
    ASSERT_EQ(v.sink.rows.size(), 1u);
    const TFoundFile& row = v.sink.rows[0];
    EXPECT_EQ(row.FileName, u"split.bin");
    EXPECT_EQ(row.RecordNumber, 16u);
    EXPECT_EQ(row.Size, int64_t(f.data.size()));
    EXPECT_EQ(row.Extension, u".bin");

    const TSaveReport report = v.Restore(16);
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
    EXPECT_EQ(report.Name, u"split.bin");
    EXPECT_EQ(v.Output("/o/split.bin"), f.data);
}

TEST(AttributeList, AnExtensionRecordCountsOnlyForItsOwnBase) {
    struct Case {
        const char* what;
        std::function<void(RecordBuilder&)> change;
        bool counts;
    } cases[] = {
        {"sequence one below the freed base", [](RecordBuilder&) {}, true},
        {"sequence equal to the base's", [](RecordBuilder& e) { e.Base(16, 3); }, true},
        {"sequence two below: an older file", [](RecordBuilder& e) { e.Base(16, 1); }, false},
        {"sequence above the base's", [](RecordBuilder& e) { e.Base(16, 4); }, false},
        {"another base record", [](RecordBuilder& e) { e.Base(40, 2); }, false},
        {"no base: a file of its own", [](RecordBuilder& e) { e.Base(0, 0); }, false},
        {"in use by a live file", [](RecordBuilder& e) { e.Flags(1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        SplitFile f;
        // The name stays in the base here, so the file is listed either way.
        f.base.FileName(Name(u"split.bin"));
        c.change(f.extension);
        f.Put(v.vb);
        v.LoadAndScan();
        ASSERT_NE(v.sink.Find(u"split.bin"), nullptr);
        EXPECT_EQ(v.sink.Find(u"split.bin")->RecordNumber, 16u);

        const TSaveReport report = v.Restore(16);
        const Bytes& out = v.Output("/o/split.bin");
        ASSERT_EQ(out.size(), f.data.size());
        if (c.counts) {
            EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
            EXPECT_EQ(out, f.data);
        } else {
            // The first piece is written, the missing one reads as zeros, and the status says so.
            EXPECT_STREQ(SaveStatusText(report.Outcome), "incomplete");
            EXPECT_EQ(report.Outcome, TSaveOutcome::DataIncomplete);
            EXPECT_NE(report.Message.find("#17"), std::string::npos) << report.Message;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 8192), Bytes(f.data.begin(), f.data.begin() + 8192));
            EXPECT_EQ(Bytes(out.begin() + 8192, out.end()), Bytes(out.size() - 8192, 0));
        }
    }
}

TEST(AttributeList, NameRulesApplyAcrossRecords) {
    struct Case {
        const char* what;
        std::vector<NameEntry> inBase, inExtension;
        const char16_t* listed;
    } cases[] = {
        {"DOS name in the base, Win32 in the extension", {Name(u"LONGNA~1.TXT", 2)}, {Name(u"Long name.txt", 1)},
         u"Long name.txt"},
        {"POSIX in the base, Win32 in the extension", {Name(u"posix.txt", 0)}, {Name(u"win32.txt", 1)}, u"win32.txt"},
        {"only POSIX, in the extension", {}, {Name(u"posix only.txt", 0)}, u"posix only.txt"},
        {"only a DOS name", {}, {Name(u"DOSONLY.TXT", 2)}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        SplitFile f;
        for (const auto& n : c.inBase) f.base.FileName(n);
        f.extension = RecordBuilder().Flags(0).Base(16, 2);
        for (const auto& n : c.inExtension) f.extension.FileName(n);
        f.extension.DataPiece({{110, 2}}, 2);
        f.Put(v.vb);
        v.LoadAndScan();
        if (!c.listed) {
            EXPECT_TRUE(v.sink.rows.empty());
            continue;
        }
        ASSERT_EQ(v.sink.rows.size(), 1u);
        EXPECT_EQ(v.sink.rows[0].FileName, c.listed);
        EXPECT_EQ(v.Restore(16).Name, c.listed);
    }
}

// A deleted file none of whose records holds a name any more (ntfs-3g strips the name
// from an extension record, or the extension went to another file) is listed by its record
// number, with the type its first bytes tell, in <unknown>, and restores whole under that
// name. Records without a name and without data stay unlisted.
TEST(AttributeList, AFileWhoseNameIsGoneIsListedByItsRecordAndItsData) {
    constexpr uint64_t kChanged = 0x01DB'5A00'0000'0000ull;
    Bytes info(72, 0);
    Put64(info, 0x08, kChanged);
    Put32(info, 0x20, 0x21);  // read-only, archive
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    struct Case {
        const char* what;
        std::function<void(SplitFile&)> change;
        const char16_t* listed;  // null: not listed
    } cases[] = {
        {"its name stripped from the extension record", [](SplitFile&) {}, u"record-16"},
        {"its extension record taken by another file, its data all in the base",
         [](SplitFile& f) {
             f.base = RecordBuilder().Flags(0).Sequence(3).StdInfo();
             f.base.AttributeList(Concat({ListEntry(kSI, 16), ListEntry(kName, 17), ListEntry(kData, 16, 0)}))
                 .NonResidentData({{100, 2}, {110, 2}}, f.data.size(), {}, 0, 0, u"", 3);
             f.extension = RecordBuilder().Flags(0).Base(40, 2).FileName(Name(u"other.txt"));
         },
         u"record-16"},
        {"data that starts as a JPEG does",
         [&](SplitFile& f) { std::copy(jpeg.begin(), jpeg.end(), f.data.begin()); }, u"record-16.jpg"},
        {"resident data that starts as a PDF does, no list",
         [](SplitFile& f) {
             f.base = RecordBuilder().Flags(0).Sequence(3).StdInfo().ResidentData({'%', 'P', 'D', 'F', '-', '1', '.', '4'});
         },
         u"record-16.pdf"},
        {"only a DOS name: a name, not a lost one",
         [](SplitFile& f) { f.extension.FileName(Name(u"SPLIT~1.BIN", 2)); }, nullptr},
        {"no data", [](SplitFile& f) { f.base = RecordBuilder().Flags(0).Sequence(3).StdInfo(); }, nullptr},
        {"empty resident data",
         [](SplitFile& f) { f.base = RecordBuilder().Flags(0).Sequence(3).StdInfo().ResidentData({}); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        SplitFile f;
        f.base = RecordBuilder().Flags(0).Sequence(3).Attribute(kSI, info);
        f.base.AttributeList(Concat({ListEntry(kSI, 16), ListEntry(kName, 17), ListEntry(kData, 16, 0),
                                     ListEntry(kData, 17, 2)}))
            .NonResidentData({{100, 2}}, f.data.size(), {}, 0, 0, u"", 3);
        f.extension = RecordBuilder().Flags(0).Sequence(2).Base(16, 2).DataPiece({{110, 2}}, 2);
        c.change(f);
        f.Put(v.vb);
        v.LoadAndScan();
        if (!c.listed) {
            EXPECT_TRUE(v.sink.rows.empty());
            continue;
        }
        ASSERT_EQ(v.sink.rows.size(), 1u);
        const TFoundFile& row = v.sink.rows[0];
        EXPECT_EQ(row.FileName, c.listed);
        EXPECT_TRUE(row.NameLost);
        EXPECT_EQ(row.Folder, u"<unknown>");
        EXPECT_EQ(row.Extension, ExtractExt(c.listed));
        const TSaveReport report = v.Restore(16);
        EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        EXPECT_EQ(report.Name, c.listed);
        const Bytes& out = v.Output("/o/" + ToUtf8(c.listed));
        EXPECT_EQ(out.size(), size_t(row.Size));
        if (row.Size == int64_t(f.data.size())) {
            EXPECT_EQ(out, f.data);
        }
    }
    // The times and flags of a nameless file are its standard information's.
    Volume v;
    SplitFile f;
    f.base = RecordBuilder().Flags(0).Sequence(3).Attribute(kSI, info).ResidentData(Pattern(100, 1));
    f.Put(v.vb);
    v.LoadAndScan();
    ASSERT_EQ(v.sink.rows.size(), 1u);
    EXPECT_EQ(v.sink.rows[0].DeletedTime, kChanged);
    EXPECT_EQ(v.sink.rows[0].AttrText, FileAttrToStr(0x21));
}

TEST(AttributeList, NonResidentListLongerThanOneCluster) {
    Volume v;
    SplitFile f;
    // 300 entries for the base's own attributes first: the list fills three clusters.
    Bytes list;
    for (int i = 0; i < 300; ++i) {
        const Bytes e = ListEntry(kSI, 16);
        list.insert(list.end(), e.begin(), e.end());
    }
    for (const Bytes& e : {ListEntry(kName, 17), ListEntry(kData, 16, 0), ListEntry(kData, 17, 2)})
        list.insert(list.end(), e.begin(), e.end());
    ASSERT_GT(list.size(), 2u * 4096);
    Bytes onDisk = list;
    onDisk.resize(3 * 4096, 0);
    v.vb.PutClusters(140, Bytes(onDisk.begin(), onDisk.begin() + 4096));
    v.vb.PutClusters(150, Bytes(onDisk.begin() + 4096, onDisk.end()));
    f.base = RecordBuilder().Flags(0).Sequence(3).StdInfo();
    f.base.NonResidentAttributeList({{140, 1}, {150, 2}}, list.size())
        .NonResidentData({{100, 2}}, f.data.size(), {}, 0, 0, u"", 3);
    f.Put(v.vb);
    v.LoadAndScan();
    ASSERT_EQ(v.sink.rows.size(), 1u);
    EXPECT_EQ(v.sink.rows[0].FileName, u"split.bin");
    const TSaveReport report = v.Restore(16);
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
    EXPECT_EQ(v.Output("/o/split.bin"), f.data);
}

TEST(AttributeList, HostileListsAreBoundedAndSafe) {
    struct Case {
        const char* what;
        std::function<void(RecordBuilder&)> list;
    } cases[] = {
        {"records far outside the MFT",
         [](RecordBuilder& b) {
             b.AttributeList(Concat({ListEntry(kName, 0xFFFFFFFFFFFFull), ListEntry(kData, 1u << 31, 2),
                                     ListEntry(kData, 17, 2)}));
         }},
        {"an entry of length 0 and one past the value",
         [](RecordBuilder& b) {
             Bytes list = Concat({ListEntry(kName, 17), ListEntry(kData, 17, 2)});
             Put16(list, 4, 0);
             b.AttributeList(list);
         }},
        {"thousands of entries naming distinct records, claiming far more than they are",
         [](RecordBuilder& b) { b.NonResidentAttributeList({{60, 40}}, uint64_t(1) << 40); }},
        {"a list whose clusters lie past the volume",
         [](RecordBuilder& b) { b.NonResidentAttributeList({{1 << 30, 4}}, 16384); }},
        {"a list whose run list cannot be decoded",
         [](RecordBuilder& b) {
             Bytes a(72, 0);
             Put32(a, 0, kList);
             a[8] = 1;
             Put16(a, 32, 64);
             Put64(a, 48, 4096);
             a[64] = 0x19;  // a 9-byte length field
             Put32(a, 4, uint32_t(a.size()));
             b.Raw(a);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        SplitFile f;
        // Entries of 32 bytes naming records 100000 onwards, 40 clusters of them.
        Bytes junk;
        for (uint32_t i = 0; junk.size() < 40 * 4096; ++i) {
            const Bytes e = ListEntry(kData, 100000 + i, 2 + i);
            junk.insert(junk.end(), e.begin(), e.end());
        }
        junk.resize(40 * 4096);
        v.vb.totalClusters = 256;
        v.vb.Init();
        v.vb.PutClusters(60, junk);
        f.base = RecordBuilder().Flags(0).Sequence(3).StdInfo();
        c.list(f.base);
        f.base.FileName(Name(u"hostile.bin")).NonResidentData({{100, 2}}, f.data.size(), {}, 0, 0, u"", 3);
        f.Put(v.vb);
        v.LoadAndScan();
        EXPECT_EQ(v.summary.End, TScanEnd::Finished);
        ASSERT_EQ(v.sink.rows.size(), 1u);
        const TSaveReport report = v.Restore(16);
        // Whatever the list says, the first piece is there and the rest is not claimed whole.
        EXPECT_NE(report.Outcome, TSaveOutcome::Ok);
        EXPECT_LE(v.platform.Reads, 2 * 10000) << "reads stay bounded";
    }
}

// Runs joined from pieces carry the stream's VCN, holes for missing pieces included, so
// that a cluster of the stream is found by its VCN.
TEST(AttributeList, JoinedRunsCarryTheStreamVcn) {
    // Pieces at VCN 0 (4 clusters), 6 and 4, in that record order: VCN 5 is missing.
    const Bytes r = RecordBuilder()
                        .NonResidentData({{100, 2}, {-1, 1}, {200, 1}}, 8 * 4096)
                        .DataPiece({{300, 2}}, 6)
                        .DataPiece({{400, 1}}, 4)
                        .Build();
    const TJoinedRuns joined = JoinDataPieces(GetUnnamedAttributes(r, kData));
    EXPECT_TRUE(joined.Gaps);
    EXPECT_EQ(joined.HighestVcn, 7u);
    const TArrDataRun want = {{100, 2}, {0, 1, true}, {200, 1}, {400, 1}, {0, 1, true}, {300, 2}};
    EXPECT_EQ(joined.Runs, want);
    std::vector<int64_t> vcns;
    for (const TDataRun& run : joined.Runs) vcns.push_back(run.Vcn);
    EXPECT_EQ(vcns, (std::vector<int64_t>{0, 2, 3, 4, 5, 6}));
    const TDataRun* last = FindRunByVcn(joined.Runs, 7);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ClusterStart, 300);
}

// The MFT's $DATA in two pieces: clusters 4-7 (records 0-15) from record 0, clusters
// 100-103 (records 16-31) from extension record 15. Deleted files lie in the far part.
TEST(FragmentedMft, TheWholeMftIsScannedThroughRecordZerosList) {
    for (bool extensionThere : {true, false}) {
        SCOPED_TRACE(extensionThere ? "extension record there" : "extension record gone");
        Volume v;
        v.vb.mftClusters = 4;
        v.vb.Init();
        v.vb.record0 = FragmentedMftRecord0(
            Concat({ListEntry(kSI, 0), ListEntry(kName, 0), ListEntry(kData, 0, 0), ListEntry(kData, 15, 4)}));
        if (extensionThere)
            v.vb.PutRecord(15, RecordBuilder().Flags(1).Base(0, 1).DataPiece({{100, 4}}, 4));
        v.vb.PutRecord(14, RecordBuilder().Flags(0).StdInfo().FileName(Name(u"near.txt")).ResidentData({1, 2}));
        const Bytes content = Pattern(5000, 3);
        v.vb.PutClusters(200, content);
        auto far = RecordBuilder().Flags(0).StdInfo().FileName(Name(u"far.bin")).NonResidentData({{200, 2}}, 5000);
        far.Number(27);
        v.vb.PutBytes(100 * 4096 + (27 - 16) * 1024, far.Build());
        v.LoadAndScan();
        ASSERT_NE(v.sink.Find(u"near.txt"), nullptr);
        if (!extensionThere) {
            // Only what record 0 itself describes can be walked.
            EXPECT_EQ(v.sink.Find(u"far.bin"), nullptr);
            EXPECT_EQ(v.summary.RecordsRead, 16u);
            continue;
        }
        EXPECT_EQ(v.mft->TotalRecords(), 32);
        EXPECT_EQ(v.mft->MFTBytes(), 8 * 4096);
        EXPECT_EQ(v.summary.RecordsRead, 32u);
        const TFoundFile* row = v.sink.Find(u"far.bin");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->RecordNumber, 27u);
        EXPECT_EQ(row->Sector, (100 * 4096 + 11 * 1024) / 512);
        const TSaveReport report = v.mft->MFTSaveFile(row->Sector, "/o");
        EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        EXPECT_EQ(v.Output("/o/far.bin"), content);
    }
}

// A deleted file in the far part of a fragmented MFT whose extension record is found
// through the MFT's joined runs, not the scan's current block.
TEST(FragmentedMft, ExtensionRecordsAreFoundByNumberAcrossTheMft) {
    Volume v;
    v.vb.mftClusters = 4;
    v.vb.Init();
    v.vb.record0 = FragmentedMftRecord0(Concat({ListEntry(kData, 0, 0), ListEntry(kData, 15, 4)}));
    v.vb.PutRecord(15, RecordBuilder().Flags(1).Base(0, 1).DataPiece({{100, 4}}, 4));
    // Base record 5 in the near part, its extension record 30 in the far part.
    SplitFile f;
    f.base = RecordBuilder().Flags(0).Sequence(3).StdInfo();
    f.base.AttributeList(Concat({ListEntry(kName, 30), ListEntry(kData, 5, 0), ListEntry(kData, 30, 2)}))
        .NonResidentData({{120, 2}}, f.data.size(), {}, 0, 0, u"", 3);
    v.vb.PutClusters(120, Bytes(f.data.begin(), f.data.begin() + 8192));
    v.vb.PutClusters(130, Bytes(f.data.begin() + 8192, f.data.end()));
    v.vb.PutRecord(5, f.base);
    auto ext = RecordBuilder().Flags(0).Base(5, 2).FileName(Name(u"across.bin")).DataPiece({{130, 2}}, 2);
    ext.Number(30);
    v.vb.PutBytes(100 * 4096 + 14 * 1024, ext.Build());
    v.LoadAndScan();
    ASSERT_EQ(v.sink.rows.size(), 1u);
    EXPECT_EQ(v.sink.rows[0].FileName, u"across.bin");
    EXPECT_EQ(v.sink.rows[0].Size, int64_t(f.data.size()));
    const TSaveReport report = v.Restore(5);
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
    EXPECT_EQ(v.Output("/o/across.bin"), f.data);
}
