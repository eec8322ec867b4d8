// Headers of the sound and film formats that the preview reads as the carvers do.
#pragma once

#include <cstdint>
#include <optional>

#include "CarveReader.h"

namespace zr::carve {

// An MPEG audio frame header (MP3, and layers I and II).
struct TMpegFrame {
    int Version = 0;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int Layer = 0;
    int SampleRate = 0;
    int Bitrate = 0;  // bits per second
    bool Mono = false;
    int64_t Length = 0;
};
std::optional<TMpegFrame> MpegFrame(TBytes h);
// An ID3v2 tag's header, before MP3 frames (and some FLAC files).
bool Id3Header(TBytes h);

// An EBML element header (Matroska, WebM).
struct TElement {
    uint32_t Id = 0;
    int64_t At = 0, Data = 0;    // header and data offsets
    std::optional<int64_t> Size;  // none: "unknown" (live recordings)
};
// The element header at at; nullopt when it does not read as one.
std::optional<TElement> ReadElement(TReader& r, int64_t at);

// An ISO base media box header (MP4, MOV, HEIF).
struct TBox {
    int64_t At = 0, Size = 0;
    int Head = 8;  // 16 with a 64-bit size
    uint8_t Type[4] = {};
};
enum class TBoxRead { Ok, Short, Bad };
// The box header at at; a size of 0 ("to the end") is Bad here, the caller decides.
TBoxRead ReadBox(TReader& r, int64_t at, TBox& box);

}  // namespace zr::carve
