/*
 * Maps a candidate's offsets onto the source through one or more pieces and serves the bytes from
 * a single buffer. SetPieces lays the pieces out, Resize derives the readable size from them, and
 * Span, At, Read, Find and Crc32 go to Fill when the buffer lacks what they need. Fill can lower
 * fSize when the source reads short or fails, so a range that passed Has may still end early, and
 * the loops check for that. Searches in one piece share results through the source's Searched
 * list. The free functions check times, tidy text and build results.
 */
#include "CarveReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zr::carve {

// fFill is computed from fReadAhead, which works because fReadAhead is declared before it in the
// class. The empty SetPieces call lays out one piece and sets fSize.
TReader::TReader(ICarveSource& src, int64_t start, const TCarveLimits& limits, size_t readAhead)
    : fSrc(src),
      fStart(start),
      fCap(std::max<int64_t>(limits.MaxFileBytes, 0)),
      fReadAhead(std::clamp<size_t>(readAhead, 1, kBlock)),
      fFill(std::min<size_t>(fReadAhead, 4096)) {
    SetPieces({});
}

// SetGap(8192, 4096) arrives as {0, 8192}, {12288, 0}. The pieces are placed at file offsets 0 and
// 8192, so the file's byte 8192 is read 12288 bytes past the candidate's start. A zero length
// drops a piece unless it is the last.
void TReader::SetPieces(std::vector<TPiece> pieces) {
    fPieces.clear();
    int64_t from = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        const int64_t length = last ? INT64_MAX : std::max<int64_t>(pieces[i].Length, 0);
        if (length == 0 || pieces[i].Start < 0) continue;
        fPieces.push_back({from, pieces[i].Start, length});
        if (!last) from += length;
    }
    if (fPieces.empty()) fPieces.push_back({0, 0, INT64_MAX});
    // The buffered bytes belong to the old layout, and a device error may lie in a block the new
    // one does not touch, so both are forgotten before the size is worked out again.
    fBufLen = 0;
    fFailed = false;
    Resize();
}

void TReader::Resize() {
    // The readable length: each piece up to the source's limit, the last to the limit.
    const int64_t physical = fStart >= 0 && fStart <= fSrc.Limit() ? fSrc.Limit() - fStart : 0;
    // A piece that runs out of source ends the sum, since the file has a hole from there on. With
    // 20480 bytes after the start and pieces {0, 8192}, {12288, 0}, the size is 8192 + 8192 =
    // 16384.
    int64_t size = 0;
    for (const TPlaced& p : fPieces) {
        const int64_t room = std::max<int64_t>(physical - p.Source, 0);
        const int64_t got = std::min(room, p.Length);
        size = p.From + got;
        if (got < p.Length) break;
    }
    fSize = std::min(size, fCap);
    fCapped = size > fCap;
}

// Relies on SetPieces: the list is never empty and its first From is 0, so the backward walk ends
// on a piece for any off from 0 up.
const TReader::TPlaced& TReader::PieceAt(int64_t off) const {
    size_t i = fPieces.size() - 1;
    while (i > 0 && fPieces[i].From > off) --i;
    return fPieces[i];
}

// With the pieces {0, 8192}, {12288, 0}, a length of 10000 gives {0, 8192}, {12288, 1808}. A
// length of 8000 stays within the first piece and comes back empty, as for a file in one piece.
std::vector<TPiece> TReader::PiecesOf(int64_t length) const {
    std::vector<TPiece> out;
    if (fPieces.size() == 1 && fPieces[0].Source == 0) return out;
    for (const TPlaced& p : fPieces) {
        if (p.From >= length) break;
        out.push_back({p.Source, std::min(p.Length, length - p.From)});
    }
    if (out.size() == 1 && out[0].Start == 0) out.clear();
    return out;
}

// The device comes first because a failed read lowers fSize but leaves fCapped as it was.
const char* TReader::WhyShort() const {
    return fFailed ? "the device could not be read past this"
           : fCapped ? "longer than the largest file carved"
                     : "cut short by the end of the searched space";
}

bool TReader::Fill(int64_t off, size_t need) {
    fBufOff = off;
    fBufLen = 0;
    if (off < 0 || off >= fSize) return false;
    const size_t want = size_t(std::min<int64_t>(int64_t(std::max(need, fFill)), fSize - off));
    // The growth takes effect at the next call. By default the reads ask for 4096, then 65536,
    // then 262144 bytes; a reader made with a smaller readAhead stays at that size, unless need is
    // larger.
    fFill = std::min(std::max(fFill * 4, fReadAhead), std::max(fReadAhead, kMaxFill));
    if (fReadAhead < kBlock) fFill = std::min(fFill, fReadAhead);
    const TPlaced& first = PieceAt(off);
    // A view is one run of the source, so it can serve the request only when the whole of it lies
    // in one piece. A view of another size is ignored and the bytes are copied instead.
    if (int64_t(want) <= first.Length - (off - first.From)) {
        if (const TBytes view = fSrc.View(fStart + first.Source + (off - first.From), want); view.size() == want) {
            fData = view.data();
            fBufLen = want;
            return true;
        }
    }
    // fData is set after the resize, which may move the storage.
    if (fBuf.size() < want) fBuf.resize(want);
    fData = fBuf.data();
    while (fBufLen < want) {
        // One read per piece.
        const int64_t at = off + int64_t(fBufLen);
        const TPlaced& p = PieceAt(at);
        const size_t n = size_t(std::min<int64_t>(int64_t(want - fBufLen), p.Length - (at - p.From)));
        const int64_t got = fSrc.Read(fStart + p.Source + (at - p.From), fBuf.data() + fBufLen, n);
        if (got < 0) {
            // Nothing past an unreadable block is trusted.
            fFailed = true;
            // Lowering fSize makes later calls stop here too, while the bytes read before the
            // error stay usable.
            fSize = at;
            break;
        }
        fBufLen += size_t(std::min<int64_t>(got, int64_t(n)));
        // A short read without an error also marks the end of the file, but leaves fFailed unset.
        if (size_t(got) < n) {
            fSize = off + int64_t(fBufLen);
            break;
        }
    }
    return fBufLen > 0;
}

int TReader::SlowAt(int64_t off) {
    if (!Fill(off, 1)) return -1;
    return fData[0];
}

TBytes TReader::Span(int64_t off, size_t n) {
    if (off < 0 || off >= fSize) return {};
    n = size_t(std::min<int64_t>({int64_t(n), int64_t(kBlock), fSize - off}));
    // The range must lie wholly in the buffer; a partial overlap is read again from off, so that
    // the result is one contiguous view.
    if (off < fBufOff || off - fBufOff + int64_t(n) > int64_t(fBufLen)) {
        if (!Fill(off, n)) return {};
    }
    const size_t at = size_t(off - fBufOff);
    // Reached when n is 0 and off is exactly the end of the buffer.
    if (at >= fBufLen) return {};
    return TBytes(fData + at, std::min(n, fBufLen - at));
}

// Goes in steps because Span gives at most kBlock bytes. On false, out may already be partly
// written.
bool TReader::Read(int64_t off, uint8_t* out, size_t n) {
    if (!Has(off, int64_t(std::min<size_t>(n, INT64_MAX)))) return false;
    size_t done = 0;
    while (done < n) {
        const TBytes v = Span(off + int64_t(done), n - done);
        if (v.empty()) return false;
        std::memcpy(out + done, v.data(), v.size());
        done += v.size();
    }
    return true;
}

bool TReader::ReadVec(int64_t off, size_t n, std::vector<uint8_t>& out) {
    // Checked before the resize, so a length the file cannot hold allocates nothing and leaves out
    // as it was.
    if (!Has(off, int64_t(std::min<size_t>(n, INT64_MAX)))) return false;
    out.resize(n);
    return Read(off, out.data(), n);
}

int64_t TReader::Find(int64_t from, int64_t to, std::string_view needle) {
    to = std::min(to, fSize);
    from = std::max<int64_t>(0, from);
    // Keeping the needle to half a block means a full view always holds it, and each step of the
    // loop moves forward.
    if (needle.empty() || needle.size() > kBlock / 2 || from >= to) return -1;
    const int64_t len = int64_t(needle.size());
    // In one piece the source's offsets are the file's moved by the start: what an earlier
    // search found there holds here too.
    const bool memo = fPieces.size() == 1 && fPieces[0].Source == 0;
    ICarveSource::TSearched* known = nullptr;
    int64_t at = from;
    if (memo) {
        for (ICarveSource::TSearched& m : fSrc.Searched)
            if (m.Needle == needle) known = &m;
        const int64_t a = fStart + from, b = fStart + to;
        if (known && known->From <= a) {
            // The remembered hit is the first one after known->From, so if it lies at or past a it
            // is also the first from a. When it ends past b, the range has no match.
            if (known->Hit >= a) return known->Hit + len <= b ? known->Hit - fStart : -1;
            if (known->Hit < 0 && known->To >= b) return -1;
            // The earlier search found nothing up to To, but a match may straddle that point. For
            // a 5-byte needle searched up to 5000, the search resumes at 4996.
            if (known->Hit < 0 && known->To > a) at = std::max(from, known->To - fStart - len + 1);
            else known = nullptr;
        } else {
            known = nullptr;
        }
    }
    int64_t hit = -1;
    while (at + len <= to) {
        const TBytes v = Span(at, size_t(std::min<int64_t>(int64_t(kBlock), to - at)));
        if (v.size() < needle.size()) break;
        const std::string_view hay(reinterpret_cast<const char*>(v.data()), v.size());
        if (const size_t h = hay.find(needle); h != std::string_view::npos) {
            hit = at + int64_t(h);
            break;
        }
        // Overlap by one needle less a byte, so a match across two views is seen.
        at += int64_t(v.size()) - len + 1;
    }
    // After a device error the range may not have been searched to its end, so nothing is
    // remembered. A resumed search keeps the earlier From, so the entry covers both ranges, and
    // each needle has one entry.
    if (memo && !fFailed) {
        const int64_t first = known ? known->From : fStart + from;
        ICarveSource::TSearched seen{std::string(needle), first, fStart + to, hit < 0 ? -1 : fStart + hit};
        if (known) {
            *known = std::move(seen);
        } else {
            auto old = std::find_if(fSrc.Searched.begin(), fSrc.Searched.end(),
                                    [&](const ICarveSource::TSearched& m) { return m.Needle == needle; });
            if (old != fSrc.Searched.end()) *old = std::move(seen);
            else fSrc.Searched.push_back(std::move(seen));
        }
    }
    return hit;
}

// CR LF moves by two, a lone CR or LF by one; LF CR counts as one line end and leaves the CR. At
// the end of the file off comes back unchanged.
int64_t TReader::SkipLineEnd(int64_t off) {
    const TBytes v = Span(off, 2);
    size_t k = 0;
    if (k < v.size() && v[k] == '\r') ++k;
    if (k < v.size() && v[k] == '\n') ++k;
    return off + int64_t(k);
}

std::optional<uint32_t> TReader::Crc32(int64_t off, int64_t n, uint32_t crc) {
    if (!Has(off, n)) return std::nullopt;
    while (n > 0) {
        const TBytes b = Span(off, size_t(std::min<int64_t>(n, int64_t(kBlock))));
        if (b.empty()) return std::nullopt;
        crc = carve::Crc32(b, crc);
        off += int64_t(b.size());
        n -= int64_t(b.size());
    }
    return crc;
}

uint32_t Crc32(TBytes bytes, uint32_t crc) {
    size_t at = 0;
    while (at < bytes.size()) {
        // zlib takes the length as a 32-bit uInt, so larger buffers go in chunks of 1 GB.
        const size_t n = std::min<size_t>(bytes.size() - at, 1u << 30);
        crc = uint32_t(crc32(crc, bytes.data() + at, uInt(n)));
        at += n;
    }
    return crc;
}

std::vector<int64_t> NextPieceStarts(int64_t cut, int64_t readable, const TCarveLimits& limits) {
    std::vector<int64_t> starts;
    const int64_t cluster = limits.ClusterBytes > 0 ? limits.ClusterBytes : 4096;
    // A cut off a cluster boundary gives no starts. For a cut at 8192, 4096-byte clusters, a gap
    // of 16384 and 20000 readable bytes, the starts are 12288 and 16384; 20480 is already past the
    // end.
    if (limits.MaxGapBytes <= 0 || cut <= 0 || cut % cluster != 0) return starts;
    // At most this many tries, whatever the gap and cluster sizes say.
    constexpr int64_t kMaxStarts = 4096;
    const int64_t count = std::min(limits.MaxGapBytes / cluster, kMaxStarts);
    for (int64_t i = 1; i <= count; ++i) {
        const int64_t s = cut + i * cluster;
        if (s >= readable) break;
        starts.push_back(s);
    }
    return starts;
}

std::optional<int64_t> UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
    // Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's method).
    const int y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, which puts the leap day last. For 2000-03-01, era is 5 and doe
    // 0, so days is 5 * 146097 - 719468 = 11017. Years from 1601 keep y positive, so plain
    // division is enough.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = int64_t(era) * 146097 + doe - 719468;
    // A leap second, 60, is accepted and counted as 59.
    return days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59);
}

// A field with a non-digit becomes -1, which UtcSeconds refuses, as it does the all-zero date of
// an unset clock. The byte between date and time may be anything.
std::optional<int64_t> ExifTime(TBytes text) {
    if (text.size() < 19) return std::nullopt;
    const auto num = [&](size_t at, size_t len) -> int {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    if (text[4] != ':' || text[7] != ':' || text[13] != ':' || text[16] != ':') return std::nullopt;
    return UtcSeconds(num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2));
}

std::string CleanText(std::string_view s, size_t maxBytes) {
    s = s.substr(0, s.find('\0'));
    std::string out(s);
    for (char& c : out)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = ' ';
    // Control characters are spaces by now, so tabs and line ends are trimmed as well.
    const size_t b = out.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    out = out.substr(b, out.find_last_not_of(' ') - b + 1);
    if (out.size() > maxBytes) {
        // Steps back over UTF-8 continuation bytes: 61 C3 A9 with maxBytes 2 would split the last
        // character, so the cut moves to 1. Spaces the cut leaves at the end are trimmed after it.
        size_t cut = maxBytes;
        while (cut > 0 && (uint8_t(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

bool IsTypeCode(TBytes four) {
    if (four.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = four[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '-' || c == '_' || c == '.' || c == 0xA9;  // QuickTime's (c) atoms
        if (!ok) return false;
    }
    return true;
}

TCarved Carved(TCarveStatus status, int64_t length, std::string ext, std::string reason) {
    TCarved c;
    c.Status = status;
    c.Length = length;
    c.Ext = std::move(ext);
    c.Reason = reason.empty() && status == TCarveStatus::Complete ? "complete by its structure" : std::move(reason);
    return c;
}

// Carvers pass Size() here, which is 0 when the start lies outside the source; that must not
// become an empty file.
TCarved Cut(int64_t length, std::string ext, std::string reason) {
    if (length <= 0) return NotThis();
    return Carved(TCarveStatus::Incomplete, length, std::move(ext), std::move(reason));
}

}  // namespace zr::carve
