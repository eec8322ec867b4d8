// One input run through the carving formats of some kinds: from its first byte and from a
// few offsets inside, with and without the search for a second piece, and with a cap below
// the input's length. Whatever a format answers must lie inside the source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "carve/Carve.h"

namespace zr::fuzz {

inline void Check(bool ok) {
    if (!ok) __builtin_trap();
}

inline void CarveFamily(const uint8_t* data, size_t size, std::initializer_list<zr::carve::TKind> kinds) {
    using namespace zr::carve;
    const TBytes bytes(data, size);
    TMemorySource src(bytes);
    // Small clusters and a gap of a few, so that two-piece searches run on small inputs.
    TCarveLimits plain, split, capped;
    split.MaxGapBytes = 8 * 512;
    split.ClusterBytes = 512;
    capped.MaxFileBytes = int64_t(size / 2);
    const int64_t starts[] = {0, 1, int64_t(size / 3)};
    for (const auto& f : Formats()) {
        if (std::find(kinds.begin(), kinds.end(), f.Kind) == kinds.end()) continue;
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
                Check(c.SecondLength >= 0 && c.SecondStart >= 0);
                if (c.SecondLength > 0) {
                    Check(c.SecondStart > c.Length && c.SecondStart + c.SecondLength <= int64_t(size) - start);
                    Check(c.Length + c.SecondLength <= limits->MaxFileBytes && limits->MaxGapBytes > 0);
                }
                Check(!c.Ext.empty());
            }
        }
        // The cheap start test on every prefix length it may get.
        for (size_t n = 0; n <= std::min(size, f.MinHead); ++n) (void)f.Starts(TBytes(data, n));
    }
}

}  // namespace zr::fuzz
