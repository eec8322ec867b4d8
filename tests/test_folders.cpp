// Folders of found files and the Recycle Bin's $I records, on volumes built in memory.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Folders.h"
#include "support/MemoryPlatform.h"
#include "support/RowSink.h"
#include "support/VolumeBuilder.h"
#include "uMeanMFT.h"

using namespace zr;
using namespace zr::test;

namespace {

uint64_t Ref(uint64_t record, uint16_t sequence) { return record | (uint64_t(sequence) << 48); }

NameEntry In(const std::u16string& name, uint64_t parent, uint8_t ns = 1) {
    NameEntry e = Name(name, ns);
    e.parent = parent;
    return e;
}

// flags: 3 a folder in use, 2 a deleted one.
RecordBuilder Folder(const std::u16string& name, uint64_t parent, uint16_t sequence, uint16_t flags = 3) {
    RecordBuilder r;
    r.Flags(flags).Sequence(sequence).StdInfo().FileName(In(name, parent));
    return r;
}

RecordBuilder DeletedFile(const std::u16string& name, uint64_t parent, const Bytes& data = Pattern(40, 1)) {
    RecordBuilder r;
    r.Flags(0).StdInfo().FileName(In(name, parent)).ResidentData(data);
    return r;
}

struct Volume {
    MemoryPlatform platform;
    VolumeBuilder vb;
    std::unique_ptr<TMFTClass> mft;
    RowSink sink;

    explicit Volume(int64_t mftClusters = 16) {
        vb.mftClusters = mftClusters;
        vb.totalClusters = std::max<int64_t>(256, vb.mftLcn + mftClusters + 16);
        vb.Init();
        vb.PutRecord(5, Folder(u".", Ref(5, 5), 5));
    }
    std::map<std::u16string, TFoundFile> Scan(const std::u16string& mask = u"*.*") {
        platform.AddVolume("vol", vb.Finish());
        mft = std::make_unique<TMFTClass>("vol", 0, platform);
        EXPECT_FALSE(mft->LoadMFTData());
        TScanControl control;
        control.Sink = &sink;
        control.SearchMask = mask;
        EXPECT_EQ(mft->ScanMFTData(control).End, TScanEnd::Finished);
        std::map<std::u16string, TFoundFile> rows;
        for (const auto& r : sink.rows) rows[r.FileName] = r;
        return rows;
    }
};

// A Recycle Bin $I record: version, size, deletion time, then the path as the version lays it out.
Bytes RecycleInfo(uint64_t version, const std::u16string& path, uint64_t time = 0x01DB'5A00'0000'0000ull,
                  std::optional<uint32_t> chars = {}) {
    Bytes b(24);
    Put64(b, 0, version);
    Put64(b, 8, 15000);
    Put64(b, 16, time);
    std::u16string text = path + u'\0';
    if (version == 1) text.resize(260, u'\0');
    if (version == 2) {
        b.resize(28);
        Put32(b, 24, chars ? *chars : uint32_t(text.size()));
    }
    for (char16_t c : text) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    return b;
}

}  // namespace

// Every way a chain of parents can go, on one volume: the folder each file shows.
TEST(Folders, ChainsThroughLiveDeletedReusedAndBrokenParents) {
    Volume v;
    v.vb.PutRecord(20, Folder(u"Docs", Ref(5, 5), 1));
    v.vb.PutRecord(21, Folder(u"2024", Ref(20, 1), 3, 2));     // deleted: freed with its sequence raised
    v.vb.PutRecord(22, Folder(u"New", Ref(5, 5), 4));          // in use again under another name
    v.vb.PutRecord(23, RecordBuilder().Flags(1).StdInfo().FileName(In(u"plain.txt", Ref(5, 5))));
    v.vb.PutRecord(24, Folder(u"Sub", Ref(22, 3), 2, 2));      // deleted, below the reused one
    v.vb.PutRecord(25, Folder(u"A", Ref(26, 1), 1));           // A and B: each the other's parent
    v.vb.PutRecord(26, Folder(u"B", Ref(25, 1), 1));
    v.vb.PutRecord(27, Folder(u"Old", Ref(5, 5), 5, 2));       // freed twice since the reference
    {
        RecordBuilder posix;  // its Win32 name would be the DOS one's partner; only POSIX and DOS here
        posix.Flags(3).Sequence(1).StdInfo().FileName(In(u"POSIXD~1", Ref(20, 1), 2)).FileName(In(u"Posix dir", Ref(20, 1), 0));
        v.vb.PutRecord(28, posix);
    }
    v.vb.PutRecord(60, Folder(u"Later", Ref(20, 1), 1));       // after its files in the MFT
    v.vb.PutBytes(v.vb.MftOffset() + 61 * 1024, Bytes(1024, 0xEE));  // no record at all

    const std::map<std::u16string, std::pair<uint64_t, std::u16string>> cases = {
        {u"in-root.txt", {Ref(5, 5), u"/"}},
        {u"in-docs.txt", {Ref(20, 1), u"/Docs"}},
        {u"in-deleted.txt", {Ref(21, 2), u"/Docs/2024"}},
        {u"same-seq.txt", {Ref(21, 3), u"/Docs/2024"}},
        {u"in-reused.txt", {Ref(22, 3), u"<unknown>"}},
        {u"in-file.txt", {Ref(23, 1), u"<unknown>"}},
        {u"below-reused.txt", {Ref(24, 1), u"<unknown>/Sub"}},
        {u"in-loop.txt", {Ref(25, 1), u"<unknown>/B/A"}},
        {u"stale.txt", {Ref(27, 3), u"<unknown>"}},
        {u"no-sequence.txt", {Ref(20, 0), u"/Docs"}},
        {u"posix.txt", {Ref(28, 1), u"/Docs/Posix dir"}},
        {u"in-later.txt", {Ref(60, 1), u"/Docs/Later"}},
        {u"no-record.txt", {Ref(61, 1), u"<unknown>"}},
        {u"past-the-mft.txt", {Ref(100000, 1), u"<unknown>"}},
        {u"huge-number.txt", {0x0000FFFFFFFFFFFFull, u"<unknown>"}},
    };
    uint32_t n = 30;
    for (const auto& [name, c] : cases) v.vb.PutRecord(n++, DeletedFile(name, c.first));
    ASSERT_LT(n, 60u);
    const auto rows = v.Scan();
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(ToUtf8(name));
        ASSERT_TRUE(rows.count(name));
        EXPECT_EQ(ToUtf8(rows.at(name).Folder), ToUtf8(c.second));
        EXPECT_EQ(rows.at(name).ParentReference, c.first);
    }
    EXPECT_EQ(rows.size(), cases.size()) << "a folder record was listed as a file";
}

// A chain deeper than the limit shows its deepest folders below the marker; a folder
// high in the same chain, asked for afterwards, still reaches the root.
TEST(Folders, DeepChainsAreCutBelowTheMarker) {
    constexpr uint32_t kLevels = TFolderTable::kMaxDepth + 40;
    Volume v(100);  // 400 records
    for (uint32_t i = 0; i < kLevels; ++i)
        v.vb.PutRecord(10 + i, Folder(u"d" + U16(std::to_string(i)), i == 0 ? Ref(5, 5) : Ref(10 + i - 1, 1), 1));
    v.vb.PutRecord(380, DeletedFile(u"deep.txt", Ref(10 + kLevels - 1, 1)));
    v.vb.PutRecord(381, DeletedFile(u"high.txt", Ref(10 + 9, 1)));
    const auto rows = v.Scan();
    const std::u16string deep = rows.at(u"deep.txt").Folder;
    const auto parts = FolderParts(deep);
    ASSERT_EQ(parts.size(), size_t(TFolderTable::kMaxDepth) + 1);
    EXPECT_EQ(parts.front(), u"<unknown>");
    EXPECT_EQ(parts[1], u"d" + U16(std::to_string(kLevels - TFolderTable::kMaxDepth)));
    EXPECT_EQ(parts.back(), u"d" + U16(std::to_string(kLevels - 1)));
    EXPECT_EQ(rows.at(u"high.txt").Folder, u"/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9");
}

// A large folder's $FILE_NAME moves to an extension record: the folder keeps its name
// through its attribute list, live or deleted, by the sequence rules of extension records.
TEST(Folders, AFoldersNameInAnExtensionRecordNamesItsFiles) {
    constexpr uint32_t kSI = 0x10, kName = 0x30;
    struct Case {
        const char* what;
        uint16_t folderFlags, folderSequence;
        uint16_t extensionFlags;
        uint64_t extensionBase;
        uint16_t extensionBaseSequence;
        uint32_t at;  // the folder's record: before its files, or after them in the MFT
        const char16_t* folder;
    } cases[] = {
        {"live", 3, 1, 1, 20, 1, 20, u"/Big/Sub"},
        {"live, met after its files", 3, 1, 1, 60, 1, 60, u"/Big/Sub"},
        {"deleted: base and extension freed", 2, 2, 0, 20, 1, 20, u"/Big/Sub"},
        {"deleted, met after its files", 2, 2, 0, 60, 1, 60, u"/Big/Sub"},
        {"live, its extension freed", 3, 1, 0, 20, 1, 20, u"<unknown>/Sub"},
        {"deleted, its extension live", 2, 2, 1, 20, 1, 20, u"<unknown>/Sub"},
        {"the extension of another folder", 3, 1, 1, 40, 1, 20, u"<unknown>/Sub"},
        {"an extension newer than the folder", 2, 2, 0, 20, 3, 20, u"<unknown>/Sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        RecordBuilder folder;
        folder.Flags(c.folderFlags).Sequence(c.folderSequence).StdInfo().AttributeList(
            Concat({ListEntry(kSI, c.at), ListEntry(kName, c.at + 1)}));
        v.vb.PutRecord(c.at, folder);
        RecordBuilder extension;
        extension.Flags(c.extensionFlags).Base(c.extensionBase, c.extensionBaseSequence).FileName(In(u"Big", Ref(5, 5)));
        v.vb.PutRecord(c.at + 1, extension);
        v.vb.PutRecord(22, Folder(u"Sub", Ref(c.at, 1), 1));
        v.vb.PutRecord(30, DeletedFile(u"f2.txt", Ref(22, 1)));
        v.vb.PutRecord(31, DeletedFile(u"f3.txt", Ref(c.at, 1)));
        const auto rows = v.Scan();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows.at(u"f2.txt").Folder, c.folder);
        const std::u16string top = c.folder;
        EXPECT_EQ(rows.at(u"f3.txt").Folder, top.substr(0, top.rfind(u'/')).empty() ? u"/" : top.substr(0, top.rfind(u'/')));
    }
}

TEST(RecycleBin, ParsesVersionOneAndTwoAndIgnoresHostileRecords) {
    const std::u16string path = u"C:\\Users\\Ann\\Documents\\Budget 2024.xlsx";
    struct Case {
        const char* what;
        Bytes bytes;
        bool valid;
    };
    Bytes shortV1 = RecycleInfo(1, path);
    shortV1.resize(24 + 100);
    Bytes noEnd = RecycleInfo(1, std::u16string(260, u'x'));
    Bytes headerOnly = RecycleInfo(2, path);
    headerOnly.resize(24);
    Bytes cut = RecycleInfo(2, path);
    cut.resize(cut.size() - 4);
    const Case cases[] = {
        {"version 1", RecycleInfo(1, path), true},
        {"version 2", RecycleInfo(2, path), true},
        {"version 2 counting no terminator", RecycleInfo(2, path, 0x01DB'5A00'0000'0000ull, uint32_t(path.size())), true},
        {"version 3", RecycleInfo(3, path), false},
        {"version 0", RecycleInfo(0, path), false},
        {"header only", headerOnly, false},
        {"version 1 cut short", shortV1, false},
        {"version 1 without terminator", noEnd, false},
        {"version 2 path past the data", cut, false},
        {"version 2 length 0", RecycleInfo(2, path, 0x01DB'5A00'0000'0000ull, 0u), false},
        {"version 2 length 2^32 - 1", RecycleInfo(2, path, 0x01DB'5A00'0000'0000ull, 0xFFFFFFFFu), false},
        {"empty path", RecycleInfo(2, u""), false},
        {"time past any calendar", RecycleInfo(2, path, 1ull << 63), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = ParseRecycleInfo(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(info.has_value(), c.valid);
        if (!info) continue;
        EXPECT_EQ(info->OriginalPath, path);
        EXPECT_EQ(info->Size, 15000u);
        EXPECT_EQ(info->DeletedTime, 0x01DB'5A00'0000'0000ull);
    }
}

// An emptied bin of an older Windows (version-1 $I records): the $R file comes back under
// its original name and folder, dated when it went to the bin; partners must share the
// folder and the suffix, and a $I met after its $R still counts.
TEST(RecycleBin, VersionOneRecordGivesTheOriginalNameFolderAndTime) {
    Volume v;
    const uint64_t deletedAt = 0x01DB'5A00'0000'0000ull;
    v.vb.PutRecord(20, Folder(u"$Recycle.Bin", Ref(5, 5), 1));
    v.vb.PutRecord(21, Folder(u"S-1-5-21-1-2-3-1001", Ref(20, 1), 1));
    v.vb.PutRecord(22, Folder(u"S-1-5-21-1-2-3-1002", Ref(20, 1), 1));
    const Bytes data = Pattern(300, 7);
    v.vb.PutRecord(30, DeletedFile(u"$RA1B2C3.xlsx", Ref(21, 1), data));
    v.vb.PutRecord(31, DeletedFile(u"$IA1B2C3.xlsx", Ref(21, 1), RecycleInfo(1, u"C:\\Users\\Ann\\..\\Budget.xlsx", deletedAt)));
    v.vb.PutRecord(32, DeletedFile(u"$RXXXXXX.txt", Ref(22, 1)));  // its $I lies in another user's folder
    v.vb.PutRecord(33, DeletedFile(u"$IXXXXXX.txt", Ref(21, 1), RecycleInfo(1, u"C:\\x.txt")));
    v.vb.PutRecord(34, DeletedFile(u"$RBAD.txt", Ref(21, 1)));
    v.vb.PutRecord(35, DeletedFile(u"$IBAD.txt", Ref(21, 1), RecycleInfo(7, u"C:\\bad.txt")));
    const auto rows = v.Scan();

    const TFoundFile& r = rows.at(u"$RA1B2C3.xlsx");
    EXPECT_EQ(r.Folder, u"/$Recycle.Bin/S-1-5-21-1-2-3-1001");
    EXPECT_EQ(r.OriginalPath, u"C:\\Users\\Ann\\..\\Budget.xlsx");
    EXPECT_EQ(r.DeletedTime, deletedAt);
    EXPECT_EQ(r.DateText, DefaultDateText(*FileTimeToCalendar(deletedAt)));
    EXPECT_TRUE(rows.at(u"$RXXXXXX.txt").OriginalPath.empty());
    EXPECT_TRUE(rows.at(u"$RBAD.txt").OriginalPath.empty());
    EXPECT_TRUE(rows.at(u"$IA1B2C3.xlsx").OriginalPath.empty()) << "the $I record itself is listed as it is";

    // Flat: the original name. With the folders: below the target, ".." neutralised.
    const TSaveReport flat = v.mft->MFTSaveFile(r.Sector, "/out", nullptr, SaveOptionsFor(r.Folder, r.OriginalPath, false));
    EXPECT_EQ(flat.Outcome, TSaveOutcome::Ok) << flat.Message;
    EXPECT_EQ(flat.Path, "/out/Budget.xlsx");
    const TSaveReport kept = v.mft->MFTSaveFile(r.Sector, "/out", nullptr, SaveOptionsFor(r.Folder, r.OriginalPath, true));
    EXPECT_EQ(kept.Path, "/out/Users/Ann/__/Budget.xlsx");
    EXPECT_EQ(v.platform.Files.at(kept.Path)->Bytes, data);
    EXPECT_EQ(v.platform.Folders, (std::set<std::string>{"/out/Users", "/out/Users/Ann", "/out/Users/Ann/__"}));
}

// A folder sent to the bin whole: one $R folder and one $I record for it. Its files keep
// their names and get the folder's original path with the rest of theirs, also when the
// $I record comes after them in the MFT; the $I record is marked as what it is.
TEST(RecycleBin, FilesOfAFolderSentToTheBinGetItsOriginalPath) {
    const uint64_t deletedAt = 0x01DB'5A00'0000'0000ull;
    for (const uint32_t infoAt : {19u, 40u}) {
        SCOPED_TRACE(infoAt);
        Volume v;
        v.vb.PutRecord(20, Folder(u"$Recycle.Bin", Ref(5, 5), 1));
        v.vb.PutRecord(21, Folder(u"S-1-5-21-1-2-3-1001", Ref(20, 1), 1));
        v.vb.PutRecord(22, Folder(u"$RX7Y8Z9", Ref(21, 1), 2, 2));  // emptied: freed
        v.vb.PutRecord(23, Folder(u"Notes", Ref(22, 1), 2, 2));
        v.vb.PutRecord(24, Folder(u"$Rates", Ref(5, 5), 1));  // a folder named so, outside the bin
        v.vb.PutRecord(30, DeletedFile(u"day1.jpg", Ref(22, 1)));
        v.vb.PutRecord(31, DeletedFile(u"plan.txt", Ref(23, 1)));
        v.vb.PutRecord(32, DeletedFile(u"q3.txt", Ref(24, 1)));
        v.vb.PutRecord(infoAt, DeletedFile(u"$IX7Y8Z9", Ref(21, 1), RecycleInfo(2, u"C:\\Users\\Ann\\Documents\\Trip\\", deletedAt)));
        const auto rows = v.Scan();
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows.at(u"day1.jpg").OriginalPath, u"C:\\Users\\Ann\\Documents\\Trip\\day1.jpg");
        EXPECT_EQ(rows.at(u"plan.txt").OriginalPath, u"C:\\Users\\Ann\\Documents\\Trip\\Notes\\plan.txt");
        EXPECT_EQ(rows.at(u"plan.txt").Folder, u"/$Recycle.Bin/S-1-5-21-1-2-3-1001/$RX7Y8Z9/Notes");
        EXPECT_EQ(rows.at(u"plan.txt").DeletedTime, deletedAt);
        EXPECT_TRUE(rows.at(u"q3.txt").OriginalPath.empty());
        for (const auto& [name, row] : rows) EXPECT_EQ(row.RecycleInfo, name == u"$IX7Y8Z9") << ToUtf8(name);

        const TFoundFile& r = rows.at(u"plan.txt");
        const TSaveReport kept = v.mft->MFTSaveFile(r.Sector, "/out", nullptr, SaveOptionsFor(r.Folder, r.OriginalPath, true));
        EXPECT_EQ(kept.Outcome, TSaveOutcome::Ok) << kept.Message;
        EXPECT_EQ(kept.Path, "/out/Users/Ann/Documents/Trip/Notes/plan.txt");
    }
}

// The scan's mask matches a Recycle Bin file by the name the user remembers: the original
// one its $I record gives, whether the $I record comes before or after it; a $R file
// without its $I record by its own name.
TEST(RecycleBin, TheMaskMatchesTheOriginalNameOfABinFile) {
    struct Case {
        const char16_t* mask;
        std::set<std::u16string> listed;
    } cases[] = {
        {u"Budget*", {u"$RA1B2C3.xlsx"}},
        {u"*.xlsx", {u"$RA1B2C3.xlsx", u"$IA1B2C3.xlsx"}},
        {u"$R*", {u"$RZZ.txt"}},
        {u"*.*|Budget*", {u"$IA1B2C3.xlsx", u"$RZZ.txt", u"notes.txt"}},
    };
    for (const uint32_t infoAt : {19u, 40u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(ToUtf8(c.mask) + " $I at " + std::to_string(infoAt));
            Volume v;
            v.vb.PutRecord(20, Folder(u"$Recycle.Bin", Ref(5, 5), 1));
            v.vb.PutRecord(21, Folder(u"S-1-5-21-1-2-3-1001", Ref(20, 1), 1));
            v.vb.PutRecord(30, DeletedFile(u"$RA1B2C3.xlsx", Ref(21, 1)));
            v.vb.PutRecord(infoAt, DeletedFile(u"$IA1B2C3.xlsx", Ref(21, 1), RecycleInfo(2, u"C:\\Users\\Ann\\Budget 2024.xlsx")));
            v.vb.PutRecord(31, DeletedFile(u"$RZZ.txt", Ref(21, 1)));
            v.vb.PutRecord(32, DeletedFile(u"notes.txt", Ref(5, 5)));
            std::set<std::u16string> listed;
            for (const auto& [name, row] : v.Scan(c.mask)) listed.insert(name);
            EXPECT_EQ(listed, c.listed);
        }
    }
}

TEST(Restorer, KeptFoldersStayBelowTheTarget) {
    struct Case {
        std::u16string folder, original;
        std::string path;
    };
    const Case cases[] = {
        {u"/", u"", "/out/f.txt"},
        {u"/Docs/2024", u"", "/out/Docs/2024/f.txt"},
        {u"<unknown>/Sub", u"", "/out/<unknown>/Sub/f.txt"},
        {u"/../..", u"", "/out/__/__/f.txt"},
        {u"/a\\b/CON/x.", u"", "/out/a\\b/CON/x./f.txt"},
        {u"/Bin", u"C:\\Users\\Ann\\Budget 2024.xlsx", "/out/Users/Ann/Budget 2024.xlsx"},
        {u"/Bin", u"\\\\?\\D:\\Deep\\x.txt", "/out/Deep/x.txt"},
        {u"/Bin", u"\\\\server\\share\\y.txt", "/out/server/share/y.txt"},
        {u"/Bin", u"C:\\..\\..\\etc\\passwd", "/out/__/__/etc/passwd"},
        {u"/Bin", u"relative.txt", "/out/relative.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Volume v;
        v.vb.PutRecord(30, DeletedFile(u"f.txt", Ref(5, 5)));
        v.Scan();
        const TSaveReport report =
            v.mft->MFTSaveFile(v.vb.RecordSector(30), "/out", nullptr, SaveOptionsFor(c.folder, c.original, true));
        EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        EXPECT_EQ(report.Path, c.path);
    }
    // A folder name the target refuses is made in its Windows form.
    Volume v;
    v.vb.PutRecord(30, DeletedFile(u"f.txt", Ref(5, 5)));
    v.Scan();
    v.platform.RefusesName = [](const std::string& path) { return path.find(':') != std::string::npos; };
    const TSaveReport report =
        v.mft->MFTSaveFile(v.vb.RecordSector(30), "/out", nullptr, SaveOptionsFor(u"/Notes: 2024/a<b", u"", true));
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
    EXPECT_EQ(report.Path, "/out/Notes_ 2024/a<b/f.txt");
}

TEST(Restorer, AFolderThatCannotBeMadeIsReported) {
    Volume v;
    v.vb.PutRecord(30, DeletedFile(u"f.txt", Ref(5, 5)));
    v.Scan();
    v.platform.Files["/out/Docs"] = std::make_shared<MemoryPlatform::File>();  // a file where the folder goes
    const TSaveReport report = v.mft->MFTSaveFile(v.vb.RecordSector(30), "/out", nullptr, SaveOptionsFor(u"/Docs", u"", true));
    EXPECT_STREQ(SaveStatusText(report.Outcome), "error");
    EXPECT_EQ(report.Outcome, TSaveOutcome::CreateFailed);
    EXPECT_NE(report.Message.find("/out/Docs"), std::string::npos) << report.Message;
}
