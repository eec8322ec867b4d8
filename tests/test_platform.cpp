// The platform layer against real files: the same interface, and the same tests, on Linux
// and on Windows (run there under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "DefaultPlatform.h"

namespace fs = std::filesystem;
using namespace zr;

namespace {

// u8string() gives UTF-8 on both systems, whereas string() on Windows would convert to the active
// code page. C++20 types that text as char8_t, so it is copied byte by byte into the std::string
// the platform calls take.
std::string PathText(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives every test a folder of its own, named after the test, so files of one test cannot disturb
// the counts of directory entries in another.
class Platform : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zr-platform-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted earlier run may have left; otherwise the tests that create new
        // files would find the names taken.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not turn a passed test into a failed one.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    IPlatform& platform = DefaultPlatform();
    fs::path dir;
};

TEST_F(Platform, VolumeReadsAnyRangeOfAnImageFile) {
    // 1060964 bytes: more than 1 MiB, and 100 bytes past a multiple of 512, so the last sector is
    // a partial one. In the pattern, i * 7 alone repeats after 256 bytes; i / 251 adds 2 or 3 over
    // 512 bytes, which makes a shift by a sector visible.
    std::string bytes((1 << 20) + 3 * 4096 + 100, '\0');
    // No shift by a whole sector or block gives the same bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    const fs::path image = dir / "image.bin";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the volume is opened.
    std::ofstream(image, std::ios::binary) << bytes;
    std::vector<std::string> paths = {PathText(image)};
#ifdef _WIN32
    // The device namespace: read as a device is, in whole sectors through a buffer.
    paths.push_back("\\\\.\\" + PathText(fs::absolute(image)));
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        TSysError error;
        auto volume = platform.OpenVolume(path, 0, error);
        ASSERT_TRUE(volume) << error.Message;
        EXPECT_EQ(volume->Size(), int64_t(bytes.size()));
        struct Case {
            int64_t offset;
            size_t count;
            int64_t got;
        } cases[] = {
            {0, 512, 512},
            {1, 5000, 5000},  // not on a sector boundary, across a 4096 boundary
            {4095, 2, 2},
            {100, (1 << 20) + 3000, (1 << 20) + 3000},  // more than one buffer of a device
            {int64_t(bytes.size()) - 100, 200, 100},  // short at the end
            {int64_t(bytes.size()), 10, 0},
            {int64_t(bytes.size()) + 5000, 10, 0},
        };
        for (const auto& c : cases) {
            // The filler makes bytes that were counted but not written show up in the comparison
            // below.
            std::string buffer(c.count, '\x55');
            EXPECT_EQ(volume->ReadAt(buffer.data(), c.count, c.offset), c.got) << c.offset;
            // With nothing read there is nothing to compare, and substr would throw for the offset
            // 5000 past the end.
            if (c.got > 0) {
                EXPECT_EQ(buffer.substr(0, size_t(c.got)), bytes.substr(size_t(c.offset), size_t(c.got))) << c.offset;
            }
        }
    }
}

TEST_F(Platform, VolumeOpenFailuresCarryTheSystemsText) {
    TSysError error;
    EXPECT_FALSE(platform.OpenVolume(PathText(dir / "missing.img"), 0, error));
    EXPECT_NE(error.Code, 0);
    EXPECT_FALSE(error.Message.empty());
    EXPECT_EQ(error.Message.find("system error"), std::string::npos) << "a text of the system's own";
    // Cleared between attempts, so that the code of the previous failure cannot satisfy the next
    // check.
    error = {};
    EXPECT_FALSE(platform.OpenVolume(PathText(dir), 0, error)) << "a folder is no volume";
    EXPECT_NE(error.Code, 0);
    // Three bytes set the limit: offset 4 is refused, while offset 3, exactly the end, still
    // opens.
    std::ofstream(dir / "small.img", std::ios::binary) << "abc";
    error = {};
    EXPECT_FALSE(platform.OpenVolume(PathText(dir / "small.img"), 4, error)) << "offset past the end";
    EXPECT_TRUE(platform.OpenVolume(PathText(dir / "small.img"), 3, error));
}

TEST_F(Platform, NewFilesNeverReplaceAndKeepTheirUnicodeNames) {
    const std::string name = "Grüße δοκιμή файл.txt";
    const std::string path = PathText(dir) + platform.PathSeparator() + name;
    // Starts out true, so the check below shows that a successful call sets it to false.
    bool exists = true;
    TSysError error;
    auto out = platform.CreateNewFile(path, exists, error);
    ASSERT_TRUE(out) << error.Message;
    EXPECT_FALSE(exists);
    EXPECT_TRUE(out->Write("new", 3));
    EXPECT_TRUE(out->Close());
    EXPECT_FALSE(platform.CreateNewFile(path, exists, error));
    EXPECT_TRUE(exists);
    // Built from char8_t, so the standard library looks the name up as Unicode, independently of
    // the platform layer.
    const fs::path expected = dir / fs::path(std::u8string(name.begin(), name.end()));
    EXPECT_EQ(ReadAll(expected), "new");
    // One entry means that neither the refused second creation nor a wrongly encoded name left
    // another file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    exists = true;
    EXPECT_FALSE(platform.CreateNewFile(PathText(dir / "no such folder" / "x.txt"), exists, error));
    EXPECT_FALSE(exists) << "a missing folder is not a taken name";
    EXPECT_NE(error.Code, 0);

    // Unlike CreateNewFile, WriteWholeFile does replace a file that exists.
    EXPECT_TRUE(platform.WriteWholeFile(path, "replaced", 8, error)) << error.Message;
    EXPECT_EQ(ReadAll(expected), "replaced");
}

TEST_F(Platform, RenamesNeverReplaceAndFailuresSayWhatTheyAre) {
    const std::string sep(1, platform.PathSeparator());
    const std::string part = PathText(dir) + sep + ".Grüße.txt.part", taken = PathText(dir) + sep + "taken.txt",
                      free = PathText(dir) + sep + "Grüße.txt";
    TSysError error;
    ASSERT_TRUE(platform.WriteWholeFile(part, "new", 3, error)) << error.Message;
    ASSERT_TRUE(platform.WriteWholeFile(taken, "mine", 4, error)) << error.Message;
    EXPECT_FALSE(platform.RenameNew(part, taken, error));
    EXPECT_EQ(error.Failure, TSysFailure::Exists);
    EXPECT_EQ(ReadAll(dir / "taken.txt"), "mine");
    error = {};
    EXPECT_TRUE(platform.RenameNew(part, free, error)) << error.Message;
    EXPECT_EQ(ReadAll(dir / fs::path(u8"Grüße.txt")), "new");
    EXPECT_FALSE(fs::exists(dir / fs::path(u8".Grüße.txt.part")));
    EXPECT_TRUE(platform.RemoveFile(free));
    EXPECT_FALSE(platform.RemoveFile(free));
    // Just taken.txt is left: the other file was renamed and then removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A name no file system takes: longer than any allows.
    bool exists = true;
    EXPECT_FALSE(platform.CreateNewFile(PathText(dir) + sep + std::string(300, 'n'), exists, error));
    EXPECT_FALSE(exists);
    EXPECT_EQ(error.Failure, TSysFailure::NameRefused) << error.Code << " " << error.Message;
}

TEST_F(Platform, SkippedBytesReadBackAsZeros) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> steps;  // write the text, then skip the count
        std::string contents;
    } cases[] = {
        {"hole inside", {{"ab", 5000}, {"cd", 0}}, "ab" + std::string(5000, '\0') + "cd"},
        {"hole at the end", {{"ab", 3}}, "ab" + std::string(3, '\0')},
        {"only a hole", {{"", 70000}}, std::string(70000, '\0')},
        {"nothing", {}, ""},
    };
    // Numbers the files, since CreateNewFile refuses a name already used by an earlier case.
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / ("f" + std::to_string(n++));
        bool exists = false;
        TSysError error;
        auto out = platform.CreateNewFile(PathText(file), exists, error);
        ASSERT_TRUE(out) << c.what;
        for (const auto& [text, skip] : c.steps) {
            EXPECT_TRUE(out->Write(text.data(), text.size())) << c.what;
            // A skip with no write after it must still lengthen the file: "ab" and a skip of 3
            // make five bytes once closed.
            EXPECT_TRUE(out->Skip(skip)) << c.what;
        }
        EXPECT_TRUE(out->Close()) << c.what;
        EXPECT_EQ(ReadAll(file), c.contents) << c.what;
    }
}

TEST_F(Platform, ProgramFolderHoldsTheRunningProgram) {
    const std::string folder = platform.ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), platform.PathSeparator());
    bool found = false;
    // stem() drops the extension, so the same comparison finds platform_tests and
    // platform_tests.exe.
    for (const auto& entry : fs::directory_iterator(fs::path(std::u8string(folder.begin(), folder.end()))))
        found = found || entry.path().stem() == "platform_tests";
    EXPECT_TRUE(found) << folder;
}

}  // namespace
