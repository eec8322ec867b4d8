// Opening one deleted file whose clusters a live file took, on a volume of many records:
// as a preview opens it (no walk of the records) and as a restore writes it (the owner
// named, every record walked when no scan has).
//   open-bench [--records N] [--runs R] [--dir DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DefaultPlatform.h"
#include "Volume.h"
#include "support/VolumeBuilder.h"

using namespace zr;
using namespace zr::test;

namespace {

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t records = 200000;
    int runs = 5;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    // Options are read in pairs, so an unknown one is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--records") records = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--runs") runs = std::atoi(argv[i + 1]);
        else if (a == "--dir") dir = argv[i + 1];
    }
    // Even at this floor the MFT starts at cluster 1024, above the clusters used below (120..129
    // and 200), and the last record stays well clear of record 16.
    records = std::max<uint32_t>(records, 1024);
    VolumeBuilder vb;
    vb.mftLcn = 1024;
    vb.mftClusters = records / 4;
    vb.totalClusters = vb.mftLcn + vb.mftClusters + 64;
    vb.Init();
    // $Bitmap: clusters 120..129 held by the victim once, 125..129 taken since.
    Bytes bits(size_t(vb.totalClusters / 8 + 1), 0);
    // One bit per cluster, lowest bit first: cluster 125 is bit 5 of byte 15, cluster 128 bit 0 of
    // byte 16.
    for (int64_t c = 125; c < 130; ++c) bits[size_t(c / 8)] |= uint8_t(1u << (c % 8));
    vb.PutClusters(200, bits);
    vb.PutRecord(6, RecordBuilder().Flags(1).StdInfo().FileName({u"$Bitmap", 3}).NonResidentData({{200, 1}}, bits.size()));
    // Flags 0 marks the record as not in use, which makes this the deleted file; its run covers
    // clusters 120 to 129.
    vb.PutRecord(16, RecordBuilder().Flags(0).StdInfo().FileName({u"victim.bin", 1}).NonResidentData({{120, 10}}, 40000));
    // Live files fill every second record; the bound leaves the last record free for grown.log.
    for (uint32_t n = 17; n + 1 < records; n += 2)
        vb.PutRecord(n, RecordBuilder().Flags(1).StdInfo().FileName({u"live" + U16(std::to_string(n)), 1}));
    // The new owner of clusters 125 to 129 sits in the very last record, so a walk in record order
    // passes all the others before it can name the file.
    vb.PutRecord(records - 1, RecordBuilder().Flags(1).StdInfo().FileName({u"grown.log", 1}).NonResidentData({{125, 5}}, 20480));
    const std::filesystem::path image = dir / "open-bench.img";
    {
        const Bytes bytes = vb.Finish();
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const TFoundKey key{TFoundSource::Mft, 16, vb.RecordSector(16)};
    std::vector<double> opened, restored;
    std::string owner;
    for (int r = 0; r < runs; ++r) {
        // A fresh volume each run, loaded before the clock starts, so that owners learned in an
        // earlier run cannot shorten this one.
        TVolume volume(image.string(), 0, DefaultPlatform());
        if (volume.Load()) return std::fprintf(stderr, "open-bench: the image does not load\n"), 1;
        auto t0 = std::chrono::steady_clock::now();
        TFoundOpenReport open;
        const auto file = volume.OpenFoundFile(key, open);
        // An open that does not report the overwriting would time a different case, so the run
        // stops there.
        if (!file || !open.Overwritten) return std::fprintf(stderr, "open-bench: %s\n", open.Message.c_str()), 1;
        Bytes bytes(size_t(file->Size()));
        // The read belongs to the timed part and must deliver the full size.
        if (file->Read(0, bytes.data(), bytes.size()).Bytes != bytes.size())
            return std::fprintf(stderr, "open-bench: the file does not read\n"), 1;
        opened.push_back(Ms(std::chrono::steady_clock::now() - t0));
        const std::filesystem::path out = dir / ("open-bench-out-" + std::to_string(r));
        std::filesystem::create_directories(out);
        t0 = std::chrono::steady_clock::now();
        // Uses the volume just opened, with no scan run on it, so this time includes finding the
        // owner. Making and removing the output folder stays outside the clock.
        const TSaveReport report = volume.SaveFoundFile(key, out.string());
        restored.push_back(Ms(std::chrono::steady_clock::now() - t0));
        owner = ToUtf8(report.OverwrittenBy);
        std::filesystem::remove_all(out);
    }
    std::filesystem::remove(image);
    std::printf("%u records: open and read an overwritten file (no walk): median %.2f ms; "
                "restore it, owner named (%s) by a walk: median %.1f ms; %d runs\n",
                records, Median(opened), owner.c_str(), Median(restored), runs);
    return 0;
}
