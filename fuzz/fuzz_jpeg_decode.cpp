// The JPEG entropy decoder on one input: whole, then fed in pieces from where each
// NeedMore says (which must end as the whole did), then resumed and tried from the
// checkpoint of a break.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "carve/JpegDecode.h"

using namespace zr::carve::jpeg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TBytes all(data, size);
    TDecoder whole(512);
    const TDecodeResult r = whole.Decode(all, 0);

    TDecoder pieces(512);
    TDecodeResult p;
    int64_t from = 0;
    size_t chunk = 97;
    for (;;) {
        const size_t n = std::min(size - size_t(from), chunk);
        p = pieces.Decode(all.subspan(size_t(from), n), from);
        if (p.How != TDecodeResult::NeedMore || size_t(from) + n >= size) break;
        if (p.At < from) __builtin_trap();
        // An MCU or a segment longer than the piece: offer more next time.
        chunk = p.At == from ? chunk * 2 : 97;
        from = p.At;
    }
    if (r.How == TDecodeResult::Ok && (p.How != TDecodeResult::Ok || p.At != r.At || p.Mcus != r.Mcus))
        __builtin_trap();

    if (r.How == TDecodeResult::Broken && r.Checkpoint.Frame && size_t(r.LastGoodUnitEnd) <= size) {
        const TBytes rest = all.subspan(size_t(r.LastGoodUnitEnd));
        whole.Trial(r.Checkpoint, rest.first(std::min<size_t>(rest.size(), 1024)), 0);
        if (whole.Restore(r.Checkpoint)) whole.Decode(rest, r.LastGoodUnitEnd);
    }
    return 0;
}
