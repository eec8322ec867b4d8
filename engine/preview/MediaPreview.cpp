/*
 * Tells a sound or film file's format, length and stream facts from its headers, without decoding
 * it. MediaInfo sets up one bounded reader over the head and the optional stream; Which looks at
 * the first bytes and hands that reader to the parser for the container. The parsers here walk
 * their structure by file offset, fill a TMediaInfo and pass the length through SetSeconds. One
 * that cannot go on returns nullopt with a reason in why, and MediaInfo turns a thrown ERangeError
 * into the same kind of answer. MPEG audio is tried last, as a bare file of it has no signature.
 */
#include "MediaPreview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "MediaFormats.h"
#include "PreviewSource.h"

namespace zr::preview {

namespace media {

// NaN, an infinity, a negative or anything from 1e10 up leaves Seconds unset, so a parser may
// divide header numbers without checking the quotient first. A length of exactly 0 is kept.
void SetSeconds(TMediaInfo& info, double seconds) {
    if (std::isfinite(seconds) && seconds >= 0 && seconds < 1e10) info.Seconds = seconds;
}

}  // namespace media

namespace {

using namespace media;
using carve::TReader;

constexpr size_t kReadAhead = 4096;     // past the head, each read costs at least this
// Chunks takes this count by reference, so nested lists draw on the same 256 and a file of
// countless tiny chunks still comes to an end.
constexpr int kMaxChunks = 256;         // RIFF chunks looked at, in all
constexpr int64_t kMaxPadding = 64 * 1024;  // zeros after an ID3v2 tag
constexpr int64_t kMpegSearch = 64 * 1024;  // bytes searched for the first frame after a tag
constexpr int kMaxOggStreams = 16;
constexpr int64_t kOggTail = 128 * 1024;  // a page is 65,307 bytes at most: the last starts in here

uint32_t Clamp32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, UINT32_MAX)); }

std::string FourCc(TBytes b) { return carve::CleanText(b.first(std::min<size_t>(b.size(), 4)), 4); }

// ---------------------------------------------------------------- RIFF

// The chunks of a list's body [from, to): f(id, data, size) returns false to stop.
template <class F>
void Chunks(TReader& r, int64_t from, int64_t to, int& budget, F f) {
    for (int64_t pos = from; pos <= to - 8 && budget > 0; --budget) {
        const TBytes h = r.Exact(pos, 8);
        if (h.empty()) return;
        // The id is copied out because f reads through the same reader, and h is only a view of
        // what that reader gave.
        std::array<uint8_t, 4> id;
        std::copy(h.begin(), h.begin() + 4, id.begin());
        const int64_t size = LeU32(h, 4);
        if (!f(TBytes(id), pos + 8, size)) return;
        // A chunk is padded to an even length and its size leaves the pad byte out: one at 12 with
        // size 5 is followed by one at 12 + 8 + 5 + 1 = 26.
        pos += 8 + size + (size & 1);
    }
}

std::string WaveCodec(uint16_t tag) {
    switch (tag) {
        case 0x0001: return "PCM";
        case 0x0002: return "MS ADPCM";
        case 0x0003: return "IEEE float";
        case 0x0006: return "A-law";
        case 0x0007: return "mu-law";
        case 0x0011: return "IMA ADPCM";
        case 0x0050: return "MPEG audio";
        case 0x0055: return "MP3";
        case 0x00FF:
        case 0x1610: return "AAC";
        case 0x2000: return "AC-3";
        default: break;
    }
    char s[16];
    std::snprintf(s, sizeof s, "format 0x%04X", tag);
    return s;
}

struct TWaveFormat {
    uint16_t Tag = 0, Channels = 0, Bits = 0;
    uint32_t Rate = 0, ByteRate = 0;
};

// WAVEFORMATEX, and the real tag of WAVE_FORMAT_EXTENSIBLE.
std::optional<TWaveFormat> WaveFormat(TReader& r, int64_t data, int64_t size) {
    if (size < 16) return std::nullopt;
    const TBytes f = r.Exact(data, size_t(std::min<int64_t>(size, 26)));
    if (f.empty()) return std::nullopt;
    TWaveFormat w;
    w.Tag = LeU16(f, 0);
    w.Channels = LeU16(f, 2);
    w.Rate = LeU32(f, 4);
    w.ByteRate = LeU32(f, 8);
    w.Bits = LeU16(f, 14);
    // 0xFFFE says that the codec is named further on: the sub-format GUID starts at byte 24, and
    // its first two bytes are the ordinary tag, such as 1 for PCM. In a shorter chunk 0xFFFE
    // stays.
    if (w.Tag == 0xFFFE && f.size() >= 26) w.Tag = LeU16(f, 24);
    return w;
}

void SetAudio(TMediaInfo& m, const TWaveFormat& w) {
    m.AudioCodec = WaveCodec(w.Tag);
    m.SampleRate = w.Rate;
    m.Channels = w.Channels;
    m.BitsPerSample = w.Bits;
}

TResult Wave(TInput& in, bool rf64, int64_t to, std::string& why) {
    TReader& r = in.R;
    TMediaInfo m;
    m.Format = "WAV audio";
    std::optional<TWaveFormat> fmt;
    std::optional<uint64_t> ds64;
    int64_t dataAt = -1;
    uint64_t dataSize = 0;
    int budget = kMaxChunks;
    // The walk starts behind the 12-byte RIFF header and ends at data, so fmt and ds64 count only
    // when they come before it.
    Chunks(r, 12, to, budget, [&](TBytes id, int64_t data, int64_t size) {
        if (Is(id, "ds64") && rf64) {
            if (const TBytes d = r.Exact(data, 16); !d.empty()) ds64 = LeU64(d, 8);
        } else if (Is(id, "fmt ")) {
            fmt = WaveFormat(r, data, size);
        } else if (Is(id, "data")) {
            dataAt = data;
            // In RF64, 0xFFFFFFFF in the 32-bit field means that the real size is in ds64. Without
            // a ds64 the huge value stays, and the comparison with held below brings it down to
            // what the file has.
            dataSize = rf64 && size == 0xFFFFFFFF && ds64 ? *ds64 : uint64_t(size);
            return false;
        }
        return true;
    });
    if (!fmt) {
        why = "a WAV file without its format chunk";
        return std::nullopt;
    }
    SetAudio(m, *fmt);
    m.BitRate = Clamp32(uint64_t(fmt->ByteRate) * 8);
    if (dataAt >= 0 && uint64_t(dataAt) <= in.FileSize) {
        // A recording cut short, or still being written, says more than it holds.
        const uint64_t held = in.FileSize - uint64_t(dataAt);
        // With data at 44 in a file of 1,000,044 bytes, held is 1,000,000. A stated 0 or 2,000,000
        // becomes 1,000,000, a stated 400,000 is taken as it is. At 176,400 bytes a second,
        // 1,000,000 bytes last 5.67 s.
        const uint64_t bytes = dataSize == 0 || dataSize > held ? held : dataSize;
        uint64_t byteRate = fmt->ByteRate;
        // For plain samples (tags 1 and 3) the rate follows from the layout: 44,100 Hz times 2
        // channels times 16 bits / 8 is 176,400. Compressed sound without a byte rate gets no
        // length.
        if (byteRate == 0 && (fmt->Tag == 1 || fmt->Tag == 3))
            byteRate = uint64_t(fmt->Rate) * fmt->Channels * fmt->Bits / 8;
        if (byteRate > 0) SetSeconds(m, double(bytes) / double(byteRate));
    }
    return m;
}

TResult Avi(TInput& in, int64_t to, std::string& why) {
    TReader& r = in.R;
    TMediaInfo m;
    m.Format = "AVI video";
    bool sawHeader = false;
    uint32_t usPerFrame = 0, aviFrames = 0, dmlFrames = 0;
    std::optional<double> streamSeconds;
    int budget = kMaxChunks;
    const auto listType = [&](int64_t data, int64_t size) -> std::string {
        const TBytes t = size >= 4 ? r.Exact(data, 4) : TBytes();
        return t.empty() ? std::string() : std::string(t.begin(), t.end());
    };
    // Reads one strl list. type carries over from strh to strf, since the layout of strf depends
    // on it; a strf before its strh is passed over.
    const auto stream = [&](int64_t from, int64_t end) {
        std::string type;
        Chunks(r, from, end, budget, [&](TBytes id, int64_t data, int64_t size) {
            if (Is(id, "strh") && size >= 36) {
                const TBytes h = r.Exact(data, 36);
                if (h.empty()) return false;
                type = FourCc(h.first(4));
                const uint32_t scale = LeU32(h, 20), rate = LeU32(h, 24), length = LeU32(h, 32);
                if (type == "vids") {
                    if (m.VideoCodec.empty()) m.VideoCodec = FourCc(h.subspan(4, 4));
                    // rate / scale is frames a second: 3,000 frames with scale 1001 and rate 30000
                    // last 100.1 s. A zero in one of the three leaves the length to the frame
                    // counts of the file's headers.
                    if (!streamSeconds && scale > 0 && rate > 0 && length > 0)
                        streamSeconds = double(length) * scale / rate;
                }
            } else if (Is(id, "strf") && type == "auds" && m.SampleRate == 0) {
                if (const std::optional<TWaveFormat> w = WaveFormat(r, data, size)) SetAudio(m, *w);
            } else if (Is(id, "strf") && type == "vids" && size >= 20) {
                const TBytes b = r.Exact(data, 20);
                if (!b.empty() && m.Width == 0) {
                    m.Width = LeU32(b, 4);
                    // A negative height means rows stored from the top down. Widening to 64 bits
                    // before abs keeps -2,147,483,648 from overflowing.
                    m.Height = uint32_t(std::abs(int64_t(int32_t(LeU32(b, 8)))));
                    if (m.VideoCodec.empty()) m.VideoCodec = FourCc(b.subspan(16, 4));
                }
            }
            return true;
        });
    };
    Chunks(r, 12, to, budget, [&](TBytes id, int64_t data, int64_t size) {
        if (!Is(id, "LIST") || listType(data, size) != "hdrl") return true;
        sawHeader = true;
        Chunks(r, data + 4, data + size, budget, [&](TBytes inner, int64_t d, int64_t n) {
            if (Is(inner, "avih") && n >= 40) {
                const TBytes h = r.Exact(d, 40);
                if (h.empty()) return false;
                usPerFrame = LeU32(h, 0);
                aviFrames = LeU32(h, 16);
                if (m.Width == 0) {
                    m.Width = LeU32(h, 32);
                    m.Height = LeU32(h, 36);
                }
            } else if (Is(inner, "LIST")) {
                const std::string t = listType(d, n);
                if (t == "strl") stream(d + 4, d + n);
                if (t == "odml")
                    Chunks(r, d + 4, d + n, budget, [&](TBytes x, int64_t xd, int64_t xn) {
                        if (Is(x, "dmlh") && xn >= 4)
                            if (const TBytes f = r.Exact(xd, 4); !f.empty()) dmlFrames = LeU32(f, 0);
                        return true;
                    });
            }
            return true;
        });
        return false;
    });
    if (!sawHeader) {
        why = "an AVI file without its header list";
        return std::nullopt;
    }
    // The stream header counts every frame; the main header only those of the first RIFF.
    if (streamSeconds)
        SetSeconds(m, *streamSeconds);
    else if (usPerFrame > 0 && (dmlFrames > 0 || aviFrames > 0))
        SetSeconds(m, double(dmlFrames > 0 ? dmlFrames : aviFrames) * usPerFrame / 1e6);
    return m;
}

TResult Riff(TInput& in, std::string& why) {
    const TBytes h = in.R.Exact(0, 12);
    if (h.empty()) {
        why = "a RIFF header cut short";
        return std::nullopt;
    }
    const bool rf64 = Is(h, "RF64"), wave = Is(h.subspan(8), "WAVE"), avi = Is(h.subspan(8), "AVI ");
    // The size counts from byte 8, so 992 in a file of 1,000 bytes puts the end at 1,000. A size
    // below 4 or past the file's end is not believed either; the file's length then serves, held
    // to INT64_MAX / 4 so that adding chunk sizes cannot overflow.
    const uint64_t size = LeU32(h, 4);
    // The list's end, unless its size is a placeholder (RF64, a recording never closed).
    const int64_t to = size >= 4 && size != 0xFFFFFFFF && size + 8 <= in.FileSize ? int64_t(size) + 8
                                                                                : int64_t(std::min<uint64_t>(in.FileSize, INT64_MAX / 4));
    if (wave) return Wave(in, rf64, to, why);
    if (avi && !rf64) return Avi(in, to, why);
    why = "a RIFF file of neither sound nor film (" + FourCc(h.subspan(8)) + ")";
    return std::nullopt;
}

// ---------------------------------------------------------------- MPEG audio

bool Same(const carve::TMpegFrame& a, const carve::TMpegFrame& b) {
    // The bit rate is not compared, since it changes from frame to frame in a VBR file; these
    // three stay the same through a stream.
    return a.Version == b.Version && a.Layer == b.Layer && a.SampleRate == b.SampleRate;
}

// A frame at pos followed by need more like it; with endOk, the readable bytes may end first.
std::optional<carve::TMpegFrame> FrameRun(TReader& r, int64_t pos, int need, bool endOk) {
    // Each frame's Length leads to the next header, so chance bytes would have to agree several
    // times over. Running out of bytes passes only with endOk; a header that is there but differs
    // fails either way.
    const auto first = carve::MpegFrame(r.Exact(pos, 4));
    if (!first) return std::nullopt;
    int64_t p = pos + first->Length;
    for (int i = 0; i < need; ++i) {
        const TBytes h = r.Exact(p, 4);
        if (h.empty()) return endOk ? first : std::nullopt;
        const auto f = carve::MpegFrame(h);
        if (!f || !Same(*f, *first)) return std::nullopt;
        p += f->Length;
    }
    return first;
}

TResult Mpeg(TInput& in, int64_t start, bool tagged, std::string& why) {
    TReader& r = in.R;
    // A bare start needs frames enough that chance bytes do not pass.
    const int need = tagged ? 1 : 3;
    std::optional<carve::TMpegFrame> f;
    int64_t pos = start;
    // After a tag, 64 KiB are searched, since other bytes may lie between it and the sound. A bare
    // file is tried at start only, so an unknown file is not scanned, and with need at 3 it must
    // show four matching headers in a row.
    for (const int64_t stop = start + (tagged ? kMpegSearch : 1); pos < stop && !f; ++pos) {
        const int b = r.At(pos);
        if (b < 0) break;
        if (b == 0xFF) f = FrameRun(r, pos, need, tagged);
        // Leaves before ++pos: the audio size and the place of the VBR header are both measured
        // from the frame found.
        if (f) break;
    }
    if (!f) {
        why = tagged ? "no MPEG audio frame after the ID3 tag" : "not a sound or video format read here";
        return std::nullopt;
    }
    TMediaInfo m;
    static const char* kVersion[4] = {"MPEG-2.5", "", "MPEG-2", "MPEG-1"};
    static const char* kLayer[4] = {"", "I", "II", "III"};
    m.Format = f->Layer == 3 ? "MP3 audio" : f->Layer == 2 ? "MP2 audio" : "MP1 audio";
    m.AudioCodec = std::string(kVersion[f->Version & 3]) + " Layer " + kLayer[f->Layer & 3];
    m.SampleRate = uint32_t(f->SampleRate);
    m.Channels = f->Mono ? 1 : 2;
    const bool v1 = f->Version == 3;
    const int64_t perFrame = f->Layer == 1 ? 384 : f->Layer == 2 || v1 ? 1152 : 576;
    // The audio bytes: to the end, less an ID3v1 tag where the end can be read.
    uint64_t audio = in.FileSize - std::min<uint64_t>(in.FileSize, uint64_t(pos));
    // Without the stream the last 128 bytes may be out of reach. The test on pos + 128 makes sure
    // that a tag lies behind the frame's start, so audio cannot drop below 0.
    if (in.EndReadable() && in.FileSize >= 128 && uint64_t(pos) + 128 <= in.FileSize) {
        const TBytes tag = r.Exact(int64_t(in.FileSize - 128), 3);
        if (!tag.empty() && std::memcmp(tag.data(), "TAG", 3) == 0) audio -= 128;
    }
    // A VBR header in the first frame counts the frames (Xing, or LAME's Info for CBR; VBRI).
    uint64_t frames = 0, bytes = 0;
    // Xing follows the 4-byte frame header and the side information, whose size depends on version
    // and channels: in MPEG-1 it is at pos + 36 for stereo and pos + 21 for mono. VBRI is at pos +
    // 36 in either case.
    const int64_t side = v1 ? (f->Mono ? 17 : 32) : (f->Mono ? 9 : 17);
    if (const TBytes x = r.Exact(pos + 4 + side, 16); !x.empty() && (Is(x, "Xing") || Is(x, "Info"))) {
        const uint32_t flags = BeU32(x, 4);
        size_t at = 8;
        // The flags tell which fields are present, and those are packed without gaps: with flags 3
        // bytes is at 12, with flags 2 alone it is at 8.
        if (flags & 1) frames = BeU32(x, at), at += 4;
        if (flags & 2) bytes = BeU32(x, at);
    } else if (const TBytes v = r.Exact(pos + 4 + 32, 18); !v.empty() && Is(v, "VBRI")) {
        bytes = BeU32(v, 10);
        frames = BeU32(v, 14);
    }
    if (frames > 0) {
        const double seconds = double(frames) * double(perFrame) / f->SampleRate;
        SetSeconds(m, seconds);
        if (seconds > 0) m.BitRate = Clamp32(uint64_t(double(bytes ? bytes : audio) * 8 / seconds));
    } else {
        // Without a frame count the first frame's bit rate stands for the whole file: 4,000,000
        // bytes at 128,000 bits a second last 250 s. If the rate varies, that is only an estimate.
        m.BitRate = uint32_t(f->Bitrate);
        SetSeconds(m, double(audio) * 8 / f->Bitrate);
    }
    return m;
}

// ---------------------------------------------------------------- FLAC

TResult Flac(TInput& in, int64_t start, std::string& why) {
    const TBytes b = in.R.Exact(start, 8 + 34);
    // The first block must be STREAMINFO: type 0 once the top bit, the last-block flag, is masked
    // off, and its fixed length of 34. Signature and block header take the 8 bytes before it.
    if (b.empty() || !Is(b, "fLaC") || (b[4] & 0x7F) != 0 || BeN<3>(b.data(), b.size(), 5) != 34) {
        why = "a FLAC file without its stream information";
        return std::nullopt;
    }
    const TBytes si = b.subspan(8);
    // Eight bytes hold four fields from the top down: 20 bits of rate, 3 of channels less one, 5
    // of sample bits less one and 36 of total samples. A stored 1 and 15 mean 2 channels and 16
    // bits. A total of 0 means unknown.
    const uint64_t packed = BeU64(si, 10);
    TMediaInfo m;
    m.Format = "FLAC audio";
    m.AudioCodec = "FLAC";
    m.SampleRate = uint32_t(packed >> 44);
    m.Channels = uint32_t((packed >> 41) & 7) + 1;
    m.BitsPerSample = uint32_t((packed >> 36) & 31) + 1;
    const uint64_t total = packed & ((uint64_t(1) << 36) - 1);
    if (total > 0 && m.SampleRate > 0) SetSeconds(m, double(total) / m.SampleRate);
    return m;
}

// ---------------------------------------------------------------- Ogg

struct TOggStream {
    uint32_t Serial = 0;
    std::string Codec;
    bool Video = false;
    uint32_t Rate = 0;  // of its granule positions
    uint64_t PreSkip = 0;
};

// A stream's first packet: what it holds, and what the pane shows of it.
std::optional<TOggStream> OggStream(TBytes p, TMediaInfo& m) {
    TOggStream s;
    // n is the signature's length, need the number of bytes the branch goes on to read. A packet
    // too short for its fields thus counts as an unknown stream.
    const auto starts = [&](const char* magic, size_t n, size_t need) {
        return p.size() >= need && std::memcmp(p.data(), magic, n) == 0;
    };
    // Taken before m changes: only the first sound stream fills the sound fields, while later ones
    // still return their TOggStream.
    const bool audio = m.AudioCodec.empty();
    if (starts("\x01vorbis", 7, 28)) {
        s.Codec = "Vorbis";
        s.Rate = LeU32(p, 12);
        if (audio) {
            m.Channels = p[11];
            m.SampleRate = s.Rate;
            m.BitRate = uint32_t(std::max<int32_t>(0, int32_t(LeU32(p, 20))));  // nominal; 0 or less: none
        }
    } else if (starts("OpusHead", 8, 19)) {
        s.Codec = "Opus";
        s.Rate = 48000;  // Opus counts granules at 48 kHz whatever the input's rate
        // The decoder drops these samples at the start, but the granule position counts them, so
        // Ogg subtracts them from the length.
        s.PreSkip = LeU16(p, 10);
        if (audio) {
            m.Channels = p[9];
            m.SampleRate = LeU32(p, 12) ? LeU32(p, 12) : 48000;  // the input's rate, where kept
        }
    } else if (starts("\x7F" "FLAC", 5, 17 + 18) && Is(p.subspan(9), "fLaC")) {
        s.Codec = "FLAC";
        // Here the FLAC signature sits at byte 9, behind a mapping header, and the stream
        // information at 17. The packed fields are 10 bytes into it, laid out as in Flac.
        const uint64_t packed = BeU64(p, 17 + 10);
        s.Rate = uint32_t(packed >> 44);
        if (audio) {
            m.SampleRate = s.Rate;
            m.Channels = uint32_t((packed >> 41) & 7) + 1;
            m.BitsPerSample = uint32_t((packed >> 36) & 31) + 1;
        }
    } else if (starts("Speex   ", 8, 52)) {
        s.Codec = "Speex";
        s.Rate = LeU32(p, 36);
        if (audio) {
            m.SampleRate = s.Rate;
            m.Channels = LeU32(p, 48);
        }
    } else if (starts("\x80theora", 7, 22)) {
        s.Codec = "Theora";
        s.Video = true;
        if (m.VideoCodec.empty()) {
            m.VideoCodec = s.Codec;
            m.Width = uint32_t(BeN<3>(p.data(), p.size(), 14));
            m.Height = uint32_t(BeN<3>(p.data(), p.size(), 17));
        }
        return s;
    } else {
        return std::nullopt;
    }
    if (audio) m.AudioCodec = s.Codec;
    return s;
}

// The granule position of the stream's last page, from the file's last bytes.
std::optional<int64_t> LastGranule(TReader& r, uint32_t serial) {
    int64_t end = r.Size();
    std::vector<uint8_t> window;
    for (const int64_t stop = std::max<int64_t>(0, end - kOggTail); end > stop;) {
        const int64_t from = std::max(stop, end - int64_t(TReader::kBlock));
        const TBytes b = r.Span(from, size_t(end - from));
        if (b.size() != size_t(end - from)) return std::nullopt;
        window.assign(b.begin(), b.end());
        const TBytes w(window);
        // Searching from the back makes the first match the last page. The start is the last place
        // where a 27-byte header still fits.
        for (size_t i = w.size() >= 27 ? w.size() - 27 + 1 : 0; i-- > 0;) {
            if (w[i] != 'O' || !Is(w.subspan(i), "OggS") || w[i + 4] != 0 || (w[i + 5] & ~7) != 0) continue;
            const int64_t granule = int64_t(LeU64(w, i + 6));
            // A position of -1 marks a page on which no packet ends, so the search goes on to an
            // earlier one.
            if (LeU32(w, i + 14) == serial && granule != -1) return granule;
        }
        if (from == stop) break;
        end = from + 26;  // a header across the two windows
    }
    return std::nullopt;
}

TResult Ogg(TInput& in, std::string& why) {
    TReader& r = in.R;
    TMediaInfo m;
    std::vector<TOggStream> streams;
    int64_t pos = 0;
    for (int n = 0; n < kMaxOggStreams; ++n) {
        const TBytes h = r.Exact(pos, 27);
        if (h.empty() || !Is(h, "OggS") || h[4] != 0 || !(h[5] & 2)) break;  // the streams' first pages
        const uint32_t serial = LeU32(h, 14);
        const uint8_t segments = h[26];
        // One byte for each segment; their sum is the length of the page's body. With a single
        // entry of 30 in the page at 0, the body starts at 28 and the next page at 58.
        const TBytes table = r.Exact(pos + 27, segments);
        if (table.size() != segments) break;
        int64_t body = 0;
        for (const uint8_t s : table) body += s;
        const int64_t at = pos + 27 + segments;
        const TBytes first = r.Span(at, size_t(std::min<int64_t>(body, 64)));
        std::array<uint8_t, 64> packet{};
        std::copy(first.begin(), first.end(), packet.begin());
        if (std::optional<TOggStream> s = OggStream(TBytes(packet.data(), first.size()), m)) {
            s->Serial = serial;
            streams.push_back(std::move(*s));
        }
        pos = at + body;
    }
    if (streams.empty()) {
        why = "an Ogg file of no stream read here";
        return std::nullopt;
    }
    // This is the stream whose facts OggStream put in m. streams is not empty, so when there is no
    // video codec a sound stream exists and audio can be dereferenced below.
    const auto audio = std::find_if(streams.begin(), streams.end(), [](const TOggStream& s) { return !s.Video; });
    if (!m.VideoCodec.empty())
        m.Format = "Ogg video";
    else
        m.Format = audio->Codec == "Opus" ? "Opus audio" : "Ogg " + audio->Codec + " audio";
    // Theora's granules count frames in two fields: the length comes from the sound.
    if (audio != streams.end() && audio->Rate > 0 && in.EndReadable())
        if (const std::optional<int64_t> g = LastGranule(r, audio->Serial); g && *g >= int64_t(audio->PreSkip))
            SetSeconds(m, double(*g - int64_t(audio->PreSkip)) / audio->Rate);
    return m;
}

// ---------------------------------------------------------------- which

bool IsIsoStart(TBytes h) {
    if (h.size() < 8) return false;
    const TBytes type = h.subspan(4, 4);
    const uint32_t size = BeU32(h, 0);
    // A box is at least its own 8-byte header; size 1 says that a 64-bit size follows, and 0 that
    // the box runs to the end of the file, which an ftyp cannot do with the media still to come.
    return (size >= 8 || size == 1 || (size == 0 && !Is(type, "ftyp"))) &&
           (Is(type, "ftyp") || Is(type, "moov") || Is(type, "mdat") || Is(type, "wide") || Is(type, "free") ||
            Is(type, "skip") || Is(type, "pnot"));
}

TResult Which(TInput& in, std::string& why) {
    TReader& r = in.R;
    std::array<uint8_t, 16> buf{};
    const TBytes got = r.Span(0, buf.size());
    std::copy(got.begin(), got.end(), buf.begin());
    const TBytes h(buf.data(), got.size());
    if (h.size() < 4) {
        why = h.empty() ? "the file is empty" : "too short for a sound or film file";
        return std::nullopt;
    }
    if (carve::Id3Header(h)) {
        // Each size byte carries 7 bits: 0, 0, 2, 1 is 2 * 128 + 1 = 257, so the sound is looked
        // for from 267. The size leaves out the 10-byte header and the footer that flag 0x10
        // announces.
        int64_t at = 10 + ((int64_t(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9]) + (h[5] & 0x10 ? 10 : 0);
        // Writers pad past the tag's stated size too.
        for (int64_t n = 0; n < kMaxPadding && r.At(at) == 0; ++n) ++at;
        if (const TBytes f = r.Exact(at, 4); !f.empty() && Is(f, "fLaC")) return Flac(in, at, why);
        return Mpeg(in, at, true, why);
    }
    if (Is(h, "fLaC")) return Flac(in, 0, why);
    if (Is(h, "OggS")) return Ogg(in, why);
    if (BeU32(h, 0) == 0x1A45DFA3) return Matroska(in, why);
    if (Is(h, "RIFF") || Is(h, "RF64")) return Riff(in, why);
    if (IsIsoStart(h)) return Iso(in, why);
    return Mpeg(in, 0, false, why);
}

}  // namespace

std::optional<TMediaInfo> MediaInfo(TBytes head, uint64_t fileSize, IByteSource* source, std::string& why) {
    TPreviewSource src(head, fileSize, source, kMediaTailBytes);
    carve::TCarveLimits limits;
    limits.MaxFileBytes = INT64_MAX / 4;
    TReader r(src, 0, limits, kReadAhead);
    TInput in{r, src.FileSize()};
    try {
        return Which(in, why);
    } catch (const ERangeError&) {
        why = "a header is cut short";
    }
    return std::nullopt;
}

}  // namespace zr::preview
