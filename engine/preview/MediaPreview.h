// Facts about a sound or film file for the preview pane: its format, its length where
// the headers tell it, and its picture size, sample rate and channels. Reading is
// bounded: the head the caller already holds, and at most kMediaTailBytes more through
// the file's stream, for formats that keep their index at the end (MP4's "moov" after
// its data), the last Ogg page, or an MP3's closing tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ByteReader.h"
#include "Stream.h"

namespace zr::preview {

inline constexpr size_t kMediaHeadBytes = 1 << 20;    // the head to read before asking
inline constexpr uint64_t kMediaTailBytes = 1 << 20;  // read beyond the head at most

struct TMediaInfo {
    std::string Format;              // "MP4 video", "WAV audio", "MP3 audio", "Matroska video", ...
    std::optional<double> Seconds;   // the length, where the headers tell it
    uint32_t Width = 0, Height = 0;  // the first video stream's picture
    std::string VideoCodec;          // as the format names it: "avc1", "V_VP9", "MJPG", "Theora"
    uint32_t SampleRate = 0;         // Hz, the first audio stream's
    uint32_t Channels = 0;
    uint32_t BitsPerSample = 0;      // WAV and FLAC
    uint32_t BitRate = 0;            // bits per second of a sound file, where its headers give it
                                     // or it follows from its size
    std::string AudioCodec;          // "mp4a", "A_OPUS", "PCM", "Vorbis", "MPEG-1 Layer III", ...
};

// head: the file's first bytes (kMediaHeadBytes, or all of a shorter file); fileSize: its
// length; source: the whole file, or nullptr to read nothing past the head. ISO media
// (MP4, MOV, M4A, 3GP), RIFF WAVE and AVI, MP3 (and layers I and II), FLAC, Ogg (Vorbis,
// Opus, FLAC, Speex, Theora) and Matroska/WebM; nullopt, with a one-line reason, for
// anything else or a header that does not read.
std::optional<TMediaInfo> MediaInfo(TBytes head, uint64_t fileSize, IByteSource* source, std::string& why);

}  // namespace zr::preview
