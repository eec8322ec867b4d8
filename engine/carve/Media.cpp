// MP3 and Matroska/WebM, and the list of sound and film formats.
#include <algorithm>
#include <bit>

#include "CarveReader.h"
#include "CarveReader.h"
#include "MediaParts.h"

namespace zr::carve {

// ---------------------------------------------------------------- MP3

// MP3 has no end of its own: frames follow each other while their headers are valid and
// agree with the first; tags may come after them.
std::optional<TMpegFrame> MpegFrame(TBytes h) {
    if (h.size() < 4) return std::nullopt;
    const uint32_t v = BeU32(h, 0);
    if ((v >> 21) != 0x7FF) return std::nullopt;
    TMpegFrame f;
    f.Version = int(v >> 19) & 3;
    const int layerBits = int(v >> 17) & 3, rateIndex = int(v >> 12) & 15, srIndex = int(v >> 10) & 3;
    const int pad = int(v >> 9) & 1;
    if (f.Version == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3 || (v & 3) == 2)
        return std::nullopt;
    f.Layer = 4 - layerBits;
    static constexpr int kRates[5][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
    };
    static constexpr int kSampleRates[3] = {44100, 48000, 32000};
    const bool v1 = f.Version == 3;
    const int table = v1 ? f.Layer - 1 : (f.Layer == 1 ? 3 : 4);
    const int64_t bitrate = int64_t(kRates[table][rateIndex - 1]) * 1000;
    f.Bitrate = int(bitrate);
    f.Mono = ((v >> 6) & 3) == 3;
    f.SampleRate = kSampleRates[srIndex] >> (v1 ? 0 : f.Version == 2 ? 1 : 2);
    if (f.Layer == 1)
        f.Length = (12 * bitrate / f.SampleRate + pad) * 4;
    else
        f.Length = (f.Layer == 3 && !v1 ? 72 : 144) * bitrate / f.SampleRate + pad;
    return f;
}

bool Id3Header(TBytes h) {
    return h.size() >= 10 && h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] >= 2 && h[3] <= 4 && h[4] != 0xFF &&
           (h[6] | h[7] | h[8] | h[9]) < 0x80;
}

bool Mp3Starts(TBytes h) { return Id3Header(h) || MpegFrame(h).has_value(); }

namespace {

// Frames that must follow one another before a start without a tag counts as MP3.
constexpr int kMinBareFrames = 6;
constexpr int64_t kMaxTagPadding = 64 * 1024;

}  // namespace

TCarved Mp3Carve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    int64_t pos = 0;
    const TBytes head = r.Exact(0, 10);
    const bool tagged = Id3Header(head);
    if (tagged) {
        const int64_t size = (head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9];
        pos = 10 + size + (head[3] == 4 && (head[5] & 0x10) ? 10 : 0);
        // Writers pad past the tag's stated size too.
        for (int64_t n = 0; n < kMaxTagPadding && r.At(pos) == 0; ++n) ++pos;
    }
    std::optional<TMpegFrame> first;
    int64_t frames = 0;
    bool cut = false;
    for (;;) {
        const TBytes h = r.Exact(pos, 4);
        if (h.empty()) {
            cut = true;
            break;
        }
        const auto f = MpegFrame(h);
        if (!f || (first && (f->Version != first->Version || f->Layer != first->Layer ||
                             f->SampleRate != first->SampleRate)))
            break;
        if (!r.Has(pos, f->Length)) {
            cut = true;
            break;
        }
        if (!first) first = f;
        pos += f->Length;
        ++frames;
    }
    if (frames < (tagged ? 1 : kMinBareFrames)) return cut && tagged ? Cut(r.Size(), "mp3", r.WhyShort()) : NotThis();
    if (cut) return Cut(r.Size(), "mp3", r.WhyShort());
    // Tags after the frames: APEv2 (its header, then items and footer), then ID3v1.
    if (const TBytes ape = r.Exact(pos, 32); !ape.empty() && std::equal(ape.begin(), ape.begin() + 8, "APETAGEX")) {
        const int64_t size = LeU32(ape, 12);
        if (r.Has(pos, 32 + size)) pos += 32 + size;
    }
    if (const TBytes tag = r.Exact(pos, 3); !tag.empty() && tag[0] == 'T' && tag[1] == 'A' && tag[2] == 'G' &&
                                           r.Has(pos, 128))
        pos += 128;
    return Carved(TCarveStatus::Complete, pos, "mp3");
}

namespace {

// ---------------------------------------------------------------- Matroska

constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kCluster = 0x1F43B675, kDocType = 0x4282,
                   kVoid = 0xEC, kCrc = 0xBF, kTracks = 0x1654AE6B;
constexpr int kMaxElements = 1 << 22;

bool IsSegmentChild(uint32_t id) {
    switch (id) {
        case 0x114D9B74:  // SeekHead
        case 0x1549A966:  // Info
        case kTracks:
        case kCluster:
        case 0x1C53BB6B:  // Cues
        case 0x1043A770:  // Chapters
        case 0x1254C367:  // Tags
        case 0x1941A469:  // Attachments
        case kVoid:
        case kCrc: return true;
        default: return false;
    }
}

bool IsClusterChild(uint32_t id) {
    switch (id) {
        case 0xE7:    // Timestamp
        case 0xA3:    // SimpleBlock
        case 0xA0:    // BlockGroup
        case 0xA7:    // Position
        case 0xAB:    // PrevSize
        case 0x5854:  // SilentTracks
        case 0xAF:    // EncryptedBlock
        case kVoid:
        case kCrc: return true;
        default: return false;
    }
}

}  // namespace

std::optional<TElement> ReadElement(TReader& r, int64_t at) {
    const TBytes h = r.Span(at, 12);
    if (h.empty() || h[0] == 0) return std::nullopt;
    const int idLen = std::countl_zero(h[0]) + 1;
    if (idLen > 4 || h.size() < size_t(idLen) + 1) return std::nullopt;
    TElement e;
    e.At = at;
    for (int i = 0; i < idLen; ++i) e.Id = (e.Id << 8) | h[i];
    const uint8_t first = h[idLen];
    if (first == 0) return std::nullopt;
    const int sizeLen = std::countl_zero(first) + 1;
    if (h.size() < size_t(idLen + sizeLen)) return std::nullopt;
    uint64_t size = first & (0xFF >> sizeLen);
    bool allOnes = size == uint64_t(0xFF >> sizeLen);
    for (int i = 1; i < sizeLen; ++i) {
        size = (size << 8) | h[idLen + i];
        allOnes = allOnes && h[idLen + i] == 0xFF;
    }
    e.Data = at + idLen + sizeLen;
    if (!allOnes) {
        if (size > uint64_t(INT64_MAX / 2)) return std::nullopt;
        e.Size = int64_t(size);
    }
    return e;
}

bool MkvStarts(TBytes h) { return h.size() >= 4 && BeU32(h, 0) == kEbml; }

namespace {

struct TMkvWalk {
    enum { Done, Stopped, Short } How = Stopped;
    int64_t End = 0;
    bool SawTracks = false, SawCluster = false;
};

// A cluster of unknown size ends where an element that cannot be in it begins.
TMkvWalk WalkOpenCluster(TReader& r, int64_t pos, int& budget) {
    TMkvWalk w;
    for (;;) {
        w.End = pos;
        if (pos == r.Size()) {
            w.How = TMkvWalk::Short;
            return w;
        }
        const auto e = ReadElement(r, pos);
        if (!e || !IsClusterChild(e->Id) || !e->Size || --budget < 0) return w;
        if (!r.Has(e->Data, *e->Size)) {
            w.How = TMkvWalk::Short;
            return w;
        }
        pos = e->Data + *e->Size;
    }
}

// The segment's children from pos to end (nullopt: unknown size, to the first element
// that is not one of them).
TMkvWalk WalkSegment(TReader& r, int64_t pos, std::optional<int64_t> end) {
    TMkvWalk w;
    int budget = kMaxElements;
    for (;;) {
        w.End = pos;
        if (end && pos == *end) {
            w.How = TMkvWalk::Done;
            return w;
        }
        if (pos == r.Size()) {
            w.How = TMkvWalk::Short;
            return w;
        }
        const auto e = ReadElement(r, pos);
        if (!e || !IsSegmentChild(e->Id) || --budget < 0) {
            if (!e && r.Span(pos, 12).size() < 12) w.How = TMkvWalk::Short;
            return w;
        }
        w.SawTracks = w.SawTracks || e->Id == kTracks;
        w.SawCluster = w.SawCluster || e->Id == kCluster;
        if (!e->Size) {
            if (e->Id != kCluster) return w;
            const TMkvWalk c = WalkOpenCluster(r, e->Data, budget);
            if (c.How == TMkvWalk::Short) {
                w.How = TMkvWalk::Short;
                return w;
            }
            pos = c.End;
            continue;
        }
        if (end && *e->Size > *end - e->Data) return w;  // does not fit its segment
        if (!r.Has(e->Data, *e->Size)) {
            w.How = TMkvWalk::Short;
            return w;
        }
        pos = e->Data + *e->Size;
    }
}

}  // namespace

// Matroska/WebM: the EBML header names the kind; the Segment's size is the rest of the
// file, and its children must fill it. A live recording leaves the size unknown: then
// the walk goes cluster by cluster to the first element that belongs to none.
TCarved MkvCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    const auto header = ReadElement(r, 0);
    if (!header || header->Id != kEbml || !header->Size || *header->Size > 4096) return NotThis();
    const int64_t headerEnd = header->Data + *header->Size;
    std::string ext;
    for (int64_t pos = header->Data; pos < headerEnd;) {
        const auto e = ReadElement(r, pos);
        if (!e || !e->Size || *e->Size > headerEnd - e->Data) return NotThis();
        if (e->Id == kDocType) {
            const std::string type = CleanText(r.Exact(e->Data, size_t(*e->Size)), 32);
            ext = type == "webm" ? "webm" : type == "matroska" ? "mkv" : "";
        }
        pos = e->Data + *e->Size;
    }
    if (ext.empty()) return NotThis();
    const auto segment = ReadElement(r, headerEnd);
    if (!segment) return r.Has(headerEnd, 12) ? NotThis() : Cut(r.Size(), ext, r.WhyShort());
    if (segment->Id != kSegment) return NotThis();
    std::optional<int64_t> end;
    if (segment->Size) end = segment->Data + *segment->Size;
    const TMkvWalk w = WalkSegment(r, segment->Data, end);
    if (w.How == TMkvWalk::Short)
        return w.SawTracks || w.End > segment->Data ? Cut(r.Size(), ext, r.WhyShort()) : NotThis();
    if (!w.SawTracks) return NotThis();
    if (end && w.How != TMkvWalk::Done)
        return Carved(TCarveStatus::Incomplete, w.End, ext, "an element inside is damaged");
    return Carved(TCarveStatus::Complete, w.End, ext);
}

}  // namespace zr::carve
