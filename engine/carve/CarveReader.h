// What every format carves with: one reader of the candidate's bytes (a file in one piece
// or in several), one CRC-32, one way to build a result, and the small helpers for the
// values files carry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Carve.h"

namespace zr::carve {

// The candidate's bytes, offsets from its first byte (the file's own offsets, however many
// pieces it lies in). Size() is where reading stops: the source's limit or MaxFileBytes,
// whichever comes first. Reads go through one buffer; a view asks for at most kBlock bytes.
// The first read takes no more than a cluster's worth: most candidates are refused within
// it. Later reads grow to readAhead, or to kMaxFill for a long walk.
class TReader {
public:
    static constexpr size_t kBlock = 64 * 1024;

    TReader(ICarveSource& src, int64_t start, const TCarveLimits& limits, size_t readAhead = kBlock);

    int64_t Size() const { return fSize; }
    ICarveSource& Source() const { return fSrc; }
    // The file would go on past Size() only because of MaxFileBytes.
    bool CappedBySize() const { return fCapped; }
    // The device answered a read with an error: what follows is unknown.
    bool Failed() const { return fFailed; }
    // Why reading stopped at Size(): the searched space, MaxFileBytes or the device.
    const char* WhyShort() const;

    // The file in pieces: each piece's place from the candidate's start and its length, in
    // file order; the last goes on to the limit whatever its length says. Empty: one piece.
    void SetPieces(std::vector<TPiece> pieces);
    // Two pieces: the file's bytes from at on lie gap bytes further on (none: one piece).
    void SetGap(int64_t at, int64_t gap) {
        if (gap > 0 && at > 0 && at <= INT64_MAX - gap) SetPieces({{0, at}, {at + gap, 0}});
        else SetPieces({});
    }
    // Where the file's first length bytes lie, for TCarved::Pieces (empty in one piece).
    std::vector<TPiece> PiecesOf(int64_t length) const;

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

    // Exactly n bytes at off copied out; false when they do not all lie inside.
    bool Read(int64_t off, uint8_t* out, size_t n);
    bool ReadVec(int64_t off, size_t n, std::vector<uint8_t>& out);
    // The first occurrence of needle in [from, to), or -1.
    int64_t Find(int64_t from, int64_t to, std::string_view needle);
    // Past one line end (CR, LF or CR LF) at off, if there is one.
    int64_t SkipLineEnd(int64_t off);

    // zlib's CRC-32 of n bytes at off, continuing crc; nullopt when they are not all there.
    std::optional<uint32_t> Crc32(int64_t off, int64_t n, uint32_t crc = 0);

private:
    static constexpr size_t kMaxFill = 256 * 1024;
    struct TPlaced {
        int64_t From;    // the file's offset of the piece's first byte
        int64_t Source;  // its offset from the candidate's start
        int64_t Length;  // INT64_MAX for the last
    };
    int SlowAt(int64_t off);
    bool Fill(int64_t off, size_t need);
    void Resize();
    // The piece that holds the file's offset off.
    const TPlaced& PieceAt(int64_t off) const;

    ICarveSource& fSrc;
    int64_t fStart;
    int64_t fCap;
    int64_t fSize = 0;
    bool fCapped = false;
    bool fFailed = false;
    size_t fReadAhead;
    size_t fFill;
    std::vector<TPlaced> fPieces;
    std::vector<uint8_t> fBuf;
    const uint8_t* fData = nullptr;  // the bytes held: fBuf's, or the source's own
    int64_t fBufOff = 0;
    size_t fBufLen = 0;
};

// A search for a file's next piece, drawing on the source's shared budget: at most want
// bytes, fewer when other candidates spent it.
class TPieceSearch {
public:
    TPieceSearch(ICarveSource& src, int64_t want) : fSrc(src), fLeft(std::min(want, src.PieceBudget)), fHad(fLeft) {}
    ~TPieceSearch() { fSrc.PieceBudget -= fHad - std::max<int64_t>(fLeft, 0); }
    TPieceSearch(const TPieceSearch&) = delete;
    TPieceSearch& operator=(const TPieceSearch&) = delete;
    // What is left to read; a search stops when it falls below zero.
    int64_t& Left() { return fLeft; }

private:
    ICarveSource& fSrc;
    int64_t fLeft, fHad;
};

// zlib's CRC-32 of bytes in memory, continuing crc.
uint32_t Crc32(TBytes bytes, uint32_t crc = 0);

// The offsets (from the candidate's start) where a next piece may begin after a piece that
// ends at cut: every cluster up to MaxGapBytes past the cut, nearest first, none at or past
// readable.
std::vector<int64_t> NextPieceStarts(int64_t cut, int64_t readable, const TCarveLimits& limits);

// Seconds since 1970 of a UTC calendar time; nullopt for an impossible date.
std::optional<int64_t> UtcSeconds(int year, int month, int day, int hour, int minute, int second);
// "YYYY:MM:DD HH:MM:SS" as cameras write it (no zone: taken as UTC).
std::optional<int64_t> ExifTime(TBytes text);

// Text a file carries about itself (a title, a maker's name, a type code): up to the first
// NUL, other control characters as spaces, trimmed, at most maxBytes (cut at a character's
// start).
std::string CleanText(std::string_view s, size_t maxBytes = 512);
inline std::string CleanText(TBytes b, size_t maxBytes) {
    return CleanText(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), maxBytes);
}

// Four bytes that read as a type code: letters, digits, space and a few signs.
bool IsTypeCode(TBytes four);

// Results. A file cut short (Incomplete) says why; at length 0 it is no file at all.
inline TCarved NotThis() { return TCarved{}; }
TCarved Carved(TCarveStatus status, int64_t length, std::string ext, std::string reason = {});
TCarved Cut(int64_t length, std::string ext, std::string reason);

}  // namespace zr::carve
