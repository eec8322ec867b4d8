/*
 * Builds a list of a ZIP's members and reads single members up to a cap. Open has to run first: it
 * tries the central directory, then falls back to a walk over the local headers, and either one
 * fills fMembers, which Find searches. Read takes an entry from that list, goes back to its local
 * header for the start of the data, and copies or inflates from there. Damage found while reading
 * is flagged on the part as long as some bytes can be given.
 */
#include "PreviewZip.h"

#include <algorithm>

namespace zr::preview {

namespace {

using namespace carve;

constexpr int64_t kEndRecord = 22, kMaxComment = 0xFFFF;
constexpr int kMaxEndCandidates = 16;  // signatures inside a comment tried before giving up
constexpr size_t kMaxLocalMembers = 1 << 16;
// Inflated only to find where a member with a data descriptor ends, in all.
constexpr uint64_t kMaxWalkInflate = uint64_t(64) << 20;
// More out of the inflater than the cap, so that a member that goes on fills the cap first.
constexpr uint64_t kInflateSlack = 64 * 1024;

// A failed read gives 0, which equals none of the signatures it is compared with.
uint32_t U32At(TReader& r, int64_t off) {
    uint8_t b[4];
    return r.Read(off, b, 4) ? LeU32(TBytes(b, 4), 0) : 0;
}

}  // namespace

bool TZipArchive::Open(std::string& why) {
    if (fR.Size() < 4) {
        why = "too short to be a ZIP";
        return false;
    }
    std::string dirWhy;
    if (Directory(dirWhy)) return true;
    fLocal = true;
    if (LocalHeaders(why)) return true;
    if (fSawEnd) why = dirWhy;  // what went wrong with the directory says more
    return false;
}

bool TZipArchive::Directory(std::string& why) {
    const int64_t size = fR.Size();
    if (size < kEndRecord) return false;
    // The record's 22 bytes and a comment of at most 65535 put its signature within the last 65557
    // bytes.
    const int64_t from = std::max<int64_t>(0, size - kEndRecord - kMaxComment);
    std::vector<uint8_t> tail;
    if (!fR.ReadVec(from, size_t(size - from), tail)) {
        why = "the end of the file could not be read";
        return false;
    }
    int tried = 0;
    // Runs backwards, so the signature nearest the end of the file is tried first; each continue
    // below moves on to an earlier one.
    for (int64_t i = int64_t(tail.size()) - kEndRecord; i >= 0 && tried < kMaxEndCandidates; --i) {
        if (LeU32(TBytes(tail), size_t(i)) != kEndSig) continue;
        ++tried;
        fSawEnd = true;
        const TBytes b = TBytes(tail).subspan(size_t(i), kEndRecord);
        const int64_t at = from + i;
        if (at + kEndRecord + LeU16(b, 20) > size) continue;  // its comment would not fit
        uint64_t cdSize = LeU32(b, 12), cdOff = LeU32(b, 16), count = LeU16(b, 10);
        int64_t record = at;
        // A field with all bits set means that the true value is in the ZIP64 record, reached
        // through the 20-byte locator right before this one.
        if (cdSize == 0xFFFFFFFF || cdOff == 0xFFFFFFFF || count == 0xFFFF) {
            uint8_t l[20], z[56];
            if (at < 20 + 56 || !fR.Read(at - 20, l, 20) || LeU32(TBytes(l, 20), 0) != kLocator64Sig) continue;
            const uint64_t rec = LeU64(TBytes(l, 20), 8);
            // Where the ZIP64 record lies, and where the locator says: any prefix shifts both.
            record = at - 20 - 56;
            if (!fR.Read(record, z, 56) || LeU32(TBytes(z, 56), 0) != kEnd64Sig) {
                if (rec > uint64_t(size - 56) || !fR.Read(int64_t(rec), z, 56) || LeU32(TBytes(z, 56), 0) != kEnd64Sig)
                    continue;
                record = int64_t(rec);
            }
            count = LeU64(TBytes(z, 56), 32);
            cdSize = LeU64(TBytes(z, 56), 40);
            cdOff = LeU64(TBytes(z, 56), 48);
        }
        if (cdSize > uint64_t(record)) continue;
        // A file with bytes before its ZIP (a self-extractor) has offsets that count from the
        // ZIP: the directory lies right before the end records, the offsets say less.
        const int64_t expected = record - int64_t(cdSize);
        int64_t cdAt = int64_t(std::min<uint64_t>(cdOff, uint64_t(size))), shift = 0;
        if (cdOff > uint64_t(size) || U32At(fR, cdAt) != kCentralSig) {
            // An archive with no members has no central header to see, so a count of 0 passes
            // without one.
            if (U32At(fR, expected) != kCentralSig && count > 0) continue;
            // With 512 bytes in front of the ZIP, a stated offset of 1000 finds no header,
            // expected is 1512, and the shift of 512 is added to each member's offset below.
            if (cdOff <= uint64_t(size)) shift = expected - cdAt;
            cdAt = expected;
        }
        std::vector<TZipEntry> cd;
        int64_t end = 0;
        // A directory that does not parse ends the search, with no earlier signature tried; Open
        // then turns to the local headers.
        if (!ZipCentral(fR, cdAt, cd, end, why)) return false;
        if (cd.size() != count && count != 0xFFFF) {
            why = "the central directory lists other members than its end record counts";
            return false;
        }
        // An offset that would overflow becomes -1. DataAt refuses negative offsets, so such a
        // member stays listed but cannot be read.
        for (TZipEntry& e : cd) e.Off = shift > 0 && e.Off > INT64_MAX - shift ? -1 : e.Off + shift;
        fMembers = std::move(cd);
        return true;
    }
    why = "no end of central directory: read through the local headers";
    return false;
}

// Each member's end is where the next header must start. The walk stops at the first thing that is
// not a local header, such as the central directory, and keeps what it has found.
bool TZipArchive::LocalHeaders(std::string& why) {
    int64_t at = 0;
    uint64_t inflated = 0;
    while (fMembers.size() < kMaxLocalMembers) {
        TZipEntry e;
        int64_t data = 0;
        if (ZipLocalHeader(fR, at, e, data) != TLocalRead::Ok) break;
        const int64_t left = fR.Size() - data;
        // Flag bit 3 says that the sizes follow the data. A header that gives a compressed size
        // all the same is taken at its word, which spares inflating.
        if (!(e.Flags & 8) || e.CSize != 0) {
            fMembers.push_back(e);
            if (e.CSize > uint64_t(left)) break;  // cut short in this member
            at = data + int64_t(e.CSize);
            continue;
        }
        // Sizes in a descriptor after the data: only inflating finds where it is.
        if (e.Method != 8 || (e.Flags & 1) || inflated >= kMaxWalkInflate) {
            // The end cannot be found for this member, so it gets the rest of the file and the
            // walk ends with it.
            e.CSize = uint64_t(left);
            fMembers.push_back(e);
            break;
        }
        const TInflated inf = InflateAt(fR, data, left, TInflater::TMode::Raw, kMaxWalkInflate - inflated);
        inflated += inf.Out;
        e.CSize = inf.Step == TInflater::TStep::End ? uint64_t(inf.In) : uint64_t(left);
        // The descriptor's own values are stepped over unread, so Read later compares the member
        // with what this pass counted.
        e.USize = inf.Out;
        e.Crc = inf.Crc;
        fMembers.push_back(e);
        if (inf.Step != TInflater::TStep::End) break;
        at = data + inf.In;
        if (U32At(fR, at) == kDescriptorSig) at += 4;
        // A descriptor is a CRC-32 and two sizes: 4 + 4 + 4 bytes, or 4 + 8 + 8 with ZIP64. The
        // signature before it is optional.
        at += e.Zip64 ? 20 : 12;
    }
    if (fMembers.empty()) {
        why = "not a ZIP: no local header at its start";
        return false;
    }
    return true;
}

const TZipEntry* TZipArchive::Find(std::string_view name) const {
    for (const TZipEntry& e : fMembers)
        if (e.Name == name) return &e;
    return nullptr;
}

// The data's start has to come from the local header, because its name and extra field may differ
// in length from those in the directory.
int64_t TZipArchive::DataAt(const TZipEntry& e) {
    TZipEntry local;
    int64_t data = -1;
    return e.Off >= 0 && ZipLocalHeader(fR, e.Off, local, data) == TLocalRead::Ok ? data : -1;
}

std::optional<TZipArchive::TPart> TZipArchive::Read(const TZipEntry& e, uint64_t cap, std::string& why) {
    if (e.Flags & 1) {
        why = e.Name + " is encrypted";
        return std::nullopt;
    }
    if (e.Method != 0 && e.Method != 8) {
        why = e.Name + " is packed in a way not read here (method " + std::to_string(e.Method) + ")";
        return std::nullopt;
    }
    const int64_t data = DataAt(e);
    if (data < 0 || data > fR.Size()) {
        why = "the local header of " + e.Name + " is missing or damaged";
        return std::nullopt;
    }
    // The claimed size may run past the end of the file; only what is there is read.
    const uint64_t stored = std::min<uint64_t>(e.CSize, uint64_t(fR.Size() - data));
    TPart part;
    if (e.Method == 0) {
        const uint64_t n = std::min(stored, cap);
        std::vector<uint8_t> bytes;
        if (!fR.ReadVec(data, size_t(n), bytes)) {
            why = e.Name + " could not be read";
            return std::nullopt;
        }
        part.Bytes.assign(bytes.begin(), bytes.end());
        part.Capped = e.CSize > cap;
        // The CRC-32 covers the whole member, so it can be checked only when the cap cut nothing
        // off.
        part.Damaged = stored < e.CSize || (!part.Capped && Crc32(TBytes(bytes)) != e.Crc);
        return part;
    }
    TInflated inf = InflateAt(fR, data, int64_t(stored), TInflater::TMode::Raw, cap + kInflateSlack, size_t(cap));
    part.Bytes = std::move(inf.Kept);
    part.Capped = inf.Step == TInflater::TStep::TooLong || inf.Out > cap;
    part.Damaged = !part.Capped && (inf.Step != TInflater::TStep::End || inf.Out != e.USize || inf.Crc != e.Crc);
    // An inflate error after some output still returns that output, marked Damaged; only an error
    // with no output at all gives nullopt.
    if (part.Bytes.empty() && inf.Step == TInflater::TStep::Error) {
        why = e.Name + " does not inflate";
        return std::nullopt;
    }
    return part;
}

}  // namespace zr::preview
