// Files found by their content: each format knows how its files start and how to find
// their end from their own structure. Everything read here is untrusted free space.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"

namespace zr::carve {

// The searched space as the formats see it: bytes at offsets relative to a candidate's
// first byte's space, up to Limit() (the end of the searched space, or the start of the
// next range that is in use). Reads past the limit return fewer bytes.
class ICarveSource {
public:
    virtual ~ICarveSource() = default;
    // Bytes copied into buffer (fewer at the limit); -1 when the device could not be read.
    virtual int64_t Read(int64_t offset, uint8_t* buffer, size_t count) = 0;
    virtual int64_t Limit() const = 0;
    // count bytes at offset where the source already holds them in memory, all in one
    // place (below the limit), valid while the candidate is being looked at; empty
    // otherwise, and a reader copies them with Read.
    virtual TBytes View(int64_t offset, size_t count) {
        (void)offset, (void)count;
        return {};
    }

    // What searches for a signature found here before (the bytes do not change while the
    // source lives), so that the next candidate does not read them again: the first Needle
    // at or after From lies at Hit, or none lies wholly before To (Hit -1).
    struct TSearched {
        std::string Needle;
        int64_t From = 0, To = 0, Hit = -1;
    };
    std::vector<TSearched> Searched;

    // Bytes the formats may still read looking for the rest of a file after a gap, shared
    // by every candidate: it grows as the search passes bytes, up to a cap, so that starts
    // at every sector cannot each search a whole gap.
    static constexpr int64_t kMaxPieceBudget = int64_t(256) << 20;
    int64_t PieceBudget = int64_t(16) << 20;
    // The search has come to at: what it passed adds to the budget.
    void Reached(int64_t at) {
        if (at <= fReached) return;
        PieceBudget = std::min(kMaxPieceBudget, PieceBudget + 4 * (at - fReached));
        fReached = at;
    }

private:
    int64_t fReached = 0;
};

// A source over bytes in memory (tests, fuzzing, and the formats' own nested reads).
class TMemorySource : public ICarveSource {
public:
    explicit TMemorySource(TBytes bytes) : fBytes(bytes) {}
    int64_t Read(int64_t offset, uint8_t* buffer, size_t count) override;
    int64_t Limit() const override { return int64_t(fBytes.size()); }

private:
    TBytes fBytes;
};

enum class TKind : uint8_t { Pictures, Documents, AudioVideo, Archives, Databases };

enum class TCarveStatus : uint8_t {
    NotThis,     // not a file of this format after all: nothing is listed
    Ok,          // the format's own checks (CRCs, cross-references) passed end to end
    Complete,    // whole by its structure; the format has no checks that prove the bytes
    Incomplete,  // starts right but is cut short (by the limit or by damage): Reason says
};

// A piece of a file that lies in several: where it starts (from the candidate's first
// byte) and how long it is.
struct TPiece {
    int64_t Start;
    int64_t Length;
    bool operator==(const TPiece&) const = default;
};

// What a format found at a candidate start.
struct TCarved {
    TCarveStatus Status = TCarveStatus::NotThis;
    int64_t Length = 0;         // the file's length, all its pieces together
    std::string Ext;            // "jpg", "docx", "cr2", ... (a kind told apart by content)
    std::string Reason;         // why Incomplete, or "complete by its structure"
    // What the file carries about itself, where it does.
    std::string Title;          // PDF /Title, Office core title, OLE summary title
    std::string Camera;         // EXIF Make + Model
    std::optional<int64_t> Time;  // seconds since 1970-01-01 UTC: EXIF DateTimeOriginal,
                                  // the movie header's creation time, PDF CreationDate
    uint32_t Width = 0, Height = 0;  // pictures, where the header says
    // A file in pieces, in file order; empty: one piece, [0, Length).
    std::vector<TPiece> Pieces;
};

// Caps that bound every format's work, whatever a header claims.
struct TCarveLimits {
    int64_t MaxFileBytes = int64_t(4) << 30;  // nothing carved is longer
    int64_t MaxGapBytes = 0;                  // 0: no search for pieces; else the widest gap tried
    // Where a next piece may start: a multiple of this from the candidate's start.
    int64_t ClusterBytes = 4096;
};

// Bytes a file of a format has at an offset from its first byte. A signature is one or
// more of them, all of which must be there.
struct TMagic {
    uint16_t Offset;
    std::string_view Bytes;
};
struct TSignature {
    std::vector<TMagic> Parts;
    // The extension these bytes name, where it is not the format's first one; "" where they
    // name the format but not which of its extensions (an OLE2 file may be a .doc or a .xls).
    const char* Ext = nullptr;
};

struct TFormat {
    const char* Name;  // "JPEG", "PNG", ...
    TKind Kind;
    // The bytes its files start with, one signature of which must be there for Starts to
    // say yes; empty for a format with no fixed bytes, which says FirstBytes instead.
    std::vector<TSignature> Signatures;
    std::string_view FirstBytes;  // the values its first byte may have (no signature)
    std::vector<std::string_view> Extensions;  // the first is the usual one
    // Whether a file of this format may start here: a cheap test of the first bytes
    // (head holds at least MinHead bytes, fewer only at the end of the space).
    bool (*Starts)(TBytes head);
    size_t MinHead;
    // Finds the file's end from its structure, reading ahead through src from start; none
    // for a type only told by its signature (nothing is carved).
    TCarved (*Carve)(ICarveSource& src, int64_t start, const TCarveLimits& limits);
};

// Every format, in the order their starts are tried; a found file's format is its index.
const std::vector<TFormat>& Formats();

// The formats that may start with head, as bits over Formats() (at most 64), from the
// bytes at their signatures' offsets: the search tries only these.
uint64_t Candidates(TBytes head);

// The format whose signature the bytes start with, and the extension it names (no dot;
// empty where the signature does not say): the type of a file whose name is gone.
struct TContentType {
    const TFormat* Format = nullptr;
    std::string_view Ext;
};
TContentType TypeOfContent(TBytes head);

}  // namespace zr::carve
