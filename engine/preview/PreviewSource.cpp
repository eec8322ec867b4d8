/*
 * Serves reads from a head already in memory and takes the rest from an optional stream, charging
 * what the stream gives against a budget. The constructor settles the readable limit once, and
 * Read clips a request to it before copying or spending.
 */
#include "PreviewSource.h"

#include <algorithm>
#include <cstring>

namespace zr::preview {

namespace {
constexpr int64_t kMaxOffset = INT64_MAX / 4;  // room for any offset plus a length
}  // namespace

TPreviewSource::TPreviewSource(TBytes head, uint64_t fileSize, IByteSource* source, uint64_t budget)
    : fHead(head), fFileSize(std::max<uint64_t>(fileSize, head.size())), fSource(source), fBudget(budget) {
    // Without a stream the limit is the head alone, however long the file; with one it is the
    // smaller of the two lengths, but not less than the head.
    uint64_t limit = fHead.size();
    if (fSource) limit = std::max<uint64_t>(limit, std::min(fFileSize, fSource->Size()));
    fLimit = int64_t(std::min<uint64_t>(limit, uint64_t(kMaxOffset)));
}

int64_t TPreviewSource::Read(int64_t offset, uint8_t* buffer, size_t count) {
    if (offset < 0 || offset >= fLimit) return 0;
    count = size_t(std::min<int64_t>(int64_t(std::min<size_t>(count, size_t(kMaxOffset))), fLimit - offset));
    size_t done = 0;
    if (uint64_t(offset) < fHead.size()) {
        done = std::min<size_t>(count, fHead.size() - size_t(offset));
        std::memcpy(buffer, fHead.data() + offset, done);
    }
    if (done == count || !fSource) return int64_t(done);
    // The count added to fSpent is clipped to want, so fSpent stays within fBudget and this cannot
    // wrap.
    const size_t want = size_t(std::min<uint64_t>(count - done, fBudget - fSpent));
    if (want == 0) return int64_t(done);
    const TReadResult got = fSource->Read(uint64_t(offset) + done, buffer + done, want);
    const size_t n = std::min(got.Bytes, want);
    fSpent += n;
    // Bytes already copied from the head outrank the error: they come back as a short read.
    if (n == 0 && got.Error && done == 0) return -1;
    return int64_t(done + n);
}

std::vector<uint8_t> ReadHead(IByteSource& source, size_t maxBytes) {
    std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(maxBytes, source.Size())));
    size_t done = 0;
    while (done < bytes.size()) {
        const TReadResult r = source.Read(done, bytes.data() + done, bytes.size() - done);
        if (r.Bytes == 0) break;
        done += std::min(r.Bytes, bytes.size() - done);
        if (r.Error) break;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace zr::preview
