#include "CarveReader.h"

#include <zlib.h>

#include <algorithm>

namespace zr::carve {

TCarveReader::TCarveReader(ICarveSource& src, int64_t start, const TCarveLimits& limits, size_t readAhead)
    : fSrc(src),
      fStart(start),
      fReadAhead(std::clamp<size_t>(readAhead, 1, kBlock)),
      fFirstRead(std::min<size_t>(fReadAhead, 4096)) {
    const int64_t left = start >= 0 && start <= src.Limit() ? src.Limit() - start : 0;
    const int64_t cap = std::max<int64_t>(limits.MaxFileBytes, 0);
    fSize = std::min(left, cap);
    fCapped = left > cap;
}

bool TCarveReader::Fill(int64_t off, size_t need) {
    fBufOff = off;
    fBufLen = 0;
    if (off < 0 || off >= fSize) return false;
    const size_t want = size_t(std::min<int64_t>(int64_t(std::max(need, fFirst ? fFirstRead : fReadAhead)), fSize - off));
    fFirst = false;
    if (const TBytes view = fSrc.View(fStart + off, want); view.size() == want) {
        fData = view.data();
        fBufLen = want;
        return true;
    }
    if (fBuf.size() < want) fBuf.resize(want);
    fData = fBuf.data();
    const int64_t got = fSrc.Read(fStart + off, fBuf.data(), want);
    if (got < 0) {
        // Nothing past an unreadable block is trusted.
        fFailed = true;
        fSize = off;
        return false;
    }
    fBufLen = size_t(std::min<int64_t>(got, int64_t(want)));
    if (fBufLen < want) fSize = off + int64_t(fBufLen);
    return fBufLen > 0;
}

int TCarveReader::SlowAt(int64_t off) {
    if (!Fill(off, 1)) return -1;
    return fData[0];
}

TBytes TCarveReader::Span(int64_t off, size_t n) {
    if (off < 0 || off >= fSize) return {};
    n = size_t(std::min<int64_t>({int64_t(n), int64_t(kBlock), fSize - off}));
    if (off < fBufOff || off - fBufOff + int64_t(n) > int64_t(fBufLen)) {
        if (!Fill(off, n)) return {};
    }
    const size_t at = size_t(off - fBufOff);
    return TBytes(fData + at, std::min(n, fBufLen - at));
}

std::optional<uint32_t> TCarveReader::Crc32(int64_t off, int64_t n, uint32_t crc) {
    if (!Has(off, n)) return std::nullopt;
    uLong c = crc;
    while (n > 0) {
        const TBytes b = Span(off, size_t(std::min<int64_t>(n, int64_t(kBlock))));
        if (b.empty()) return std::nullopt;
        c = crc32(c, b.data(), uInt(b.size()));
        off += int64_t(b.size());
        n -= int64_t(b.size());
    }
    return uint32_t(c);
}

int64_t TJoinedSource::Read(int64_t offset, uint8_t* buffer, size_t count) {
    const int64_t cutAt = fStart + fCut;
    int64_t done = 0;
    if (offset < cutAt) {
        const size_t first = size_t(std::min<int64_t>(int64_t(count), cutAt - offset));
        const int64_t got = fSrc.Read(offset, buffer, first);
        if (got < 0) return -1;
        if (size_t(got) < first) return got;
        done = got;
    }
    if (size_t(done) == count) return done;
    const int64_t from = offset + done + (fSecond - fCut);
    const int64_t got = fSrc.Read(from, buffer + done, count - size_t(done));
    if (got < 0) return done > 0 ? done : -1;
    return done + got;
}

std::vector<int64_t> SecondPieceStarts(int64_t cut, int64_t readable, const TCarveLimits& limits) {
    std::vector<int64_t> starts;
    const int64_t cluster = limits.ClusterBytes > 0 ? limits.ClusterBytes : 4096;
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

std::optional<int64_t> CivilTime(int year, int month, int day, int hour, int minute, int second) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    // Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's method).
    const int y = year - (month <= 2);
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = int64_t(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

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
    return CivilTime(num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2));
}

std::string FieldText(TBytes bytes, size_t maxBytes) {
    std::string s;
    for (size_t i = 0; i < bytes.size() && i < maxBytes && bytes[i] != 0; ++i)
        if (bytes[i] >= 0x20 && bytes[i] != 0x7F) s += char(bytes[i]);
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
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

TCarved CutShort(const TCarveReader& r, int64_t length, std::string ext) {
    return Carved(TCarveStatus::Incomplete, length, std::move(ext),
                  r.Failed()         ? "the device could not be read past this"
                  : r.CappedBySize() ? "longer than the largest file carved"
                                     : "cut short by the end of the searched space");
}

}  // namespace zr::carve
