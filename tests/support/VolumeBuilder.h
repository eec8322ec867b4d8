// Builds small NTFS-like volumes in memory: a boot sector, an MFT and hand-made
// FILE records, so each test shows exactly the on-disk bytes it is about.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zr::test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t off, uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t off, uint32_t v) {
    Put16(b, off, uint16_t(v));
    Put16(b, off + 2, uint16_t(v >> 16));
}
inline void Put64(Bytes& b, size_t off, uint64_t v) {
    Put32(b, off, uint32_t(v));
    Put32(b, off + 4, uint32_t(v >> 32));
}

struct Run {
    int64_t lcn;  // -1: sparse
    int64_t count;
};

// Encodes runs with the narrowest fields, offsets relative to the previous real run.
inline Bytes EncodeRuns(const std::vector<Run>& runs) {
    Bytes out;
    int64_t prev = 0;
    auto width = [](uint64_t v, bool isSigned) {
        size_t n = 1;
        while (n < 8) {
            if (isSigned) {
                const int64_t s = int64_t(v);
                const int64_t lo = -(int64_t(1) << (8 * n - 1)), hi = (int64_t(1) << (8 * n - 1)) - 1;
                if (s >= lo && s <= hi) break;
            } else if (v < (uint64_t(1) << (8 * n))) {
                break;
            }
            ++n;
        }
        return n;
    };
    for (const Run& r : runs) {
        const size_t L = width(uint64_t(r.count), false);
        const size_t O = r.lcn < 0 ? 0 : width(uint64_t(r.lcn - prev), true);
        out.push_back(uint8_t(L | (O << 4)));
        for (size_t i = 0; i < L; ++i) out.push_back(uint8_t(uint64_t(r.count) >> (8 * i)));
        if (r.lcn >= 0) {
            const uint64_t off = uint64_t(r.lcn - prev);
            for (size_t i = 0; i < O; ++i) out.push_back(uint8_t(off >> (8 * i)));
            prev = r.lcn;
        }
    }
    out.push_back(0);
    return out;
}

// One entry of an $ATTRIBUTE_LIST value: the attribute of `type` starting at startVcn
// lies in record `record`.
inline Bytes ListEntry(uint32_t type, uint64_t record, uint64_t startVcn = 0, const std::u16string& name = u"",
                       uint16_t sequence = 1) {
    Bytes e(0x1A);
    Put32(e, 0, type);
    e[6] = uint8_t(name.size());
    e[7] = 0x1A;
    Put64(e, 8, startVcn);
    Put64(e, 0x10, record | (uint64_t(sequence) << 48));
    for (char16_t c : name) {
        e.push_back(uint8_t(c));
        e.push_back(uint8_t(c >> 8));
    }
    e.resize((e.size() + 7) / 8 * 8, 0);
    Put16(e, 4, uint16_t(e.size()));
    return e;
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct NameEntry {
    std::u16string name;
    uint8_t ns = 1;  // Win32
    uint64_t changeTime = 0x01D9'0000'0000'0000ull;
    uint64_t accessTime = 0x01D9'0000'0000'0000ull;
    uint64_t allocatedSize = 0;
    uint32_t attributes = 0x20;
    bool named = false;  // give the attribute a name of its own (never valid for names)
    uint64_t parent = 0;  // reference of the folder: record number, sequence in the top 16 bits
};

inline NameEntry Name(const std::u16string& n, uint8_t ns = 1) {
    NameEntry s;
    s.name = n;
    s.ns = ns;
    return s;
}

// File contents that differ at every offset and between seeds.
inline Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
    return b;
}

// A FILE record under construction.
class RecordBuilder {
public:
    explicit RecordBuilder(uint32_t size = 1024) : fSize(size) {}

    RecordBuilder& Size(uint32_t size) { fSize = size; return *this; }
    RecordBuilder& Flags(uint16_t f) { fFlags = f; return *this; }
    RecordBuilder& Number(uint32_t n) { fNumber = n; return *this; }
    RecordBuilder& Sequence(uint16_t s) { fSequence = s; return *this; }
    // Makes this an extension record of the base record `record` whose sequence was `sequence`.
    RecordBuilder& Base(uint64_t record, uint16_t sequence) {
        fBase = record | (uint64_t(sequence) << 48);
        return *this;
    }

    RecordBuilder& Attribute(uint32_t type, const Bytes& value, const std::u16string& name = u"") {
        Bytes a(24);
        Put32(a, 0, type);
        a[8] = 0;
        a[9] = uint8_t(name.size());
        const size_t nameOff = 24;
        Put16(a, 10, uint16_t(nameOff));
        for (char16_t c : name) {
            a.push_back(uint8_t(c));
            a.push_back(uint8_t(c >> 8));
        }
        while (a.size() % 8) a.push_back(0);
        const size_t valueOff = a.size();
        Put32(a, 0x10, uint32_t(value.size()));
        Put16(a, 0x14, uint16_t(valueOff));
        a.insert(a.end(), value.begin(), value.end());
        while (a.size() % 8) a.push_back(0);
        Put32(a, 4, uint32_t(a.size()));
        fAttrs.push_back(a);
        return *this;
    }
    RecordBuilder& StdInfo() { return Attribute(0x10, Bytes(72, 0)); }
    RecordBuilder& FileName(const NameEntry& s) {
        Bytes v(0x42);
        Put64(v, 0x00, s.parent);
        Put64(v, 0x10, s.changeTime);
        Put64(v, 0x20, s.accessTime);
        Put64(v, 0x28, s.allocatedSize);
        Put32(v, 0x38, s.attributes);
        v[0x40] = uint8_t(s.name.size());
        v[0x41] = s.ns;
        for (char16_t c : s.name) {
            v.push_back(uint8_t(c));
            v.push_back(uint8_t(c >> 8));
        }
        return Attribute(0x30, v, s.named ? u"x" : u"");
    }
    RecordBuilder& ResidentData(const Bytes& data, const std::u16string& stream = u"") {
        return Attribute(0x80, data, stream);
    }
    RecordBuilder& NonResidentData(const std::vector<Run>& runs, uint64_t dataSize, std::optional<uint64_t> initSize = {},
                                   uint16_t flags = 0, uint8_t compressionUnit = 0, const std::u16string& stream = u"",
                                   std::optional<uint64_t> highVcn = {}) {
        return NonResident(0x80, runs, 0, dataSize, initSize, flags, compressionUnit, stream, highVcn);
    }
    // A later piece of a data stream split over records: it starts at lowVcn and, as
    // NTFS writes it, carries no sizes of its own.
    RecordBuilder& DataPiece(const std::vector<Run>& runs, uint64_t lowVcn) {
        return NonResident(0x80, runs, lowVcn, 0, 0);
    }
    RecordBuilder& AttributeList(const Bytes& value) { return Attribute(0x20, value); }
    RecordBuilder& NonResidentAttributeList(const std::vector<Run>& runs, uint64_t size) {
        return NonResident(0x20, runs, 0, size);
    }
    RecordBuilder& NonResident(uint32_t type, const std::vector<Run>& runs, uint64_t lowVcn, uint64_t dataSize,
                               std::optional<uint64_t> initSize = {}, uint16_t flags = 0, uint8_t compressionUnit = 0,
                               const std::u16string& stream = u"", std::optional<uint64_t> highVcn = {}) {
        const Bytes list = EncodeRuns(runs);
        Bytes a(72);
        Put32(a, 0, type);
        a[8] = 1;
        a[9] = uint8_t(stream.size());
        Put16(a, 10, 72);
        Put16(a, 12, flags);
        int64_t clusters = 0;
        for (const auto& r : runs) clusters += r.count;
        Put64(a, 16, lowVcn);
        Put64(a, 24, highVcn ? *highVcn : lowVcn + uint64_t(clusters > 0 ? clusters - 1 : 0));
        for (char16_t c : stream) {
            a.push_back(uint8_t(c));
            a.push_back(uint8_t(c >> 8));
        }
        while (a.size() % 8) a.push_back(0);
        Put16(a, 32, uint16_t(a.size()));
        a[34] = compressionUnit;
        // The first piece of a stream split over records allocates the whole stream.
        const uint64_t allocated = highVcn && lowVcn == 0 ? std::max<uint64_t>(uint64_t(clusters), *highVcn + 1)
                                                          : uint64_t(clusters);
        Put64(a, 40, allocated * 4096);
        Put64(a, 48, dataSize);
        Put64(a, 56, initSize ? *initSize : dataSize);
        a.insert(a.end(), list.begin(), list.end());
        while (a.size() % 8) a.push_back(0);
        Put32(a, 4, uint32_t(a.size()));
        fAttrs.push_back(a);
        return *this;
    }
    // Overrides the allocated size of the attribute added last (a non-resident one).
    RecordBuilder& AllocatedSize(uint64_t bytes) {
        Put64(fAttrs.back(), 40, bytes);
        return *this;
    }
    RecordBuilder& Raw(const Bytes& attribute) {
        fAttrs.push_back(attribute);
        return *this;
    }

    // The record as it lies on disk: with update-sequence check values at each block end.
    Bytes Build(uint32_t block = 512, uint16_t check = 0x0A0B) const {
        Bytes r(fSize, 0);
        r[0] = 'F'; r[1] = 'I'; r[2] = 'L'; r[3] = 'E';
        const uint16_t count = uint16_t(fSize / block + 1);
        Put16(r, 4, 0x30);
        Put16(r, 6, count);
        const size_t first = (0x30 + 2 * count + 7) / 8 * 8;
        Put16(r, 0x14, uint16_t(first));
        Put16(r, 0x10, fSequence);
        Put16(r, 0x16, fFlags);
        Put64(r, 0x20, fBase);
        Put32(r, 0x2C, fNumber);
        size_t pos = first;
        for (const auto& a : fAttrs) {
            if (pos + a.size() + 8 > fSize) break;  // keep room for the end marker
            std::copy(a.begin(), a.end(), r.begin() + long(pos));
            pos += a.size();
        }
        Put32(r, pos, 0xFFFFFFFF);
        Put16(r, 0x30, check);
        for (uint16_t i = 1; i < count; ++i) {
            const size_t end = size_t(i) * block;
            r[0x30 + 2 * i] = r[end - 2];
            r[0x30 + 2 * i + 1] = r[end - 1];
            r[end - 2] = uint8_t(check);
            r[end - 1] = uint8_t(check >> 8);
        }
        return r;
    }

private:
    uint32_t fSize;
    uint16_t fFlags = 0;
    uint32_t fNumber = 0;
    uint16_t fSequence = 1;
    uint64_t fBase = 0;
    std::vector<Bytes> fAttrs;
};

// A volume: boot sector, an MFT of `mftRecords` records at cluster `mftLcn`.
class VolumeBuilder {
public:
    uint16_t bytesPerSector = 512;
    uint8_t sectorsPerClusterByte = 8;  // 4096-byte clusters
    uint32_t clusterSize = 4096;
    uint32_t recordSize = 1024;
    int64_t mftLcn = 4;
    int64_t mftClusters = 16;
    int64_t totalClusters = 256;
    uint32_t clustersPerRecordField = 0xF6;
    std::string oem = "NTFS    ";
    std::vector<Run> mftRuns;  // default: one run at mftLcn
    std::optional<Bytes> record0;  // replaces the generated MFT record 0
    int64_t mirrorLcn = 0;         // where $MFTMirr holds a sound record 0; 0: no mirror
    bool backupBoot = false;       // a copy of the boot sector in the image's last sector

    Bytes volume;

    VolumeBuilder& Init() {
        volume.assign(size_t(totalClusters) * clusterSize, 0);
        return *this;
    }
    int64_t MftOffset() const { return mftLcn * clusterSize; }
    int64_t RecordSector(uint32_t n) const { return (MftOffset() + int64_t(n) * recordSize) / bytesPerSector; }

    void PutBytes(int64_t offset, const Bytes& b) {
        if (volume.size() < size_t(offset) + b.size()) volume.resize(size_t(offset) + b.size());
        std::copy(b.begin(), b.end(), volume.begin() + offset);
    }
    void PutRecord(uint32_t n, RecordBuilder rb) {
        rb.Number(n).Size(recordSize);
        PutBytes(MftOffset() + int64_t(n) * recordSize, rb.Build(512));
    }
    void PutClusters(int64_t lcn, const Bytes& b) { PutBytes(lcn * clusterSize, b); }

    Bytes Finish() {
        if (volume.empty()) Init();
        Bytes boot(512, 0);
        boot[0] = 0xEB; boot[1] = 0x52; boot[2] = 0x90;
        for (size_t i = 0; i < 8 && i < oem.size(); ++i) boot[3 + i] = uint8_t(oem[i]);
        Put16(boot, 11, bytesPerSector);
        boot[13] = sectorsPerClusterByte;
        Put64(boot, 40, uint64_t(volume.size() / (bytesPerSector ? bytesPerSector : 512) - 1));
        Put64(boot, 48, uint64_t(mftLcn));
        Put32(boot, 64, clustersPerRecordField);
        boot[510] = 0x55; boot[511] = 0xAA;
        Put64(boot, 56, uint64_t(mirrorLcn));
        PutBytes(0, boot);
        RecordBuilder r0(recordSize);
        r0.Flags(1).StdInfo().FileName({u"$MFT", 3});
        const auto runs = mftRuns.empty() ? std::vector<Run>{{mftLcn, mftClusters}} : mftRuns;
        r0.NonResidentData(runs, uint64_t(mftClusters) * clusterSize);
        PutBytes(MftOffset(), record0 ? *record0 : r0.Build(512));
        if (mirrorLcn) PutBytes(mirrorLcn * clusterSize, r0.Build(512));
        if (backupBoot) PutBytes(int64_t(volume.size()) - 512, boot);
        return volume;
    }
};

}  // namespace zr::test
