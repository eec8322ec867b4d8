// A file's bytes as the preview reads them: the first bytes already in memory, and the
// rest through the file's stream, never more of it than a stated budget. The carving
// reader (TReader) runs over it unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "Stream.h"
#include "carve/Carve.h"

namespace zr::preview {

class TPreviewSource final : public carve::ICarveSource {
public:
    // head: the file's first bytes; fileSize: the file's length (never taken below the
    // head's); source: the whole file, or nullptr when only the head can be read.
    TPreviewSource(TBytes head, uint64_t fileSize, IByteSource* source, uint64_t budget);

    int64_t Read(int64_t offset, uint8_t* buffer, size_t count) override;
    int64_t Limit() const override { return fLimit; }

    uint64_t FileSize() const { return fFileSize; }
    uint64_t Spent() const { return fSpent; }

private:
    TBytes fHead;
    uint64_t fFileSize;
    IByteSource* fSource;
    uint64_t fBudget, fSpent = 0;
    int64_t fLimit;
};

// Up to maxBytes from the start of the source (fewer at its end or where a read fails).
std::vector<uint8_t> ReadHead(IByteSource& source, size_t maxBytes);

}  // namespace zr::preview
