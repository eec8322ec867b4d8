// Real NTFS volumes: made at test time with mkntfs and the ntfs-3g driver (files
// written, then deleted), and the Windows-formatted sample images. The Sleuth Kit's
// fls is the oracle for what a scan must list. Needs root and FUSE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "DefaultPlatform.h"
#include "Partitions.h"
#include "support/RowSink.h"
#include "support/VolumeBuilder.h"
#include "uMeanMFT.h"

namespace fs = std::filesystem;
using namespace zr;

namespace {

// Stays at -1 when the command could not be started and when a signal ended it, so a check for any
// real exit status, 0, 1 or 2, fails in both cases.
struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs a command line through the shell and blocks until it ends. Only standard output is
// collected; callers that want messages too append 2>&1, and those that parse the rows leave error
// output apart or drop it.
CommandResult Shell(const std::string& command) {
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 65536> buf;
    // The count read is passed to append, so zero bytes are kept. The output of icat is a file's
    // raw content and is compared byte for byte.
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = pclose(p);
    // pclose returns a wait status, not the exit status: the code has to be unpacked, and it is
    // only there when the process ended by itself.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Wraps a text in single quotes, within which the shell treats nothing as special but the quote
// itself. That one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Paths need this; options are joined to commands bare so that the shell splits them.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened gives an empty string, the same as an empty file, and no error.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id in the name keeps test runs going on at the same time apart. Whatever an earlier
// process with the same id left is removed first. A second call with the same tag in one process
// therefore empties the first call's folder, so each tag must belong to one user.
fs::path TempDir(const std::string& tag) {
    fs::path base = fs::temp_directory_path() / ("zr-test-" + tag + "-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    return base;
}

// One deleted file the volume script made. The record number joins it to the rows of a scan and of
// fls, the path leads to its untouched copy below "originals", and the kind is the tag by which
// tests pick out special cases.
struct ManifestEntry {
    uint32_t record;
    std::string path, kind;
    uint64_t size;
};

// Splits tab-separated rows in the order record, path, size, hash, kind. The hash is read only to
// step over its column, since the tests compare whole contents. A missing file gives an empty
// list, and most tests assert on the list before looping over it, as a loop over nothing would
// pass.
std::vector<ManifestEntry> ReadManifest(const fs::path& file) {
    std::vector<ManifestEntry> entries;
    std::istringstream in(ReadFile(file));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string rec, path, size, sha, kind;
        std::getline(f, rec, '\t');
        std::getline(f, path, '\t');
        std::getline(f, size, '\t');
        std::getline(f, sha, '\t');
        std::getline(f, kind, '\t');
        // A blank line has no record number; std::stoul would throw on the empty text.
        if (!rec.empty()) entries.push_back({uint32_t(std::stoul(rec)), path, kind, std::stoull(size)});
    }
    return entries;
}

// Deleted, named file records as fls -rd lists them: record -> name.
std::multimap<uint32_t, std::string> FlsDeletedFiles(const std::string& image, int64_t offset) {
    // fls counts the volume's start in 512-byte sectors: an offset of 1,048,576 bytes is passed as
    // 2048. If fls is absent or fails, its message is dropped and the result is empty.
    const auto r = Shell("fls -rd -o " + std::to_string(offset / 512) + " " + Quote(image) + " 2>/dev/null");
    std::multimap<uint32_t, std::string> files;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find(" * ") == std::string::npos) continue;
        // The type is a pair such as "r/r", as the directory entry and as the record give it; the
        // third character is the record's. A line that got past the check above holds " * " and so
        // has at least three characters.
        const std::string type = line.substr(0, 3);
        if (type[2] != 'r') continue;                          // directories and others
        if (line.find("(realloc)") != std::string::npos) continue;  // record already reused
        const std::string path = line.substr(tab + 1);
        if (path.rfind("$OrphanFiles/OrphanFile-", 0) == 0) continue;  // fls's own name for a nameless record
        const size_t star = line.find(" * ");
        // The number after the star goes on with attribute type and id, as in "64-128-2:".
        // std::stoul stops at the first character that is no digit, which leaves record 64.
        const uint32_t record = uint32_t(std::stoul(line.substr(star + 3)));
        // Only the last part of the path is kept, to be compared with a bare file name. One record
        // can have several names, hence the multimap.
        files.emplace(record, path.substr(path.rfind('/') + 1));
    }
    // Named streams come as "name:stream" beside "name"; the scan lists the file once.
    for (auto it = files.begin(); it != files.end();) {
        // A colon alone does not prove a stream, as a file's own name may hold one. The entry goes
        // only if the same record is also listed under the text before the colon: "a.txt:info" is
        // dropped beside "a.txt" and kept without it.
        const size_t colon = it->second.find(':');
        bool stream = false;
        if (colon != std::string::npos) {
            const auto [from, to] = files.equal_range(it->first);
            for (auto j = from; j != to; ++j) stream |= j->second == it->second.substr(0, colon);
        }
        // erase returns the next entry and leaves other iterators of a multimap valid, so the loop
        // can go on from there. Advancing an erased iterator would be undefined.
        it = stream ? files.erase(it) : std::next(it);
    }
    return files;
}

using test::RowSink;

// Loads and scans a volume as the scan controller does for a drive.
std::vector<TFoundFile> ScanVolume(TMFTClass& mft) {
    // Loading comes before scanning, which works on what the load found. The checks here are
    // EXPECT, not ASSERT, because the fatal kind returns without a value and gtest allows it only
    // in functions returning void.
    const TEngineError error = mft.LoadMFTData();
    EXPECT_FALSE(error) << mft.Volume() << ": " << error.Message;
    zr::test::RowSink sink;
    TScanControl control;
    control.Sink = &sink;
    const TScanSummary summary = mft.ScanMFTData(control);
    EXPECT_EQ(summary.End, TScanEnd::Finished) << summary.Error.Message;
    // A record skipped as damaged would be absent from the rows and show up later as a missing
    // file; failing here names the real cause.
    EXPECT_EQ(summary.DamagedSkipped, 0u);
    return sink.rows;
}

// Describes one kind of test volume: how the script is to build it, and which kinds of file it can
// hold, so that a test does not ask for one the format rules out.
struct VolumeConfig {
    // Serves as the key of the cache in Volume(), as the tag of the folder and as the end of the
    // test's name. Two configurations with one name share the volume built first, whatever their
    // arguments say. Names given to the parameterized suite may hold only letters, digits and
    // underscores.
    const char* name;
    // Pasted into the script's command line unquoted, so "--overwrite --size-mb 8" arrives as
    // three arguments and an empty text as none.
    const char* args;
    bool compressed;  // ntfs-3g compresses only with clusters of 4 KiB or less
    bool manyRuns;    // records of 1 KiB and small clusters: a file's runs fill several records
};

// Short names in test listings instead of the struct's bytes.
void PrintTo(const VolumeConfig& c, std::ostream* os) { *os << c.name; }

// What a script run leaves for the tests: the folder, which also takes the restored files and
// holds the "originals" to compare them with, the image's path, and the parsed manifest.
struct BuiltVolume {
    fs::path dir;
    std::string image;
    std::vector<ManifestEntry> manifest;
};

// Builds a volume on first use and hands the same one to every later test of this process. The
// reference stays valid as more volumes are added, because a std::map never moves its elements.
// Tests may read the image freely but must not change it, or those that run later see another
// volume.
const BuiltVolume& Volume(const VolumeConfig& c) {
    static std::map<std::string, BuiltVolume> cache;
    auto it = cache.find(c.name);
    if (it != cache.end()) return it->second;
    BuiltVolume v;
    v.dir = TempDir(c.name);
    const auto r = Shell("bash " + Quote(std::string(ZR_SOURCE_DIR) + "/scripts/make-test-volume.sh") + " " +
                       Quote(v.dir.string()) + " " + c.args + " 2>&1");
    // A failed build is reported with the script's output but still cached, so it is not tried
    // again. Later tests with this configuration then fail on their own checks.
    EXPECT_EQ(r.status, 0) << r.out;
    v.image = (v.dir / "volume.img").string();
    v.manifest = ReadManifest(v.dir / "manifest.tsv");
    return cache.emplace(c.name, std::move(v)).first->second;
}

// Holds no state: each test gets its volume from Volume() by its parameter, so the tests can run
// in any order or alone.
class RealVolume : public ::testing::TestWithParam<VolumeConfig> {};

}  // namespace

// Checks in one direction: all that fls and the manifest name must be in the scan, while the scan
// may list more than fls does. The check for the live file bounds it from the other side.
TEST_P(RealVolume, ListsEveryDeletedFileThatFlsLists) {
    const BuiltVolume& v = Volume(GetParam());
    ASSERT_FALSE(v.manifest.empty());
    TMFTClass mft(v.image, 0, DefaultPlatform());
    const auto rows = ScanVolume(mft);
    // Record and name are compared as a pair. The number alone would pass with a wrong name, and
    // the name alone with two files called the same.
    std::set<std::pair<uint32_t, std::string>> listed;
    for (const auto& r : rows) listed.emplace(r.RecordNumber, ToUtf8(r.FileName));

    const auto fls = FlsDeletedFiles(v.image, 0);
    ASSERT_FALSE(fls.empty());
    for (const auto& [record, name] : fls)
        EXPECT_TRUE(listed.count({record, name})) << "fls lists #" << record << " " << name;
    for (const auto& e : v.manifest)
        EXPECT_TRUE(listed.count({e.record, fs::path(e.path).filename().string()})) << e.path;
    for (const auto& r : rows) EXPECT_NE(ToUtf8(r.FileName), "kept.txt") << "a file still in use was listed";

    // Guards the test itself: if the script stopped making one of these kinds, the loops above
    // would still pass without having covered it.
    std::set<std::string> kinds;
    for (const auto& e : v.manifest) kinds.insert(e.kind);
    for (const char* k : {"resident", "empty", "nonresident", "fragmented", "sparse", "unicode", "samename", "streams"})
        EXPECT_TRUE(kinds.count(k)) << "the volume lacks a " << k << " file";
    if (GetParam().compressed) {
        EXPECT_TRUE(kinds.count("compressed"));
    }
    if (GetParam().manyRuns) {
        EXPECT_TRUE(kinds.count("manyfrags"));
    }
}

// Follows a user's path: scan, take the sector from the row, save by that sector, then compare the
// result with the copy kept when the volume was made.
TEST_P(RealVolume, RestoresEachFileByteForByte) {
    const BuiltVolume& v = Volume(GetParam());
    TMFTClass mft(v.image, 0, DefaultPlatform());
    const auto rows = ScanVolume(mft);
    // MFTSaveFile takes a file by its sector, while the manifest knows only record numbers; the
    // scan's rows connect the two.
    std::map<uint32_t, int64_t> sectorOf;
    for (const auto& r : rows) sectorOf[r.RecordNumber] = r.Sector;
    const fs::path out = v.dir / "restored";
    // The volume's folder is shared by the whole process, so a repeated run would otherwise find
    // files from the one before at the target.
    fs::remove_all(out);
    fs::create_directories(out);
    std::set<std::string> written;
    for (const auto& e : v.manifest) {
        SCOPED_TRACE(e.path + " (" + e.kind + ")");
        // Must be fatal: operator[] on an absent record would insert sector 0 and the save would
        // be tried from there.
        ASSERT_TRUE(sectorOf.count(e.record));
        const TSaveReport report = mft.MFTSaveFile(sectorOf[e.record], out.string());
        EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        // insert reports false for a path already in the set. Files with equal names go into one
        // flat folder here, and the second must get a path of its own instead of replacing the
        // first.
        EXPECT_TRUE(written.insert(report.Path).second) << "two files written to one path";
        const std::string restored = ReadFile(report.Path);
        // The size is compared on its own so that a failure prints two numbers. The contents are
        // compared inside EXPECT_TRUE, which keeps gtest from printing whole binary files.
        EXPECT_EQ(restored.size(), e.size);
        EXPECT_TRUE(restored == ReadFile(v.dir / "originals" / e.path)) << "bytes differ";
    }
}

// Clusters of 65,536 bytes are above the 4 KiB limit for compression, so the third entry expects
// no compressed file. The function at the end names the tests by configuration, as in
// Volumes/RealVolume.RestoresEachFileByteForByte/clusters64k.
INSTANTIATE_TEST_SUITE_P(Volumes, RealVolume,
                         ::testing::Values(VolumeConfig{"sectors512", "", true, true},
                                           VolumeConfig{"sectors4096", "--sector-size 4096", true, false},
                                           VolumeConfig{"clusters64k", "--cluster-size 65536", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, ListsAndRestoresWhatTheEngineDoes) {
    // The same name as the first entry of the suite above, so its volume is reused if it was
    // already built. The arguments have to match too, since whichever test comes first builds it.
    const BuiltVolume& v = Volume({"sectors512", "", true, true});
    TMFTClass mft(v.image, 0, DefaultPlatform());
    std::set<uint32_t> engineRecords;
    for (const auto& r : ScanVolume(mft)) engineRecords.insert(r.RecordNumber);

    const std::string cli = Quote(ZR_CLI_PATH);
    // Error output is not merged in, because every line of this text is taken for a JSON row.
    const auto scan = Shell(cli + " scan --json " + Quote(v.image));
    ASSERT_EQ(scan.status, 0);
    std::set<uint32_t> cliRecords;
    std::istringstream lines(scan.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The pattern for "deleted" includes an opening quote: the value must be a text, so null
        // or a bare number fails. The others only ask that the key is there.
        for (const char* key : {"\"volume\":", "\"record\":", "\"sector\":", "\"name\":", "\"size\":",
                                "\"deleted\":\"", "\"attr\":", "\"ext\":"})
            EXPECT_NE(line.find(key), std::string::npos) << key << " missing in " << line;
        // Nine is the length of the key with its quotes and colon. std::stoul then reads the
        // digits and stops at the comma.
        cliRecords.insert(uint32_t(std::stoul(line.substr(line.find("\"record\":") + 9))));
    }
    EXPECT_EQ(cliRecords, engineRecords);

    const fs::path out = v.dir / "cli-restored";
    fs::remove_all(out);
    const auto restore = Shell(cli + " restore " + Quote(v.image) + " --all --json --to " + Quote(out.string()));
    EXPECT_EQ(restore.status, 0) << restore.out;
    // Counts the rows that report success, adding 0 or 1 for each line. Exit status 0 alone would
    // not show that a row was printed for every file the engine lists.
    size_t ok = 0;
    std::istringstream rl(restore.out);
    while (std::getline(rl, line)) ok += line.find("\"status\":\"ok\"") != std::string::npos;
    EXPECT_EQ(ok, engineRecords.size());

    // Errors: a missing volume, a volume that is not NTFS, bad arguments.
    EXPECT_EQ(Shell(cli + " scan /nonexistent/volume.img 2>&1").status, 1);
    // Starting one sector into the image puts ordinary volume data where the boot sector should
    // be, which gives a volume that opens but is not NTFS.
    const auto notNtfs = Shell(cli + " scan " + Quote(v.image) + " --offset 512 2>&1");
    EXPECT_EQ(notNtfs.status, 1);
    // Says what was tried, not an internal code. The image's own backup boot sector lies
    // in the last sector, but describes a volume larger than the one at offset 512.
    EXPECT_NE(notNtfs.out.find("no NTFS boot sector, and no sound backup of it"), std::string::npos) << notNtfs.out;
    EXPECT_EQ(notNtfs.out.find("code"), std::string::npos) << notNtfs.out;
    // One bad and one good volume in a single call: the exit status reports the failure, yet the
    // good one's rows must still come. With error output dropped, the text can only be those rows.
    const auto both = Shell(cli + " scan /nonexistent " + Quote(v.image) + " 2>/dev/null");
    EXPECT_EQ(both.status, 1);
    EXPECT_FALSE(both.out.empty()) << "the good volume is still scanned";
    // A restore that names no files and no target, and then an unknown command. Both are errors of
    // usage with status 2, apart from status 1 for a volume that cannot be read.
    EXPECT_EQ(Shell(cli + " restore " + Quote(v.image) + " 2>&1").status, 2);
    EXPECT_EQ(Shell(cli + " frobnicate 2>&1").status, 2);
}

TEST(SampleVolumes, EveryWindowsFormattedImageLoadsAndScans) {
    const char* env = std::getenv("ZR_NTFS_SAMPLES");
    // The environment variable takes precedence over the folder compiled in, so another set of
    // samples can be used without a rebuild.
    const fs::path dir = env ? fs::path(env) : fs::path(ZR_NTFS_SAMPLES_DIR);
    ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing; set ZR_NTFS_SAMPLES";
    const fs::path work = TempDir("samples");
    int images = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".gz") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++images;
        // stem() drops only the last extension: "disk.img.gz" is unpacked as "disk.img". The
        // sample itself stays as it is, since gunzip -c writes to standard output.
        const fs::path image = work / entry.path().stem();
        ASSERT_EQ(Shell("gunzip -c " + Quote(entry.path().string()) + " > " + Quote(image.string())).status, 0);
        // Whole-disk images: the volume is the NTFS partition inside.
        const auto parts = FindNtfsPartitions(image.string(), DefaultPlatform());
        // An image without an NTFS partition entry is taken as a bare volume starting at byte 0.
        // With several partitions only the first is tested here.
        const int64_t offset = parts.empty() ? 0 : parts.front().Offset;
        TMFTClass mft(image.string(), offset, DefaultPlatform());
        const auto rows = ScanVolume(mft);
        // Records 0 to 15 belong to NTFS's own metadata files, so a count above 16 shows that the
        // table was read past them.
        EXPECT_GT(mft.TotalRecords(), 16);
        std::set<uint32_t> listed;
        for (const auto& r : rows) listed.insert(r.RecordNumber);
        // Only record numbers are compared; the name serves the failure message.
        for (const auto& [record, name] : FlsDeletedFiles(image.string(), offset))
            EXPECT_TRUE(listed.count(record)) << name;
        // Removed after each round, so the temporary folder holds one unpacked image at a time. On
        // Linux the file can go while the engine still has it open.
        fs::remove(image);
    }
    // Without a minimum, a folder with no archives in it would let the test pass having scanned
    // nothing.
    EXPECT_GE(images, 5);
    fs::remove_all(work);
}

TEST(SampleVolumes, BundledSampleHoldsItsManifest) {
    const fs::path work = TempDir("bundled");
    const fs::path image = work / "sample.img";
    ASSERT_EQ(Shell("gunzip -c " + Quote(std::string(ZR_SOURCE_DIR) + "/samples/sample-ntfs.img.gz") + " > " +
                  Quote(image.string()))
                  .status,
              0);
    // The bundled image comes with a manifest of its own, so this check needs neither the volume
    // script nor fls.
    TMFTClass mft(image.string(), 0, DefaultPlatform());
    std::set<uint32_t> listed;
    for (const auto& r : ScanVolume(mft)) listed.insert(r.RecordNumber);
    const auto manifest = ReadManifest(fs::path(ZR_SOURCE_DIR) / "samples/sample-manifest.tsv");
    ASSERT_FALSE(manifest.empty());
    for (const auto& e : manifest) EXPECT_TRUE(listed.count(e.record)) << e.path;
    fs::remove_all(work);
}

// Label, size and free space as ntfs-3g's ntfsinfo reads them from the same image.
TEST(SampleVolumes, LabelSizeAndFreeSpaceAgreeWithNtfsinfo) {
    const fs::path work = TempDir("label");
    const fs::path image = work / "sample.img";
    ASSERT_EQ(Shell("gunzip -c " + Quote(std::string(ZR_SOURCE_DIR) + "/samples/sample-ntfs.img.gz") + " > " +
                    Quote(image.string()))
                  .status,
              0);
    const auto info = Shell("ntfsinfo -m -f " + Quote(image.string()) + " 2>/dev/null");
    ASSERT_EQ(info.status, 0) << "ntfsinfo (ntfs-3g) is needed";
    // Picks the value after "name: " up to the next blank or line end, so "Cluster Size: 4096"
    // gives "4096" and anything after a blank is left out. An absent name gives an empty text, on
    // which std::stoll throws and so fails the test.
    auto field = [&](const std::string& name) {
        const size_t at = info.out.find(name + ": ");
        if (at == std::string::npos) return std::string();
        const size_t from = at + name.size() + 2;
        return info.out.substr(from, info.out.find_first_of(" \n", from) - from);
    };
    const int64_t cluster = std::stoll(field("Cluster Size"));
    TMFTClass mft(image.string(), 0, DefaultPlatform());
    // Only the load is run: label, size and free space must be known without a scan.
    ASSERT_FALSE(mft.LoadMFTData());
    EXPECT_EQ(mft.VolumeLabel(), u"TESTVOL");
    EXPECT_EQ(field("Volume Name"), "TESTVOL");
    // ntfsinfo counts in clusters and the engine in bytes. With 4096-byte clusters, 2047 of them
    // are 8,384,512 bytes.
    EXPECT_EQ(mft.VolumeBytes(), std::stoll(field("Volume Size in Clusters")) * cluster);
    EXPECT_EQ(mft.FreeBytes(), std::stoll(field("Free Clusters")) * cluster);
    fs::remove_all(work);
}

TEST(SourceVolume, IsOnlyEverOpenedReadOnly) {
    const BuiltVolume& v = Volume({"sectors512", "", true, true});
    // This object must live to the end of the test: the descriptor looked for below belongs to it.
    TMFTClass mft(v.image, 0, DefaultPlatform());
    ScanVolume(mft);
    // Find the engine's descriptor of the image and read its open flags.
    int found = 0;
    // Linux shows each open descriptor of the process here as a link to its file, which finds the
    // engine's descriptor without any access to its private members.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The form with an error code does not throw for a descriptor whose link cannot be read.
        // It returns an empty path, which matches no image, so the entry is passed over.
        if (fs::read_symlink(fd.path(), ec) != fs::path(v.image)) continue;
        const std::string info = ReadFile("/proc/self/fdinfo/" + fd.path().filename().string());
        const size_t at = info.find("flags:");
        ASSERT_NE(at, std::string::npos);
        // The kernel prints the flags in octal after "flags:", six characters, and a tab that
        // std::stoul skips. A value of 0100000 masked with O_ACCMODE leaves 0, which is O_RDONLY.
        const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
        EXPECT_EQ(flags & O_ACCMODE, unsigned(O_RDONLY));
        ++found;
    }
    // Zero would mean that no descriptor was checked at all, and more than one that the image is
    // opened in a second place as well.
    EXPECT_EQ(found, 1);
}

// A deleted file half of whose clusters a live file took by growing, beside one left alone;
// The Sleuth Kit says which clusters are allocated now (blkstat), to whom (ifind -d, ffind),
// and what they hold (icat).
TEST(OverwrittenVolume, RecoverabilityOwnerAndStatusAgreeWithTheSleuthKit) {
    // The script's overwrite mode leaves two deleted files, told apart by kind; both kinds are
    // asserted before operator[] is used to fetch them.
    const BuiltVolume& v = Volume({"overwrite", "--overwrite --size-mb 8", false, false});
    ASSERT_EQ(v.manifest.size(), 2u);
    const std::string img = Quote(v.image);
    std::map<std::string, ManifestEntry> byKind;
    for (const auto& e : v.manifest) byKind[e.kind] = e;
    ASSERT_TRUE(byKind.count("overwritten") && byKind.count("plain"));

    // Truth for the overwritten file: its clusters, which are allocated, and their owners' names.
    const uint32_t victim = byKind["overwritten"].record;
    // istat prints a header line per attribute and the cluster numbers below it. The awk program
    // starts printing after the header of the unnamed $DATA attribute and stops at the next
    // header, so clusters of named streams and other attributes are not counted.
    const auto clusters = Shell("istat " + img + " " + std::to_string(victim) +
                                " | awk '/^Type: \\$DATA \\(128-[0-9]+\\)   Name: N\\/A/ { p = 1; next } /^Type:/ { p = 0 } p'");
    std::istringstream cl(clusters.out);
    int64_t total = 0, used = 0;
    std::set<std::string> owners;
    // Reads words, not lines, because istat puts several cluster numbers on a line.
    for (std::string c; cl >> c;) {
        ++total;
        // grep -x wants the whole line to be "Allocated"; without it "Not Allocated" would match
        // too. The exit status of the pipe is grep's, so anything but 0 means the cluster is still
        // free.
        if (Shell("blkstat " + img + " " + c + " | grep -qx Allocated").status != 0) continue;
        ++used;
        const auto inode = Shell("ifind -d " + c + " " + img);
        // ifind answers with record, attribute type and id, as in "66-128-2". Cutting at the first
        // dash or line end leaves "66", which ffind turns into a path; the next line keeps its
        // last part.
        const auto path = Shell("ffind " + img + " " + inode.out.substr(0, inode.out.find_first_of("\n-")));
        owners.insert(path.out.substr(path.out.rfind('/') + 1, path.out.find('\n') - path.out.rfind('/') - 1));
    }
    ASSERT_GT(total, 0);
    ASSERT_GT(used, 0);
    // The file has to be partly overwritten. With none or all of its clusters taken, the expected
    // share would be 100 or 0 and rounding would not be tested.
    ASSERT_LT(used, total);
    // Whole percent, rounded down, multiplying before dividing: with 3 of 8 clusters taken it is 5
    // * 100 / 8 = 62. Dividing first would give 0.
    const int32_t expected = int32_t((total - used) * 100 / total);
    const std::string owner = ReadFile(v.dir / "owner.txt").substr(0, ReadFile(v.dir / "owner.txt").find('\n'));
    // All the taken clusters must belong to the one file the script let grow; with several owners
    // there would be no single name to expect.
    EXPECT_EQ(owners, std::set<std::string>{owner});

    TMFTClass mft(v.image, 0, DefaultPlatform());
    std::map<uint32_t, TFoundFile> rows;
    for (const auto& r : ScanVolume(mft)) rows[r.RecordNumber] = r;
    // Checked before the lookups below, because operator[] would quietly add an empty row for a
    // missing record.
    ASSERT_TRUE(rows.count(victim) && rows.count(byKind["plain"].record));
    EXPECT_EQ(rows[victim].Recoverable, expected);
    EXPECT_EQ(ToUtf8(rows[victim].OverwrittenBy), owner);
    EXPECT_EQ(rows[byKind["plain"].record].Recoverable, 100);
    EXPECT_TRUE(rows[byKind["plain"].record].OverwrittenBy.empty());

    const fs::path out = v.dir / "restored";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& e : v.manifest) {
        SCOPED_TRACE(e.path);
        const TSaveReport report = mft.MFTSaveFile(rows[e.record].Sector, out.string());
        const std::string restored = ReadFile(report.Path);
        // What is on the clusters now, as The Sleuth Kit reads them.
        EXPECT_TRUE(restored == Shell("icat " + img + " " + std::to_string(e.record)).out);
        if (e.kind == "plain") {
            EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
            EXPECT_TRUE(restored == ReadFile(v.dir / "originals" / e.path));
        } else {
            // An overwritten file is still saved, with what its clusters hold today. The report
            // must say so and name the file that took them, and the content must differ from the
            // original.
            EXPECT_EQ(report.Outcome, TSaveOutcome::Overwritten);
            EXPECT_EQ(ToUtf8(report.OverwrittenBy), owner);
            EXPECT_NE(report.Message.find(owner), std::string::npos) << report.Message;
            EXPECT_FALSE(restored == ReadFile(v.dir / "originals" / e.path));
        }
    }

    // The command line: the keys, the statuses, exit status 1 for the file not restored whole.
    const std::string cli = Quote(ZR_CLI_PATH);
    const auto scan = Shell(cli + " scan --json " + img);
    ASSERT_EQ(scan.status, 0);
    EXPECT_NE(scan.out.find("\"record\":" + std::to_string(victim) + ",") , std::string::npos);
    std::istringstream lines(scan.out);
    for (std::string line; std::getline(lines, line);) {
        // The comma after the number is part of the search, so that record 6 does not match record
        // 64.
        const bool isVictim = line.find("\"record\":" + std::to_string(victim) + ",") != std::string::npos;
        EXPECT_NE(line.find(",\"recoverable\":" + std::to_string(isVictim ? expected : 100)), std::string::npos) << line;
        // Compares two truth values: the owner must be named in the victim's row and in no other.
        EXPECT_EQ(line.find("\"overwritten_by\":\"" + owner + "\"") != std::string::npos, isVictim) << line;
    }
    const fs::path cliOut = v.dir / "cli-restored";
    fs::remove_all(cliOut);
    const auto restore = Shell(cli + " restore " + img + " --all --json --to " + Quote(cliOut.string()));
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.out.find("\"status\":\"overwritten\""), std::string::npos) << restore.out;
    EXPECT_NE(restore.out.find("\"status\":\"ok\""), std::string::npos) << restore.out;
}

// ---------------------------------------------------------------- restore targets

namespace {

// Unpacks into the caller's folder, so every test works on its own copy and the bundled sample is
// never mounted or changed.
fs::path UnpackSample(const fs::path& work) {
    const fs::path image = work / "sample.img";
    const auto r = Shell("gunzip -c " + Quote(std::string(ZR_SOURCE_DIR) + "/samples/sample-ntfs.img.gz") + " > " +
                         Quote(image.string()));
    EXPECT_EQ(r.status, 0);
    return image;
}

// A folder mounted by `command` (the folder is appended) for as long as it lives.
struct Mount {
    fs::path dir;
    // True only when the mount command succeeded. The destructor unmounts on this condition, so a
    // failed mount does not lead to unmounting something else at that place.
    bool ok = false;
    // Kept for the caller's assertion: a constructor returns nothing, so the reason for a failed
    // mount has to be stored.
    std::string log;
    Mount(const fs::path& folder, const std::string& command) : dir(folder) {
        // The mount point has to exist before the command runs.
        fs::create_directories(dir);
        const auto r = Shell(command + " " + Quote(dir.string()) + " 2>&1");
        ok = r.status == 0;
        log = command + ": " + r.out;
    }
    ~Mount() {
        // If something still uses the folder the plain umount fails, and the lazy form detaches it
        // at once and finishes later. The folder must not stay mounted when WorkDir deletes the
        // tree.
        if (ok) Shell("umount " + Quote(dir.string()) + " 2>/dev/null || umount -l " + Quote(dir.string()));
    }
};

// A loop device over an image file, detached at the end.
struct Loop {
    std::string device;
    explicit Loop(const fs::path& image) {
        // Takes the first free loop device and prints its name, of which the line end is cut off.
        // On failure the name stays empty, which callers have to check, and the destructor then
        // has nothing to detach.
        const auto r = Shell("losetup -f --show " + Quote(image.string()) + " 2>/dev/null");
        if (r.status == 0) device = r.out.substr(0, r.out.find('\n'));
    }
    ~Loop() {
        if (!device.empty()) Shell("losetup -d " + Quote(device));
    }
};

// A test's folder, removed after the mounts in it are gone.
struct WorkDir {
    fs::path dir;
    explicit WorkDir(const std::string& tag) : dir(TempDir(tag)) {}
    // Declare a WorkDir before any Mount or Loop that uses it: C++ destroys locals in reverse
    // order, so the mounts go first. In the other order the removal would walk into the mounted
    // volume and delete its files.
    ~WorkDir() {
        std::error_code ec;
        // The form with an error code does not throw on a file that cannot be removed; an
        // exception leaving a destructor would end the program.
        fs::remove_all(dir, ec);
    }
};

// Names of files and folders at every depth, relative to the folder: a file x in a folder a gives
// "a" and "a/x". A folder that cannot be opened gives an empty set.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) names.insert(e.path().lexically_relative(dir).string());
    return names;
}

// One entry per line. The line end after the last row adds no empty entry, so the size is the
// number of rows printed.
std::vector<std::string> Rows(const std::string& out) {
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// The value of a key of one JSON row as printed: a string's text (escapes kept), a number, "null".
std::string JsonField(const std::string& row, const std::string& key) {
    const std::string mark = "\"" + key + "\":";
    const size_t at = row.find(mark);
    // An absent key gives the same empty text as a key with an empty value; use a search for the
    // key itself where the difference matters.
    if (at == std::string::npos) return {};
    const size_t from = at + mark.size();
    // A bare value ends at the next comma or closing brace, a text at the next double quote. From
    // {"record":64,"name":"a.txt"} the key record gives 64 and name gives a.txt. The text must not
    // hold a quote of its own.
    if (row[from] != '"') return row.substr(from, row.find_first_of(",}", from) - from);
    return row.substr(from + 1, row.find('"', from + 1) - from - 1);
}

}  // namespace

// The volume the files come from is never written to: mounted through its image file or
// through a loop device, named by the image or by the device, whether the target folder
// exists yet or not.
TEST(RestoreTarget, OnTheSourceVolumeIsRefusedBeforeAnythingIsWritten) {
    const WorkDir scratch("source-target");
    const fs::path& work = scratch.dir;
    const fs::path image = UnpackSample(work);
    const std::string cli = Quote(ZR_CLI_PATH);
    // Gives the same bytes a second name, so that the target's mount and the volume to read can
    // differ in name while being one volume. Comparing the names as text would miss that.
    Loop loop(work / "sample.img");
    struct Case {
        const char* what;
        std::string mountSource, volume;
    } cases[] = {
        {"ntfs-3g on the image file", image.string(), image.string()},
        {"ntfs-3g on a loop device, the image named", loop.device, image.string()},
        {"ntfs-3g on a loop device, the device named", loop.device, loop.device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.mountSource.empty()) << "no loop device";
        // Lives for one round only: it is unmounted before the next case mounts at the same
        // folder.
        Mount mnt(work / "mnt", "ntfs-3g " + Quote(c.mountSource));
        ASSERT_TRUE(mnt.ok) << mnt.log;
        const auto before = Listing(mnt.dir);
        // The second target does not exist yet, so the command line has to find the volume from a
        // folder further up, and it must refuse before creating the missing ones.
        for (const fs::path& to : {mnt.dir, mnt.dir / "restored" / "deeper"}) {
            const auto r = Shell(cli + " restore " + Quote(c.volume) + " --all --to " + Quote(to.string()) + " 2>&1");
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_NE(r.out.find(c.volume), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("/tmp"), std::string::npos) << r.out;
        }
        // Compared after both attempts: a single folder or file created before the refusal would
        // show as an extra name.
        EXPECT_EQ(Listing(mnt.dir), before);
    }
    // Another volume is fine.
    const auto elsewhere = Shell(cli + " restore " + Quote(image.string()) + " --all --to " + Quote((work / "out").string()));
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.out;
}

// A target that fills up keeps only whole files; every file that did not fit is named
// with the reason and leaves nothing, not even an empty file.
TEST(RestoreTarget, AFullTargetKeepsOnlyWholeFilesAndSaysWhy) {
    const WorkDir scratch("full-target");
    const fs::path& work = scratch.dir;
    const fs::path image = UnpackSample(work);
    // Small enough that the sample's files do not all fit and large enough that some do. Both are
    // asserted below, because the test says nothing if either side is empty.
    Mount small(work / "small", "mount -t tmpfs -o size=256k tmpfs");
    ASSERT_TRUE(small.ok) << small.log;
    const auto r = Shell(Quote(ZR_CLI_PATH) + " restore " + Quote(image.string()) + " --all --json --to " +
                         Quote(small.dir.string()));
    EXPECT_EQ(r.status, 1);
    std::set<std::string> written;
    int failed = 0;
    for (const auto& row : Rows(r.out)) {
        const std::string status = JsonField(row, "status"), path = JsonField(row, "path");
        if (status == "ok") {
            written.insert(fs::path(path).filename().string());
            continue;
        }
        ++failed;
        EXPECT_EQ(status, "error") << row;
        EXPECT_EQ(path, "null") << row;
        EXPECT_NE(JsonField(row, "message").find("No space left on device"), std::string::npos) << row;
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(written.size(), 0u);
    // Equality of the sets covers both directions: each file reported as saved is there, and
    // nothing is left of those that failed.
    EXPECT_EQ(Listing(small.dir), written);
    // What was written is whole: each as long as the scan says.
    const auto scan = Shell(Quote(ZR_CLI_PATH) + " scan --json " + Quote(image.string()));
    for (const auto& row : Rows(scan.out)) {
        const std::string name = JsonField(row, "name");
        if (written.count(name) && name != "same.txt") {  // two files of that name
            // Both sides are compared as text, since JsonField returns the number as it was
            // printed.
            EXPECT_EQ(std::to_string(fs::file_size(small.dir / name)), JsonField(row, "size")) << name;
        }
    }
}

// An NTFS target mounted as desktops mount it refuses names Windows cannot take; they are
// saved in their Windows-safe form and the output says so.
TEST(RestoreTarget, AWindowsFormatTargetGetsWindowsSafeNames) {
    const WorkDir scratch("windows-names");
    const fs::path& work = scratch.dir;
    // The source is built record by record in memory, which allows names that a Windows-minded
    // driver would refuse to create.
    test::VolumeBuilder v;
    v.Init();
    // The name in the record, then the one expected on disk. Forbidden characters become
    // underscores, a reserved device name gets one before its extension, and a dot or blank at the
    // end is dropped. The last entry needs no change and shows that good names are left alone.
    const std::vector<std::pair<std::u16string, std::string>> names = {
        {u"a:b.txt", "a_b.txt"}, {u"q?.txt", "q_.txt"},     {u"con.txt", "con_.txt"},
        {u"trail.", "trail"},    {u"blank ", "blank"},      {u"plain.txt", "plain.txt"},
    };
    for (size_t i = 0; i < names.size(); ++i) {
        test::RecordBuilder r;
        // Flags of 0 mark the record as not in use, which makes it a deleted file. Each holds one
        // letter of its own, a for the first and b for the second, so that files saved under each
        // other's names are noticed.
        r.Flags(0).StdInfo().FileName(test::Name(names[i].first, 0)).ResidentData({uint8_t('a' + i)});
        // Records below 16 belong to the file system itself.
        v.PutRecord(uint32_t(16 + i), r);
    }
    const test::Bytes bytes = v.Finish();
    const fs::path source = work / "source.img", target = work / "target.img";
    // The stream is a temporary: it is closed at the end of this statement, so the image is
    // complete on disk before the command line reads it.
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_EQ(Shell("truncate -s 16M " + Quote(target.string()) + " && mkntfs -F -Q -q " + Quote(target.string()) + " 2>/dev/null").status, 0);
    Mount mnt(work / "mnt", "ntfs-3g -o windows_names " + Quote(target.string()));
    ASSERT_TRUE(mnt.ok) << mnt.log;

    const auto r = Shell(Quote(ZR_CLI_PATH) + " restore " + Quote(source.string()) + " --all --json --to " +
                         Quote(mnt.dir.string()));
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> saved;  // record's name -> message
    for (const auto& row : Rows(r.out)) {
        EXPECT_EQ(JsonField(row, "status"), "ok") << row;
        saved[JsonField(row, "name")] = JsonField(row, "message");
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [name, safe] = names[i];
        const std::string own = ToUtf8(name);
        SCOPED_TRACE(own);
        // The message is empty for a name kept as it was; for "a:b.txt" it must read "saved as
        // a_b.txt".
        EXPECT_EQ(saved[own], safe == own ? "" : "saved as " + safe);
        EXPECT_EQ(ReadFile(mnt.dir / safe), std::string(1, char('a' + i)));
    }
    EXPECT_EQ(Listing(mnt.dir).size(), names.size());
}

namespace {

// The folder fls -rdp gives a deleted entry: "/" + its path's folder part, with fls's own
// name for files it cannot place shown as the scan shows a broken chain.
std::string FlsFolder(const std::string& path) {
    // "a/b/c.txt" gives "/a/b" and "c.txt" in the root gives "/". "$OrphanFiles/d/x" gives
    // "<unknown>/d": twelve characters, the length of "$OrphanFiles", are replaced and the rest
    // stays.
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    if (folder.rfind("$OrphanFiles", 0) == 0) return "<unknown>" + folder.substr(12);
    return "/" + folder;
}

// Differs from FlsDeletedFiles in keeping full paths, orphans and reused records, which the folder
// checks need. emplace ignores a record it already has, so the first line fls prints for a record
// is the one that counts.
std::map<uint32_t, std::string> FlsDeletedPaths(const std::string& image) {
    const auto r = Shell("fls -rdp " + Quote(image) + " 2>/dev/null");
    std::map<uint32_t, std::string> paths;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t'), star = line.find(" * ");
        if (tab == std::string::npos || star == std::string::npos || line[2] != 'r') continue;
        paths.emplace(uint32_t(std::stoul(line.substr(star + 3))), line.substr(tab + 1));
    }
    return paths;
}

}  // namespace

// Files deleted from nested live folders, from a tree removed with rm -rf, from a folder
// whose record a new folder took, and from an emptied Recycle Bin.
TEST(FolderVolume, FoldersAgreeWithFlsAndRestoreKeepsTheTree) {
    const BuiltVolume& v = Volume({"folders", "--folders --size-mb 16", false, false});
    ASSERT_FALSE(v.manifest.empty());
    const auto fls = FlsDeletedPaths(v.image);
    std::istringstream recycleTsv(ReadFile(v.dir / "recycle.tsv"));
    std::string line;
    std::getline(recycleTsv, line);
    std::getline(recycleTsv, line);
    // The row holds record, original path and deletion time. std::stoul ends at the first tab, the
    // path is what lies between the first and the last tab, and the time follows the last.
    const uint32_t recycled = uint32_t(std::stoul(line));
    const std::string original = line.substr(line.find('\t') + 1, line.rfind('\t') - line.find('\t') - 1);
    const uint64_t recycledTime = std::stoull(line.substr(line.rfind('\t') + 1));

    TMFTClass mft(v.image, 0, DefaultPlatform());
    std::map<uint32_t, TFoundFile> rows;
    for (const auto& r : ScanVolume(mft)) rows[r.RecordNumber] = r;
    std::set<std::string> kinds;
    for (const auto& e : v.manifest) {
        SCOPED_TRACE(e.path);
        kinds.insert(e.kind);
        ASSERT_TRUE(rows.count(e.record));
        ASSERT_TRUE(fls.count(e.record));
        const TFoundFile& row = rows[e.record];
        // Checked twice on purpose: against fls, and against the place the script recorded, so
        // that an error shared by the scan and fls would still show.
        EXPECT_EQ(ToUtf8(row.Folder), FlsFolder(fls.at(e.record)));
        // For a file whose folder's record was taken, the top folder can no longer be found. Seven
        // characters, a six-letter top folder and its slash, are replaced by fls's orphan folder,
        // so "abcdef/x/a.txt" is expected in "<unknown>/x".
        EXPECT_EQ(ToUtf8(row.Folder), e.kind == "reused" ? FlsFolder("$OrphanFiles/" + e.path.substr(7))
                                                         : FlsFolder(e.path));
        // Two truth values again: the original path is present for the Recycle Bin file and for no
        // other.
        EXPECT_EQ(row.OriginalPath.empty(), e.record != recycled);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"folder", "reused", "recycled"}));
    EXPECT_EQ(ToUtf8(rows[recycled].OriginalPath), original);
    EXPECT_EQ(rows[recycled].DeletedTime, recycledTime);
    std::istringstream dirs(ReadFile(v.dir / "deleted-dirs.tsv"));
    std::getline(dirs, line);
    int deletedDirs = 0;
    while (std::getline(dirs, line)) {
        ++deletedDirs;
        // Deleted folders leave records not in use, just as files do; the scan has to tell them
        // apart and leave them out.
        EXPECT_FALSE(rows.count(uint32_t(std::stoul(line)))) << "a deleted folder listed as a file: " << line;
    }
    EXPECT_GE(deletedDirs, 6);

    // Each file at its place under the target; the Recycle Bin file at its original one.
    auto placeOf = [&](const ManifestEntry& e) {
        if (e.record == recycled) return std::string("Users/Ann/Documents/Budget 2024.xlsx");
        if (e.kind == "reused") return "<unknown>" + e.path.substr(6);
        return e.path;
    };
    const fs::path out = v.dir / "kept";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& e : v.manifest) {
        SCOPED_TRACE(e.path);
        const TFoundFile& row = rows[e.record];
        // The options made from the row's folder and original path turn the flat save of the
        // earlier tests into one that rebuilds the tree.
        const TSaveReport report =
            mft.MFTSaveFile(row.Sector, out.string(), nullptr, SaveOptionsFor(row.Folder, row.OriginalPath, true));
        EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        EXPECT_EQ(report.Path, (out / placeOf(e)).string());
        EXPECT_TRUE(ReadFile(out / placeOf(e)) == ReadFile(v.dir / "originals" / e.path));
    }

    // The command line: the keys, the tree, and the original name in a flat restore.
    const std::string cli = Quote(ZR_CLI_PATH);
    const auto scan = Shell(cli + " scan --json " + Quote(v.image));
    ASSERT_EQ(scan.status, 0);
    std::istringstream lines(scan.out);
    size_t seen = 0;
    while (std::getline(lines, line)) {
        const uint32_t record = uint32_t(std::stoul(line.substr(line.find("\"record\":") + 9)));
        ASSERT_TRUE(rows.count(record)) << line;
        EXPECT_NE(line.find(",\"folder\":\"" + ToUtf8(rows[record].Folder) + "\""), std::string::npos) << line;
        // JSON doubles each backslash, so the original path has to be doubled before it is
        // searched for in the printed row.
        std::string escaped;
        for (char c : original) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        EXPECT_EQ(line.find(",\"original\":\"" + escaped + "\"") != std::string::npos, record == recycled) << line;
        ++seen;
    }
    // Together with the lookup of each row's record, this shows that the command line leaves out
    // none of the engine's files.
    EXPECT_EQ(seen, rows.size());
    const fs::path cliOut = v.dir / "cli-kept";
    fs::remove_all(cliOut);
    const auto restore = Shell(cli + " restore " + Quote(v.image) + " --all --keep-folders --to " + Quote(cliOut.string()));
    EXPECT_EQ(restore.status, 0) << restore.out;
    for (const auto& e : v.manifest)
        EXPECT_TRUE(ReadFile(cliOut / placeOf(e)) == ReadFile(v.dir / "originals" / e.path)) << e.path;
    const fs::path flat = v.dir / "cli-flat";
    fs::remove_all(flat);
    // Without --keep-folders the file goes straight into the target, but under the last part of
    // its original path, not the name the Recycle Bin gave it.
    const auto one = Shell(cli + " restore " + Quote(v.image) + " --sector " + std::to_string(rows[recycled].Sector) +
                           " --to " + Quote(flat.string()));
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_TRUE(fs::exists(flat / "Budget 2024.xlsx")) << one.out;
}

// ---------------------------------------------------------------- names outside their records

namespace {

// Record numbers are unique within one volume only, so this fits the output of a scan of a single
// volume; a later row with the same number would replace the earlier one.
std::map<uint32_t, std::string> JsonRowsByRecord(const std::string& out) {
    std::map<uint32_t, std::string> rows;
    for (const auto& row : Rows(out)) rows[uint32_t(std::stoul(JsonField(row, "record")))] = row;
    return rows;
}

std::string JsonEscaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// Below a restore's target, where an original path puts a file: "C:\Users\x" as Users/x.
std::string PlaceOf(const std::string& original) {
    // Drops drive letter, colon and backslash. The text needs at least three characters, or substr
    // throws.
    std::string place = original.substr(3);
    std::replace(place.begin(), place.end(), '\\', '/');
    return place;
}

}  // namespace

// One volume, made once (it takes a few thousand files), for names and places that lie
// outside a file's own record:
// - folders of 3,000 files keep their $FILE_NAME in an extension record, the live one as
//   ntfs-3g left it and the deleted one as Windows leaves it: their deleted files are in
//   the folders fls -rdp gives them;
// - ntfs-3g strips a deleted file's name from its extension record: the file is listed by
//   its record number with the type its data tells, as The Sleuth Kit lists an orphan, and
//   restores as icat reads it;
// - a folder and a file sent to the Recycle Bin and the bin emptied: their files come back
//   at their original paths, with --keep-folders too, the $I records are marked as such,
//   and --mask matches a $R file by its original name.
TEST(NamesVolume, NamesAndPlacesOutsideTheRecordsAgreeWithTheSleuthKit) {
    const BuiltVolume& v = Volume({"names", "--names", false, false});
    ASSERT_FALSE(v.manifest.empty());
    const auto fls = FlsDeletedPaths(v.image);
    TMFTClass mft(v.image, 0, DefaultPlatform());
    std::map<uint32_t, TFoundFile> rows;
    for (const auto& r : ScanVolume(mft)) rows[r.RecordNumber] = r;
    std::map<uint32_t, std::pair<std::string, uint64_t>> recycled;  // record -> original path, deletion time
    {
        std::istringstream tsv(ReadFile(v.dir / "recycle.tsv"));
        std::string line;
        std::getline(tsv, line);
        while (std::getline(tsv, line)) {
            const size_t a = line.find('\t'), b = line.rfind('\t');
            recycled[uint32_t(std::stoul(line))] = {line.substr(a + 1, b - a - 1), std::stoull(line.substr(b + 1))};
        }
    }
    // Fixes the number of rows in the script's list, so a short or missing list cannot let the
    // Recycle Bin checks pass unnoticed.
    ASSERT_EQ(recycled.size(), 3u);
    const std::string cli = Quote(ZR_CLI_PATH), img = Quote(v.image);
    const auto scan = Shell(cli + " scan --json " + img);
    ASSERT_EQ(scan.status, 0);
    const auto json = JsonRowsByRecord(scan.out);

    {
        // The braces end the trace with the block; otherwise its text would be added to failures
        // in the later parts.
        SCOPED_TRACE("large folders");
        size_t inLarge = 0;
        for (const auto& [record, path] : fls) {
            if (path.rfind("fill/", 0) != 0 && path.rfind("gone/", 0) != 0) continue;
            SCOPED_TRACE(path);
            ++inLarge;
            ASSERT_TRUE(rows.count(record));
            EXPECT_EQ(ToUtf8(rows[record].Folder), FlsFolder(path));
        }
        // One folder of 3,000 files cannot reach this count, so files of both large folders must
        // have been checked.
        EXPECT_GT(inLarge, 3000u) << "fls places gone's files in gone";
    }

    const auto lost = std::find_if(v.manifest.begin(), v.manifest.end(), [](const auto& e) { return e.kind == "namelost"; });
    ASSERT_NE(lost, v.manifest.end());
    const std::string number = std::to_string(lost->record);
    {
        SCOPED_TRACE("name lost");
        ASSERT_TRUE(fls.count(lost->record));
        // Tests the premise: if fls still found a name, the volume would no longer hold the case
        // this part is about.
        EXPECT_EQ(fls.at(lost->record), "$OrphanFiles/OrphanFile-" + number) << "fls sees no name either";
        ASSERT_TRUE(rows.count(lost->record));
        const TFoundFile& row = rows[lost->record];
        EXPECT_EQ(ToUtf8(row.FileName), "record-" + number + ".jpg");
        EXPECT_EQ(row.Folder, u"<unknown>");
        EXPECT_EQ(uint64_t(row.Size), lost->size);
        EXPECT_EQ(row.Recoverable, 100);
        // Looks at every row, not only the lost one, so a mark set on a file that still has its
        // name fails too.
        for (const auto& [record, r] : rows) EXPECT_EQ(r.NameLost, record == lost->record) << ToUtf8(r.FileName);
        for (const auto& [record, line] : json)
            EXPECT_EQ(line.find(",\"name_lost\":true") != std::string::npos, record == lost->record) << line;
        ASSERT_TRUE(json.count(lost->record));
        EXPECT_EQ(JsonField(json.at(lost->record), "name"), "record-" + number + ".jpg");
        EXPECT_EQ(JsonField(json.at(lost->record), "folder"), "<unknown>");
    }

    {
        SCOPED_TRACE("Recycle Bin");
        for (const auto& e : v.manifest) {
            SCOPED_TRACE(e.path);
            ASSERT_TRUE(rows.count(e.record));
            const TFoundFile& row = rows[e.record];
            EXPECT_EQ(row.RecycleInfo, e.kind == "recycleinfo");
            // Files that are not in the list must have no original path; the rest of the loop is
            // for those that are.
            if (!recycled.count(e.record)) {
                EXPECT_TRUE(row.OriginalPath.empty());
                continue;
            }
            EXPECT_EQ(ToUtf8(row.OriginalPath), recycled[e.record].first);
            EXPECT_EQ(row.DeletedTime, recycled[e.record].second);
            EXPECT_EQ(ToUtf8(row.Folder), FlsFolder(fls.at(e.record)));
            ASSERT_TRUE(json.count(e.record));
            EXPECT_EQ(JsonField(json.at(e.record), "original"), JsonEscaped(recycled[e.record].first));
        }
        const auto budget = std::find_if(v.manifest.begin(), v.manifest.end(), [](const auto& e) { return e.kind == "recycled"; });
        ASSERT_NE(budget, v.manifest.end());
        const auto byOriginal = JsonRowsByRecord(Shell(cli + " scan --json --mask 'Budget*' " + img).out);
        EXPECT_EQ(byOriginal.size(), 1u);
        EXPECT_TRUE(byOriginal.count(budget->record));
        EXPECT_FALSE(JsonRowsByRecord(Shell(cli + " scan --json --mask '$R*' " + img).out).count(budget->record));
    }

    // Every file restored with its folders: the large folders' as they were, the nameless
    // one as icat reads it, the Recycle Bin's at their original places.
    auto placeOf = [&](const ManifestEntry& e) {
        if (e.kind == "namelost") return "<unknown>/record-" + number + ".jpg";
        if (recycled.count(e.record)) return PlaceOf(recycled[e.record].first);
        return e.path;
    };
    const std::string icat = Shell("icat " + img + " " + number).out;
    // Shows that the clusters still hold the original content, so a difference after the restore
    // would come from the restore.
    EXPECT_TRUE(icat == ReadFile(v.dir / "originals" / lost->path));
    const fs::path out = v.dir / "kept";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& e : v.manifest) {
        SCOPED_TRACE(e.path);
        const TFoundFile& row = rows[e.record];
        const TSaveReport report =
            mft.MFTSaveFile(row.Sector, out.string(), nullptr, SaveOptionsFor(row.Folder, row.OriginalPath, true));
        EXPECT_EQ(report.Outcome, TSaveOutcome::Ok) << report.Message;
        EXPECT_EQ(report.Path, (out / placeOf(e)).string());
        EXPECT_TRUE(ReadFile(out / placeOf(e)) == ReadFile(v.dir / "originals" / e.path));
    }
    const fs::path cliOut = v.dir / "cli-kept";
    fs::remove_all(cliOut);
    const auto restore = Shell(cli + " restore " + img + " --all --keep-folders --to " + Quote(cliOut.string()));
    EXPECT_EQ(restore.status, 0) << restore.out;
    for (const auto& e : v.manifest)
        EXPECT_TRUE(ReadFile(cliOut / placeOf(e)) == ReadFile(v.dir / "originals" / e.path)) << e.path;
}

// ---------------------------------------------------------------- whole-disk images

// A whole-disk image with two NTFS partitions: the command line lists and restores both,
// each row naming its partition as the drive window does, and asks which one a sector is of.
TEST(DiskImage, TheCommandLineListsAndRestoresEveryNtfsPartition) {
    const WorkDir scratch("disk-image");
    const fs::path& work = scratch.dir;
    // Partition 1: the sample volume; partition 2: a small one of a few deleted files.
    const fs::path first = UnpackSample(work);
    const fs::path second = work / "second.img";
    {
        test::VolumeBuilder vb;
        vb.Init();
        // Three files of 100, 101 and 102 bytes in records 16 to 18. Size and pattern both depend
        // on the number, so the check of second-1.txt near the end can rebuild its content as
        // Pattern(101, 1).
        for (uint32_t i = 0; i < 3; ++i) {
            test::RecordBuilder r;
            r.Flags(0).StdInfo().FileName(test::Name(u"second-" + U16(std::to_string(i)) + u".txt", 0))
                .ResidentData(test::Pattern(100 + i, uint8_t(i)));
            vb.PutRecord(16 + i, r);
        }
        const test::Bytes bytes = vb.Finish();
        std::ofstream(second, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::vector<std::string> parts = {first.string(), second.string()};
    // An MBR with the two volumes one after the other from 1 MiB on.
    const fs::path disk = work / "disk.img";
    // Starts as one sector of zeros; the table entries left untouched have type 0, which means
    // unused.
    std::string mbr(512, '\0');
    int64_t at = 1 << 20;
    std::vector<int64_t> offsets;
    for (size_t i = 0; i < parts.size(); ++i) {
        const int64_t size = int64_t(fs::file_size(parts[i]));
        // The partition table begins at byte 446 with 16 bytes per entry, so the two entries are
        // at 446 and 462.
        const size_t e = 446 + 16 * i;
        mbr[e + 4] = char(0x07);  // NTFS
        // Start and length are 32-bit sector counts, lowest byte first, at bytes 8 and 12 of the
        // entry. A start of 1 MiB is sector 2048, hex 800, stored as 00 08 00 00.
        for (size_t b = 0; b < 4; ++b) {
            mbr[e + 8 + b] = char((at / 512) >> (8 * b));
            mbr[e + 12 + b] = char((size / 512) >> (8 * b));
        }
        offsets.push_back(at);
        // Rounds up to whole MiB, because dd below seeks in blocks of that size. A volume of
        // 5,000,000 bytes takes 5 MiB, so after a start at 1 MiB the next one starts at 6 MiB.
        at += (size + (1 << 20) - 1) / (1 << 20) * (1 << 20);
    }
    // The two signature bytes that mark the sector as a valid MBR.
    mbr[510] = char(0x55);
    mbr[511] = char(0xAA);
    std::ofstream(disk, std::ios::binary).write(mbr.data(), std::streamsize(mbr.size()));
    // conv=notrunc is essential: by default dd cuts the output file at the place it seeks to, and
    // here the file is written in several steps.
    for (size_t i = 0; i < parts.size(); ++i)
        ASSERT_EQ(Shell("dd if=" + Quote(parts[i]) + " of=" + Quote(disk.string()) + " bs=1M seek=" +
                        std::to_string(offsets[i] >> 20) + " conv=notrunc status=none")
                      .status,
                  0);
    // Extends the file to the rounded end of the last partition. That is never before the end of
    // its data, so nothing is cut off.
    ASSERT_EQ(Shell("truncate -s " + std::to_string(at) + " " + Quote(disk.string())).status, 0);

    // What each partition holds, scanned alone.
    std::vector<std::set<uint32_t>> want;
    // Each volume is scanned from its own file to get the expected records, independently of how
    // the disk image is split.
    for (const std::string& image : parts) {
        TMFTClass mft(image, 0, DefaultPlatform());
        std::set<uint32_t> records;
        for (const auto& r : ScanVolume(mft)) records.insert(r.RecordNumber);
        ASSERT_FALSE(records.empty());
        want.push_back(records);
    }
    const std::string cli = Quote(ZR_CLI_PATH), img = Quote(disk.string());
    const std::string caption = disk.string() + " #";
    const auto scan = Shell(cli + " scan --json " + img);
    ASSERT_EQ(scan.status, 0) << scan.out;
    std::vector<std::set<uint32_t>> got(parts.size());
    std::map<std::string, int64_t> sectorOf;  // volume -> a sector it lists
    for (const auto& row : Rows(scan.out)) {
        const std::string volume = JsonField(row, "volume");
        ASSERT_EQ(volume.rfind(caption, 0), 0u) << row;
        const size_t n = std::stoul(volume.substr(caption.size()));
        // Fatal, because the number is used as an index on the next line and has to be within the
        // partitions that exist.
        ASSERT_TRUE(n >= 1 && n <= parts.size()) << row;
        got[n - 1].insert(uint32_t(std::stoul(JsonField(row, "record"))));
        sectorOf[volume] = std::stoll(JsonField(row, "sector"));
    }
    // Compares partition by partition. Record numbers start over in each volume, so one common set
    // would hide rows given to the wrong partition.
    EXPECT_EQ(got, want);
    const auto plain = Shell(cli + " scan " + img);
    EXPECT_NE(plain.out.find(caption + "2:\n"), std::string::npos) << "a partition's rows follow its name";
    const auto onlySecond = Shell(cli + " scan --json --partition 2 " + img);
    EXPECT_EQ(onlySecond.status, 0);
    for (const auto& row : Rows(onlySecond.out)) EXPECT_EQ(JsonField(row, "volume"), caption + "2") << row;
    EXPECT_EQ(Rows(onlySecond.out).size(), want[1].size());
    // A partition that does not exist is answered with those that do, and with status 1, not the 2
    // used for a call that leaves the choice open.
    const auto third = Shell(cli + " scan --partition 3 " + img + " 2>&1");
    EXPECT_EQ(third.status, 1);
    EXPECT_NE(third.out.find("#1 and #2"), std::string::npos) << third.out;

    const fs::path out = work / "out";
    const auto all = Shell(cli + " restore " + img + " --all --json --to " + Quote(out.string()));
    EXPECT_EQ(all.status, 0) << all.out;
    std::map<std::string, size_t> restored;
    for (const auto& row : Rows(all.out)) {
        EXPECT_EQ(JsonField(row, "status"), "ok") << row;
        ++restored[JsonField(row, "volume")];
    }
    // The restored rows are counted per partition, so a surplus in one cannot make up for a file
    // missing in the other.
    EXPECT_EQ(restored[caption + "1"], want[0].size());
    EXPECT_EQ(restored[caption + "2"], want[1].size());
    EXPECT_EQ(ReadFile(out / "second-1.txt"), std::string(reinterpret_cast<const char*>(test::Pattern(101, 1).data()), 101));

    // A sector is of one partition: without --partition the command line asks which.
    const std::string sector = std::to_string(sectorOf[caption + "2"]);
    const fs::path oneOut = work / "one";
    const auto ambiguous = Shell(cli + " restore " + img + " --sector " + sector + " --to " + Quote(oneOut.string()) + " 2>&1");
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.out.find("--partition"), std::string::npos) << ambiguous.out;
    // The question has to come before any work: the target folder must not even have been created.
    EXPECT_FALSE(fs::exists(oneOut));
    const auto one = Shell(cli + " restore " + img + " --partition 2 --sector " + sector + " --json --to " + Quote(oneOut.string()));
    EXPECT_EQ(one.status, 0) << one.out;
    // Fatal, since the lines below take the first row. It also shows that --sector together with
    // --partition picks a single file.
    ASSERT_EQ(Rows(one.out).size(), 1u);
    EXPECT_EQ(JsonField(Rows(one.out)[0], "volume"), caption + "2");
    EXPECT_EQ(JsonField(Rows(one.out)[0], "status"), "ok");
}
