// zaruredovezu-cli on volumes built in memory and written to an image file: the same rows,
// names and bytes on Linux and on Windows (run there under Wine).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/Process.h"
#include "support/VolumeBuilder.h"

namespace fs = std::filesystem;
using namespace zr::test;

namespace {

fs::path U8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string PathText(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + i / 509);
    return b;
}

RecordBuilder Deleted(const std::u16string& name, uint8_t ns = 1) {
    NameEntry entry;
    entry.name = name;
    entry.ns = ns;
    RecordBuilder r;
    r.Flags(0).StdInfo().FileName(entry);
    return r;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of a key in one JSON row of the command line (strings as printed, escapes kept).
std::string Field(const std::string& row, const std::string& key) {
    const std::string mark = "\"" + key + "\":";
    size_t at = row.find(mark);
    if (at == std::string::npos) return {};
    at += mark.size();
    if (row[at] != '"') return row.substr(at, row.find_first_of(",}", at) - at);
    std::string value;
    for (size_t i = at + 1; i < row.size() && row[i] != '"'; ++i) {
        if (row[i] == '\\' && i + 1 < row.size()) ++i;
        value += row[i];
    }
    return value;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void WriteFile(const fs::path& p, const Bytes& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Small files of real formats, for the search by content.
void PutBe32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}
void PngChunk(Bytes& png, const char* type, const Bytes& data) {
    PutBe32(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = start; i < png.size(); ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    PutBe32(png, ~crc);
}
// A grey 160x160 PNG (as large as a picture that is no thumbnail), its pixels in one
// stored deflate block.
Bytes Png() {
    constexpr uint32_t kSide = 160;
    Bytes pixels;
    for (uint32_t y = 0; y < kSide; ++y) {
        pixels.push_back(0);  // no filter
        for (uint32_t x = 0; x < kSide; ++x) pixels.push_back(uint8_t(x * y));
    }
    const uint16_t n = uint16_t(pixels.size());
    Bytes z{0x78, 0x01, 0x01, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
    z.insert(z.end(), pixels.begin(), pixels.end());
    uint32_t a = 1, b = 0;
    for (uint8_t v : pixels) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(z, b << 16 | a);
    Bytes header;
    PutBe32(header, kSide);
    PutBe32(header, kSide);
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", {});
    return png;
}
// A GIF of a 200x160 screen with one pixel drawn: the LZW codes clear, 0 and end.
Bytes Gif() {
    return {'G', 'I', 'F', '8', '9', 'a', 200, 0, 160, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
}

#if ZR_CLI_HAS_TYPES
// A type every system of the tests knows: Wine registers settings files, shared-mime-info
// PDF documents.
#ifdef _WIN32
const char* KnownExtension = ".ini";
const char* KnownName = "Configuration Settings";
#else
const char* KnownExtension = ".pdf";
const char* KnownName = "PDF document";
#endif
#endif

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zr-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        VolumeBuilder v;
        v.Init();
        v.PutRecord(16, Deleted(u"Grüße файл.txt").ResidentData({'h', 'e', 'l', 'l', 'o'}));
        // Names only the POSIX namespace allows, and one Windows opens as a device.
        v.PutRecord(17, Deleted(u"a:b?.txt", 0).ResidentData({'x'}));
        v.PutRecord(18, Deleted(u"CON.txt").ResidentData({'c'}));
        // Two fragments, the last cluster used in part.
        v.PutClusters(100, Pattern(2 * 4096, 1));
        v.PutClusters(140, Pattern(4096, 2));
        v.PutRecord(19, Deleted(u"fragments.bin").NonResidentData({{100, 2}, {140, 1}}, 2 * 4096 + 1000));
        v.PutClusters(150, Pattern(4096, 3));
        v.PutRecord(20, Deleted(u"holes.bin").NonResidentData({{-1, 2}, {150, 1}}, 3 * 4096));
        image = dir / "volume.img";
        const Bytes bytes = v.Finish();
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Windows takes no such names; elsewhere they are the record's own.
#ifdef _WIN32
        expected = {{"Grüße файл.txt", "hello"}, {"a_b_.txt", "x"}, {"CON_.txt", "c"}};
#else
        expected = {{"Grüße файл.txt", "hello"}, {"a:b?.txt", "x"}, {"CON.txt", "c"}};
#endif
        const Bytes a = Pattern(2 * 4096, 1), b = Pattern(4096, 2), c = Pattern(4096, 3);
        expected["fragments.bin"] = std::string(a.begin(), a.end()) + std::string(b.begin(), b.begin() + 1000);
        expected["holes.bin"] = std::string(2 * 4096, '\0') + std::string(c.begin(), c.end());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    TRunResult Cli(const std::vector<std::string>& args) { return RunProgram(ZR_CLI_PATH, args); }
    TRunResult CliBytes(const std::vector<std::string>& args) { return RunProgram(ZR_CLI_PATH, args, true); }

    fs::path dir, image;
    std::map<std::string, std::string> expected;  // restored name -> contents
};

TEST_F(CommandLine, ScansAndRestoresUnderTheNamesTheSystemTakes) {
    const auto scan = Cli({"scan", "--json", PathText(image)});
    ASSERT_EQ(scan.status, 0);
    std::map<std::string, std::string> sizes;
    for (const auto& row : Lines(scan.out)) sizes[Field(row, "name")] = Field(row, "size");
    EXPECT_EQ(sizes, (std::map<std::string, std::string>{{"Grüße файл.txt", "5"},
                                                         {"a:b?.txt", "1"},
                                                         {"CON.txt", "1"},
                                                         {"fragments.bin", "9192"},
                                                         {"holes.bin", "12288"}}));

    const fs::path out = dir / "out";
    const auto restore = Cli({"restore", PathText(image), "--all", "--json", "--to", PathText(out)});
    EXPECT_EQ(restore.status, 0) << restore.out;
    const auto rows = Lines(restore.out);
    EXPECT_EQ(rows.size(), expected.size());
    for (const auto& row : rows) {
        EXPECT_EQ(Field(row, "status"), "ok") << row;
        EXPECT_EQ(U8Path(Field(row, "path")).parent_path(), out) << row;
    }
    std::map<std::string, std::string> restored;
    for (const auto& entry : fs::directory_iterator(out)) restored[PathText(entry.path().filename())] = ReadAll(entry.path());
    EXPECT_EQ(restored, expected);
}

// Every row says how it was found; restore --sector takes the row of that record's key.
TEST_F(CommandLine, RowsCarryTheirSourceAndASectorRestoresThatRecord) {
    const auto scan = Cli({"scan", "--json", PathText(image)});
    ASSERT_EQ(scan.status, 0);
    std::map<std::string, std::pair<std::string, std::string>> found;  // name -> record, sector
    for (const auto& row : Lines(scan.out)) {
        EXPECT_EQ(Field(row, "source"), "mft") << row;
        found[Field(row, "name")] = {Field(row, "record"), Field(row, "sector")};
    }
    ASSERT_TRUE(found.count("fragments.bin"));
    const auto& [record, sector] = found["fragments.bin"];
    const fs::path out = dir / "out";
    const auto restore = Cli({"restore", PathText(image), "--sector", sector, "--json", "--to", PathText(out)});
    EXPECT_EQ(restore.status, 0) << restore.out;
    const auto rows = Lines(restore.out);
    ASSERT_EQ(rows.size(), 1u) << restore.out;
    EXPECT_EQ(Field(rows[0], "sector"), sector);
    EXPECT_EQ(Field(rows[0], "record"), record);
    EXPECT_EQ(Field(rows[0], "name"), "fragments.bin");
    EXPECT_EQ(ReadAll(out / "fragments.bin"), expected["fragments.bin"]);
}

TEST_F(CommandLine, SecondRestoreTakesNumberedNamesAndReplacesNothing) {
    const fs::path out = dir / "out";
    ASSERT_EQ(Cli({"restore", PathText(image), "--all", "--to", PathText(out)}).status, 0);
    // A file of the user's own under a name the restore wants.
    std::ofstream(out / "fragments (2).bin", std::ios::binary) << "mine";
    const auto again = Cli({"restore", PathText(image), "--all", "--json", "--to", PathText(out)});
    EXPECT_EQ(again.status, 0) << again.out;
    std::map<std::string, std::string> paths;
    for (const auto& row : Lines(again.out)) paths[Field(row, "name")] = PathText(U8Path(Field(row, "path")).filename());
    EXPECT_EQ(paths["Grüße файл.txt"], "Grüße файл (2).txt");
#ifdef _WIN32
    EXPECT_EQ(paths["CON.txt"], "CON_ (2).txt");
#else
    EXPECT_EQ(paths["CON.txt"], "CON (2).txt");
#endif
    EXPECT_EQ(paths["fragments.bin"], "fragments (3).bin");
    EXPECT_EQ(ReadAll(out / "fragments (2).bin"), "mine");
    for (const auto& [name, contents] : expected) EXPECT_EQ(ReadAll(out / U8Path(name)), contents) << name;
    EXPECT_EQ(ReadAll(out / "fragments (3).bin"), expected["fragments.bin"]);
}

TEST_F(CommandLine, ExitStatusOfFailures) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"scan", PathText(dir / "missing.img")}, 1},
        {{"scan", PathText(dir)}, 1},
        {{"scan", PathText(image), "--offset", "512"}, 1},
        {{"restore", PathText(image)}, 2},
        {{"restore", PathText(image), "--all", "--to", PathText(image)}, 1},
        {{"drives", PathText(image)}, 2},
        {{"scan", PathText(image), "--deep", "--kinds", "pictures,films"}, 2},
        {{"scan", PathText(image), "--small-pictures"}, 2},
        {{"cat", PathText(image)}, 2},
        {{"cat", PathText(image), "--sector", "1", "2"}, 2},
        {{"cat", PathText(image), "--sector", "1", "--to", PathText(dir)}, 2},
        {{"frobnicate"}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(Cli(c.args).status, c.status) << c.args.front() << " " << c.args.back();
}

// Names from a volume are data: in the plain output a newline cannot start a row and an
// escape sequence cannot reach the terminal. JSON escapes them its own way.
TEST_F(CommandLine, PlainOutputEscapesControlCharactersOfNames) {
    VolumeBuilder v;
    v.Init();
    v.PutRecord(16, Deleted(u"two\nlines\x1b[2J\u009b.txt", 0).ResidentData({'a'}));
    const Bytes bytes = v.Finish();
    const fs::path hostile = dir / "hostile.img";
    std::ofstream(hostile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    const auto plain = Cli({"scan", PathText(hostile)});
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(Lines(plain.out).size(), 1u) << plain.out;
    EXPECT_NE(plain.out.find("two\\nlines\\x1b[2J\\u009b.txt"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(plain.out.find("\xc2\x9b"), std::string::npos);

    const auto json = Cli({"scan", "--json", PathText(hostile)});
    ASSERT_EQ(Lines(json.out).size(), 1u);
    EXPECT_NE(json.out.find("\"name\":\"two\\nlines\\u001b[2J\u009b.txt\""), std::string::npos) << json.out;

    const auto restore = Cli({"restore", PathText(hostile), "--all", "--to", PathText(dir / "out")});
    EXPECT_EQ(restore.status, 0);
    ASSERT_EQ(Lines(restore.out).size(), 1u) << restore.out;
    EXPECT_EQ(restore.out.find('\x1b'), std::string::npos);
}

// A volume that is not NTFS (a memory card formatted since) holds files only the search
// by content finds: each listed at the sector of its first byte, and restored byte for
// byte under its row's name; one the volume's end cuts short says so.
TEST_F(CommandLine, DeepScanFindsFilesByContentWhereThereIsNoNtfs) {
    const Bytes png = Png(), gif = Gif();
    const Bytes cut(png.begin(), png.begin() + 2000);
    Bytes card(600 * 512, 0);
    std::copy(png.begin(), png.end(), card.begin() + 16 * 512);
    std::copy(gif.begin(), gif.end(), card.begin() + 300 * 512);
    card.insert(card.end(), cut.begin(), cut.end());
    const fs::path cardImage = dir / "card.img";
    WriteFile(cardImage, card);
    const std::map<std::string, Bytes> bySector{{"16", png}, {"300", gif}, {"600", cut}};

    const auto scan = Cli({"scan", "--deep", "--json", PathText(cardImage)});
    ASSERT_EQ(scan.status, 0);
    std::map<std::string, std::vector<std::string>> rows;  // sector -> size, ext, status
    for (const auto& row : Lines(scan.out)) {
        EXPECT_EQ(Field(row, "source"), "carved") << row;
        EXPECT_FALSE(Field(row, "folder").empty()) << row;
        EXPECT_EQ(Field(row, "reason").empty(), Field(row, "status") == "ok") << row;
        rows[Field(row, "sector")] = {Field(row, "size"), Field(row, "ext"), Field(row, "status")};
    }
    EXPECT_EQ(rows, (std::map<std::string, std::vector<std::string>>{
                        {"16", {std::to_string(png.size()), ".png", "ok"}},
                        {"300", {std::to_string(gif.size()), ".gif", "complete"}},
                        {"600", {"2000", ".png", "incomplete"}}}));

    const fs::path out = dir / "out";
    const auto restore = Cli({"restore", PathText(cardImage), "--deep", "--all", "--json", "--to", PathText(out)});
    std::map<std::string, Bytes> restored;
    std::map<std::string, std::string> names;
    for (const auto& row : Lines(restore.out)) {
        EXPECT_EQ(Field(row, "source"), "carved") << row;
        const fs::path path = U8Path(Field(row, "path"));
        EXPECT_EQ(path.parent_path(), out) << row;
        EXPECT_EQ(PathText(path.filename()), Field(row, "name")) << row;
        const std::string bytes = ReadAll(path);
        restored[Field(row, "sector")] = Bytes(bytes.begin(), bytes.end());
        names[Field(row, "sector")] = Field(row, "name");
    }
    EXPECT_EQ(restored, bySector);

    // Each found again at its sector alone: the same bytes, under the same name.
    for (const auto& [sector, bytes] : bySector) {
        SCOPED_TRACE("sector " + sector);
        const auto cat = CliBytes({"cat", PathText(cardImage), "--deep", "--sector", sector});
        EXPECT_EQ(cat.status, sector == "600" ? 1 : 0);  // the cut one is not whole
        EXPECT_EQ(cat.out, std::string(bytes.begin(), bytes.end()));
        const fs::path one = dir / ("one-" + sector);
        const auto restoreOne = Cli({"restore", PathText(cardImage), "--deep", "--sector", sector, "--to", PathText(one)});
        EXPECT_EQ(ReadAll(one / U8Path(names[sector])), std::string(bytes.begin(), bytes.end())) << restoreOne.out;
    }
}

// On NTFS the search by content follows the record scan: both kinds of rows, and
// restore --sector takes a record's sector and a found file's alike.
TEST_F(CommandLine, DeepScanAddsFilesFoundByContentToTheRecordScansRows) {
    VolumeBuilder v;
    v.Init();
    v.PutRecord(16, Deleted(u"note.txt").ResidentData({'h', 'i'}));
    v.PutClusters(200, Gif());
    const fs::path ntfs = dir / "ntfs.img";
    WriteFile(ntfs, v.Finish());
    const std::string gifSector = std::to_string(200 * 4096 / 512);

    const auto scan = Cli({"scan", "--deep", "--json", PathText(ntfs)});
    ASSERT_EQ(scan.status, 0);
    std::map<std::string, std::string> sources;  // sector -> source
    std::string noteSector;
    for (const auto& row : Lines(scan.out)) {
        sources[Field(row, "sector")] = Field(row, "source");
        if (Field(row, "name") == "note.txt") noteSector = Field(row, "sector");
    }
    ASSERT_FALSE(noteSector.empty()) << scan.out;
    EXPECT_EQ(sources, (std::map<std::string, std::string>{{noteSector, "mft"}, {gifSector, "carved"}}));

    const fs::path out = dir / "out";
    const auto restore =
        Cli({"restore", PathText(ntfs), "--deep", "--sector", gifSector, noteSector, "--to", PathText(out)});
    EXPECT_EQ(restore.status, 0) << restore.out;
    const Bytes gif = Gif();
    EXPECT_EQ(ReadAll(out / (gifSector + ".gif")), std::string(gif.begin(), gif.end()));
    EXPECT_EQ(ReadAll(out / "note.txt"), "hi");

    // cat writes the same bytes to standard output, a record's and a found file's.
    const auto catGif = CliBytes({"cat", PathText(ntfs), "--sector", gifSector, "--deep"});
    EXPECT_EQ(catGif.status, 0);
    EXPECT_EQ(catGif.out, std::string(gif.begin(), gif.end()));
    const auto catNote = CliBytes({"cat", PathText(ntfs), "--sector", noteSector});
    EXPECT_EQ(catNote.status, 0);
    EXPECT_EQ(catNote.out, "hi");
#ifndef _WIN32
    // A write that fails names where it went, not a file that was never made.
    const auto full = RunProgram("/bin/sh", {"-c", "\"$0\" cat \"$1\" --sector \"$2\" 2>&1 >/dev/full", ZR_CLI_PATH,
                                             PathText(ntfs), noteSector});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.out.find("cannot write standard output: "), std::string::npos) << full.out;
#endif
    // No file found by its content starts at the record's sector.
    EXPECT_EQ(CliBytes({"cat", PathText(ntfs), "--sector", noteSector, "--deep"}).status, 1);
}

#ifndef _WIN32
// Without NTFS the scan fails but says what can still find files there.
TEST_F(CommandLine, AVolumeWithoutNtfsPointsToTheSearchByContent) {
    const fs::path zeros = dir / "zeros.img";
    WriteFile(zeros, Bytes(64 * 1024, 0));
    const auto plain = RunProgram("/bin/sh", {"-c", "\"$0\" scan \"$1\" 2>&1", ZR_CLI_PATH, PathText(zeros)});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("is not NTFS; --deep searches it for files by their content"), std::string::npos)
        << plain.out;
    const auto deep = RunProgram("/bin/sh", {"-c", "\"$0\" scan --deep \"$1\" 2>&1", ZR_CLI_PATH, PathText(zeros)});
    EXPECT_EQ(deep.status, 0) << deep.out;
    EXPECT_NE(deep.out.find("searched 64.0 KB by content: 0 files found"), std::string::npos) << deep.out;
}
#endif

#ifndef _WIN32
// Ctrl-C in the middle of a large file: the file is removed, nothing has its final name,
// and the exit status says which signal stopped the restore.
TEST_F(CommandLine, AnInterruptedRestoreLeavesNoFileUnderAFinalName) {
    // One file of 1 GiB whose clusters lie in a hole of the image: read fast, written whole.
    constexpr int64_t kClusters = 262144;
    VolumeBuilder v;
    v.Init();
    v.PutRecord(16, Deleted(u"large.bin").NonResidentData({{256, kClusters}}, uint64_t(kClusters) * 4096));
    Bytes bytes = v.Finish();
    const int64_t volumeBytes = (256 + kClusters) * 4096;
    Put64(bytes, 40, uint64_t(volumeBytes / 512 - 1));
    const fs::path large = dir / "large.img";
    std::ofstream(large, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::resize_file(large, uint64_t(volumeBytes));
    const fs::path out = dir / "out";

    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove_all(out);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(ZR_CLI_PATH, ZR_CLI_PATH, "restore", PathText(large).c_str(), "--all", "--to", PathText(out).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until the file being written has its first megabyte: well inside the copy.
        const fs::path part = out / ".large.bin.part";
        std::error_code ec;
        bool started = false;
        for (int i = 0; i < 60000 && !started; ++i) {
            started = fs::exists(part, ec) && fs::file_size(part, ec) >= (1u << 20);
            if (!started) usleep(1000);
        }
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << "the restore never began writing";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of stopping";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_TRUE(fs::is_empty(out)) << "a file was left in the target folder";
    }
}
#endif

TEST(CommandLineDrives, ListsEachDriveOnceWithAtMostOneSystemDrive) {
    const auto drives = RunProgram(ZR_CLI_PATH, {"drives", "--json"});
    ASSERT_EQ(drives.status, 0);
    std::map<std::string, int> seen;
    int system = 0;
    for (const auto& row : Lines(drives.out)) {
        EXPECT_FALSE(Field(row, "device").empty()) << row;
        ++seen[Field(row, "device")];
        system += Field(row, "system") == "true";
        const long long total = std::stoll(Field(row, "total")), free = std::stoll(Field(row, "free"));
        if (free >= 0) {
            EXPECT_LE(free, total) << row;
        }
    }
    for (const auto& [device, count] : seen) EXPECT_EQ(count, 1) << device;
    EXPECT_LE(system, 1);
#ifdef _WIN32
    EXPECT_EQ(system, 1) << "the drive of the Windows folder";
#endif
}

#if ZR_CLI_HAS_TYPES
TEST(CommandLineTypes, NamesKnownTypesAndFallsBackForUnknownOnes) {
    const auto types = RunProgram(ZR_CLI_PATH, {"types", "--json", ".zr-unknown-type", KnownExtension, "txt"});
    ASSERT_EQ(types.status, 0);
    const auto rows = Lines(types.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(Field(rows[0], "ext"), ".zr-unknown-type");
    EXPECT_EQ(Field(rows[0], "name"), "File \".zr-unknown-type\"");
    EXPECT_EQ(Field(rows[0], "icon"), "null");
    EXPECT_EQ(Field(rows[1], "name"), KnownName);
    EXPECT_NE(Field(rows[1], "icon"), "null");
    EXPECT_EQ(Field(rows[1], "icon_found"), "true");
    EXPECT_EQ(Field(rows[2], "ext"), ".txt") << "the dot is added";
    EXPECT_EQ(RunProgram(ZR_CLI_PATH, {"types"}).status, 2);
}
#endif

#ifdef ZR_CLI_QT_MODULE
// Qt is for `types` and UDisks2 only, in a module loaded when one of them is used: a scan,
// even one ready to ask UDisks2, maps no Qt library, linked or loaded. The loader names
// every library it maps when LD_DEBUG asks.
TEST_F(CommandLine, AScanMapsNoQtLibrary) {
    const auto loaded = RunProgram("/bin/sh", {"-c", "LD_DEBUG=files \"$0\" scan \"$1\" --udisks 2>&1 >/dev/null",
                                               ZR_CLI_PATH, PathText(image)});
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    ASSERT_NE(loaded.out.find("file=libc.so"), std::string::npos) << "the loader said nothing: " << loaded.out;
    EXPECT_EQ(loaded.out.find("libQt"), std::string::npos) << loaded.out;
    EXPECT_EQ(loaded.out.find(fs::path(ZR_CLI_QT_MODULE).filename().string()), std::string::npos) << loaded.out;
}

// A program without its module says what is missing; an installed one finds the module
// in its prefix's library folder, whichever lib* that is.
TEST_F(CommandLine, TypesFindTheModuleOfAnInstalledProgramOrSayItIsMissing) {
    const fs::path program = dir / "prefix" / "bin" / "zaruredovezu-cli";
    fs::create_directories(program.parent_path());
    fs::copy_file(ZR_CLI_PATH, program);
    const auto alone = RunProgram("/bin/sh", {"-c", "\"$0\" types .txt 2>&1", PathText(program)});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.out.find("no source of file types: libzaruredovezu-cli-qt.so"), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find(PathText(program.parent_path())), std::string::npos) << "where it looked: " << alone.out;

    const fs::path module = dir / "prefix" / "lib64" / "zaruredovezu" / fs::path(ZR_CLI_QT_MODULE).filename();
    fs::create_directories(module.parent_path());
    fs::copy_file(ZR_CLI_QT_MODULE, module);
    const auto installed = RunProgram(PathText(program), {"types", "--json", KnownExtension});
    ASSERT_EQ(installed.status, 0);
    EXPECT_EQ(Field(installed.out, "name"), KnownName);
}
#endif

}  // namespace
