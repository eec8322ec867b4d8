// A ZIP's members as the preview finds them: through the central directory that the end
// record points at, or, when the file is cut short before it, through the local headers
// from the start. Members are read up to a cap, whatever sizes they claim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carve/DocIo.h"
#include "carve/ZipDir.h"

namespace zr::preview {

using carve::TZipEntry;

class TZipArchive {
public:
    explicit TZipArchive(carve::ICarveSource& src) : fR(src, 0, carve::TCarveLimits{.MaxFileBytes = src.Limit()}) {}

    // False, with a one-line reason, when neither the directory nor a local header reads.
    bool Open(std::string& why);
    const std::vector<TZipEntry>& Members() const { return fMembers; }
    const TZipEntry* Find(std::string_view name) const;
    // The directory was not found or did not read: members come from the local headers.
    bool FromLocalHeaders() const { return fLocal; }

    struct TPart {
        std::string Bytes;
        bool Capped = false;   // the member is longer than the cap
        bool Damaged = false;  // it is cut short, does not inflate to its end or fails its CRC-32
    };
    // The member's first cap bytes at most; nullopt, with why, when none can be had.
    std::optional<TPart> Read(const TZipEntry& e, uint64_t cap, std::string& why);

private:
    bool Directory(std::string& why);
    bool LocalHeaders(std::string& why);
    // Where the member's data starts, from its local header; -1 when that does not read.
    int64_t DataAt(const TZipEntry& e);

    carve::TReader fR;
    std::vector<TZipEntry> fMembers;
    bool fLocal = false;
    bool fSawEnd = false;  // an end of central directory record was found
};

}  // namespace zr::preview
