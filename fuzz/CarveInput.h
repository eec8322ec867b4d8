// One input carved by every format of a family whose start it passes: once with the
// defaults and once with small clusters and a gap to search, so that the two-piece search
// runs on small inputs. What a format returns must lie inside the space it was given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Carve.h"
#include "Documents.h"

namespace zr::fuzz {

inline size_t gCarveSink = 0;

// The document, archive and database formats of these kinds.
inline std::vector<zr::carve::TFormat> DocumentFormatsOf(std::initializer_list<zr::carve::TKind> kinds) {
    std::vector<zr::carve::TFormat> all, out;
    zr::carve::AddDocumentFormats(all);
    for (const auto& f : all)
        for (const zr::carve::TKind k : kinds)
            if (f.Kind == k) out.push_back(f);
    return out;
}

inline void CarveWithEach(const std::vector<zr::carve::TFormat>& formats, const uint8_t* data, size_t size) {
    using namespace zr::carve;
    const TBytes bytes(data, size);
    TCarveLimits pieces;
    pieces.ClusterBytes = 512;
    pieces.MaxGapBytes = 8 * 1024;
    for (const TFormat& f : formats) {
        if (!f.Starts(bytes.first(std::min(size, f.MinHead)))) continue;
        for (const TCarveLimits& limits : {TCarveLimits{}, pieces}) {
            TMemorySource src(bytes);
            const TCarved c = f.Carve(src, 0, limits);
            const int64_t space = int64_t(size);
            if (c.Length < 0 || c.Length > space || c.SecondLength < 0) __builtin_trap();
            if (c.SecondLength > 0 && (c.SecondStart < c.Length || c.SecondStart + c.SecondLength > space))
                __builtin_trap();
            if (c.Status == TCarveStatus::NotThis && c.Length != 0) __builtin_trap();
            gCarveSink += size_t(c.Length) + c.Title.size() + c.Ext.size() + size_t(c.Time.value_or(0));
        }
    }
}

}  // namespace zr::fuzz
