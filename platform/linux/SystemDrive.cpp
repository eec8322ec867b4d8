/*
 * Finds the device behind "/" by reading the kernel's mount table as text. SystemDriveDevice loads
 * all of /proc/self/mountinfo and passes it to RootMountSource, which splits each line into fields
 * and keeps the source of those mounted at "/". A source below /dev is then resolved through its
 * links. The parser sees only the text it is given, so it works on any mount table.
 */
#include "linux/SystemDrive.h"

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace zr {

namespace {

// mountinfo escapes blanks and backslashes in paths as \ooo.
std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // The first digit ends at 3 because \377 is 255, the largest byte. "\040" gives 0 * 64 + 4
        // * 8 + 0 = 32, a blank; a backslash without three such digits is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The fields are views into the line, valid only as long as its text lives.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) f.push_back(line.substr(i, j - i));
        i = j;
    }
    return f;
}

}  // namespace

std::string RootMountSource(std::string_view mountinfo) {
    std::string source;
    while (!mountinfo.empty()) {
        const size_t eol = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, eol);
        mountinfo = eol == std::string_view::npos ? std::string_view{} : mountinfo.substr(eol + 1);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const auto f = Fields(line);
        if (f.size() < 5 || Unescape(f[4]) != "/") continue;
        // The optional fields vary in number, so the source is counted from the lone "-": without
        // any, the dash is f[6] and the source f[8]; with one, f[7] and f[9].
        size_t dash = 5;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 < f.size()) source = Unescape(f[dash + 2]);
    }
    return source;
}

std::string SystemDriveDevice() {
    std::ifstream in("/proc/self/mountinfo");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string source = RootMountSource(text);
    // Other sources, such as "tmpfs", are plain names that realpath would look up in the working
    // directory.
    if (source.rfind("/dev/", 0) == 0) {
        char resolved[PATH_MAX];
        if (realpath(source.c_str(), resolved)) source = resolved;
    }
    return source;
}

}  // namespace zr
