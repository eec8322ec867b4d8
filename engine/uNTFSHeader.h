// NTFS on-disk layouts read by the engine: offset maps whose fields are read through
// the bounds-checked reads of ByteReader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteReader.h"

namespace zr {

using TByteArray = std::vector<uint8_t>;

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
constexpr size_t Sequence = 0x10;       // u16; raised each time the record is freed
constexpr size_t FirstAttribute = 0x14; // u16
constexpr size_t Flags = 0x16;          // u16; 0 marks a deleted file
constexpr size_t BaseReference = 0x20;  // u64; an extension record's base record, 0 in a base record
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
constexpr uint32_t AttributeList = 0x20;
constexpr uint32_t FileName = 0x30;
constexpr uint32_t Data = 0x80;
constexpr uint32_t End = 0xFFFFFFFF;

constexpr uint16_t FlagCompressed = 0x0001;
constexpr uint16_t FlagEncrypted = 0x4000;
constexpr uint16_t FlagSparse = 0x8000;
}  // namespace attr

// A file reference: the record number in the low 48 bits, its sequence in the high 16.
constexpr uint64_t kReferenceMask = 0xFFFF'FFFF'FFFFull;
inline uint64_t RefRecord(uint64_t ref) { return ref & kReferenceMask; }
inline uint16_t RefSequence(uint64_t ref) { return uint16_t(ref >> 48); }
// The sequence a record gets when it is freed: one up, skipping 0 when it wraps. A
// deleted file's record is one above the references that named it while it lived.
inline uint16_t NextSequence(uint16_t s) { return s == 0xFFFF ? 1 : uint16_t(s + 1); }

// One entry of an $ATTRIBUTE_LIST value: where an attribute of the file lies.
namespace alist {
constexpr size_t Type = 0x00;        // u32
constexpr size_t Length = 0x04;      // u16, the whole entry
constexpr size_t NameLength = 0x06;  // u8, UTF-16 code units
constexpr size_t StartVcn = 0x08;    // u64, the first cluster of the piece it names
constexpr size_t Reference = 0x10;   // u64, file reference of the record that holds it
constexpr size_t MinSize = 0x1A;
}  // namespace alist

// $STANDARD_INFORMATION value: the times and flags of a file whose name is gone.
namespace stdinfo {
constexpr size_t ChangeTime = 0x08;      // last data change
constexpr size_t FileAttributes = 0x20;  // u32
}  // namespace stdinfo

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
