#include "ContentType.h"

#include <algorithm>
#include <string_view>

namespace zr {

namespace {

struct TSignature {
    size_t Offset;
    std::string_view Bytes;
    const char16_t* Extension;
};

using namespace std::string_view_literals;

// Longer and more specific signatures first where one begins with another.
constexpr TSignature kSignatures[] = {
    {0, "\xFF\xD8\xFF"sv, u".jpg"},
    {0, "\x89PNG\r\n\x1A\n"sv, u".png"},
    {0, "GIF87a"sv, u".gif"},
    {0, "GIF89a"sv, u".gif"},
    {0, "II*\0"sv, u".tif"},
    {0, "MM\0*"sv, u".tif"},
    {0, "%PDF-"sv, u".pdf"},
    {0, "{\\rtf"sv, u".rtf"},
    {0, "PK\x03\x04"sv, u".zip"},
    {0, "Rar!\x1A\x07"sv, u".rar"},
    {0, "7z\xBC\xAF\x27\x1C"sv, u".7z"},
    {0, "\x1F\x8B\x08"sv, u".gz"},
    {0, "SQLite format 3\0"sv, u".sqlite"},
    {0, "ID3"sv, u".mp3"},
    {0, "fLaC"sv, u".flac"},
    {0, "OggS"sv, u".ogg"},
    {0, "\x1A\x45\xDF\xA3"sv, u".mkv"},
    {8, "WAVE"sv, u".wav"},
    {8, "AVI "sv, u".avi"},
    {8, "WEBP"sv, u".webp"},
    {4, "ftypqt  "sv, u".mov"},
    {4, "ftyp"sv, u".mp4"},
    {0, "<?xml"sv, u".xml"},
    {0, "MZ"sv, u".exe"},
};

bool Matches(TBytes head, const TSignature& s) {
    const TBytes at = SubBytes(head, s.Offset, s.Bytes.size());
    return at.size() == s.Bytes.size() &&
           std::equal(at.begin(), at.end(), s.Bytes.begin(), [](uint8_t a, char b) { return a == uint8_t(b); });
}

}  // namespace

std::u16string ExtensionOfContent(TBytes head) {
    // The formats at offset 8 sit in a RIFF container; the rest stand alone.
    const bool riff = Matches(head, {0, "RIFF"sv, nullptr});
    for (const TSignature& s : kSignatures) {
        if (s.Offset == 8 && !riff) continue;
        if (Matches(head, s)) return s.Extension;
    }
    return {};
}

}  // namespace zr
