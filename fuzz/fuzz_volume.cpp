// Load, scan and restore over a volume built from the input (see VolumeInput.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MemoryPlatform.h"
#include "VolumeInput.h"
#include "uMeanMFT.h"

namespace {

constexpr size_t kMaxRestores = 64;
constexpr uint64_t kMaxOutput = 8u << 20;
constexpr uint64_t kSmallDisk = 64u << 10;
bool gVerbose = false;  // ZR_FUZZ_VERBOSE=1: what one input found and restored

class CollectingSink final : public zr::IResultsSink, public zr::IRestoreProgress {
public:
    std::vector<zr::TFoundFile> Rows;
    void AddFoundFile(const zr::TFoundFile& file) override {
        Rows.push_back(file);
        // What the front ends do with every row.
        Sink(zr::ToUtf8(file.FileName));
        Sink(zr::ToUtf8(file.DateText + file.AttrText + file.Extension + file.OverwrittenBy + file.Folder +
                        file.OriginalPath));
        if (file.Folder.empty() || (file.Folder[0] != u'/' && !file.Folder.starts_with(zr::kUnknownFolder))) std::abort();
        if (file.Recoverable < -1 || file.Recoverable > 100) std::abort();
    }
    void SetProgress(int percent) override { Sink(std::to_string(percent)); }
    void SetTaskbarProgress() override {}
    void SetStatusLine(const std::u16string& text) override { Sink(zr::ToUtf8(text)); }
    void SetFoundCounter(const std::u16string& text) override { Sink(zr::ToUtf8(text)); }
    // A restore never reports more written than the file holds.
    void FileProgress(uint64_t written, uint64_t size) override {
        if (written > size) std::abort();
    }
    bool StopRequested() override { return false; }

private:
    void Sink(const std::string& s) { fLength += s.size(); }
    size_t fLength = 0;
};

// Zeroes the first 1024 bytes where the boot sector places the MFT, when it places it inside.
void ZeroFirstMftRecord(std::vector<uint8_t>& volume) {
    if (volume.size() < zr::boot::kSize) return;
    const uint64_t bps = zr::LeU16(volume.data(), volume.size(), zr::boot::BytesPerSector);
    const uint64_t spc = zr::LeU8(volume.data(), volume.size(), zr::boot::SectorsPerCluster);
    const uint64_t lcn = zr::LeU64(volume.data(), volume.size(), zr::boot::MftStartLcn);
    if (spc == 0 || spc > 0x80 || lcn >= volume.size()) return;
    const uint64_t at = lcn * bps * spc;
    if (at < volume.size() && volume.size() - at >= 1024)
        std::fill(volume.begin() + std::ptrdiff_t(at), volume.begin() + std::ptrdiff_t(at + 1024), uint8_t(0));
}

void Restore(zr::TMFTClass& mft, zr::test::MemoryPlatform& platform, CollectingSink& sink, int64_t sector,
             const std::u16string& name, const zr::TSaveOptions& options = {}) {
    // Nothing may escape the engine: an exception here ends the run as a finding.
    const zr::TSaveReport report = mft.MFTSaveFile(sector, "/out", &sink, options);
    // Kept folders never lead out of the target.
    if (!report.Path.empty() && (report.Path.rfind("/out/", 0) != 0 || report.Path.find("/../") != std::string::npos))
        std::abort();
    if (gVerbose)
        std::fprintf(stderr, "restore %lld %s: %s %s\n", static_cast<long long>(sector), zr::ToUtf8(name).c_str(),
                     zr::SaveStatusText(report.Outcome), report.Message.c_str());
    // Keep the name taken, drop the bytes: memory stays at one output at a time.
    if (!report.Path.empty())
        if (auto it = platform.Files.find(report.Path); it != platform.Files.end())
            std::vector<uint8_t>().swap(it->second->Bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A handler makes the engine build its diagnostic lines, so their formatting runs too.
    zr::SetLogHandler([](std::string_view) {});
    gVerbose = std::getenv("ZR_FUZZ_VERBOSE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto volume = std::make_shared<std::vector<uint8_t>>();
    zr::fuzz::BuildVolume(data, size, *volume);
    zr::test::MemoryPlatform platform;
    platform.Volumes["/vol"] = volume;
    // Some inputs also meet a nearly full disk, an unreadable block or a refused create,
    // chosen by the input's length so that a finding replays alike.
    platform.MaxFileSize = size % 4 == 0 ? kSmallDisk : kMaxOutput;
    if (size % 8 == 3 && !volume->empty()) platform.BadOffsets.insert(int64_t((size / 8 * 512) % volume->size()) & ~511);
    platform.FailCreate = size % 64 == 1;
    // Others meet a damaged start: the first sector zeroed (the backup boot sector must
    // stand in), or MFT record 0 zeroed (the MFT mirror must).
    if (size % 16 == 5 && volume->size() >= 1024) std::fill(volume->begin(), volume->begin() + 512, uint8_t(0));
    if (size % 16 == 6) ZeroFirstMftRecord(*volume);

    zr::TMFTClass mft("/vol", 0, platform);
    const zr::TEngineError error = mft.LoadMFTData();
    if (gVerbose)
        std::fprintf(stderr, "load: %s, %d records%s%s\n", error ? error.Message.c_str() : "ok", mft.TotalRecords(),
                     mft.UsedBackupBootSector() ? ", backup boot sector" : "", mft.UsedMftMirror() ? ", MFT mirror" : "");
    if (error) return 0;
    (void)mft.MFTBytes();

    CollectingSink sink;
    zr::TScanControl control;
    control.Sink = &sink;
    control.isHideNoname = false;
    control.isDumpAllDeletedFiles = true;
    control.CurrentDrive = u"/vol";
    const zr::TScanSummary summary = mft.ScanMFTData(control);
    if (gVerbose)
        std::fprintf(stderr, "scan: %llu records, %llu damaged listed, %llu damaged skipped, %llu unreadable\n",
                     static_cast<unsigned long long>(summary.RecordsRead),
                     static_cast<unsigned long long>(summary.DamagedListed),
                     static_cast<unsigned long long>(summary.DamagedSkipped),
                     static_cast<unsigned long long>(summary.UnreadableSkipped));

    for (size_t i = 0; i < sink.Rows.size() && i < kMaxRestores; ++i) {
        const zr::TFoundFile& row = sink.Rows[i];
        Restore(mft, platform, sink, row.Sector, row.FileName, zr::SaveOptionsFor(row.Folder, row.OriginalPath, i % 2 == 0));
    }
    // A restore without a scan walks the MFT for the owner map itself (the command line's --sector).
    if (!sink.Rows.empty() && size % 2 == 0) {
        zr::TMFTClass fresh("/vol", 0, platform);
        if (!fresh.LoadMFTData()) Restore(fresh, platform, sink, sink.Rows.front().Sector, u"fresh");
    }
    // Sectors no scan lists: the boot sector, the MFT's own record, one past any volume.
    Restore(mft, platform, sink, 0, u"boot");
    if (!mft.MFTDataRun().empty() && mft.BytesPerSector() != 0) {
        const auto& first = mft.MFTDataRun().front();
        int64_t sector = 0;
        if (!__builtin_mul_overflow(first.ClusterStart, int64_t(mft.BytesPerCluster() / mft.BytesPerSector()), &sector))
            Restore(mft, platform, sink, sector, u"$MFT");
    }
    Restore(mft, platform, sink, INT64_MAX / 2, u"far");
    return 0;
}
