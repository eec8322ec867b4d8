// Inflate with caps, and the text and time conversions that document, archive and
// database metadata needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CarveReader.h"

namespace zr::carve {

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

// The CRC-32 of A then B from theirs and B's length (under 1 GiB).
uint32_t Crc32Combine(uint32_t a, uint32_t b, int64_t lengthB);
// Text carried in files, as UTF-8.
std::string Utf16LeToUtf8(TBytes bytes);
std::string Utf16BeToUtf8(TBytes bytes);
std::string Cp1252ToUtf8(std::string_view s);
// Keeps valid UTF-8, treats anything else as Windows-1252.
std::string AnyToUtf8(std::string_view s);
// &amp; &lt; &gt; &quot; &apos; and numeric references.
std::string XmlUnescape(std::string_view s);
// Windows file time to seconds since 1970 (nullopt for 0 and out-of-range values).
std::optional<int64_t> FileTimeSeconds(uint64_t fileTime);
// "2024-03-05T10:20:30Z", "2024-03-05T10:20:30+02:00", "2024-03-05".
std::optional<int64_t> W3cSeconds(std::string_view s);

// Within the text between <tag ...> and </tag>, for a tag name with or without prefix.
std::optional<std::string> XmlElementText(std::string_view xml, std::string_view name);

}  // namespace zr::carve
