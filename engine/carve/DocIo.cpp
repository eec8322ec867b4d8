/*
 * Unpacks deflate data in steps and turns the text and times found in documents into UTF-8 and
 * seconds since 1970. InflateAt feeds a TInflater with views from a TReader until the stream ends,
 * fails, grows too long or runs out of input, while the inflater keeps the counts, a CRC-32 and
 * the first bytes of the output. The text functions meet in ToUtf8, with single code points going
 * through AppendUtf8. XmlElementText finds an element and hands its content to XmlUnescape.
 */
#include "DocIo.h"

#include "CarveReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "uFuncs.h"

namespace zr::carve {

// ---------------------------------------------------------------- inflate

struct TInflater::TState {
    // Zeroed because inflateInit2 reads the allocator and input fields, and null ones select
    // zlib's own allocator.
    z_stream Z{};
    uint8_t Out[32 * 1024];
};

TInflater::TInflater(TMode mode, uint64_t maxOut, size_t keep) : fMaxOut(maxOut), fKeep(keep) {
    fZ.reset(new TState);  // the output buffer needs no clearing
    // zlib's window bits also choose the wrapper: negative means none, 15 a zlib header, and 16
    // more a gzip header and trailer.
    const int bits = mode == TMode::Raw ? -15 : mode == TMode::Zlib ? 15 : 16 + 15;
    fReady = inflateInit2(&fZ->Z, bits) == Z_OK;
    // Without a state, Feed answers Error and the destructor has nothing to end.
    if (!fReady) fZ.reset();
}

TInflater::~TInflater() {
    if (fReady) inflateEnd(&fZ->Z);
}

// inflateCopy duplicates the window and the position in the stream, so both inflaters can go on
// separately from the same point. Out is not copied, since each round of Feed overwrites it, and
// Feed also sets the input pointers afresh.
std::unique_ptr<TInflater> TInflater::Clone() const {
    std::unique_ptr<TInflater> c(new TInflater());
    if (!fReady) return c;
    c->fZ.reset(new TState);
    c->fReady = inflateCopy(&c->fZ->Z, &fZ->Z) == Z_OK;
    if (!c->fReady) c->fZ.reset();
    c->fMaxOut = fMaxOut;
    c->fKeep = fKeep;
    c->fIn = fIn;
    c->fOut = fOut;
    c->fCrc = fCrc;
    c->fKept = fKept;
    return c;
}

// Each round gets the whole 32 KB output buffer. fIn is raised once, on the way out, by what this
// call consumed. After End, used can be less than n: the rest lies behind the stream. n must fit
// zlib's 32-bit uInt; InflateAt passes at most 64 KB.
TInflater::TStep TInflater::Feed(const uint8_t* in, size_t n, size_t& used) {
    used = 0;
    if (!fReady) return TStep::Error;
    z_stream& z = fZ->Z;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(n);
    for (;;) {
        z.next_out = fZ->Out;
        z.avail_out = sizeof fZ->Out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof fZ->Out - z.avail_out;
        used = n - z.avail_in;
        // fOut never exceeds fMaxOut, so the subtraction cannot wrap. With a limit of 100000 and
        // 98304 bytes out, a round of 2000 is over the 1696 left; it is not added to the count,
        // the CRC or the kept text.
        if (produced > fMaxOut - fOut) {
            fIn += used;
            return TStep::TooLong;
        }
        fCrc = uint32_t(crc32(fCrc, fZ->Out, uInt(produced)));
        if (fKept.size() < fKeep)
            fKept.append(reinterpret_cast<const char*>(fZ->Out), std::min(produced, fKeep - fKept.size()));
        fOut += produced;
        if (rc == Z_STREAM_END) {
            fIn += used;
            return TStep::End;
        }
        // No progress and no input left is not an error: it happens when the round before filled
        // the output buffer exactly as the input ran out.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
        if (rc != Z_OK) {
            fIn += used;
            return TStep::Error;
        }
        // A full output buffer may mean zlib holds more, so the loop goes round again even without
        // input.
        if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    fIn += used;
    return TStep::More;
}

// Step stays More when maxIn or the readable bytes run out before the stream ends, which is how a
// caller tells a cut stream from a broken one. In is then the input consumed so far.
TInflated InflateAt(TReader& r, int64_t off, int64_t maxIn, TInflater::TMode mode, uint64_t maxOut, size_t keep) {
    TInflated res;
    TInflater inf(mode, maxOut, keep);
    int64_t taken = 0;
    TInflater::TStep step = TInflater::TStep::More;
    // Small views first: most streams that are not one fail within their first bytes.
    int64_t view = 4096;
    while (step == TInflater::TStep::More && taken < maxIn) {
        const TBytes v = r.Span(off + taken, size_t(std::min(view, maxIn - taken)));
        // The views grow from 4096 to 16384 and then 65536 bytes, the most Span gives.
        view = std::min<int64_t>(view * 4, int64_t(TReader::kBlock));
        if (v.empty()) break;
        size_t used = 0;
        step = inf.Feed(v.data(), v.size(), used);
        taken += int64_t(used);
    }
    res.Step = step;
    res.In = taken;
    res.Out = inf.Out();
    res.Crc = inf.Crc();
    res.Kept = inf.Kept();
    return res;
}

// Gives the CRC of two runs laid end to end from their separate CRCs, without reading the bytes
// again; lengthB is the length of the second run.
uint32_t Crc32Combine(uint32_t a, uint32_t b, int64_t lengthB) {
    return uint32_t(crc32_combine(a, b, z_off_t(lengthB)));
}

// ---------------------------------------------------------------- text

namespace {

std::string Utf16ToUtf8(TBytes bytes, bool little) {
    std::u16string s;
    s.reserve(bytes.size() / 2);
    // Stops at the first NUL unit, and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = little ? char16_t(LeU16(bytes, i)) : char16_t(BeU16(bytes, i));
        if (c == 0) break;
        s += c;
    }
    return ToUtf8(s);
}

void AppendUtf8(std::string& out, uint32_t c) {
    std::u16string u;
    if (c > 0x10FFFF) {
        u += char16_t(0xFFFD);
    } else if (c >= 0x10000) {
        // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and
        // 0xDE00.
        u += char16_t(0xD800 + ((c - 0x10000) >> 10));
        u += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        u += char16_t(c);
    }
    out += ToUtf8(u);
}

bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = uint8_t(s[i]);
        // n is the number of continuation bytes the lead byte asks for, with 9 for a byte that
        // cannot lead. C0 and C1 are refused because they could only encode ASCII in two bytes. A
        // character cut off at the end fails as well.
        size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (n == 9 || (n == 1 && c < 0xC2) || (n > 0 && i + n >= s.size())) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string Utf16LeToUtf8(TBytes bytes) { return Utf16ToUtf8(bytes, true); }
std::string Utf16BeToUtf8(TBytes bytes) { return Utf16ToUtf8(bytes, false); }

std::string Cp1252ToUtf8(std::string_view s) {
    // 0x80..0x9F differ from Latin-1; 0 marks the five unassigned codes.
    static const uint16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                       0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                       0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    std::string out;
    out.reserve(s.size());
    // From 0xA0 up the byte is its own code point. Below that the table decides: 0x93 becomes
    // U+201C, and an unassigned code U+FFFD.
    for (const char ch : s) {
        const uint8_t c = uint8_t(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            AppendUtf8(out, kHigh[c - 0x80] ? kHigh[c - 0x80] : 0xFFFD);
        else
            AppendUtf8(out, c);
    }
    return out;
}

// Accented CP1252 text rarely passes as UTF-8: in "caf" followed by E9, the E9 asks for two more
// bytes that are not there, so the whole string is read as CP1252.
std::string AnyToUtf8(std::string_view s) { return ValidUtf8(s) ? std::string(s) : Cp1252ToUtf8(s); }

// One pass, and the output is not looked at again, so "&amp;lt;" becomes "&lt;" and no further. An
// entity that is unknown or malformed stays as it was written.
std::string XmlUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        const size_t semi = s.find(';', i);
        // The longest reference needed, "&#x10FFFF;", has its semicolon 9 places on, so a more
        // distant one belongs to other text.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += s[i++];
            continue;
        }
        const std::string_view ent = s.substr(i + 1, semi - i - 1);
        static const std::pair<std::string_view, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (const auto& [name, c] : kNamed)
            if (ent == name) {
                out += c;
                done = true;
            }
        if (!done && ent.size() >= 2 && ent[0] == '#') {
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            uint32_t v = 0;
            bool ok = ent.size() > (hex ? 2u : 1u);
            for (size_t k = hex ? 2 : 1; k < ent.size() && ok; ++k) {
                const char c = ent[k];
                const int d = c >= '0' && c <= '9'   ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                             : -1;
                // The range is tested before the multiplication, so v cannot overflow 32 bits
                // however many digits follow. The last digit may still take it past 0x10FFFF,
                // which AppendUtf8 turns into U+FFFD.
                ok = d >= 0 && v < 0x110000;
                v = v * (hex ? 16 : 10) + uint32_t(std::max(d, 0));
            }
            if (ok) {
                AppendUtf8(out, v);
                done = true;
            }
        }
        if (done)
            i = semi + 1;
        else
            out += s[i++];
    }
    return out;
}

// A FILETIME counts 100 ns steps from 1601, and 11644473600 seconds lie between 1601 and 1970:
// 116444736010000000 gives 1. Zero is taken as not set.
std::optional<int64_t> FileTimeSeconds(uint64_t fileTime) {
    if (fileTime == 0 || fileTime >= (uint64_t(1) << 63)) return std::nullopt;
    return int64_t(fileTime / 10000000) - int64_t(11644473600);
}

std::optional<int64_t> W3cSeconds(std::string_view s) {
    auto num = [&](size_t at, size_t n) -> int {
        if (at + n > s.size()) return -1;
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    // The three numbers parsed, so there are at least 10 characters and both separators can be
    // read.
    if (year < 0 || month < 0 || day < 0 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (s.size() == 10) return UtcSeconds(year, month, day, 0, 0, 0);
    if (s.size() < 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
    const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
    if (hour < 0 || minute < 0 || second < 0) return std::nullopt;
    std::optional<int64_t> t = UtcSeconds(year, month, day, hour, minute, second);
    if (!t) return t;
    size_t at = 19;
    if (at < s.size() && s[at] == '.')
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9';) ++at;
    // A time without a zone is taken as UTC, and fractions of a second are dropped.
    if (at == s.size() || s[at] == 'Z') return t;
    if ((s[at] == '+' || s[at] == '-') && at + 6 <= s.size() && s[at + 3] == ':') {
        const int oh = num(at + 1, 2), om = num(at + 4, 2);
        if (oh < 0 || om < 0 || oh > 14 || om > 59) return std::nullopt;
        const int64_t offset = int64_t(oh) * 3600 + om * 60;
        // A positive offset means local time is ahead, so it is subtracted: 12:00:00+02:00 is
        // 10:00 UTC.
        return s[at] == '+' ? *t - offset : *t + offset;
    }
    return std::nullopt;
}

// Returns the content of the first element with this local name, whatever its prefix, so "title"
// finds "dc:title". Child tags stay in the result as text. An empty element gives an empty string,
// a missing or unclosed one nullopt.
std::optional<std::string> XmlElementText(std::string_view xml, std::string_view name) {
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        ++at;
        size_t e = at;
        while (e < xml.size() && xml[e] != '>' && xml[e] != '/' && xml[e] != ' ' && xml[e] != '\t' &&
               xml[e] != '\r' && xml[e] != '\n')
            ++e;
        const std::string_view tag = xml.substr(at, e - at);
        const size_t colon = tag.find(':');
        const std::string_view local = colon == std::string_view::npos ? tag : tag.substr(colon + 1);
        // In an end tag the scan stops at the slash, so its name is empty and it is passed over
        // here.
        if (local != name || tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!') continue;
        const size_t close = xml.find('>', e);
        if (close == std::string_view::npos) return std::nullopt;
        if (xml[close - 1] == '/') return std::string();
        // Built from the full tag, prefix included, so another prefix's end tag does not close the
        // element.
        const std::string endTag = "</" + std::string(tag) + ">";
        const size_t end = xml.find(endTag, close + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return XmlUnescape(xml.substr(close + 1, end - close - 1));
    }
    return std::nullopt;
}

}  // namespace zr::carve
