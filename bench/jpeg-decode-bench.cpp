// The JPEG entropy decoder over real photos: the time of a whole decode of each file,
// against djpeg's full decode (IDCT and colour too) of the same file when it is installed.
//   jpeg-decode-bench [--runs N] FILE.jpg...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "carve/JpegDecode.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a copy, so the caller's timings keep their order. With an even count it returns the upper
// of the two middle values: of 4 timings, v[2]. The list must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zr::carve::jpeg;
    int runs = 7;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            // atoi gives 0 for text that is not a number; the floor of 1 keeps the timing lists
            // filled for Median and min_element.
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N] FILE.jpg...\n", argv[0]);
        return 2;
    }
    // Asked once, before any clock runs; exit status 0 from the shell means djpeg was found.
    const bool djpeg = std::system("command -v djpeg >/dev/null 2>&1") == 0;
    for (const std::string& name : files) {
        std::ifstream in(name, std::ios::binary);
        // The whole file is in memory before the clock starts, so our figure leaves out the
        // reading, while djpeg's includes starting a shell and a process and reading the file.
        const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
        std::vector<double> ours, theirs;
        TDecodeResult r;
        for (int i = 0; i < runs; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            // A new decoder each run: its construction is timed, and nothing carries over from the
            // run before.
            TDecoder d;
            r = d.Decode(f, 0);
            ours.push_back(Seconds(std::chrono::steady_clock::now() - t0));
            if (djpeg) {
                const std::string cmd = "djpeg -outfile /dev/null '" + name + "'";
                const auto t1 = std::chrono::steady_clock::now();
                if (std::system(cmd.c_str()) != 0) return 1;
                theirs.push_back(Seconds(std::chrono::steady_clock::now() - t1));
            }
        }
        // The rate uses the best run and decimal megabytes: 6,000,000 bytes in 0.05 s print as 120
        // MB/s.
        const double best = *std::min_element(ours.begin(), ours.end());
        std::printf("%s: %zu bytes, %s, %lld MCUs in %d scans: best %.1f ms (%.0f MB/s), median %.1f ms",
                    name.c_str(), f.size(), r.How == TDecodeResult::Ok ? "ok" : r.Reason.c_str(),
                    static_cast<long long>(r.Mcus), r.Scans, best * 1e3, double(f.size()) / best / 1e6,
                    Median(ours) * 1e3);
        if (djpeg) std::printf("; djpeg best %.1f ms", *std::min_element(theirs.begin(), theirs.end()) * 1e3);
        std::printf("\n");
    }
    return 0;
}
