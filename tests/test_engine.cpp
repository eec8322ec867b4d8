// Loader, scanner and restorer on volumes built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "BootSector.h"
#include "Partitions.h"
#include "support/MemoryPlatform.h"
#include "support/RowSink.h"
#include "support/VolumeBuilder.h"
#include "Volume.h"
#include "uMeanMFT.h"

using namespace zr;
using namespace zr::test;

namespace {

// Turns the callbacks of a scan and of a save into one ordered list of strings, so a test can
// compare the order between different kinds of calls, such as a row before a progress step. The
// rows and Find that tests read come from the RowSink base.
class RecordingSink : public RowSink, public IRestoreProgress {
public:
    std::vector<std::string> events;
    // Runs inside AddFoundFile after the row has been stored, so a callback that asks for a stop
    // does so with that row already counted. It may stay empty; calling an empty std::function
    // would throw, hence the test before the call.
    std::function<void()> onRow;
    TScanSummary summary;

    void AddFoundFile(const TFoundFile& f) override {
        // The base stores the row first, so rows and events agree by the time onRow runs.
        RowSink::AddFoundFile(f);
        events.push_back("row " + ToUtf8(f.FileName));
        if (onRow) onRow();
    }
    void SetProgress(int p) override { events.push_back("progress " + std::to_string(p)); }
    void SetTaskbarProgress() override { events.push_back("taskbar"); }
    void SetStatusLine(const std::u16string& t) override { events.push_back("status " + ToUtf8(t)); }
    void SetFoundCounter(const std::u16string& t) override { events.push_back("found " + ToUtf8(t)); }
    void FileProgress(uint64_t written, uint64_t size) override {
        events.push_back("file " + std::to_string(written) + " of " + std::to_string(size));
        if (onProgress) onProgress();
    }
    // Answers with a plain flag that a test sets before the save starts, so the first question
    // already gets the final answer.
    bool StopRequested() override { return stop; }
    std::function<void()> onProgress;
    bool stop = false;
};

// The starting point of a restorable record: the in-use flag is clear and $STANDARD_INFORMATION is
// present. Callers chain the name and data after it in the order they want the attributes stored,
// and a later Flags call replaces the 0, as the live and directory records in the tests do.
RecordBuilder Deleted() {
    RecordBuilder r;
    r.Flags(0).StdInfo();
    return r;
}

// An unnamed non-resident $DATA attribute holding the run list as given, one cluster long.
Bytes NonResidentData(const Bytes& runList) {
    // The header is written by hand because the run lists tried here are ones a list of runs
    // cannot express. 72 bytes cover the whole non-resident header, so the run list starts at 72,
    // the value put at offset 32. Offsets 48 and 56 take the data size and the initialized size,
    // one cluster each.
    Bytes a(72);
    Put32(a, 0, 0x80);
    a[8] = 1;
    Put16(a, 32, 72);
    Put64(a, 48, 4096);
    Put64(a, 56, 4096);
    a.insert(a.end(), runList.begin(), runList.end());
    // Attributes are aligned to 8 bytes. An 11-byte run list gives 72 + 11 = 83, padded to 88. The
    // length field at offset 4 is written after this because it must hold the padded size, by
    // which a reader steps to the next attribute.
    a.resize((a.size() + 7) / 8 * 8, 0);
    Put32(a, 4, uint32_t(a.size()));
    return a;
}

// A non-resident $DATA attribute that ends inside its own header.
Bytes TruncatedNonResident() {
    // The length of 24 is consistent with the bytes, so walking the attributes still works. But
    // byte 8 says non-resident, and the run list offset of such a header sits at byte 32, past the
    // attribute's end.
    Bytes a(24);
    Put32(a, 0, 0x80);
    Put32(a, 4, 24);
    a[8] = 1;
    return a;
}

// One in-memory platform with one volume under construction. The order is: change the builder's
// fields, put records, load, then scan or save. Switches of the platform, such as bad offsets or a
// refused create, are set after the load by the tests so that the load itself is not touched by
// them. A test that runs several cases makes a new fixture for each.
struct Fixture {
    MemoryPlatform platform;
    VolumeBuilder vb;
    Fixture() { vb.Init(); }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void; the loader comes
    // back even when the code differs, and the test goes on with a failure recorded.
    std::unique_ptr<TMFTClass> Load(uint32_t expect = 0) {
        platform.AddVolume("vol", vb.Finish());
        auto mft = std::make_unique<TMFTClass>("vol", 0, platform);
        const TEngineError error = mft->LoadMFTData();
        EXPECT_EQ(error.Code(), expect) << error.Message;
        return mft;
    }
    // Loads the volume as built and then damaged; the error is the load's.
    std::unique_ptr<TMFTClass> LoadDamaged(const std::function<void(Bytes&)>& damage, TEngineError& error) {
        // The damage is done to the finished image, after the builder has written its copies. That
        // leaves the backup boot sector and the MFT mirror sound unless the damage function
        // reaches for them itself.
        Bytes image = vb.Finish();
        damage(image);
        platform.AddVolume("vol", image);
        auto mft = std::make_unique<TMFTClass>("vol", 0, platform);
        error = mft->LoadMFTData();
        return mft;
    }
    // Runs a scan with a fresh sink and hands the sink back, with the scan's summary stored in it.
    // The drive letter D set here appears in the status line that the progress test compares.
    RecordingSink Scan(TMFTClass& mft, TScanControl& control) {
        RecordingSink sink;
        control.Sink = &sink;
        control.CurrentDrive = u"D";
        sink.summary = mft.ScanMFTData(control);
        // The sink is a local returned by value, so the caller's control must not keep a pointer
        // to it after this call.
        control.Sink = nullptr;
        return sink;
    }
    RecordingSink Scan(TMFTClass& mft) {
        TScanControl control;
        return Scan(mft, control);
    }
    // Uses at, which throws for a path that was not written, so a test comparing an absent file
    // fails instead of comparing with an empty one.
    const Bytes& Output(const std::string& path) { return platform.Files.at(path)->Bytes; }
};

}  // namespace

// ------------------------------------------------------------------ loader

TEST(Loader, ResultCodes) {
    // Pairs each way a load can end with its kind and its numeric code. The kind is checked as
    // well because codes are shared: 13 stands for both MftUnreadable and BadGeometry. Some inputs
    // need arithmetic: 0xF8 as a signed byte is -8, so a record is 2^8 = 256 bytes, less than a
    // 512-byte sector; run header 0x19 announces a nine-byte length, more than 64 bits can hold.
    // Flags 0x4001 load although 0x0001 and 0x4000 are refused, so testing single bits would break
    // that case.
    struct Case {
        const char* what;
        std::function<void(VolumeBuilder&)> setup;
        TErrorKind kind;
        uint32_t code;
    } cases[] = {
        {"a good volume", [](VolumeBuilder&) {}, TErrorKind::None, 0},
        {"not NTFS", [](VolumeBuilder& v) { v.oem = "FAT32   "; }, TErrorKind::NotNtfs, 15},
        {"OEM id checked on four bytes only", [](VolumeBuilder& v) { v.oem = "NTFSXXXX"; }, TErrorKind::None, 0},
        {"record 0 missing", [](VolumeBuilder& v) { v.record0 = Bytes(1024, 0); }, TErrorKind::NoMftRecord, 2},
        {"MFT compressed", [](VolumeBuilder& v) { v.record0 = RecordBuilder().NonResidentData({{4, 16}}, 65536, {}, 0x0001).Build(); }, TErrorKind::MftUnreadable, 13},
        {"MFT encrypted", [](VolumeBuilder& v) { v.record0 = RecordBuilder().NonResidentData({{4, 16}}, 65536, {}, 0x4000).Build(); }, TErrorKind::MftUnreadable, 13},
        {"MFT sparse", [](VolumeBuilder& v) { v.record0 = RecordBuilder().NonResidentData({{4, 16}}, 65536, {}, 0x8000).Build(); }, TErrorKind::MftUnreadable, 13},
        {"flag combination passes", [](VolumeBuilder& v) { v.record0 = RecordBuilder().NonResidentData({{4, 16}}, 65536, {}, 0x4001).Build(); }, TErrorKind::None, 0},
        {"no run", [](VolumeBuilder& v) { v.record0 = RecordBuilder().NonResidentData({}, 0).Build(); }, TErrorKind::NoMftRuns, 1804},
        {"undecodable run list", [](VolumeBuilder& v) { v.record0 = RecordBuilder().Raw(NonResidentData({0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})).Build(); }, TErrorKind::MftUnreadable, 13},
        {"truncated data attribute", [](VolumeBuilder& v) { v.record0 = RecordBuilder().Raw(TruncatedNonResident()).Build(); }, TErrorKind::MftUnreadable, 13},
        {"no data attribute", [](VolumeBuilder& v) { v.record0 = RecordBuilder().StdInfo().Build(); }, TErrorKind::MftUnreadable, 13},
        {"resident data attribute", [](VolumeBuilder& v) { v.record0 = RecordBuilder().ResidentData(Bytes(100)).Build(); }, TErrorKind::MftUnreadable, 13},
        {"zero bytes per sector", [](VolumeBuilder& v) { v.bytesPerSector = 0; }, TErrorKind::BadGeometry, 13},
        {"zero sectors per cluster", [](VolumeBuilder& v) { v.sectorsPerClusterByte = 0; }, TErrorKind::BadGeometry, 13},
        {"record smaller than a sector", [](VolumeBuilder& v) { v.clustersPerRecordField = 0xF8; }, TErrorKind::BadGeometry, 13},
        {"absurd cluster size", [](VolumeBuilder& v) { v.sectorsPerClusterByte = 0x81; }, TErrorKind::BadGeometry, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // The setup changes the builder before Finish, so the image is consistently built around
        // the odd value, unlike LoadDamaged, which breaks an image already built.
        c.setup(f.vb);
        f.platform.AddVolume("vol", f.vb.Finish());
        TMFTClass mft("vol", 0, f.platform);
        const TEngineError error = mft.LoadMFTData();
        EXPECT_EQ(error.Kind, c.kind) << error.Message;
        EXPECT_EQ(error.Code(), c.code);
        // None of these failures comes from a system call, so the system error stays 0. The next
        // check ties the error's truth value to its text: an error has a message, and success has
        // none.
        EXPECT_EQ(error.SysErrno, 0);
        EXPECT_EQ(bool(error), !error.Message.empty());
        EXPECT_EQ(mft.LastError().Kind, c.kind);
    }
}

// The deleted record in slot 16 is the proof that the right geometry was used: listing it takes a
// correct cluster size and MFT position, which a load without an error alone would not show.
TEST(Loader, BackupBootSectorStandsInForADamagedFirstSector) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;  // done to the image after it was built
        bool backup;
        TErrorKind kind;
    } cases[] = {
        {"first sector zeroed", [](Bytes& v) { std::fill(v.begin(), v.begin() + 512, 0); }, true, TErrorKind::None},
        {"sizes garbage, OEM id intact", [](Bytes& v) { v[11] = 0x37; v[13] = 0x03; }, true, TErrorKind::None},
        {"MFT placed past the volume", [](Bytes& v) { Put64(v, 48, 1ull << 40); }, true, TErrorKind::None},
        {"sound first sector", [](Bytes&) {}, true, TErrorKind::None},
        {"zeroed without a backup", [](Bytes& v) { std::fill(v.begin(), v.begin() + 512, 0); }, false, TErrorKind::NotNtfs},
        {"backup describing a larger volume",
         [](Bytes& v) {
             std::fill(v.begin(), v.begin() + 512, 0);
             // Offset 40 of an NTFS boot sector holds the volume's sector count. Claiming 100
             // sectors more than the image has makes the backup describe a volume that cannot lie
             // here, so it is turned down and the zeroed first sector decides the result.
             Put64(v, v.size() - 512 + 40, v.size() / 512 + 100);
         },
         true, TErrorKind::NotNtfs},
        {"backup as damaged as the first",
         [](Bytes& v) {
             // Byte 13 is the number of sectors per cluster, and 3 is no power of two. The OEM id
             // stays intact in both copies, which is why this ends as BadGeometry and not as
             // NotNtfs.
             v[13] = 0x03;
             v[v.size() - 512 + 13] = 0x03;
         },
         true, TErrorKind::BadGeometry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.backupBoot = c.backup;
        f.vb.PutRecord(16, Deleted().FileName(Name(u"x.txt")).ResidentData({1}));
        TEngineError error;
        auto mft = f.LoadDamaged(c.damage, error);
        EXPECT_EQ(error.Kind, c.kind) << error.Message;
        if (c.kind != TErrorKind::None) {
            // Says what was tried: the first sector and the backup.
            EXPECT_NE(error.Message.find("backup"), std::string::npos) << error.Message;
            continue;
        }
        // The case's text takes part in the logic here: rewording "sound first sector" in the
        // table makes this check fail. The std::string is needed since comparing two char pointers
        // would compare addresses.
        EXPECT_EQ(mft->UsedBackupBootSector(), std::string(c.what) != "sound first sector");
        // 8 sectors of 512 bytes, as in the sound copy. In the case with garbage sizes the first
        // sector says 3 sectors per cluster, so 4096 shows which copy was believed.
        EXPECT_EQ(mft->BytesPerCluster(), 4096u);
        EXPECT_EQ(f.Scan(*mft).rows.size(), 1u);
    }
}

TEST(Loader, BackupBootSectorAtThePartitionsEndNotTheDisks) {
    // A whole-disk image: an MBR, the volume at 1 MiB, and free space after it.
    Fixture f;
    f.vb.backupBoot = true;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"x.txt")).ResidentData({1}));
    const Bytes volume = f.vb.Finish();
    const int64_t start = 1 << 20;
    Bytes disk(size_t(start), 0);
    // Fills the first entry of the MBR's table at byte 446: type 0x07, then the first sector at +8
    // and the sector count at +12. The volume starts at 1 MiB, so the first sector is 1048576 /
    // 512 = 2048.
    disk[446 + 4] = 0x07;
    Put32(disk, 446 + 8, uint32_t(start / 512));
    Put32(disk, 446 + 12, uint32_t(volume.size() / 512));
    disk[510] = 0x55;
    disk[511] = 0xAA;
    disk.insert(disk.end(), volume.begin(), volume.end());
    // With the volume's own first sector gone, the partition can be recognized as NTFS just by the
    // backup at its end, for which the table's sector count is needed.
    std::fill(disk.begin() + start, disk.begin() + start + 512, 0);
    // The same volume's backup again at the disk's end: as if its partition reached there.
    disk.resize(disk.size() + (1 << 20), 0);
    // A decoy: a valid backup sector in the disk's last 512 bytes. Looking there for a volume that
    // starts at offset 0 would find it, and the checks below demand that it is not accepted.
    std::copy(volume.end() - 512, volume.end(), disk.end() - 512);
    f.platform.AddVolume("disk", disk);
    TSysError openError;
    auto device = f.platform.OpenVolume("disk", 0, openError);
    const std::vector<TPartition> found = FindNtfsPartitions(*device);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Offset, start);
    // The disk's last sector is no backup of a volume at the disk's start.
    EXPECT_FALSE(HasNtfsBootSector(*device, 0));
    EXPECT_EQ(TMFTClass("disk", 0, f.platform).LoadMFTData().Kind, TErrorKind::NotNtfs);
    // The second argument is the byte offset of the volume in the device. The same disk that is
    // refused at 0 loads at the partition's start.
    TMFTClass mft("disk", start, f.platform);
    const TEngineError error = mft.LoadMFTData();
    ASSERT_FALSE(error) << error.Message;
    EXPECT_TRUE(mft.UsedBackupBootSector());
    EXPECT_EQ(f.Scan(mft).rows.size(), 1u);
}

TEST(Loader, MftMirrorStandsInForADamagedFirstRecord) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;  // done to record 0 as built
        int64_t mirrorLcn;
        TErrorKind kind;
    } cases[] = {
        {"record 0 zeroed", [](Bytes& r) { std::fill(r.begin(), r.end(), 0); }, 40, TErrorKind::None},
        {"record 0 torn", [](Bytes& r) { r[1022] ^= 0x55; }, 40, TErrorKind::None},
        {"data attribute's type flipped", [](Bytes& r) {
             // The third attribute ($DATA) after $STANDARD_INFORMATION and $FILE_NAME.
             size_t pos = LeU16(r, 0x14);
             pos += LeU32(r, pos + 4);
             pos += LeU32(r, pos + 4);
             r[pos] ^= 0x01;
         }, 40, TErrorKind::None},
        {"record 0 zeroed, no mirror", [](Bytes& r) { std::fill(r.begin(), r.end(), 0); }, 0, TErrorKind::NoMftRecord},
        {"record 0 zeroed, mirror zeroed too", [](Bytes& r) { std::fill(r.begin(), r.end(), 0); }, 200, TErrorKind::NoMftRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // Cluster 40 holds a sound mirror and 0 stands for a volume without one. Cluster 200 is
        // also the mark by which the damage below knows to wipe the mirror, so that number must
        // stay the same in both places.
        f.vb.mirrorLcn = c.mirrorLcn;
        f.vb.PutRecord(16, Deleted().FileName(Name(u"x.txt")).ResidentData({1}));
        TEngineError error;
        auto mft = f.LoadDamaged(
            [&](Bytes& image) {
                if (c.mirrorLcn == 200) std::fill(image.begin() + 200 * 4096, image.begin() + 200 * 4096 + 1024, 0);
                // Record 0 is copied out, damaged and copied back, so the damage functions can use
                // offsets from the record's start wherever the MFT lies. This assumes 1024-byte
                // records.
                Bytes r0(image.begin() + f.vb.MftOffset(), image.begin() + f.vb.MftOffset() + 1024);
                c.damage(r0);
                std::copy(r0.begin(), r0.end(), image.begin() + f.vb.MftOffset());
            },
            error);
        EXPECT_EQ(error.Kind, c.kind) << error.Message;
        if (c.kind != TErrorKind::None) {
            // The message has to tell that the mirror was tried, and must not carry the word
            // "code": it is meant to be read as a sentence.
            EXPECT_NE(error.Message.find("mirror"), std::string::npos) << error.Message;
            EXPECT_EQ(error.Message.find("code"), std::string::npos) << error.Message;
            continue;
        }
        EXPECT_TRUE(mft->UsedMftMirror());
        const auto sink = f.Scan(*mft);
        ASSERT_EQ(sink.rows.size(), 1u);
        // The name comes from slot 16 of the MFT proper, so the run list taken from the mirror's
        // copy led to the right clusters.
        EXPECT_EQ(sink.rows[0].FileName, u"x.txt");
    }
}

// Separates a volume that cannot be opened from one that opens but gives no bytes. In the first
// case the code is the system's errno and the message is the system's text; in the second there is
// no errno, so the code is kErrReadFault and the position is that of the first read, 0.
TEST(Loader, MissingVolumeGivesTheSystemError) {
    MemoryPlatform platform;
    TMFTClass mft("nowhere", 0, platform);
    const TEngineError error = mft.LoadMFTData();
    EXPECT_EQ(error.Kind, TErrorKind::OpenFailed);
    EXPECT_EQ(error.SysErrno, ENOENT);
    EXPECT_EQ(error.Code(), uint32_t(ENOENT));
    EXPECT_FALSE(mft.VolumeOpened());
    EXPECT_EQ(mft.LastError().Message, "No such file or directory");

    // A read that finds nothing has no system error: the code is the read fault's.
    platform.AddVolume("empty", {});
    TMFTClass empty("empty", 0, platform);
    EXPECT_EQ(empty.LoadMFTData().Code(), kErrReadFault);
    EXPECT_EQ(empty.LastError().Kind, TErrorKind::ReadFailed);
    EXPECT_EQ(empty.LastError().Position, 0);
}

// Covers the two encodings of size in the boot sector. Read as a signed byte, a value may be a
// negative power of two: 0xF6 is -10, so records are 2^10 = 1024 bytes, and 0xF4 is -12, so a
// cluster is 2^12 = 4096 sectors, or 2 MiB. A positive record field counts clusters, so 1 gives a
// record as large as the cluster.
TEST(Loader, Geometry) {
    struct Case {
        const char* what;
        uint16_t bps;
        uint8_t spcByte;
        uint32_t cpfr;
        uint32_t cluster, record;
    } cases[] = {
        {"usual", 512, 8, 0xF6, 4096, 1024},
        {"one cluster per record", 512, 8, 1, 4096, 4096},
        {"0xFFFFFFF6 is 1024 too", 512, 8, 0xFFFFFFF6u, 4096, 1024},
        {"2 MiB clusters", 512, 0xF4, 0xF6, 2 * 1024 * 1024, 1024},
        {"4096-byte sectors", 4096, 1, 1, 4096, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.bytesPerSector = c.bps;
        f.vb.sectorsPerClusterByte = c.spcByte;
        f.vb.clusterSize = c.cluster;
        f.vb.recordSize = c.record;
        f.vb.clustersPerRecordField = c.cpfr;
        // With 2 MiB clusters the usual 256 clusters would be a 512 MiB image. Four clusters with
        // an MFT of one, at cluster 1, keep it at 8 MiB and still leave room for 2048 records.
        f.vb.mftLcn = c.cluster >= 1024 * 1024 ? 1 : 4;
        f.vb.mftClusters = c.cluster >= 1024 * 1024 ? 1 : 16;
        f.vb.totalClusters = c.cluster >= 1024 * 1024 ? 4 : 256;
        // The fixture's constructor has already run Init with the default sizes, so it must run
        // again once the geometry has changed.
        f.vb.Init();
        // Slot 10 and not the usual 16: an MFT of 16 clusters with 4096-byte records has just the
        // slots 0 to 15.
        f.vb.PutRecord(10, Deleted().FileName(Name(u"x.txt")).ResidentData({1}));
        auto mft = f.Load();
        EXPECT_EQ(mft->BytesPerCluster(), c.cluster);
        EXPECT_EQ(mft->BytesPerFileRecord(), c.record);
        EXPECT_EQ(f.Scan(*mft).rows.size(), 1u);
    }
}

TEST(Loader, RecordCountCoversTheWholeMft) {
    Fixture f;
    // HighVcn 16383 means 16384 clusters: 131072 sectors, 65536 records of 1024 bytes.
    f.vb.record0 = RecordBuilder().NonResidentData({{4, 16}}, 16384ull * 4096, {}, 0, 0, u"", 16383).Build();
    auto mft = f.Load();
    // The count follows the attribute's last cluster number, not the run list. The single run of
    // 16 clusters would give 16 * 4 = 64 records.
    EXPECT_EQ(mft->TotalRecords(), 65536);
}

// ------------------------------------------------------------------ scanner

TEST(Scanner, RecordTests) {
    // One volume with a record for each rule of listing, from slot 16 on. The records in slots 17,
    // 18, 21, 22 and 26 must not be listed: in use, a directory, a DOS name alone, an access time
    // of 64, and no $STANDARD_INFORMATION. They have no row in the name list below.
    Fixture f;
    auto& v = f.vb;
    v.PutRecord(16, Deleted().FileName(Name(u"a.txt")).ResidentData({'h', 'e', 'l', 'l', 'o'}));
    v.PutRecord(17, Deleted().Flags(1).FileName(Name(u"inuse.txt")).ResidentData({1}));
    v.PutRecord(18, Deleted().Flags(2).FileName(Name(u"deleted dir")));
    // The short DOS name is stored first, so taking the first name found would give LONGNA~1.TXT;
    // the long name must win regardless of the order.
    v.PutRecord(19, Deleted().FileName(Name(u"LONGNA~1.TXT", 2)).FileName(Name(u"Long name.txt", 1)).ResidentData({1}));
    v.PutRecord(20, Deleted().FileName(Name(u"posix only.txt", 0)).ResidentData({1, 2}));
    v.PutRecord(21, Deleted().FileName(Name(u"DOSONLY.TXT", 2)).ResidentData({1}));
    NameEntry accessed = Name(u"accessed.txt");
    accessed.accessTime = 64;
    v.PutRecord(22, Deleted().FileName(accessed).ResidentData({1}));
    // Ten clusters take 40960 bytes while the data is 36869 long. The row must show the data size,
    // not the space taken.
    v.PutRecord(23, Deleted().FileName(Name(u"big.bin")).NonResidentData({{100, 10}}, 36864 + 5));
    v.PutRecord(24, Deleted().FileName(Name(u"one cluster.bin")).NonResidentData({{120, 1}}, 100));
    NameEntry noData = Name(u"nodata.bin");
    // Without a $DATA attribute the size shown falls back to the one in the $FILE_NAME attribute,
    // here 777.
    noData.allocatedSize = 777;
    v.PutRecord(25, Deleted().FileName(noData));
    v.PutRecord(26, RecordBuilder().FileName(Name(u"no stdinfo.txt")).ResidentData({1}));
    v.PutRecord(27, Deleted().FileName(Name(u"empty.txt")).ResidentData({}));
    // The named stream comes first and is larger. A size of 7 shows that the unnamed stream was
    // picked, not the first or the biggest.
    v.PutRecord(28, Deleted().FileName(Name(u"streams.txt")).ResidentData(Bytes(50), u"ads").ResidentData(Bytes(7)));
    NameEntry future = Name(u"future.txt");
    // The top bit makes this time negative as a signed 64-bit number. The file is still listed,
    // but with an empty date and HasDeletedTime false.
    future.changeTime = uint64_t(1) << 63;
    v.PutRecord(29, Deleted().FileName(future).ResidentData({1}));
    NameEntry attrs = Name(u"attrs.txt");
    attrs.attributes = 0x4020;
    // File times count 100 ns units from 1601, and the first number is the distance to 1970. The
    // seconds added leave 39423 after whole days are taken off, which is 10:57:03, the clock time
    // expected below without any time zone shift.
    attrs.changeTime = 116444736000000000ull + 1797332223ull * 10000000ull;
    v.PutRecord(30, Deleted().FileName(attrs).ResidentData({1}));
    // A record whose sectors no longer match their check value: listed, marked.
    Bytes damaged = Deleted().FileName(Name(u"damaged.txt")).ResidentData({1}).Build();
    // The last two bytes of a 512-byte block hold the record's check value on disk. They are
    // changed after Build, since Build would write matching ones.
    damaged[1022] = 0x11;
    damaged[1023] = 0x22;
    v.PutBytes(v.MftOffset() + 31 * 1024, damaged);

    auto mft = f.Load();
    const auto sink = f.Scan(*mft);
    std::vector<std::u16string> names;
    for (const auto& r : sink.rows) names.push_back(r.FileName);
    // Rows arrive in slot order, so the list is compared as a whole: it proves which records were
    // passed over as well as which were listed.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"Long name.txt", u"posix only.txt", u"big.bin",
                                                  u"one cluster.bin", u"nodata.bin", u"empty.txt", u"streams.txt",
                                                  u"future.txt", u"attrs.txt", u"damaged.txt"}));
    EXPECT_EQ(sink.Find(u"damaged.txt")->Damage, TRecordDamage::TornWrite);
    EXPECT_EQ(sink.Find(u"a.txt")->Damage, TRecordDamage::None);
    struct Expect {
        const char16_t* name;
        int64_t size;
        uint32_t record;
    } expects[] = {
        {u"a.txt", 5, 16},        {u"big.bin", 36869, 23}, {u"one cluster.bin", 100, 24}, {u"nodata.bin", 777, 25},
        {u"empty.txt", 0, 27},    {u"streams.txt", 7, 28},
    };
    for (const auto& e : expects) {
        const TFoundFile* r = sink.Find(e.name);
        ASSERT_NE(r, nullptr) << ToUtf8(e.name);
        EXPECT_EQ(r->Size, e.size) << ToUtf8(e.name);
        EXPECT_EQ(r->RecordNumber, e.record) << ToUtf8(e.name);
        // The sector is the key by which a save finds the record again. With the MFT at sector 32
        // and two sectors per record, record 16 is at 32 + 16 * 2 = 64.
        EXPECT_EQ(r->Sector, v.RecordSector(e.record)) << ToUtf8(e.name);
    }
    const TFoundFile* a = sink.Find(u"attrs.txt");
    EXPECT_EQ(a->AttrText, u"A-E-En-");
    EXPECT_EQ(a->DateText, u"2026-12-15 10:57:03");
    EXPECT_EQ(a->Extension, u".txt");
    EXPECT_TRUE(sink.Find(u"future.txt")->DateText.empty());
    EXPECT_FALSE(sink.Find(u"future.txt")->HasDeletedTime);
    // Equals the eleven rows, the damaged one included.
    EXPECT_EQ(mft->DeletedCount(), 11u);
}

TEST(Scanner, RecordNumberOutOfRangeKeepsTheLastValidOne) {
    Fixture f;
    auto rb = Deleted().FileName(Name(u"first.txt")).ResidentData({1});
    f.vb.PutRecord(20, rb);
    // Written at slot 21 but claiming a number beyond the MFT.
    Bytes odd = Deleted().FileName(Name(u"odd.txt")).ResidentData({1}).Number(99999).Build();
    f.vb.PutBytes(f.vb.MftOffset() + 21 * 1024, odd);
    auto mft = f.Load();
    const auto sink = f.Scan(*mft);
    ASSERT_EQ(sink.rows.size(), 2u);
    // The record claims 99999 where the MFT has 64 records, so the number of the row before it,
    // 20, is kept. It is not computed from the slot, which would give 21.
    EXPECT_EQ(sink.rows[1].RecordNumber, 20u);
}

TEST(Scanner, HideOptionsAndMask) {
    // The same five files under different options. The nameless one is hidden by default and needs
    // both isHideNoname off and an empty mask to appear: with a mask of "*" it is dropped again. A
    // name ending in a dot counts as having an extension, so "dotend." survives the option that
    // hides "noext".
    struct Case {
        const char* what;
        std::function<void(TScanControl&)> set;
        std::vector<std::u16string> listed;
    } cases[] = {
        {"defaults", [](TScanControl&) {}, {u"plain.txt", u"noext", u"dotend.", u"system.sys"}},
        {"no names kept", [](TScanControl& c) { c.isHideNoname = false; c.SearchMask.clear(); },
         {u"", u"plain.txt", u"noext", u"dotend.", u"system.sys"}},
        {"hide no extension", [](TScanControl& c) { c.isHideNoExt = true; }, {u"plain.txt", u"dotend.", u"system.sys"}},
        {"hide system", [](TScanControl& c) { c.isHideSystem = true; }, {u"plain.txt", u"noext", u"dotend."}},
        {"mask", [](TScanControl& c) { c.SearchMask = u"*.txt;*.sys"; }, {u"plain.txt", u"system.sys"}},
        {"mask drops empty names", [](TScanControl& c) { c.isHideNoname = false; c.SearchMask = u"*"; },
         {u"plain.txt", u"noext", u"dotend.", u"system.sys"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.PutRecord(16, Deleted().FileName(Name(u"")).ResidentData({1}));
        f.vb.PutRecord(17, Deleted().FileName(Name(u"plain.txt")).ResidentData({1}));
        f.vb.PutRecord(18, Deleted().FileName(Name(u"noext")).ResidentData({1}));
        f.vb.PutRecord(19, Deleted().FileName(Name(u"dotend.")).ResidentData({1}));
        NameEntry sys = Name(u"system.sys");
        // 0x4 is the system attribute in the $FILE_NAME flags.
        sys.attributes = 0x4;
        f.vb.PutRecord(20, Deleted().FileName(sys).ResidentData({1}));
        auto mft = f.Load();
        TScanControl control;
        c.set(control);
        const auto sink = f.Scan(*mft, control);
        std::vector<std::u16string> names;
        for (const auto& r : sink.rows) names.push_back(r.FileName);
        EXPECT_EQ(names, c.listed);
        // The counter must leave out the hidden files: it counts rows handed to the sink, not
        // deleted records met.
        EXPECT_EQ(control.FilesFound.load(), int64_t(c.listed.size()));
    }
}

TEST(Scanner, StopEndsTheScanBeforeTheNextRecord) {
    Fixture f;
    // Two runs of 8 clusters, at clusters 4 and 200, with 4 records per cluster: 32 records each.
    // The record at the second run's first cluster tells whether the walk goes on from one run to
    // the next.
    f.vb.mftRuns = {{4, 8}, {200, 8}};
    for (uint32_t n = 16; n < 20; ++n) f.vb.PutRecord(n, Deleted().FileName(Name(u"f" + U16(std::to_string(n)))).ResidentData({1}));
    f.vb.PutBytes(200 * 4096, Deleted().FileName(Name(u"second run.txt")).ResidentData({1}).Build());
    auto mft = f.Load();
    TScanControl control;
    RecordingSink sink;
    // The stop is asked for from within the scan, at the first row, which makes the stopping point
    // exact. The sink is set up by hand because the fixture's Scan makes its own and offers no
    // moment to add a callback.
    sink.onRow = [&] { control.isStop = true; };
    control.Sink = &sink;
    const TScanSummary stopped = mft->ScanMFTData(control);
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].FileName, u"f16");
    EXPECT_EQ(stopped.End, TScanEnd::Stopped);
    EXPECT_EQ(stopped.RecordsRead, 1u + 16);  // records 0 to 16

    // Without a stop the second run is walked too.
    Fixture g;
    g.vb.mftRuns = {{4, 8}, {200, 8}};
    g.vb.PutBytes(200 * 4096, Deleted().FileName(Name(u"second run.txt")).ResidentData({1}).Build());
    auto all = g.Load();
    const auto whole = g.Scan(*all);
    EXPECT_NE(whole.Find(u"second run.txt"), nullptr);
    EXPECT_EQ(whole.summary.End, TScanEnd::Finished);
    // Two runs of 8 clusters with 4 records each make 64: records that are empty or live count as
    // read too.
    EXPECT_EQ(whole.summary.RecordsRead, 2u * 8 * 4);
}

TEST(Scanner, WalksEachRunToItsEndAndNoFurther) {
    Fixture f;
    f.vb.mftClusters = 8;  // 8 clusters of 8 sectors, 2-sector records: 32 records
    f.vb.PutRecord(31, Deleted().FileName(Name(u"last.txt")).ResidentData({1}));
    // Slot 32 is the first place after the MFT's last cluster. It holds a valid deleted record, so
    // a walk that is one record too long would list it.
    f.vb.PutRecord(32, Deleted().FileName(Name(u"beyond.txt")).ResidentData({1}));
    auto mft = f.Load();
    const auto sink = f.Scan(*mft);
    ASSERT_EQ(sink.rows.size(), 1u);
    // The MFT starts at sector 32, and record 31 lies 31 * 2 = 62 sectors further on.
    EXPECT_EQ(sink.rows[0].Sector, 32 + 62);
}

TEST(Scanner, ProgressAtSectorsThatAreMultiplesOf4096) {
    Fixture f;
    f.vb.totalClusters = 1024;
    // The default volume of 256 clusters ends at sector 2048, so it is enlarged until the MFT
    // crosses sector 4096, where progress is due.
    f.vb.mftClusters = 600;  // sectors 32 .. 4832
    f.vb.Init();
    // The neighbours on both sides of the mark: record 2031 is at sector 32 + 4062 = 4094 and
    // record 2032 at sector 4096.
    const uint32_t before = (4096 - 32) / 2 - 1, at = (4096 - 32) / 2;
    f.vb.PutRecord(before, Deleted().FileName(Name(u"before.txt")).ResidentData({1}));
    f.vb.PutRecord(at, Deleted().FileName(Name(u"at.txt")).ResidentData({1}));
    auto mft = f.Load();
    TScanControl control;
    control.LNGScanning = u"Scanning disk";
    const auto sink = f.Scan(*mft, control);
    // Progress is reported before the record at that sector is handled, so the counter says 1 and
    // at.txt follows. 4096 of 4832 is 84.8 percent, shown as 85. The order of the four calls is
    // part of what is compared.
    EXPECT_EQ(sink.events, (std::vector<std::string>{
                               "row before.txt",
                               "progress 85",
                               "status Scanning disk \"D\": sector #4096 of 4832...",
                               "found Found: 1",
                               "taskbar",
                               "row at.txt",
                           }));
}

TEST(Scanner, AnUnreadableSectorHidesOnlyItsOwnRecord) {
    Fixture f;
    for (uint32_t n = 16; n < 24; ++n)
        f.vb.PutRecord(n, Deleted().FileName(Name(u"f" + U16(std::to_string(n)))).ResidentData({1}));
    auto mft = f.Load();
    // Just the second sector of record 20 fails, and just after the load. If a failed read of
    // several records were given up as a whole, f21 and its neighbours would be lost with f20.
    f.platform.BadOffsets.insert(f.vb.MftOffset() + 20 * 1024 + 512);
    const auto sink = f.Scan(*mft);
    std::vector<std::u16string> names;
    for (const auto& r : sink.rows) names.push_back(r.FileName);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"f16", u"f17", u"f18", u"f19", u"f21", u"f22", u"f23"}));
    EXPECT_EQ(sink.summary.End, TScanEnd::Finished);
    EXPECT_EQ(sink.summary.UnreadableSkipped, 1u);
    // 16 clusters hold 64 records; the unreadable one is counted under UnreadableSkipped and not
    // as read.
    EXPECT_EQ(sink.summary.RecordsRead, 16u * 4 - 1);
    EXPECT_EQ(sink.summary.DamagedSkipped, 0u);
}

TEST(Scanner, SummaryCountsTheDamagedRecordsItSkipped) {
    Fixture f;
    auto& v = f.vb;
    v.PutRecord(16, Deleted().FileName(Name(u"before.txt")).ResidentData({1}));
    // Check values that no longer match, in a deleted and in a live record.
    for (uint32_t n : {17u, 18u}) {
        Bytes torn = Deleted().Flags(n == 18 ? 1 : 0).FileName(Name(u"torn.txt")).ResidentData({1}).Number(n).Build();
        // Bytes 510 and 511 end the first block. Inverting all their bits makes sure that they
        // differ from the check value, whatever it is.
        torn[510] ^= 0xFF;
        torn[511] ^= 0xFF;
        v.PutBytes(v.MftOffset() + n * 1024, torn);
    }
    // A data attribute that ends inside its own header.
    v.PutRecord(19, Deleted().FileName(Name(u"short.bin")).Raw(TruncatedNonResident()));
    // Not a record at all: zeros and foreign bytes are no damage.
    v.PutBytes(v.MftOffset() + 20 * 1024, Bytes(1024, 0x5A));
    v.PutRecord(21, Deleted().FileName(Name(u"after.txt")).ResidentData({1}));
    auto mft = f.Load();
    const auto sink = f.Scan(*mft);
    std::vector<std::u16string> names;
    for (const auto& r : sink.rows) names.push_back(r.FileName);
    // The torn deleted record is listed, marked; the torn live one and the one whose
    // fields reach past their attribute are passed over.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"before.txt", u"torn.txt", u"after.txt"}));
    EXPECT_EQ(sink.rows[1].Damage, TRecordDamage::TornWrite);
    EXPECT_EQ(sink.summary.End, TScanEnd::Finished);
    // The two are the live torn record 18 and the one with the short data attribute, 19. Record 17
    // is torn too but deleted, so it counts as listed instead.
    EXPECT_EQ(sink.summary.DamagedSkipped, 2u);
    EXPECT_EQ(sink.summary.DamagedListed, 1u);
    EXPECT_EQ(sink.summary.UnreadableSkipped, 0u);
    EXPECT_EQ(sink.summary.RecordsRead, 16u * 4);
    EXPECT_FALSE(sink.summary.Error);
}

namespace {

// Offset in a record image of its n-th attribute of the type.
size_t AttributeAt(const Bytes& r, uint32_t type, int nth = 0) {
    for (size_t pos = LeU16(r, 0x14); pos + 8 <= r.size() && LeU32(r, pos) != 0xFFFFFFFF; pos += LeU32(r, pos + 4))
        if (LeU32(r, pos) == type && nth-- == 0) return pos;
    ADD_FAILURE() << "no attribute " << type;
    return 0;
}

// Makes the long name's length run past its attribute.
void DamageLongName(Bytes& r, int nth = 0) {
    // The value's offset is at 0x14 of a resident attribute, and the name's length in characters
    // is at 0x40 of a $FILE_NAME value. 200 characters are 400 bytes, far more than the attribute
    // of a 13-character name holds.
    const size_t a = AttributeAt(r, 0x30, nth);
    r[a + LeU16(r, a + 0x14) + 0x40] = 200;
}

}  // namespace

TEST(Scanner, DamagedDeletedRecordsAreListedMarkedAndRestoredAsDamaged) {
    const Bytes data = Pattern(1200, 7);  // resident, across the first block end
    // Each case damages one thing in the same record and fixes the listed name, the kind of damage
    // and the words in the save report. A 2048-byte record has four blocks, so a sound update
    // sequence has 1 + 4 = 5 entries, and a count of 2 is a header fault. Where the long name is
    // broken, the DOS name serves, and without one a name is made from the record number.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool dosName;
        std::u16string name;
        TRecordDamage kind;
        const char* reason;
    } cases[] = {
        {"sound", [](Bytes&) {}, false, u"long name.txt", TRecordDamage::None, nullptr},
        {"torn write", [](Bytes& r) { r[1022] ^= 0x11; r[1023] ^= 0x22; }, false, u"long name.txt",
         TRecordDamage::TornWrite, "record damaged: torn write"},
        {"check value matching in one byte", [](Bytes& r) { r[511] ^= 0x01; }, false, u"long name.txt",
         TRecordDamage::TornWrite, "record damaged: torn write"},
        {"update sequence array moved onto the header", [](Bytes& r) { Put16(r, 4, 0x20); }, false,
         u"long name.txt", TRecordDamage::Header, "record damaged: update sequence header"},
        // Inside the room left for it, the check value read from the wrong place no longer
        // matches the block ends.
        {"update sequence array moved by one entry", [](Bytes& r) { Put16(r, 4, 0x32); }, false, u"long name.txt",
         TRecordDamage::TornWrite, "record damaged: torn write"},
        {"update sequence count wrong", [](Bytes& r) { Put16(r, 6, 2); }, false, u"long name.txt",
         TRecordDamage::Header, "record damaged: update sequence header"},
        {"long name damaged, DOS name kept", [](Bytes& r) { DamageLongName(r, 1); }, true, u"LONGNA~1.TXT",
         TRecordDamage::Name, "name damaged"},
        {"long name damaged, no other name", [](Bytes& r) { DamageLongName(r); }, false, u"record-16",
         TRecordDamage::Name, "name damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.recordSize = 2048;
        // 0xF5 is -11 as a signed byte, so a record has 2^11 = 2048 bytes, which leaves room for
        // 1200 bytes of resident data.
        f.vb.clustersPerRecordField = 0xF5;
        RecordBuilder rb(2048);
        rb.Flags(0).StdInfo();
        // The DOS name is added before the long one, so in that case the long name is the second
        // $FILE_NAME and is damaged with index 1.
        if (c.dosName) rb.FileName(Name(u"LONGNA~1.TXT", 2));
        rb.FileName(Name(u"long name.txt", 1)).ResidentData(data).Number(16);
        Bytes r = rb.Build();
        c.damage(r);
        f.vb.PutBytes(f.vb.MftOffset() + 16 * 2048, r);
        auto mft = f.Load();
        const auto sink = f.Scan(*mft);
        ASSERT_EQ(sink.rows.size(), 1u);
        EXPECT_EQ(sink.rows[0].FileName, c.name);
        EXPECT_EQ(sink.rows[0].Damage, c.kind);
        EXPECT_EQ(sink.summary.DamagedListed, c.kind == TRecordDamage::None ? 0u : 1u);

        const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
        // Scan and save must arrive at the same name for a damaged record, otherwise the file on
        // disk could not be matched to its row.
        EXPECT_EQ(report.Name, c.name);
        const Bytes& out = f.Output("/o/" + ToUtf8(c.name));
        ASSERT_EQ(out.size(), data.size());
        if (!c.reason) {
            EXPECT_EQ(report.Outcome, TSaveOutcome::Ok);
            EXPECT_EQ(out, data);
            continue;
        }
        EXPECT_STREQ(SaveStatusText(report.Outcome), "damaged");
        EXPECT_EQ(report.Outcome, TSaveOutcome::DamagedRecord);
        EXPECT_EQ(report.Message, c.reason);
        // At most the two bytes at the end of each block the fix-up could not restore differ.
        size_t differ = 0;
        for (size_t i = 0; i < out.size(); ++i) differ += out[i] != data[i];
        // Four bytes are two block ends of two bytes each. More would mean that damage in the
        // record's bookkeeping had spoiled or shifted the data itself.
        EXPECT_LE(differ, 4u);
    }
}

TEST(Scanner, WithoutALoadTheScanFailsAndSaysWhy) {
    MemoryPlatform platform;
    TMFTClass mft("nowhere", 0, platform);
    // The control has no sink here, so the scan has to give up before it reports anything.
    TScanControl control;
    const TScanSummary summary = mft.ScanMFTData(control);
    EXPECT_EQ(summary.End, TScanEnd::Failed);
    EXPECT_EQ(summary.Error.Kind, TErrorKind::NotLoaded);
    EXPECT_EQ(summary.RecordsRead, 0u);
    EXPECT_EQ(mft.MFTSaveFile(0, "/o").Outcome, TSaveOutcome::NotLoaded);
}

TEST(Scanner, HostileRunsEndTheWalk) {
    // Run lists of record 0 that would keep a trusting walk busy for ages. The last one names 150
    // times the 256 clusters from cluster 4: at 4 records per cluster that is 153600 visits if the
    // walk is not bounded.
    struct Case {
        const char* what;
        std::vector<zr::test::Run> runs;
    } cases[] = {
        {"huge count", {{4, int64_t(1) << 40}}},
        {"past the volume", {{int64_t(1) << 40, 16}}},
        {"same clusters many times", std::vector<zr::test::Run>(150, zr::test::Run{4, 256})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.mftRuns = c.runs;
        f.vb.PutRecord(16, Deleted().FileName(Name(u"x.txt")).ResidentData({1}));
        auto mft = f.Load();
        const auto sink = f.Scan(*mft);
        // Bounded by the volume: at most one visit per record slot of the 1 MiB volume.
        EXPECT_LE(sink.rows.size(), 1u);
        EXPECT_LE(sink.summary.RecordsRead, 1024u);
    }
}

TEST(Scanner, DumpSwitchWritesRecordsBesideTheProgram) {
    Fixture f;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"x.txt")).ResidentData({1}));
    auto mft = f.Load();
    TScanControl control;
    control.isDumpAllDeletedFiles = true;
    f.Scan(*mft, control);
    // The name joins the record's sector and its number, here 64_16.bin, and the file holds the
    // raw record of 1024 bytes rather than the file's one byte of data.
    const std::string dump = "/prog/" + std::to_string(f.vb.RecordSector(16)) + "_16.bin";
    ASSERT_TRUE(f.platform.Files.count(dump));
    EXPECT_EQ(f.Output(dump).size(), 1024u);
}

// ------------------------------------------------------------------ restorer

TEST(Restorer, ResidentFileNamesAndCollisions) {
    Fixture f;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"note.txt")).ResidentData({'h', 'i'}));
    auto mft = f.Load();
    const int64_t s = f.vb.RecordSector(16);
    TSaveReport report = mft->MFTSaveFile(s, "/out");
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok);
    EXPECT_TRUE(report.Message.empty());
    EXPECT_EQ(report.Path, "/out/note.txt");
    EXPECT_EQ(f.Output("/out/note.txt"), (Bytes{'h', 'i'}));
    // A trailing separator gives the same folder; an existing file is never replaced.
    report = mft->MFTSaveFile(s, "/out/");
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok);
    EXPECT_EQ(report.Path, "/out/note (2).txt");
    report = mft->MFTSaveFile(s, "/out");
    EXPECT_EQ(report.Path, "/out/note (3).txt");
    EXPECT_EQ(f.Output("/out/note.txt"), (Bytes{'h', 'i'}));
}

// The scan's key says how a file is read back: a record's key restores its file, a key of
// a way of finding files that cannot be read back yet fails and writes nothing.
TEST(Restorer, AFoundFileIsRestoredByItsKey) {
    Fixture f;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"a.txt")).ResidentData({'a'}));
    f.vb.PutRecord(17, Deleted().FileName(Name(u"b.txt")).ResidentData({'b'}));
    auto mft = f.Load();
    const RecordingSink sink = f.Scan(*mft);
    const TFoundFile* b = sink.Find(u"b.txt");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Key, (TFoundKey{TFoundSource::Mft, 17, f.vb.RecordSector(17)}));
    // The volume takes over the loader, and mft is null from here on. The sink and its rows are
    // copies of their own, so the pointer b stays usable.
    TVolume volume(std::move(mft));
    const TSaveReport report = volume.SaveFoundFile(b->Key, "/o");
    EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
    EXPECT_EQ(report.Path, "/o/b.txt");
    EXPECT_EQ(f.Output("/o/b.txt"), Bytes{'b'});

    // A file found by its content is byte ranges of the volume, in file order: here the
    // first four bytes of three records, the last one first.
    const int64_t r16 = f.vb.RecordSector(16) * 512, r17 = f.vb.RecordSector(17) * 512;
    TFoundKey carved;
    carved.Source = TFoundSource::Carved;
    carved.Sector = f.vb.RecordSector(17);
    // Three pieces of 3, 4 and 2 bytes, 9 in all: bytes 1 to 3 of record 17, the signature of
    // record 16, then two bytes of record 17 again. They are not in disk order, so sorting or
    // merging them would change the output.
    carved.Extents = {{r17 + 1, 3}, {r16, 4}, {r17 + 0x30, 2}};
    TSaveOptions named;
    // A carved key has no file name record behind it, so the name is passed in with the options.
    named.Name = u"joined.bin";
    const TSaveReport joined = volume.SaveFoundFile(carved, "/c", nullptr, named);
    EXPECT_EQ(joined.Outcome, TSaveOutcome::Ok) << joined.Message;
    // Expected bytes are taken straight from the platform's image, so the reading code under test
    // is not used to check itself.
    Bytes expected(f.platform.Volumes["vol"]->begin() + r17 + 1, f.platform.Volumes["vol"]->begin() + r17 + 4);
    for (const char c : std::string("FILE")) expected.push_back(uint8_t(c));
    expected.insert(expected.end(), f.platform.Volumes["vol"]->begin() + r17 + 0x30,
                    f.platform.Volumes["vol"]->begin() + r17 + 0x32);
    EXPECT_EQ(f.Output("/c/joined.bin"), expected);
    TFoundOpenReport open;
    const auto file = volume.OpenFoundFile(carved, open);
    ASSERT_TRUE(file) << open.Message;
    EXPECT_EQ(file->Extents(), carved.Extents);
    EXPECT_EQ(file->Size(), 9u);

    // One found cut short is written as found, and said to be incomplete.
    carved.Cut = true;
    // The name joined.bin is taken by the save above, hence the number in the path.
    const TSaveReport cut = volume.SaveFoundFile(carved, "/c", nullptr, named);
    EXPECT_EQ(cut.Outcome, TSaveOutcome::DataIncomplete);
    EXPECT_EQ(cut.Path, "/c/joined (2).bin");

    // Extents no volume's file can have: refused with a reason, nothing read or written.
    const int64_t end = int64_t(f.platform.Volumes["vol"]->size());
    // The last case ends past INT64_MAX: adding the length to the offset would overflow before any
    // comparison with the device size, so the check has to be done without that sum. The case past
    // the device goes over by two bytes, its first piece being valid, which shows that the pieces
    // are checked before copying starts.
    const struct {
        const char* what;
        std::vector<TFoundExtent> extents;
    } refusedCases[] = {
        {"none", {}},
        {"before the volume", {{-512, 4}}},
        {"empty piece", {{r16, 4}, {r17, 0}}},
        {"past the device", {{r16, 4}, {end - 2, 4}}},
        {"overlapping", {{r16, 8}, {r16 + 4, 8}}},
        {"overflowing", {{INT64_MAX - 2, 4}}},
    };
    for (const auto& c : refusedCases) {
        SCOPED_TRACE(c.what);
        carved.Extents = c.extents;
        // The read counter is compared after the refusal, which proves that the extents are judged
        // without touching the volume.
        const int reads = f.platform.Reads;
        TFoundOpenReport refusedOpen;
        EXPECT_FALSE(volume.OpenFoundFile(carved, refusedOpen));
        EXPECT_EQ(refusedOpen.Outcome, TSaveOutcome::DataDamaged);
        EXPECT_EQ(f.platform.Reads, reads);
        const TSaveReport refused = volume.SaveFoundFile(carved, "/d");
        EXPECT_EQ(refused.Outcome, TSaveOutcome::DataDamaged);
        EXPECT_FALSE(refused.Message.empty());
        EXPECT_TRUE(refused.Path.empty());
    }
    for (const auto& [path, file] : f.platform.Files) EXPECT_FALSE(path.starts_with("/d")) << path;
}

TEST(Restorer, OutputNames) {
    // 300 bytes, over the limit of 255. With .tar.gz behind it the stem is cut to 252, because
    // just the last extension, .gz, is kept: 252 + 3 = 255.
    const std::string longStem(300, 'a');
    struct Case {
        std::u16string name;
        std::string posix, windows;  // "": at most 255 bytes, whole characters, extension kept
    } cases[] = {
        {u"plain.txt", "plain.txt", "plain.txt"},
        {u"a/b.txt", "a_b.txt", "a_b.txt"},
        {u"..", "777.frec", "777.frec"},
        {u".", "777.frec", "777.frec"},
        {u"", "777.frec", "777.frec"},
        {u"...", "...", "777.frec"},
        {u"tab\there", "tab\there", "tab_here"},
        {std::u16string(u"nul\0in", 6), "nul_in", "nul_in"},
        {u"a\\b:c*d?e\"f<g>h|i.txt", "a\\b:c*d?e\"f<g>h|i.txt", "a_b_c_d_e_f_g_h_i.txt"},
        {u"trailing. . ", "trailing. . ", "trailing"},
        {u".hidden", ".hidden", ".hidden"},
        {u"con.txt", "con.txt", "con_.txt"},
        {u"NUL", "NUL", "NUL_"},
        {u"Com7 .log", "Com7 .log", "Com7_ .log"},
        {u"COM0.txt", "COM0.txt", "COM0.txt"},
        {u"console.txt", "console.txt", "console.txt"},
        {u"LPT10", "LPT10", "LPT10"},
        {u"Grüße.txt", "Grüße.txt", "Grüße.txt"},
        {std::u16string(200, u'\u00E9') + u".txt", "", ""},  // 404 bytes
        {FromUtf8(longStem) + u".tar.gz", longStem.substr(0, 252) + ".gz", longStem.substr(0, 252) + ".gz"},
        {FromUtf8(longStem), longStem.substr(0, 255), longStem.substr(0, 255)},
    };
    for (const auto& c : cases) {
        for (const bool windows : {false, true}) {
            // 777 is the record number, used for names that cannot be a file name at all, which
            // gives 777.frec. The same name is tried under both sets of rules: "..." is a legal
            // name on POSIX, but loses its dots on Windows and falls back to the number.
            const std::string out = OutputFileName(c.name, 777, windows);
            const std::string& expected = windows ? c.windows : c.posix;
            SCOPED_TRACE(ToUtf8(c.name) + (windows ? " (Windows)" : " (POSIX)"));
            if (expected.empty()) {
                EXPECT_LE(out.size(), 255u);
                // A cut in the middle of a two-byte character would decode to the replacement
                // character, so finding none shows that whole characters were removed.
                EXPECT_EQ(FromUtf8(out).find(u'\uFFFD'), std::u16string::npos);
                EXPECT_TRUE(out.ends_with(".txt")) << out;
            } else {
                EXPECT_EQ(out, expected);
            }
            EXPECT_EQ(out.find('/'), std::string::npos);
        }
    }
    // The number goes before the last extension, and a leading dot does not start one, so .bashrc
    // gets it at the end.
    EXPECT_EQ(NumberedFileName("a.txt", 2), "a (2).txt");
    EXPECT_EQ(NumberedFileName("README", 3), "README (3)");
    EXPECT_EQ(NumberedFileName(".bashrc", 2), ".bashrc (2)");
    EXPECT_EQ(NumberedFileName("a.tar.gz", 2), "a.tar (2).gz");
    // At the length limit the stem gives way to the number: 246 + 5 for " (12)" + 4 for ".txt" is
    // 255 again.
    EXPECT_EQ(NumberedFileName(longStem.substr(0, 251) + ".txt", 12), longStem.substr(0, 246) + " (12).txt");
}

// While a file is written it has a hidden temporary name beside its final one; only the
// whole file gets the final name.
TEST(Restorer, FilesAreWrittenUnderATemporaryNameAndNamedWhenWhole) {
    Fixture f;
    f.vb.PutClusters(100, Pattern(10 * 4096, 7));
    f.vb.PutRecord(16, Deleted().FileName(Name(u"ten.bin")).NonResidentData({{100, 10}}, 40960));
    auto mft = f.Load();
    RecordingSink sink;
    std::vector<std::set<std::string>> during;
    // Takes a snapshot of the file names at each progress call, which is the one moment a test can
    // look at the target while a file is half written.
    sink.onProgress = [&] {
        std::set<std::string> names;
        for (const auto& [path, file] : f.platform.Files) names.insert(path);
        during.push_back(names);
    };
    // The second round expects the number in the final name but the same temporary name: the first
    // round's rename has freed it.
    for (const char* expected : {"/o/ten.bin", "/o/ten (2).bin"}) {
        during.clear();
        const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o", &sink);
        ASSERT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        EXPECT_EQ(report.Path, expected);
        EXPECT_TRUE(report.Note.empty());
        // 40960 bytes are copied in blocks of 32768, so there are two progress calls and two
        // snapshots.
        ASSERT_EQ(during.size(), 2u);
        for (const auto& names : during) EXPECT_TRUE(names.count("/o/.ten.bin.part") && !names.count(expected));
        EXPECT_EQ(f.Output(expected), Pattern(10 * 4096, 7));
        EXPECT_FALSE(f.platform.Files.count("/o/.ten.bin.part"));
    }
    // A leftover of an interrupted run is neither replaced nor taken for a restored file.
    f.platform.Files["/o/.ten.bin.part"] = std::make_shared<MemoryPlatform::File>();
    during.clear();
    EXPECT_EQ(mft->MFTSaveFile(f.vb.RecordSector(16), "/o", &sink).Path, "/o/ten (3).bin");
    EXPECT_TRUE(during.front().count("/o/.ten (2).bin.part"));
    EXPECT_TRUE(f.platform.Files.count("/o/.ten.bin.part"));
}

// A stop between blocks, a full target or a failed create leave no file at all, and say why.
TEST(Restorer, AStoppedOrFailedFileLeavesNothingBehind) {
    // Three ways for a save to end early. With a limit of 50000 the first block of 32768 fits and
    // the second does not, so a partly written file exists that has to be removed. The field is
    // called errno_ because errno is a macro.
    struct Case {
        const char* what;
        bool stop;
        uint64_t maxFile;
        bool failCreate;
        const char* status;
        TSaveOutcome outcome;
        int32_t errno_;
    } cases[] = {
        {"stopped", true, 1ull << 32, false, "cancelled", TSaveOutcome::Cancelled, 0},
        {"full target", false, 50000, false, "error", TSaveOutcome::NoSpace, ENOSPC},
        {"no rights", false, 1ull << 32, true, "error", TSaveOutcome::ReadOnly, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.PutClusters(100, Pattern(4 * 32768, 7));
        f.vb.PutRecord(16, Deleted().FileName(Name(u"big.bin")).NonResidentData({{100, 32}}, 4 * 32768));
        auto mft = f.Load();
        f.platform.MaxFileSize = c.maxFile;
        f.platform.FailCreate = c.failCreate;
        RecordingSink sink;
        sink.stop = c.stop;
        const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o", &sink);
        EXPECT_STREQ(SaveStatusText(report.Outcome), c.status);
        EXPECT_EQ(report.Outcome, c.outcome);
        EXPECT_EQ(report.SysErrno, c.errno_);
        EXPECT_FALSE(report.Message.empty());
        EXPECT_TRUE(report.Path.empty());
        // The map also holds temporary files, so an empty map proves that no .part file is left
        // either.
        EXPECT_TRUE(f.platform.Files.empty());
        // A stop is seen after the first block, not at the end.
        if (c.stop) {
            EXPECT_EQ(sink.events, std::vector<std::string>{"file 32768 of 131072"});
        }
    }
}

// A name the target refuses, at create or at rename, is written once more in its Windows
// form and reported; a name refused in that form too is an error.
TEST(Restorer, ANameTheTargetRefusesIsSavedInItsWindowsForm) {
    // Each case gives the target its own rule for refusing a path. The rule for con.txt matches
    // the exact final path, so the create under the temporary name works and the refusal comes at
    // the rename. A rule that matches the whole folder leaves no form to fall back to. For
    // "taken:.txt" the Windows form is already in use, so it is numbered as well.
    struct Case {
        std::u16string name;
        std::function<bool(const std::string&)> refuses;
        TSaveOutcome outcome;
        std::string path, note;
    } cases[] = {
        {u"a:b?.txt", [](const std::string& p) { return p.find_first_of(":?") != std::string::npos; }, TSaveOutcome::Ok,
         "/o/a_b_.txt", "saved as a_b_.txt"},
        // The temporary name passes; the device name is refused at the rename.
        {u"con.txt", [](const std::string& p) { return p == "/o/con.txt"; }, TSaveOutcome::Ok, "/o/con_.txt",
         "saved as con_.txt"},
        {u"dot.", [](const std::string& p) { return p.ends_with('.'); }, TSaveOutcome::Ok, "/o/dot", "saved as dot"},
        {u"plain.txt", [](const std::string& p) { return p.find("/o/") == 0; }, TSaveOutcome::NameRefused, "", ""},
        {u"taken:.txt", [](const std::string& p) { return p.find(':') != std::string::npos; }, TSaveOutcome::Ok,
         "/o/taken_ (2).txt", "saved as taken_ (2).txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.name));
        Fixture f;
        // Namespace 0 is the POSIX one, where characters like ':' may occur in a name.
        f.vb.PutRecord(16, Deleted().FileName(Name(c.name, 0)).ResidentData({'x'}));
        auto mft = f.Load();
        // Present in each case, although it matters to one. That is why the count at the end is 2
        // after a success and 1 after a refusal; a temporary file left over would raise it.
        f.platform.Files["/o/taken_.txt"] = std::make_shared<MemoryPlatform::File>();
        f.platform.RefusesName = c.refuses;
        const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
        EXPECT_EQ(report.Outcome, c.outcome);
        EXPECT_EQ(report.Path, c.path);
        EXPECT_EQ(report.Note, c.note);
        if (c.outcome == TSaveOutcome::Ok) {
            EXPECT_EQ(f.Output(c.path), Bytes{'x'});
        } else {
            EXPECT_STREQ(SaveStatusText(report.Outcome), "error");
            EXPECT_EQ(report.SysErrno, EINVAL);
        }
        EXPECT_EQ(f.platform.Files.size(), c.outcome == TSaveOutcome::Ok ? 2u : 1u);
    }
}

TEST(Restorer, NonResidentRunsInOrderCutToTheDataSize) {
    Fixture f;
    // Different seeds for the three pieces, so runs copied in a wrong order or from a wrong place
    // show up in the output.
    const Bytes c100 = Pattern(2 * 4096, 1), c110 = Pattern(5 * 4096, 2), c130 = Pattern(4096, 3);
    f.vb.PutClusters(100, c100);
    f.vb.PutClusters(110, c110);
    f.vb.PutClusters(130, c130);
    f.vb.PutRecord(16, Deleted().FileName(Name(u"whole.bin")).NonResidentData({{100, 2}, {110, 5}, {130, 1}}, 32768));
    f.vb.PutRecord(17, Deleted().FileName(Name(u"cut.bin")).NonResidentData({{100, 2}, {110, 5}, {130, 1}}, 30000));
    auto mft = f.Load();
    Bytes all = c100;
    all.insert(all.end(), c110.begin(), c110.end());
    all.insert(all.end(), c130.begin(), c130.end());
    EXPECT_EQ(mft->MFTSaveFile(f.vb.RecordSector(16), "/o").Outcome, TSaveOutcome::Ok);
    EXPECT_EQ(f.Output("/o/whole.bin"), all);
    EXPECT_EQ(mft->MFTSaveFile(f.vb.RecordSector(17), "/o").Outcome, TSaveOutcome::Ok);
    // The first two runs give 7 * 4096 = 28672 bytes, so the cut falls 1328 bytes into the last
    // cluster.
    EXPECT_EQ(f.Output("/o/cut.bin"), Bytes(all.begin(), all.begin() + 30000));
}

TEST(Restorer, SparseRunsAndUninitializedTailReadAsZeros) {
    Fixture f;
    const Bytes data = Pattern(3 * 4096, 9);
    f.vb.PutClusters(100, data);
    // A run with cluster -1 is a hole. The file is 1 + 4 + 2 = 7 clusters long, and the data after
    // the hole continues at cluster 101, so the hole must move the position in the file but not on
    // disk.
    f.vb.PutRecord(16, Deleted().FileName(Name(u"sparse.bin")).NonResidentData({{100, 1}, {-1, 4}, {101, 2}}, 7 * 4096));
    // Just the first 5000 of 12288 bytes are initialized. The clusters behind them hold pattern
    // bytes on disk, which must come out as zeros.
    f.vb.PutRecord(17, Deleted().FileName(Name(u"init.bin")).NonResidentData({{100, 3}}, 3 * 4096, 5000));
    auto mft = f.Load();
    ASSERT_EQ(mft->MFTSaveFile(f.vb.RecordSector(16), "/o").Outcome, TSaveOutcome::Ok);
    Bytes expect(data.begin(), data.begin() + 4096);
    expect.resize(5 * 4096, 0);
    expect.insert(expect.end(), data.begin() + 4096, data.end());
    EXPECT_EQ(f.Output("/o/sparse.bin"), expect);
    ASSERT_EQ(mft->MFTSaveFile(f.vb.RecordSector(17), "/o").Outcome, TSaveOutcome::Ok);
    Bytes init(data.begin(), data.begin() + 5000);
    init.resize(3 * 4096, 0);
    EXPECT_EQ(f.Output("/o/init.bin"), init);
}

TEST(Restorer, ProgressOfTheFileDuringTheCopy) {
    Fixture f;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"ten.bin")).NonResidentData({{100, 10}}, 40960));
    f.vb.PutRecord(17, Deleted().FileName(Name(u"cut.bin")).NonResidentData({{100, 10}}, 40000));
    auto mft = f.Load();
    RecordingSink sink;
    ASSERT_EQ(mft->MFTSaveFile(f.vb.RecordSector(16), "/o", &sink).Outcome, TSaveOutcome::Ok);
    ASSERT_EQ(mft->MFTSaveFile(f.vb.RecordSector(17), "/o", &sink).Outcome, TSaveOutcome::Ok);
    // The last step reports the data size, not the clusters read: the second file ends at 40000
    // although its ten clusters hold 40960.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"file 32768 of 40960", "file 40960 of 40960",
                                                     "file 32768 of 40000", "file 40000 of 40000"}));
}

TEST(Restorer, WhatIsNotRestoredWhole) {
    // Links each outcome to its code, its status word and what is left on disk. Skipped files
    // create nothing, while incomplete ones keep what was copied before the trouble, which may be
    // an empty file. Cluster 5000 lies outside the volume, so one good cluster stays. Run header
    // 0x10 gives the length zero bytes, so that list yields no run. Encrypted data is written as
    // stored.
    struct Case {
        const char* what;
        RecordBuilder record;
        TSaveOutcome outcome;
        uint32_t code;
        const char* status;
        int kept;  // bytes of the cluster's pattern the output keeps; -1: no output
    } cases[] = {
        {"reused", Deleted().Flags(1).FileName(Name(u"r.txt")).ResidentData({1}), TSaveOutcome::Reused,
         kErrInvalidData, "skipped", -1},
        {"no data", Deleted().FileName(Name(u"n.txt")), TSaveOutcome::NoData, kErrInvalidData, "skipped", -1},
        {"run outside the volume", Deleted().FileName(Name(u"o.bin")).NonResidentData({{100, 1}, {5000, 2}}, 3 * 4096),
         TSaveOutcome::DataUnreadable, kErrReadFault, "incomplete", 4096},
        {"runs end before the data", Deleted().FileName(Name(u"e.bin")).NonResidentData({{100, 1}}, 3 * 4096),
         TSaveOutcome::DataDamaged, kErrInvalidData, "incomplete", 4096},
        {"undecodable run list", Deleted().FileName(Name(u"u.bin")).Raw(NonResidentData({0x10, 0x05, 0x00})),
         TSaveOutcome::DataDamaged, kErrInvalidData, "incomplete", 0},
        {"truncated data attribute", Deleted().FileName(Name(u"t.bin")).Raw(TruncatedNonResident()),
         TSaveOutcome::DataDamaged, kErrInvalidData, "incomplete", 0},
        {"encrypted", Deleted().FileName(Name(u"c.bin")).NonResidentData({{100, 1}}, 4096, {}, 0x4000),
         TSaveOutcome::Encrypted, kErrFileEncrypted, "encrypted", 4096},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.PutClusters(100, Pattern(4096, 4));
        f.vb.PutRecord(16, c.record);
        auto mft = f.Load();
        const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
        EXPECT_EQ(report.Outcome, c.outcome);
        EXPECT_EQ(report.Code(), c.code);
        EXPECT_FALSE(report.Message.empty());
        EXPECT_STREQ(SaveStatusText(report.Outcome), c.status);
        // Together with the block below this separates no file from an empty one: kept is -1 for
        // the first and 0 for the second.
        EXPECT_EQ(f.platform.Files.empty(), c.kept < 0);
        if (c.kept >= 0) {
            // What could be copied stays, and the file is closed.
            const auto& file = *f.platform.Files.begin()->second;
            EXPECT_TRUE(file.Closed);
            EXPECT_EQ(file.Bytes, Pattern(size_t(c.kept), 4));
        }
    }
}

TEST(Restorer, RunsNoSoundVolumeHasAreWrittenButNeverOk) {
    // The runs are copied up to the data size either way; only the status tells.
    const Bytes c100 = Pattern(4 * 4096, 5);
    // Overlap is judged over the whole list, not between neighbours: in the third case cluster 101
    // is used on both sides of a hole. Runs that merely touch, or go backwards on disk, are fine,
    // and so is an allocation larger than the runs.
    const struct {
        const char* what;
        std::vector<zr::test::Run> runs;
        uint64_t dataSize;
        std::optional<uint64_t> allocated;
        const char* reason;  // nullptr: ok
    } cases[] = {
        {"the same clusters twice", {{100, 2}, {100, 2}}, 4 * 4096, {}, "the runs overlap"},
        {"a run inside the previous one", {{100, 3}, {101, 1}}, 4 * 4096, {}, "the runs overlap"},
        {"overlap across a hole", {{100, 2}, {-1, 1}, {101, 1}}, 4 * 4096, {}, "the runs overlap"},
        {"runs past the allocation", {{100, 4}}, 3 * 4096, 2 * 4096, "the runs are longer than the file's allocation"},
        {"adjacent runs", {{101, 1}, {100, 1}, {102, 2}}, 4 * 4096, {}, nullptr},
        {"allocation larger than the runs", {{100, 2}}, 2 * 4096, 8 * 4096, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.vb.PutClusters(100, c100);
        RecordBuilder r = Deleted().FileName(Name(u"f.bin")).NonResidentData(c.runs, c.dataSize);
        // Set just for the cases that name a value; the others keep what the builder gives.
        if (c.allocated) r.AllocatedSize(*c.allocated);
        f.vb.PutRecord(16, r);
        auto mft = f.Load();
        const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
        Bytes expect;
        // Rebuilds the expected file from the runs themselves, reading cluster n at (n - 100) *
        // 4096 of the pattern and zeros for a hole. The cut to the data size then handles the case
        // with four clusters of runs and three of data.
        for (const auto& run : c.runs) {
            if (run.lcn < 0) expect.resize(expect.size() + size_t(run.count) * 4096, 0);
            else expect.insert(expect.end(), c100.begin() + (run.lcn - 100) * 4096,
                               c100.begin() + (run.lcn - 100 + run.count) * 4096);
        }
        expect.resize(c.dataSize);
        EXPECT_EQ(f.Output("/o/f.bin"), expect);
        if (c.reason) {
            EXPECT_EQ(report.Outcome, TSaveOutcome::DataDamaged);
            EXPECT_STREQ(SaveStatusText(report.Outcome), "incomplete");
            EXPECT_EQ(report.Message, c.reason);
        } else {
            EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        }
    }
}

TEST(Restorer, RecordNoLongerThere) {
    Fixture f;
    Bytes damaged = Deleted().FileName(Name(u"d.txt")).ResidentData({1}).Build();
    damaged[1022] = 1;
    damaged[1023] = 2;
    f.vb.PutBytes(f.vb.MftOffset() + 17 * 1024, damaged);
    auto mft = f.Load();
    // Slot 16 was never given a record, so the sector can be read but holds no file record. That
    // is a different outcome from the next one, where the sector cannot be read.
    TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
    EXPECT_EQ(report.Outcome, TSaveOutcome::RecordGone);
    EXPECT_EQ(report.Position, f.vb.RecordSector(16) * 512);
    EXPECT_EQ(report.Code(), kErrFileNotFound);
    report = mft->MFTSaveFile(int64_t(1) << 40, "/o");
    EXPECT_EQ(report.Outcome, TSaveOutcome::RecordUnreadable);
    EXPECT_EQ(report.Code(), kErrReadFault);
    // Positions are in bytes: sector 2^40 times 512 is 2^49. For record 16 above it is 64 * 512 =
    // 32768.
    EXPECT_EQ(report.Position, int64_t(1) << 49);
    EXPECT_TRUE(f.platform.Files.empty());
    // A damaged record is still there: what it gives is written, and called damaged.
    report = mft->MFTSaveFile(f.vb.RecordSector(17), "/o");
    EXPECT_EQ(report.Outcome, TSaveOutcome::DamagedRecord);
    EXPECT_STREQ(SaveStatusText(report.Outcome), "damaged");
    EXPECT_EQ(f.Output("/o/d.txt"), Bytes{1});
}

TEST(Restorer, CreateFailureIsReported) {
    Fixture f;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"x.txt")).ResidentData({1}));
    auto mft = f.Load();
    f.platform.FailCreate = true;
    const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
    // The outcome is drawn from the errno, EACCES, and Code passes that errno on unchanged.
    EXPECT_EQ(report.Outcome, TSaveOutcome::ReadOnly);
    EXPECT_EQ(report.SysErrno, EACCES);
    EXPECT_EQ(report.Code(), uint32_t(EACCES));
}

namespace {
// One LZNT1 chunk standing for 4096 copies of c: a literal, then one back-reference.
Bytes RepeatChunk(uint8_t c) { return {0x03, 0xB0, 0x02, c, 0xFC, 0x0F}; }
}  // namespace

TEST(Restorer, CompressedUnitsAreDecompressed) {
    Fixture f;
    // Unit 0: two compressed chunks in one cluster, then holes. Unit 1: stored whole.
    Bytes packed = RepeatChunk('a');
    const Bytes b = RepeatChunk('b');
    packed.insert(packed.end(), b.begin(), b.end());
    // The zeros after the second chunk read as an empty chunk header, which ends the unit's data.
    packed.resize(4096, 0);
    f.vb.PutClusters(100, packed);
    const Bytes stored = Pattern(16 * 4096, 5);
    f.vb.PutClusters(120, stored);
    // A full first unit of 65536 bytes and 10000 bytes of the second. The 4 given to the record
    // makes a unit 2^4 = 16 clusters: one stored plus 15 holes means compressed, 16 stored
    // clusters mean plain data that must not be decompressed.
    const uint64_t size = 16 * 4096 + 10000;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"packed.txt"))
                           .NonResidentData({{100, 1}, {-1, 15}, {120, 16}}, size, {}, 0x0001, 4));
    auto mft = f.Load();
    const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
    ASSERT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
    Bytes expect(4096, 'a');
    expect.resize(8192, 'b');
    // The two chunks give 8192 bytes; the rest of the 65536-byte unit reads as zeros.
    expect.resize(16 * 4096, 0);
    expect.insert(expect.end(), stored.begin(), stored.begin() + 10000);
    EXPECT_EQ(f.Output("/o/packed.txt"), expect);
}

TEST(Restorer, HugeSparseFilesCostNoTime) {
    Fixture f;
    // The hole covers 2^40 clusters, which is 2^52 bytes, against a target limit of 2^40. Writing
    // zeros block by block up to that limit would take far too long for a test, so a result in
    // reasonable time shows that holes are not written out.
    f.platform.MaxFileSize = uint64_t(1) << 40;
    f.vb.PutRecord(16, Deleted().FileName(Name(u"huge.bin"))
                           .NonResidentData({{-1, int64_t(1) << 40}}, uint64_t(1) << 62, {}, 0x8000));
    auto mft = f.Load();
    // Fails on the target's size limit instead of writing zeros for ages.
    const TSaveReport report = mft->MFTSaveFile(f.vb.RecordSector(16), "/o");
    EXPECT_EQ(report.Outcome, TSaveOutcome::NoSpace);
    EXPECT_EQ(report.SysErrno, ENOSPC);
    EXPECT_TRUE(f.platform.Files.empty());
}

// Partition numbers follow the table's slots and entries, as the kernel numbers them,
// whatever lies in the slots before.
TEST(Partitions, NumberedByTheirPlaceInTheTable) {
    // Writes the lowest bytes of v in little-endian order; the last argument sets how many, and
    // the GPT fields use it with 8.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    auto ntfsAt = [](std::vector<uint8_t>& b, size_t lba) { std::memcpy(&b[lba * 512 + 3], "NTFS    ", 8); };
    // The expected number is the slot plus 1, whether or not the slots before it are NTFS or even
    // filled: slot 2 after an empty slot 1 is still partition 3. Counting the partitions found
    // would give 2.
    struct Case {
        const char* name;
        bool gpt;
        std::vector<std::pair<int, uint32_t>> slots;  // slot from 0, first LBA
        std::vector<uint32_t> ntfs;                   // LBAs holding an NTFS boot sector
        std::vector<TPartition> expected;
    } cases[] = {
        {"mbr, first slot not ntfs", false, {{0, 64}, {1, 128}, {3, 192}}, {128, 192}, {{2, 128 * 512}, {4, 192 * 512}}},
        {"mbr, an empty slot between", false, {{0, 64}, {2, 128}}, {64, 128}, {{1, 64 * 512}, {3, 128 * 512}}},
        {"gpt, an efi partition first", true, {{0, 64}, {1, 128}, {2, 192}}, {128, 192}, {{2, 128 * 512}, {3, 192 * 512}}},
        {"no ntfs anywhere", false, {{0, 64}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = std::make_shared<std::vector<uint8_t>>(256 * 512, 0);
        std::vector<uint8_t>& b = *disk;
        b[510] = 0x55;
        b[511] = 0xAA;
        if (c.gpt) {
            // The protective MBR in front of a GPT: one entry of type 0xEE that starts at sector
            // 1, where the GPT header with its "EFI PART" signature lies.
            b[446 + 4] = 0xEE;
            put32(b, 446 + 8, 1, 4);
            std::memcpy(&b[512], "EFI PART", 8);
            put32(b, 512 + 72, 2, 8);    // entries at LBA 2
            put32(b, 512 + 80, 128, 4);  // entry count
            put32(b, 512 + 84, 128, 4);  // entry size
            // Entries of 128 bytes start at byte 1024, with the first LBA at +32, so slot 1 is
            // written at 1024 + 128 + 32 = 1184. No other field of the entry is filled in, which
            // must be enough for it to be found.
            for (const auto& [slot, lba] : c.slots) put32(b, 1024 + size_t(slot) * 128 + 32, lba, 8);
        } else {
            for (const auto& [slot, lba] : c.slots) {
                // MBR entries are 16 bytes from byte 446, with the type at +4 and the first sector
                // at +8. Each slot gets type 0x07, even one without an NTFS boot sector, so the
                // type alone must not make it a result.
                b[446 + 16 * size_t(slot) + 4] = 0x07;
                put32(b, 446 + 16 * size_t(slot) + 8, lba, 4);
            }
        }
        for (uint32_t lba : c.ntfs) ntfsAt(b, lba);
        MemoryVolume volume(disk, nullptr, nullptr);
        const std::vector<TPartition> found = FindNtfsPartitions(volume);
        // Stops the test on a wrong count, since the loop indexes both lists by the same number.
        ASSERT_EQ(found.size(), c.expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].Number, c.expected[i].Number) << i;
            EXPECT_EQ(found[i].Offset, c.expected[i].Offset) << i;
        }
    }
}
