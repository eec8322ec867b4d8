// The sound and film formats of the carving search (RIFF, ISO media, FLAC, Ogg,
// Matroska, MP3) on one input.
#include "CarveInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::fuzz::CarveFamily(data, size, {zr::carve::TKind::AudioVideo});
    return 0;
}
