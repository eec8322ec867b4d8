#include "Carve.h"

#include <algorithm>
#include <cstring>

#include "Documents.h"
#include "Families.h"

namespace zr::carve {

int64_t TMemorySource::Read(int64_t offset, uint8_t* buffer, size_t count) {
    if (offset < 0 || offset >= Limit()) return 0;
    const size_t n = std::min(count, size_t(Limit() - offset));
    if (n > 0) std::memcpy(buffer, fBytes.data() + offset, n);
    return int64_t(n);
}

const std::vector<TFormat>& Formats() {
    static const std::vector<TFormat> all = [] {
        std::vector<TFormat> v;
        for (auto family : {PictureFormats, MediaFormats}) {
            const std::vector<TFormat> f = family();
            v.insert(v.end(), f.begin(), f.end());
        }
        AddDocumentFormats(v);
        return v;
    }();
    return all;
}

}  // namespace zr::carve
