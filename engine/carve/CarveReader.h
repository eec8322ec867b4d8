// What the formats share: a reader of the candidate's bytes in bounded blocks, a source
// that joins two pieces of a file, and small helpers for the values files carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Carve.h"

namespace zr::carve {

// The candidate's bytes, offsets from its first byte. Size() is where reading stops: the
// source's limit or MaxFileBytes, whichever comes first. Reads go through one block of
// at most kBlock bytes, so a format asks for at most that much at a time; each read from
// the source takes readAhead bytes or what was asked, whichever is more (a reader for a
// short try reads little). The first read takes no more than a cluster's worth: most
// candidates are refused within it.
class TCarveReader {
public:
    static constexpr size_t kBlock = 64 * 1024;

    TCarveReader(ICarveSource& src, int64_t start, const TCarveLimits& limits, size_t readAhead = kBlock);

    int64_t Size() const { return fSize; }
    // The file would go on past Size() only because of MaxFileBytes.
    bool CappedBySize() const { return fCapped; }
    // The device answered a read with an error: what follows is unknown.
    bool Failed() const { return fFailed; }

    // Up to n (at most kBlock) bytes at off; fewer at Size(). Valid until the next call.
    TBytes Span(int64_t off, size_t n);
    // Exactly n bytes at off, or an empty view.
    TBytes Exact(int64_t off, size_t n) {
        const TBytes b = Span(off, n);
        return b.size() == n ? b : TBytes();
    }
    // The byte at off, or -1 at Size().
    int At(int64_t off) {
        if (off >= fBufOff && off - fBufOff < int64_t(fBufLen)) return fData[size_t(off - fBufOff)];
        return SlowAt(off);
    }
    bool Has(int64_t off, int64_t n) const { return off >= 0 && n >= 0 && off <= fSize && n <= fSize - off; }

    // zlib's CRC-32 of n bytes at off, continuing crc; nullopt when they are not all there.
    std::optional<uint32_t> Crc32(int64_t off, int64_t n, uint32_t crc = 0);

private:
    int SlowAt(int64_t off);
    bool Fill(int64_t off, size_t need);

    ICarveSource& fSrc;
    int64_t fStart;
    int64_t fSize = 0;
    bool fCapped = false;
    bool fFailed = false;
    size_t fReadAhead;
    size_t fFirstRead;
    std::vector<uint8_t> fBuf;
    const uint8_t* fData = nullptr;  // the bytes held: fBuf's, or the source's own
    bool fFirst = true;
    int64_t fBufOff = 0;
    size_t fBufLen = 0;
};

// A file in two pieces seen as one: the first cut bytes from start, then the bytes from
// start + second on. Offsets are those of src, so a format runs on it unchanged.
class TJoinedSource : public ICarveSource {
public:
    TJoinedSource(ICarveSource& src, int64_t start, int64_t cut, int64_t second)
        : fSrc(src), fStart(start), fCut(cut), fSecond(second) {}
    int64_t Read(int64_t offset, uint8_t* buffer, size_t count) override;
    int64_t Limit() const override { return fSrc.Limit() - (fSecond - fCut); }

private:
    ICarveSource& fSrc;
    int64_t fStart, fCut, fSecond;
};

// The cluster-aligned offsets (from the candidate's start) where a second piece may
// begin after a first piece cut at cut: every cluster up to MaxGapBytes past the cut,
// nearest first, none at or past the limit.
std::vector<int64_t> SecondPieceStarts(int64_t cut, int64_t readable, const TCarveLimits& limits);

// Seconds since 1970 of a calendar date and time taken as UTC; nullopt when a field is
// out of range.
std::optional<int64_t> CivilTime(int year, int month, int day, int hour, int minute, int second);
// "YYYY:MM:DD HH:MM:SS" as cameras write it (no zone: taken as UTC).
std::optional<int64_t> ExifTime(TBytes text);

// Text from a file's field: up to the first NUL, control characters dropped, spaces
// trimmed; at most maxBytes.
std::string FieldText(TBytes bytes, size_t maxBytes = 128);

// Four bytes that read as a type code: letters, digits, space and a few signs.
bool IsTypeCode(TBytes four);

inline TCarved NotThis() { return TCarved{}; }
TCarved Carved(TCarveStatus status, int64_t length, std::string ext, std::string reason = {});
// A file that goes on past what the reader could give: Incomplete at length, with why
// reading stopped (the searched space, MaxFileBytes or the device).
TCarved CutShort(const TCarveReader& r, int64_t length, std::string ext);

}  // namespace zr::carve
