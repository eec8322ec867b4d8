// What the document, archive and database formats share: a bounded, cached reader over a
// candidate's bytes (which may skip one gap of foreign clusters), inflate with caps, and the
// small text and time conversions their metadata needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Carve.h"

namespace zr::carve::doc {

// Offsets are the file's own (0 = the candidate's first byte). With a gap set, the file's
// bytes from GapAt on lie GapLen bytes further in the source: a file in two pieces.
class TReader {
public:
    TReader(ICarveSource& src, int64_t start, int64_t maxBytes);

    // Bytes of the file that can be read at most: up to the source's limit and the cap.
    int64_t Size() const { return fSize; }
    // A device read failed: what was not read counts as missing.
    bool Failed() const { return fFailed; }
    void SetGap(int64_t at, int64_t len);
    int64_t GapAt() const { return fGapAt; }
    int64_t GapLen() const { return fGapLen; }

    // Exactly n bytes at off; false when they do not all lie inside.
    bool Read(int64_t off, uint8_t* out, size_t n);
    bool ReadVec(int64_t off, size_t n, std::vector<uint8_t>& out);
    // Up to n (at most kMaxView) bytes at off, fewer at the end; valid until the next call.
    TBytes View(int64_t off, size_t n);
    // The first occurrence of needle in [from, to), or -1.
    int64_t Find(int64_t from, int64_t to, std::string_view needle);

    // Past one line end (CR, LF or CR LF) at off, if there is one.
    int64_t SkipLineEnd(int64_t off);

    static constexpr size_t kMaxView = 64 * 1024;

private:
    bool Fill(int64_t off, size_t need);
    int64_t Physical(int64_t off) const { return off < fGapAt ? off : off + fGapLen; }

    ICarveSource& fSrc;
    int64_t fStart;
    int64_t fCap;
    int64_t fSize = 0;
    int64_t fGapAt = INT64_MAX, fGapLen = 0;
    bool fFailed = false;
    // Grows from a small first read: most candidates are refused after their first bytes.
    std::unique_ptr<uint8_t[]> fCache;
    size_t fCapacity = 0, fFillBytes = 16 * 1024;
    int64_t fCacheOff = 0;
    size_t fCacheLen = 0;
};

// zlib's inflate behind a small interface, copyable at any point (a checkpoint to try
// another continuation from), with a cap on output and an optional copy of the first bytes.
class TInflater {
public:
    enum class TMode { Raw, Zlib, Gzip };
    enum class TStep { More, End, Error, TooLong };

    TInflater(TMode mode, uint64_t maxOut, size_t keep = 0);
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;
    std::unique_ptr<TInflater> Clone() const;
    bool Ready() const { return fReady; }

    // Feeds input; used says how much was taken (less than n only at the end of the stream).
    TStep Feed(const uint8_t* in, size_t n, size_t& used);
    uint64_t In() const { return fIn; }
    uint64_t Out() const { return fOut; }
    uint32_t Crc() const { return fCrc; }
    const std::string& Kept() const { return fKept; }

private:
    TInflater() = default;
    struct TState;
    std::unique_ptr<TState> fZ;
    bool fReady = false;
    uint64_t fMaxOut = 0;
    size_t fKeep = 0;
    uint64_t fIn = 0, fOut = 0;
    uint32_t fCrc = 0;
    std::string fKept;
};

struct TInflated {
    TInflater::TStep Step = TInflater::TStep::Error;
    int64_t In = 0;     // compressed bytes taken
    uint64_t Out = 0;   // bytes produced
    uint32_t Crc = 0;   // CRC-32 of what was produced
    std::string Kept;   // the first keep bytes produced
};
// Inflates from off, taking at most maxIn bytes; TStep::More when input ran out first.
TInflated InflateAt(TReader& r, int64_t off, int64_t maxIn, TInflater::TMode mode, uint64_t maxOut,
                    size_t keep = 0);

uint32_t Crc32(TBytes bytes, uint32_t crc = 0);
// The CRC-32 of A then B from theirs and B's length (under 1 GiB).
uint32_t Crc32Combine(uint32_t a, uint32_t b, int64_t lengthB);
// CRC-32 of n bytes at off; nullopt when they are not all there.
std::optional<uint32_t> Crc32At(TReader& r, int64_t off, int64_t n, uint32_t crc = 0);

// Text carried in files, as UTF-8.
std::string Utf16LeToUtf8(TBytes bytes);
std::string Utf16BeToUtf8(TBytes bytes);
std::string Cp1252ToUtf8(std::string_view s);
// Keeps valid UTF-8, treats anything else as Windows-1252.
std::string AnyToUtf8(std::string_view s);
// &amp; &lt; &gt; &quot; &apos; and numeric references.
std::string XmlUnescape(std::string_view s);
// Trimmed, control characters dropped, at most maxBytes (cut at a character's start).
std::string CleanTitle(std::string s, size_t maxBytes = 512);

// Seconds since 1970 of a UTC calendar time; nullopt for an impossible date.
std::optional<int64_t> UtcSeconds(int year, int month, int day, int hour, int minute, int second);
// Windows file time to seconds since 1970 (nullopt for 0 and out-of-range values).
std::optional<int64_t> FileTimeSeconds(uint64_t fileTime);
// "2024-03-05T10:20:30Z", "2024-03-05T10:20:30+02:00", "2024-03-05".
std::optional<int64_t> W3cSeconds(std::string_view s);

// Within the text between <tag ...> and </tag>, for a tag name with or without prefix.
std::optional<std::string> XmlElementText(std::string_view xml, std::string_view name);

// Results with the common fields set.
TCarved NotThis();
TCarved Cut(int64_t length, std::string reason, std::string ext);
TCarved Whole(TCarveStatus status, int64_t length, std::string reason, std::string ext);

}  // namespace zr::carve::doc
