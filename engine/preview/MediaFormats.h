// The formats MediaInfo reads, each over the file through a bounded reader.
#pragma once

#include <cstring>
#include <string>

#include "MediaPreview.h"
#include "carve/CarveReader.h"
#include "carve/MediaParts.h"

namespace zr::preview::media {

struct TInput {
    carve::TReader& R;
    uint64_t FileSize;  // as the caller gives it, at least the head's
    // Whether the reader reaches the file's last bytes (a stream was given, or the head is
    // the whole file).
    bool EndReadable() const { return R.Size() >= 0 && uint64_t(R.Size()) >= FileSize; }
};

using TResult = std::optional<TMediaInfo>;

// Whether the four bytes at b's start are the code.
inline bool Is(TBytes b, const char* code) { return b.size() >= 4 && std::memcmp(b.data(), code, 4) == 0; }

TResult Iso(TInput& in, std::string& why);
TResult Matroska(TInput& in, std::string& why);

// Sets the length when it is a number a file can have.
void SetSeconds(TMediaInfo& info, double seconds);

}  // namespace zr::preview::media
