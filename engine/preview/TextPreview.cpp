/*
 * Guesses the encoding of a file's first bytes and decodes them to UTF-16 in the same pass.
 * DetectText goes from the strongest evidence to the weakest: a byte-order mark, the pattern of
 * zero bytes, strict UTF-8, then Latin-1, and the first that holds wins. After a mark the decoders
 * are lenient and put U+FFFD for a fault. Without one, a fault rejects the encoding and the next
 * is tried, with binary as what remains.
 */
#include "TextPreview.h"

#include <algorithm>

namespace zr::preview {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool AllowedControl(uint32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// 0x80 to 0x9F do not count as controls, because DecodeLatin1 reads that range as Windows-1252
// characters.
bool IsControl(uint32_t c) { return (c < 0x20 && !AllowedControl(c)) || c == 0x7F; }

void Append(std::u16string& out, uint32_t c) {
    // A surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose
    // lower ten bits 0x200 give DE00.
    if (c >= 0x10000) {
        out += char16_t(0xD800 + ((c - 0x10000) >> 10));
        out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += char16_t(c);
    }
}

// strict: fails on the first fault; else each fault shows as U+FFFD. A sequence cut at the
// end passes strictly where the head may go on (cutOk), or after a whole one: an 8-bit
// text's last letter is not taken for the start of a character.
bool DecodeUtf8(TBytes in, bool strict, bool cutOk, std::u16string& out) {
    size_t i = 0;
    bool multi = false;
    while (i < in.size()) {
        const uint8_t b = in[i];
        size_t n = 0;
        uint32_t c = b, min = 0;
        // C0, C1, F5 to FF and stray continuation bytes cannot start a character and fall to the
        // last branch. min catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, c = b & 0x07, min = 0x10000;
        } else if (b >= 0x80) {
            if (strict) return false;
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= n && i + k < in.size() && (in[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (in[i + k] & 0x3F);
        if (k <= n && i + k == in.size()) return !strict || cutOk || multi;
        const bool bad = k <= n || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
        if (bad || IsControl(c)) {
            if (strict) return false;
            out += kReplacement;
            // Only the bytes that matched are skipped, so the one that broke the sequence is read
            // again: E2 82 41 gives one U+FFFD and then "A".
            i += bad ? std::max<size_t>(k, 1) : n + 1;
            continue;
        }
        Append(out, c);
        multi = multi || n > 0;
        i += n + 1;
    }
    return true;
}

bool DecodeUtf16(TBytes in, bool little, bool strict, std::u16string& out) {
    // An odd last byte is half a unit and is dropped.
    const size_t units = in.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = little ? char16_t(LeU16(in, 2 * i)) : char16_t(BeU16(in, 2 * i));
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == units) break;  // its pair cut at the end
            const char16_t d = little ? char16_t(LeU16(in, 2 * i + 2)) : char16_t(BeU16(in, 2 * i + 2));
            if (d >= 0xDC00 && d <= 0xDFFF) {
                out += c;
                out += d;
                ++i;
                continue;
            }
        }
        // A high surrogate with no low one after it also lands here; the unit that follows is then
        // judged by itself. FFFE is the mark read in the wrong byte order.
        if ((c >= 0xD800 && c <= 0xDFFF) || IsControl(c) || c == 0xFFFE || c == 0xFFFF) {
            if (strict) return false;
            out += kReplacement;
            continue;
        }
        out += c;
    }
    return true;
}

// Every byte has a character here, so only a control character can refuse the text. That is why
// DetectText tries this last.
bool DecodeLatin1(TBytes in, std::u16string& out) {
    // 0x80..0x9F as Windows-1252 has them: what 8-bit Western text means by them.
    static const char16_t kHigh[32] = {0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F,
                                       0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178};
    for (const uint8_t b : in) {
        if (IsControl(b)) return false;
        out += b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b);
    }
    return true;
}

// UTF-16 without a mark: zeros on one side of a quarter of the units at least (ASCII-heavy
// text), hardly any on the other. One zero alone is an 8-bit text's end.
bool LooksUtf16(TBytes in, bool little) {
    size_t high = 0, low = 0;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        const uint8_t lo = little ? in[i] : in[i + 1], hi = little ? in[i + 1] : in[i];
        high += hi == 0;
        low += lo == 0;
    }
    const size_t units = in.size() / 2;
    // "Hello" in UTF-16LE has 5 units with high 5 and low 0, which passes; read as big-endian the
    // counts swap and high 0 fails.
    return high >= 2 && high * 4 >= units && low * 8 <= high;
}

}  // namespace

const char* EncodingName(TEncoding encoding) {
    switch (encoding) {
        case TEncoding::Utf8: return "UTF-8";
        case TEncoding::Utf16Le: return "UTF-16LE";
        case TEncoding::Utf16Be: return "UTF-16BE";
        case TEncoding::Latin1: return "Latin-1";
        case TEncoding::Binary: break;
    }
    return "binary";
}

TTextGuess DetectText(TBytes head) {
    TTextGuess g;
    const TBytes in = head.first(std::min(head.size(), kTextInputBytes));
    g.Cut = head.size() > in.size();
    g.InputBytes = in.size();
    const auto marked = [&](TEncoding e, size_t bom) {
        g.Encoding = e;
        g.BomBytes = bom;
        const TBytes body = in.subspan(bom);
        if (e == TEncoding::Utf8)
            DecodeUtf8(body, false, true, g.Text);
        else
            DecodeUtf16(body, e == TEncoding::Utf16Le, false, g.Text);
        return g;
    };
    if (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) return marked(TEncoding::Utf8, 3);
    if (in.size() >= 2 && in[0] == 0xFF && in[1] == 0xFE) return marked(TEncoding::Utf16Le, 2);
    if (in.size() >= 2 && in[0] == 0xFE && in[1] == 0xFF) return marked(TEncoding::Utf16Be, 2);

    // Trailing zeros are trimmed first, which can split a unit: "Hi" in UTF-16LE is 48 00 69 00,
    // so end becomes 3 and is rounded up to 4 for the UTF-16 test.
    size_t end = in.size();
    while (end > 0 && in[end - 1] == 0) --end;
    if (end == 0 && !in.empty()) {
        g.InputBytes = 0;  // nothing but zeros
        return g;
    }
    // A unit's zero half may be among the zeros that end the head.
    const TBytes units = in.first(std::min(in.size(), end + (end & 1)));
    for (const bool little : {true, false}) {
        if (!LooksUtf16(units, little)) continue;
        std::u16string text;
        if (DecodeUtf16(units, little, true, text)) {
            g.Encoding = little ? TEncoding::Utf16Le : TEncoding::Utf16Be;
            g.Text = std::move(text);
            g.InputBytes = units.size() & ~size_t(1);
            return g;
        }
    }
    const TBytes bytes = in.first(end);
    g.InputBytes = bytes.size();
    // A zero before the trimmed end rules out both 8-bit encodings; their decoders would refuse it
    // as a control character.
    if (std::find(bytes.begin(), bytes.end(), 0) == bytes.end()) {
        // A full-size head may end inside a character. A shorter one ends with the input, so "caf"
        // followed by E9 fails here and becomes Latin-1 "café".
        if (DecodeUtf8(bytes, true, in.size() == kTextInputBytes, g.Text)) {
            g.Encoding = TEncoding::Utf8;
            return g;
        }
        // A decoder that fails leaves what it had decoded so far in Text.
        g.Text.clear();
        if (DecodeLatin1(bytes, g.Text)) {
            g.Encoding = TEncoding::Latin1;
            return g;
        }
    }
    g.Text.clear();
    g.InputBytes = 0;
    return g;
}

}  // namespace zr::preview
