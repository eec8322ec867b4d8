// One input run through the carving formats of some kinds: from its first byte and from a
// few offsets inside, with and without the search for a second piece, and with a cap below
// the input's length. Whatever a format answers must lie inside the source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include <cstring>
#include <vector>

#include "DeepScan.h"
#include "FoundFile.h"
#include "carve/Carve.h"

namespace zr::fuzz {

inline void Check(bool ok) {
    if (!ok) __builtin_trap();
}

inline void CarveFamily(const uint8_t* data, size_t size, std::initializer_list<zr::carve::TKind> kinds) {
    using namespace zr::carve;
    const TBytes bytes(data, size);
    zr::carve::TMemorySource src(bytes);
    // Small clusters and a gap of a few, so that two-piece searches run on small inputs.
    TCarveLimits plain, split, capped;
    split.MaxGapBytes = 8 * 512;
    split.ClusterBytes = 512;
    capped.MaxFileBytes = int64_t(size / 2);
    const int64_t starts[] = {0, 1, int64_t(size / 3)};
    for (const auto& f : Formats()) {
        if (!f.Carve || std::find(kinds.begin(), kinds.end(), f.Kind) == kinds.end()) continue;
        for (const int64_t start : starts) {
            if (start > int64_t(size)) continue;
            for (const TCarveLimits* limits : {&plain, &split, &capped}) {
                const TCarved c = f.Carve(src, start, *limits);
                const int64_t room = std::min<int64_t>(int64_t(size) - start, limits->MaxFileBytes);
                if (c.Status == TCarveStatus::NotThis) {
                    Check(c.Length == 0);
                    continue;
                }
                Check(c.Length >= 0 && c.Length <= room);
                // Pieces in file order, each after the one before, inside the input, adding up.
                int64_t total = 0, after = 0;
                for (const TPiece& piece : c.Pieces) {
                    Check(piece.Length > 0 && piece.Start >= after &&
                          piece.Start + piece.Length <= int64_t(size) - start);
                    total += piece.Length;
                    after = piece.Start + piece.Length + 1;
                }
                Check(c.Pieces.empty() || (c.Pieces.size() >= 2 && c.Pieces[0].Start == 0 && total == c.Length &&
                                           limits->MaxGapBytes > 0));
                Check(!c.Ext.empty());
            }
        }
        // The cheap start test on every prefix length it may get; the start index offers
        // every format whose test says yes.
        const size_t index = size_t(&f - Formats().data());
        for (size_t n = 0; n <= std::min(size, f.MinHead); ++n)
            if (f.Starts(TBytes(data, n))) Check(Candidates(TBytes(data, n)) >> index & 1);
    }
}

// The search itself over the input as a volume: every row lies inside it and reads back.
inline void SearchWhole(const uint8_t* data, size_t size) {
    class TInput final : public zr::IVolumeDevice {
    public:
        TInput(const uint8_t* d, size_t n) : fData(d), fSize(n) {}
        int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
            if (offset < 0) return -1;
            if (uint64_t(offset) >= fSize) return 0;
            const size_t n = std::min(count, fSize - size_t(offset));
            std::memcpy(buffer, fData + offset, n);
            return int64_t(n);
        }
        int64_t Size() const override { return int64_t(fSize); }
        zr::TSysError LastError() const override { return {}; }

    private:
        const uint8_t* fData;
        size_t fSize;
    } device(data, size);
    struct TRows final : zr::IResultsSink {
        std::vector<zr::TFoundKey> keys;
        void AddFoundFile(const zr::TFoundFile& f) override { keys.push_back(f.Key); }
        void SetProgress(int) override {}
        void SetTaskbarProgress() override {}
        void SetStatusLine(const std::u16string&) override {}
        void SetFoundCounter(const std::u16string&) override {}
    } rows;
    zr::TScanControl control;
    control.Sink = &rows;
    zr::TWholeSpace space{int64_t(size)};
    zr::TDeepOptions options;
    options.SmallPictures = true;
    zr::SearchByContent(device, 0, space, {0, 512}, options, control);
    std::vector<uint8_t> back;
    for (const zr::TFoundKey& k : rows.keys) {
        Check(zr::ImpossibleExtentsReason(k.Extents, int64_t(size)) == nullptr);
        zr::TCarvedFile src(device, 0, k.Extents);
        back.resize(size_t(src.Size()));
        Check(src.Read(0, back.data(), back.size()).Bytes == back.size());
    }
    // Nothing comes before the first file found: found at its first byte alone, it is the same.
    if (!rows.keys.empty()) {
        const auto again = zr::CarveAt(device, 0, space, {0, 512}, rows.keys.front().Offset(), options, control);
        Check(again && again->Key == rows.keys.front());
    }
}

}  // namespace zr::fuzz
