// NTFS on-disk layouts read by the engine, and the bounds-checked little-endian
// reads every on-disk field goes through. Nothing here casts a pointer into a
// buffer: structures are offset maps, values are decoded byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zr {

using TByteArray = std::vector<uint8_t>;

// Raised when a field read off disk would reach past its buffer. It stays inside the
// engine: the scanner catches it per record, so a damaged record is skipped, never read
// outside; the loader and the restorer turn it into their error value.
class ERangeError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// Arithmetic on numbers read off disk: nullopt instead of overflow.
inline std::optional<int64_t> CheckedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<int64_t> CheckedAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline bool InRange(size_t size, size_t off, size_t len) {
    return off <= size && len <= size - off;
}

inline void RequireRange(size_t size, size_t off, size_t len) {
    if (!InRange(size, off, len))
        throw ERangeError("read of " + std::to_string(len) + " bytes at " + std::to_string(off) +
                          " past buffer of " + std::to_string(size));
}

inline uint8_t LeU8(const uint8_t* p, size_t size, size_t off) {
    RequireRange(size, off, 1);
    return p[off];
}
inline uint16_t LeU16(const uint8_t* p, size_t size, size_t off) {
    RequireRange(size, off, 2);
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
inline uint32_t LeU32(const uint8_t* p, size_t size, size_t off) {
    RequireRange(size, off, 4);
    return static_cast<uint32_t>(p[off]) | (static_cast<uint32_t>(p[off + 1]) << 8) |
           (static_cast<uint32_t>(p[off + 2]) << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}
inline uint64_t LeU64(const uint8_t* p, size_t size, size_t off) {
    return static_cast<uint64_t>(LeU32(p, size, off)) |
           (static_cast<uint64_t>(LeU32(p, size, off + 4)) << 32);
}

inline uint8_t LeU8(const TByteArray& a, size_t off) { return LeU8(a.data(), a.size(), off); }
inline uint16_t LeU16(const TByteArray& a, size_t off) { return LeU16(a.data(), a.size(), off); }
inline uint32_t LeU32(const TByteArray& a, size_t off) { return LeU32(a.data(), a.size(), off); }
inline uint64_t LeU64(const TByteArray& a, size_t off) { return LeU64(a.data(), a.size(), off); }

inline bool HasSignature(const uint8_t* p, size_t size, size_t off, const char (&sig)[5]) {
    if (!InRange(size, off, 4)) return false;
    return p[off] == uint8_t(sig[0]) && p[off + 1] == uint8_t(sig[1]) &&
           p[off + 2] == uint8_t(sig[2]) && p[off + 3] == uint8_t(sig[3]);
}
inline bool HasSignature(const TByteArray& a, const char (&sig)[5]) {
    return HasSignature(a.data(), a.size(), 0, sig);
}

// Boot sector, the volume's first 512 bytes.
namespace boot {
constexpr size_t kSize = 512;
constexpr size_t Format = 3;                 // 8 bytes OEM id, "NTFS    "
constexpr size_t BytesPerSector = 11;        // u16
constexpr size_t SectorsPerCluster = 13;     // u8; above 0x80: 2^(256 - v)
constexpr size_t TotalSectors = 40;          // u64
constexpr size_t MftStartLcn = 48;           // u64
constexpr size_t Mft2StartLcn = 56;          // u64
constexpr size_t ClustersPerFileRecord = 64; // u32; read whole, see the loader
}  // namespace boot

// FILE record header.
namespace rec {
constexpr size_t UsaOffset = 0x04;      // u16
constexpr size_t UsaCount = 0x06;       // u16, check value included
constexpr size_t FirstAttribute = 0x14; // u16
constexpr size_t Flags = 0x16;          // u16; 0 marks a deleted file
constexpr size_t RecordNumber = 0x2C;   // u32
constexpr uint16_t FlagInUse = 0x0001;
constexpr uint16_t FlagDirectory = 0x0002;
}  // namespace rec

// Attribute common header (16 bytes), then the resident or non-resident part.
namespace attr {
constexpr size_t Type = 0;         // u32
constexpr size_t Length = 4;       // u32
constexpr size_t Nonresident = 8;  // u8
constexpr size_t NameLength = 9;   // u8
constexpr size_t NameOffset = 10;  // u16
constexpr size_t Flags = 12;       // u16
constexpr size_t HeaderSize = 16;
// resident
constexpr size_t ValueLength = 0x10; // u32
constexpr size_t ValueOffset = 0x14; // u16
// non-resident
constexpr size_t LowVcn = 16;          // u64
constexpr size_t HighVcn = 24;         // u64, inclusive
constexpr size_t RunArrayOffset = 32;  // u16
constexpr size_t CompressionUnit = 34; // u8, log2 of clusters per unit
constexpr size_t AllocatedSize = 40;   // u64
constexpr size_t DataSize = 48;        // u64
constexpr size_t InitializedSize = 56; // u64
constexpr size_t NonresidentHeaderSize = 72;

constexpr uint32_t StandardInformation = 0x10;
constexpr uint32_t FileName = 0x30;
constexpr uint32_t Data = 0x80;
constexpr uint32_t End = 0xFFFFFFFF;

constexpr uint16_t FlagCompressed = 0x0001;
constexpr uint16_t FlagEncrypted = 0x4000;
constexpr uint16_t FlagSparse = 0x8000;
}  // namespace attr

// $FILE_NAME value.
namespace fname {
constexpr size_t ParentReference = 0x00;
constexpr size_t CreationTime = 0x08;
constexpr size_t ChangeTime = 0x10; // last data change: the "deleted" column
constexpr size_t MftChangeTime = 0x18;
constexpr size_t AccessTime = 0x20;
constexpr size_t AllocatedSize = 0x28;
constexpr size_t DataSize = 0x30;
constexpr size_t FileAttributes = 0x38; // u32
constexpr size_t NameLength = 0x40;     // u8, UTF-16 code units
constexpr size_t Namespace = 0x41;      // u8
constexpr size_t Name = 0x42;
constexpr size_t FixedSize = 0x42;

constexpr uint8_t NsPosix = 0;
constexpr uint8_t NsWin32 = 1;
constexpr uint8_t NsDos = 2;
constexpr uint8_t NsWin32AndDos = 3;
}  // namespace fname

}  // namespace zr
