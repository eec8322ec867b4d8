// Sample files made once for a test suite by a shell script of real tools (ImageMagick,
// ffmpeg, Python), in a folder of their own that goes with the suite.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zr::test {

class MadeSamples {
public:
    MadeSamples(const std::string& name, const char* script)
        : fDir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(fDir);
        std::ofstream(fDir / "make.sh") << script;
        const std::string cmd = "cd '" + fDir.string() + "' && bash make.sh >make.log 2>&1";
        fMade = std::system(cmd.c_str()) == 0;
    }
    ~MadeSamples() {
        std::error_code ec;
        std::filesystem::remove_all(fDir, ec);
    }
    MadeSamples(const MadeSamples&) = delete;
    MadeSamples& operator=(const MadeSamples&) = delete;

    bool Made() const { return fMade; }
    std::string Why() const {
        return "the samples could not be made (scripts/install-deps.sh installs the tools): see " +
               (fDir / "make.log").string();
    }
    const std::filesystem::path& Dir() const { return fDir; }
    std::vector<uint8_t> Sample(const std::string& name) const {
        std::ifstream in(fDir / name, std::ios::binary);
        std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
        EXPECT_FALSE(f.empty()) << name;
        return f;
    }

private:
    std::filesystem::path fDir;
    bool fMade = false;
};

}  // namespace zr::test
