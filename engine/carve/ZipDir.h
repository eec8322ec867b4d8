// What a ZIP says of its members, as the carver and the preview both read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DocIo.h"

namespace zr::carve {

inline constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
inline constexpr uint32_t kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50, kDescriptorSig = 0x08074b50;

// What a local header or the central directory says of a member.
struct TZipEntry {
    int64_t Off = 0;  // its local header
    uint16_t Flags = 0, Method = 0;
    uint32_t Crc = 0;
    uint64_t CSize = 0, USize = 0;
    bool Zip64 = false;  // the local header has a ZIP64 field: 8-byte sizes in the descriptor
    std::string Name;
};

// The ZIP64 extended information field's values, in order, for the fields that are saturated.
void Zip64Extra(TBytes extra, uint64_t* fields[], int count, bool& found);

enum class TLocalRead { Ok, Short, NotHeader };
// The local header at off: what it says of its member (ZIP64 sizes included), and where
// the member's data starts.
TLocalRead ZipLocalHeader(TReader& r, int64_t off, TZipEntry& e, int64_t& data);

// Central directory entries from off on (at most 1 Mi); end is where they stop.
bool ZipCentral(TReader& r, int64_t off, std::vector<TZipEntry>& cd, int64_t& end, std::string& why);

}  // namespace zr::carve
