#include "Carve.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace zr::carve {

int64_t TMemorySource::Read(int64_t offset, uint8_t* buffer, size_t count) {
    if (offset < 0 || offset >= Limit()) return 0;
    const size_t n = std::min(count, size_t(Limit() - offset));
    if (n > 0) std::memcpy(buffer, fBytes.data() + offset, n);
    return int64_t(n);
}

namespace {

bool Matches(TBytes head, const TSignature& s) {
    for (const TMagic& m : s.Parts) {
        const TBytes at = SubBytes(head, m.Offset, m.Bytes.size());
        if (at.size() != m.Bytes.size() || !std::equal(at.begin(), at.end(), m.Bytes.begin(), [](uint8_t a, char b) {
                return a == uint8_t(b);
            }))
            return false;
    }
    return !s.Parts.empty();
}

// For each offset a signature is keyed at, the formats each byte value there may start.
struct TIndex {
    struct TAt {
        uint16_t Offset;
        std::array<uint64_t, 256> ByByte{};
    };
    std::vector<TAt> Keys;
    std::array<uint64_t, 256> ByFirstByte{};  // formats with no fixed signature

    TIndex() {
        const std::vector<TFormat>& all = Formats();
        if (all.size() > 64) throw std::logic_error("more formats than the start index holds");
        for (size_t i = 0; i < all.size(); ++i) {
            const TFormat& f = all[i];
            if (!f.Carve) continue;
            const uint64_t bit = uint64_t(1) << i;
            for (const TSignature& s : f.Signatures) {
                // Keyed by the first byte of the first part: enough to tell most formats apart.
                const TMagic& m = s.Parts.front();
                auto k = std::find_if(Keys.begin(), Keys.end(), [&](const TAt& a) { return a.Offset == m.Offset; });
                if (k == Keys.end()) k = Keys.insert(Keys.end(), TAt{m.Offset, {}});
                k->ByByte[uint8_t(m.Bytes[0])] |= bit;
            }
            for (const char c : f.FirstBytes) ByFirstByte[uint8_t(c)] |= bit;
        }
    }
};

}  // namespace

uint64_t Candidates(TBytes head) {
    static const TIndex index;
    if (head.empty()) return 0;
    uint64_t mask = index.ByFirstByte[head[0]];
    for (const TIndex::TAt& k : index.Keys)
        if (k.Offset < head.size()) mask |= k.ByByte[head[k.Offset]];
    return mask;
}

TContentType TypeOfContent(TBytes head) {
    for (const TFormat& f : Formats()) {
        // The start test has its say where there are bytes enough for it.
        const bool tested = f.Carve && head.size() >= f.MinHead;
        for (const TSignature& s : f.Signatures) {
            if (!Matches(head, s)) continue;
            if (tested && !f.Starts(head)) break;
            return {&f, s.Ext ? std::string_view(s.Ext) : f.Extensions.front()};
        }
    }
    return {};
}

}  // namespace zr::carve
