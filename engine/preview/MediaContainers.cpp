// ISO base media (MP4, MOV, M4A, 3GP) and Matroska/WebM: boxes and elements nested a
// fixed number of levels, each level walked with one shared budget of headers.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "MediaFormats.h"

namespace zr::preview::media {

namespace {

using carve::TReader;

constexpr int kMaxTopLevel = 64;  // boxes or elements at the top, most files have under ten
// The headers that Iso and Matroska read at the top level are not charged to this; kMaxTopLevel
// bounds those.
constexpr int kMaxHeaders = 4096;  // box or element headers read in all

// ---------------------------------------------------------------- ISO media

using media::Is;
// The using declaration above keeps the TBytes overload in reach: an Is declared in this namespace
// hides the outer one.
bool Is(const carve::TBox& b, const char* code) { return Is(TBytes(b.Type), code); }

// The boxes in [from, to): f(box, data, end), end clamped to the parent's.
template <class F>
void Boxes(TReader& r, int64_t from, int64_t to, int& budget, F f) {
    // A header takes at least 8 bytes, so a shorter tail ends the walk. The budget is a reference,
    // so what a nested walk inside f spends also counts here.
    for (int64_t pos = from; pos <= to - 8 && budget > 0; --budget) {
        carve::TBox b;
        if (carve::ReadBox(r, pos, b) != carve::TBoxRead::Ok || b.Size < b.Head) return;
        // Comparing with to - pos avoids the sum pos + b.Size, which a huge size could overflow. A
        // box at 180 of size 50 in a parent ending at 200 gets end = 200.
        const int64_t end = b.Size > to - pos ? to : pos + b.Size;
        f(b, pos + b.Head, end);
        pos = end;
    }
}

// A full box's fields after version and flags: version 1 has 64-bit times and duration.
struct TTimes {
    // Ticks a second; Duration counts in these ticks, so 900000 at 90000 is 10 seconds.
    uint32_t Timescale = 0;
    uint64_t Duration = 0;
};
// Serves both mvhd and mdhd, whose leading fields agree. After 4 bytes of version and flags come
// two dates, the timescale and the duration: 4 + 4 + 4 puts the timescale at 12, and with 8-byte
// dates 4 + 8 + 8 puts it at 20.
std::optional<TTimes> HeaderTimes(TReader& r, int64_t data) {
    // The version byte is read alone first, because it decides how many bytes the rest takes.
    const TBytes v = r.Exact(data, 1);
    if (v.empty()) return std::nullopt;
    const bool wide = v[0] == 1;
    const TBytes b = r.Exact(data, wide ? 32 : 20);
    if (b.empty()) return std::nullopt;
    TTimes t;
    t.Timescale = BeU32(b, wide ? 20 : 12);
    t.Duration = wide ? BeU64(b, 24) : BeU32(b, 16);
    // All ones: unknown.
    if (t.Duration == (wide ? UINT64_MAX : UINT32_MAX)) t.Duration = 0;
    // A duration of 0 makes Iso turn to its next source for the length.
    return t;
}

// Filled by Track and SampleEntry; what a track does not state stays zero or empty, and Iso tests
// for that before choosing between values.
struct TTrack {
    std::string Handler;  // "vide", "soun"
    std::string Codec;
    uint32_t Width = 0, Height = 0;              // as shown (tkhd): the pixels' aspect applied
    uint32_t CodedWidth = 0, CodedHeight = 0;    // in pixels (the sample entry)
    uint32_t Channels = 0, Rate = 0;
    TTimes Media;
};

// The channels of MPEG-4 audio, from the decoder configuration in an "esds" box: the
// sample entry of an MP4 says 2 whatever the stream holds.
void EsdsChannels(TBytes b, TTrack& t) {
    size_t at = 4;  // version and flags
    // Moves at past a tag and its length. The length takes up to four bytes, a set top bit meaning
    // that another follows, so 80 80 80 22 is one length. False on another tag, at the end of the
    // box, or when the fourth byte still has its top bit set.
    const auto descriptor = [&](uint8_t tag) {
        if (at >= b.size() || b[at++] != tag) return false;
        for (int i = 0; i < 4 && at < b.size(); ++i)
            if (!(b[at++] & 0x80)) return true;  // the length: not needed, the parts are in order
        return false;
    };
    if (!descriptor(3) || at + 3 > b.size()) return;
    // Two bytes of stream id come before the flags, which say what optional fields follow.
    const uint8_t flags = b[at + 2];
    at += 3;
    // This skip may pass the end of the box; descriptor tests at before it reads.
    if (flags & 0x80) at += 2;  // the stream it depends on
    if (flags & 0x40) {
        if (at >= b.size()) return;
        at += 1 + b[at];  // a URL
    }
    if (flags & 0x20) at += 2;
    if (!descriptor(4) || at + 13 > b.size()) return;
    // The fixed part of the decoder configuration: object type 1, stream type 1, buffer size 3,
    // and two bit rates of 4 bytes each.
    at += 13;
    if (!descriptor(5) || at + 2 > b.size()) return;
    // AudioSpecificConfig: object type (5 bits; 31: 6 more), rate index (4 bits; 15: 24 more),
    // then the channel configuration (4 bits). Past the box's end reads as zeros: no channels.
    uint64_t bits = 0;
    // Eight bytes, first byte highest, are enough: with both escapes the fields take 5 + 6 + 4 +
    // 24 + 4 = 43 bits. For 12 10 the type is 2, the rate index 4 and the channel configuration 2.
    for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | (at + i < b.size() ? b[at + i] : 0);
    int shift = 64 - 5;
    if (((bits >> shift) & 31) == 31) shift -= 6;
    shift -= 4;
    if (((bits >> shift) & 15) == 15) shift -= 24;
    shift -= 4;
    const uint32_t config = uint32_t(bits >> shift) & 15;
    // Configuration 7 means 7.1, hence 8 channels. With 0 or anything above 7 the count from the
    // sample entry stands.
    if (config >= 1 && config <= 7) t.Channels = config == 7 ? 8 : config;
}

// Only the first entry is read. t.Handler must be set by now, since the same bytes mean different
// things for sound and for video.
void SampleEntry(TReader& r, int64_t data, int64_t end, int& budget, TTrack& t) {
    // version and flags, entry count, then the first entry: size, format, 8 reserved bytes.
    if (end - data < 8 + 36) return;
    // 36 bytes reach past the fixed sound fields (channels at 24, rate at 32) and the picture size
    // (32 and 34).
    const TBytes e = r.Exact(data + 8, 36);
    if (e.empty()) return;
    // An entry size too small to hold the fixed part leaves an empty range for the walk below.
    const int64_t entryEnd = std::min<int64_t>(end, data + 8 + BeU32(e, 0));
    t.Codec = carve::CleanText(e.subspan(4, 4), 4);
    if (t.Handler == "soun") {
        t.Channels = BeU16(e, 24);
        // 16.16 fixed point: 0xBB800000 gives 48000.
        t.Rate = BeU32(e, 32) >> 16;
        if (t.Codec == "mp4a")
            Boxes(r, data + 8 + 36, entryEnd, budget, [&](const carve::TBox& b, int64_t bd, int64_t be) {
                // The clamp reads at most 128 bytes and keeps a negative be - bd from turning into
                // a huge size_t.
                if (std::memcmp(b.Type, "esds", 4) == 0)
                    EsdsChannels(r.Exact(bd, size_t(std::clamp<int64_t>(be - bd, 0, 128))), t);
            });
    } else if (t.Handler == "vide") {
        t.CodedWidth = BeU16(e, 32);
        t.CodedHeight = BeU16(e, 34);
    }
}

// Follows mdia, minf, stbl and stsd down to the sample entry, all on the caller's budget. It reads
// in file order, so hdlr has to come before minf for the sample entry to be understood.
TTrack Track(TReader& r, int64_t from, int64_t to, int& budget) {
    TTrack t;
    Boxes(r, from, to, budget, [&](const carve::TBox& b, int64_t data, int64_t end) {
        if (Is(b, "tkhd")) {
            const TBytes v = r.Exact(data, 1);
            // Where width and height start: 76 bytes into version 0, and 12 more in version 1,
            // whose two dates and duration are 4 bytes longer each.
            const int64_t at = !v.empty() && v[0] == 1 ? 88 : 76;
            // The read alone could run into the next box, so the box must also be long enough: 84
            // bytes for version 0.
            if (const TBytes s = r.Exact(data + at, 8); !s.empty() && end - data >= at + 8) {
                t.Width = BeU32(s, 0) >> 16;  // 16.16 fixed point
                t.Height = BeU32(s, 4) >> 16;
            }
        }
        if (!Is(b, "mdia")) return;
        Boxes(r, data, end, budget, [&](const carve::TBox& m, int64_t md, int64_t me) {
            if (Is(m, "mdhd")) {
                if (const std::optional<TTimes> times = HeaderTimes(r, md)) t.Media = *times;
            } else if (Is(m, "hdlr")) {
                // The handler type follows version and flags and a 4-byte field.
                if (const TBytes h = r.Exact(md + 8, 4); !h.empty() && me - md >= 12)
                    t.Handler = carve::CleanText(h, 4);
            } else if (Is(m, "minf")) {
                Boxes(r, md, me, budget, [&](const carve::TBox& s, int64_t sd, int64_t se) {
                    if (!Is(s, "stbl")) return;
                    Boxes(r, sd, se, budget, [&](const carve::TBox& d, int64_t dd, int64_t de) {
                        if (Is(d, "stsd")) SampleEntry(r, dd, de, budget, t);
                    });
                });
            }
        });
    });
    return t;
}

// These files use the same box structure as films, so only the brand tells them apart.
bool IsPictureBrand(TBytes b) {
    for (const char* p : {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis", "crx "})
        if (Is(b, p)) return true;
    return false;
}

}  // namespace

// Walks the top level up to the first moov, collects its tracks, then picks the first picture and
// the first sound track to describe the file. On failure, why says the reason.
TResult Iso(TInput& in, std::string& why) {
    TReader& r = in.R;
    int budget = kMaxHeaders;
    // Stays zero without an ftyp box; no brand matches then and the format comes out as MP4.
    std::array<uint8_t, 4> brand{};
    bool movie = false;
    std::optional<TTimes> header;
    uint64_t fragments = 0;
    std::vector<TTrack> tracks;
    // Takes a plain range because a moov can be reached in two ways: with a size of its own, or
    // running to the end of the file. Setting movie ends the top-level loop.
    const auto moov = [&](int64_t from, int64_t to) {
        movie = true;
        Boxes(r, from, to, budget, [&](const carve::TBox& b, int64_t data, int64_t end) {
            if (Is(b, "mvhd")) header = HeaderTimes(r, data);
            if (Is(b, "trak") && tracks.size() < 64) tracks.push_back(Track(r, data, end, budget));
            if (Is(b, "mvex"))
                Boxes(r, data, end, budget, [&](const carve::TBox& x, int64_t xd, int64_t) {
                    // A fragmented film may leave the mvhd duration at zero and give the whole
                    // length here, in the same movie timescale.
                    if (!Is(x, "mehd")) return;
                    if (const TBytes v = r.Exact(xd, 12); !v.empty()) fragments = v[0] == 1 ? BeU64(v, 4) : BeU32(v, 4);
                });
        });
    };
    int64_t pos = 0;
    for (int n = 0; n < kMaxTopLevel && !movie; ++n) {
        carve::TBox b;
        const carve::TBoxRead got = carve::ReadBox(r, pos, b);
        if (got == carve::TBoxRead::Bad) {
            // A last box of size 0 runs to the end of the file.
            const TBytes h = r.Exact(pos, 8);
            if (!h.empty() && BeU32(h, 0) == 0 && Is(h.subspan(4), "moov")) moov(pos + 8, r.Size());
            break;
        }
        if (got != carve::TBoxRead::Ok || !carve::IsTypeCode(TBytes(b.Type))) break;
        // Keeps pos + b.Size, here and in the next step, from overflowing.
        if (b.Size > INT64_MAX / 4 - pos) break;
        if (Is(b, "ftyp"))
            if (const TBytes t = r.Exact(pos + 8, 4); !t.empty()) std::copy(t.begin(), t.end(), brand.begin());
        if (Is(b, "moov")) moov(pos + b.Head, pos + b.Size);
        pos += b.Size;
    }
    const TBytes major(brand);
    // Tested before the missing moov, so that a still picture gets this reason and an image
    // sequence that has a moov is refused too.
    if (IsPictureBrand(major)) {
        why = "a HEIF or AVIF picture, not sound or film";
        return std::nullopt;
    }
    if (!movie) {
        why = in.EndReadable() || r.Failed() ? "no movie header (moov) in the file"
                                             : "no movie header (moov) in what could be read";
        return std::nullopt;
    }
    TMediaInfo m;
    const TTrack* video = nullptr;
    const TTrack* audio = nullptr;
    // The pointers go into tracks, which must not grow from here on.
    for (const TTrack& t : tracks) {
        if (t.Handler == "vide" && !video) video = &t;
        if (t.Handler == "soun" && !audio) audio = &t;
    }
    // Two characters are enough for the 3GP family: 3gp5 and 3g2a both match.
    const std::string kind = Is(major, "qt  ")        ? "QuickTime"
                             : major[0] == '3' && major[1] == 'g' ? "3GP"
                             : Is(major, "M4A ") || Is(major, "M4B ") ? "M4A"
                                                                   : "MP4";
    m.Format = kind + (video ? " video" : audio ? " audio" : " file");
    if (video) {
        // Coded size is used only when both sides are known, so width and height never come from
        // different sources.
        const bool coded = video->CodedWidth > 0 && video->CodedHeight > 0;
        m.Width = coded ? video->CodedWidth : video->Width;
        m.Height = coded ? video->CodedHeight : video->Height;
        m.VideoCodec = video->Codec;
    }
    if (audio) {
        // A QuickTime sound description of version 2 keeps its rate elsewhere: the media's
        // timescale is the rate.
        m.SampleRate = audio->Rate > 1 ? audio->Rate : audio->Media.Timescale;
        m.Channels = audio->Channels;
        m.AudioCodec = audio->Codec;
    }
    // Sources in order: the movie header, the fragments' total, then the longest track. A
    // timescale of 1000 and a duration of 90500 give 90.5 seconds.
    if (header && header->Timescale > 0 && header->Duration > 0) {
        SetSeconds(m, double(header->Duration) / header->Timescale);
    } else if (header && header->Timescale > 0 && fragments > 0) {
        SetSeconds(m, double(fragments) / header->Timescale);
    } else {
        // Each track has its own timescale, so ticks become seconds before they are compared:
        // 900000 / 90000 is 10, 529200 / 44100 is 12, and 12 is kept.
        for (const TTrack& t : tracks)
            if (t.Media.Timescale > 0 && t.Media.Duration > 0)
                SetSeconds(m, std::max(m.Seconds.value_or(0), double(t.Media.Duration) / t.Media.Timescale));
    }
    return m;
}

// ---------------------------------------------------------------- Matroska

namespace {

// Ids keep their length marker bits. ReadElement's Id is compared in this form, and so are the ids
// stored in a seek head.
constexpr uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067, kSeekHead = 0x114D9B74,
                   kSeek = 0x4DBB, kSeekId = 0x53AB, kSeekPosition = 0x53AC, kInfo = 0x1549A966,
                   kTimecodeScale = 0x2AD7B1, kDuration = 0x4489, kTracks = 0x1654AE6B, kTrackEntry = 0xAE,
                   kTrackType = 0x83, kCodecId = 0x86, kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA,
                   kAudio = 0xE1, kSampling = 0xB5, kChannels = 0x9F, kBitDepth = 0x6264, kCluster = 0x1F43B675;

// The elements in [from, to) of known size: f(element, end), end clamped to the parent's.
template <class F>
void Elements(TReader& r, int64_t from, int64_t to, int& budget, F f) {
    for (int64_t pos = from; pos < to && budget > 0; --budget) {
        const std::optional<carve::TElement> e = carve::ReadElement(r, pos);
        // Without a size there is no way to tell where the next sibling starts, so the walk ends.
        if (!e || !e->Size) return;
        const int64_t end = *e->Size > to - e->Data ? to : e->Data + *e->Size;
        f(*e, end);
        pos = end;
    }
}

// Big-endian, 1 to 8 bytes: 04 38 is 1080. An empty, longer or unreadable element gives 0, which
// callers cannot tell from a stored 0.
uint64_t Uint(TReader& r, const carve::TElement& e, int64_t end) {
    const int64_t n = end - e.Data;
    if (n < 1 || n > 8) return 0;
    const TBytes b = r.Exact(e.Data, size_t(n));
    uint64_t v = 0;
    for (const uint8_t x : b) v = (v << 8) | x;
    return v;
}

// The bytes are an IEEE number stored big-endian: 47 3B 80 00 is 48000. Lengths other than 4 and 8
// give no value.
std::optional<double> Float(TReader& r, const carve::TElement& e, int64_t end) {
    const int64_t n = end - e.Data;
    const TBytes b = n == 4 || n == 8 ? r.Exact(e.Data, size_t(n)) : TBytes();
    if (b.empty()) return std::nullopt;
    return n == 4 ? double(std::bit_cast<float>(BeU32(b, 0))) : std::bit_cast<double>(BeU64(b, 0));
}

std::string Text(TReader& r, const carve::TElement& e, int64_t end) {
    return carve::CleanText(r.Span(e.Data, size_t(std::clamp<int64_t>(end - e.Data, 0, 64))), 64);
}

// Info and Tracks mean that the element was entered, not that it held anything useful; Video and
// Audio mean that a track of that kind was taken. A seek position of -1 means that no entry was
// found.
struct TMkv {
    uint64_t Scale = 1000000;  // nanoseconds a tick, unless Info says
    std::optional<double> Duration;
    bool Info = false, Tracks = false, Video = false, Audio = false;
    int64_t SeekInfo = -1, SeekTracks = -1;  // from the segment's data
};

void Info(TReader& r, int64_t from, int64_t to, int& budget, TMkv& k) {
    k.Info = true;
    Elements(r, from, to, budget, [&](const carve::TElement& e, int64_t end) {
        // A stored scale of 0 replaces the default, and Matroska then reports no duration.
        if (e.Id == kTimecodeScale) k.Scale = Uint(r, e, end);
        if (e.Id == kDuration) k.Duration = Float(r, e, end);
    });
}

void Tracks(TReader& r, int64_t from, int64_t to, int& budget, TMkv& k, TMediaInfo& m) {
    k.Tracks = true;
    Elements(r, from, to, budget, [&](const carve::TElement& t, int64_t tend) {
        if (t.Id != kTrackEntry) return;
        uint64_t type = 0;
        std::string codec;
        // Gathered per track and copied to m only after the whole entry is read, since the track
        // type may come after the codec or the picture size.
        TMediaInfo facts;
        Elements(r, t.Data, tend, budget, [&](const carve::TElement& e, int64_t end) {
            if (e.Id == kTrackType) type = Uint(r, e, end);
            if (e.Id == kCodecId) codec = Text(r, e, end);
            if (e.Id == kVideo)
                Elements(r, e.Data, end, budget, [&](const carve::TElement& v, int64_t vend) {
                    // Capped before the cast, which would otherwise turn 2^32 + 16 into 16.
                    if (v.Id == kPixelWidth) facts.Width = uint32_t(std::min<uint64_t>(Uint(r, v, vend), UINT32_MAX));
                    if (v.Id == kPixelHeight) facts.Height = uint32_t(std::min<uint64_t>(Uint(r, v, vend), UINT32_MAX));
                });
            if (e.Id == kAudio)
                Elements(r, e.Data, end, budget, [&](const carve::TElement& a, int64_t aend) {
                    // The range test also drops NaN and keeps the cast to uint32_t defined; a
                    // rejected rate counts as not given.
                    if (a.Id == kSampling)
                        if (const std::optional<double> f = Float(r, a, aend); f && *f >= 1 && *f < 1e7)
                            facts.SampleRate = uint32_t(*f);
                    if (a.Id == kChannels) facts.Channels = uint32_t(std::min<uint64_t>(Uint(r, a, aend), 255));
                    if (a.Id == kBitDepth) facts.BitsPerSample = uint32_t(std::min<uint64_t>(Uint(r, a, aend), 255));
                });
        });
        // Type 1 is video and 2 is audio. The first track of each kind wins, and other kinds are
        // passed over.
        if (type == 1 && !k.Video) {
            k.Video = true;
            m.VideoCodec = codec;
            m.Width = facts.Width;
            m.Height = facts.Height;
        } else if (type == 2 && !k.Audio) {
            k.Audio = true;
            m.AudioCodec = codec;
            // The default rate and channels when the track does not say.
            m.SampleRate = facts.SampleRate ? facts.SampleRate : 8000;
            m.Channels = facts.Channels ? facts.Channels : 1;
            m.BitsPerSample = facts.BitsPerSample;
        }
    });
}

// Only notes positions; Matroska follows them later, and only for what its own walk did not find.
void SeekHead(TReader& r, int64_t from, int64_t to, int& budget, TMkv& k) {
    Elements(r, from, to, budget, [&](const carve::TElement& s, int64_t send) {
        if (s.Id != kSeek) return;
        uint64_t id = 0, at = 0;
        Elements(r, s.Data, send, budget, [&](const carve::TElement& e, int64_t end) {
            if (e.Id == kSeekId) id = Uint(r, e, end);
            if (e.Id == kSeekPosition) at = Uint(r, e, end);
        });
        // Makes the cast to int64_t exact and leaves room to add the segment's start.
        if (at > uint64_t(INT64_MAX / 4)) return;
        if (id == kInfo && k.SeekInfo < 0) k.SeekInfo = int64_t(at);
        if (id == kTracks && k.SeekTracks < 0) k.SeekTracks = int64_t(at);
    });
}

}  // namespace

// Checks the EBML header and its document type, walks the segment's children, then uses the seek
// head for an Info or Tracks element still unread.
TResult Matroska(TInput& in, std::string& why) {
    TReader& r = in.R;
    int budget = kMaxHeaders;
    const std::optional<carve::TElement> header = carve::ReadElement(r, 0);
    // The size must be known, as the segment is looked for right where the header ends.
    if (!header || header->Id != kEbml || !header->Size || *header->Size > 4096) {
        why = "an EBML header that does not read";
        return std::nullopt;
    }
    const int64_t headerEnd = header->Data + *header->Size;
    std::string docType;
    Elements(r, header->Data, headerEnd, budget, [&](const carve::TElement& e, int64_t end) {
        if (e.Id == kDocType) docType = Text(r, e, end);
    });
    if (docType != "webm" && docType != "matroska") {
        why = "an EBML file that is neither Matroska nor WebM";
        return std::nullopt;
    }
    const std::optional<carve::TElement> segment = carve::ReadElement(r, headerEnd);
    if (!segment || segment->Id != kSegment) {
        why = "no Matroska segment after its header";
        return std::nullopt;
    }
    const int64_t data = segment->Data;
    // A segment of unknown size, as in a live recording, or one too large to add up is taken to
    // run to the end of the file.
    const int64_t end = segment->Size && *segment->Size <= INT64_MAX / 4 - data ? data + *segment->Size : r.Size();
    TMkv k;
    TMediaInfo m;
    int64_t pos = data;
    for (int n = 0; n < kMaxTopLevel && pos < end; ++n) {
        const std::optional<carve::TElement> e = carve::ReadElement(r, pos);
        if (!e) break;
        // With both in hand the clusters have nothing to add. Until then a cluster of known size
        // is stepped over, as Info or Tracks may follow it.
        if (e->Id == kCluster && k.Info && k.Tracks) break;
        if (!e->Size) break;  // a live recording's cluster: nothing after it can be found
        // The size is cut to what is left before it is added, so the sum cannot overflow.
        const int64_t elementEnd = std::min(end, e->Data + std::min<int64_t>(*e->Size, end - e->Data));
        if (e->Id == kInfo && !k.Info) Info(r, e->Data, elementEnd, budget, k);
        if (e->Id == kTracks && !k.Tracks) Tracks(r, e->Data, elementEnd, budget, k, m);
        if (e->Id == kSeekHead) SeekHead(r, e->Data, elementEnd, budget, k);
        pos = elementEnd;
    }
    // What lies past the clusters, where the seek head says.
    const auto jump = [&](int64_t at, uint32_t id) -> std::optional<std::pair<int64_t, int64_t>> {
        if (at < 0 || at > end - data) return std::nullopt;
        // Positions count from the segment's data: with data at 52, a position of 4000 is read at
        // 4052. The id must match, so a stale entry is not parsed as something else.
        const std::optional<carve::TElement> e = carve::ReadElement(r, data + at);
        if (!e || e->Id != id || !e->Size) return std::nullopt;
        return std::pair{e->Data, std::min(end, e->Data + std::min<int64_t>(*e->Size, end - e->Data))};
    };
    if (!k.Info)
        if (const auto span = jump(k.SeekInfo, kInfo)) Info(r, span->first, span->second, budget, k);
    if (!k.Tracks)
        if (const auto span = jump(k.SeekTracks, kTracks)) Tracks(r, span->first, span->second, budget, k, m);
    m.Format = std::string(docType == "webm" ? "WebM" : "Matroska") + (k.Video ? " video" : k.Audio ? " audio" : " file");
    // Duration is in ticks of Scale nanoseconds: 5400000 ticks of 1000000 give 5400 seconds.
    if (k.Duration && k.Scale > 0) SetSeconds(m, *k.Duration * double(k.Scale) / 1e9);
    return m;
}

}  // namespace zr::preview::media
