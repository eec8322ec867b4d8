// Files found by their content: each format knows how its files start and how to find
// their end from their own structure. Everything read here is untrusted free space.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

// One piece of a file in several: offsets relative to the file's first byte.
struct TPiece {
    int64_t Start;
    int64_t Length;
};

// What a format found at a candidate start.
struct TCarved {
    TCarveStatus Status = TCarveStatus::NotThis;
    int64_t Length = 0;         // bytes from the start that belong to the file
    std::string Ext;            // "jpg", "docx", "cr2", ... (a kind told apart by content)
    std::string Reason;         // why Incomplete, or "complete by its structure"
    // What the file carries about itself, where it does.
    std::string Title;          // PDF /Title, Office core title, OLE summary title
    std::string Camera;         // EXIF Make + Model
    std::optional<int64_t> Time;  // seconds since 1970-01-01 UTC: EXIF DateTimeOriginal,
                                  // the movie header's creation time, PDF CreationDate
    uint32_t Width = 0, Height = 0;  // pictures, where the header says
    // A file in two pieces: the second piece's start and length (offsets relative to the
    // candidate's start); Length is then the first piece's.
    int64_t SecondStart = 0, SecondLength = 0;
    // A file in pieces, in file order; empty means one piece [0, Length).
    std::vector<TPiece> Pieces;
};

// Caps that bound every format's work, whatever a header claims.
struct TCarveLimits {
    int64_t MaxFileBytes = int64_t(4) << 30;  // nothing carved is longer
    int64_t MaxGapBytes = 0;                  // 0: no two-piece search; else the widest gap tried
    // Where a second piece may start: a multiple of this from the candidate's start.
    int64_t ClusterBytes = 4096;
};

struct TFormat {
    const char* Name;  // "JPEG", "PNG", ...
    TKind Kind;
    // Whether a file of this format may start here: a cheap test of the first bytes
    // (head holds at least MinHead bytes, fewer only at the end of the space).
    bool (*Starts)(TBytes head);
    size_t MinHead;
    // Finds the file's end from its structure, reading ahead through src from start.
    TCarved (*Carve)(ICarveSource& src, int64_t start, const TCarveLimits& limits);
};

// Every format, in the order their starts are tried.
const std::vector<TFormat>& Formats();

}  // namespace zr::carve
