// One FILE record read once: its header, its attributes, its names, its main data
// stream and the runs of every non-resident attribute, as views into the record's
// bytes. Whoever parses keeps the bytes alive as long as the view is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uFuncs.h"
#include "uNTFSHeader.h"

namespace zr {

// One $FILE_NAME value inside a record.
struct TNameView {
    TBytes Fixed;          // the fixed part (fname::FixedSize bytes); empty: no such name
    TBytes Name;           // the name, UTF-16LE; empty for a damaged long name
    bool Damaged = false;  // the name ran past its attribute: only the fixed part counts

    explicit operator bool() const { return !Fixed.empty(); }
    uint64_t Field64(size_t at) const { return LeU64(Fixed, at); }
    uint64_t ParentReference() const { return Field64(fname::ParentReference); }
    uint32_t FileAttributes() const { return LeU32(Fixed, fname::FileAttributes); }
    size_t Length() const { return Name.size() / 2; }
    char16_t At(size_t i) const { return char16_t(Name[2 * i] | (Name[2 * i + 1] << 8)); }
    bool StartsWith(char16_t a, char16_t b) const { return Length() >= 2 && At(0) == a && At(1) == b; }
    // The name into a caller's string, reusing its storage.
    void TextInto(std::u16string& out) const;
    std::u16string Text() const;
    // The fixed part and the name as one value, as the attribute-list readers hand names
    // round; a damaged name's length is 0 there.
    TByteArray Value() const;
};

// A file-name value held apart from its record (fixed part and name), as the
// attribute-list readers hand names round.
TNameView NameViewOf(TBytes value);

// The first name of each namespace among file-name attributes met in turn: the rule by
// which the scanner, the restorer and the attribute-list readers choose a file's name.
struct TNameSlots {
    TNameView Win32, Posix, Dos;
    TNameView DamagedLong;  // a long name running past its attribute (never a DOS one)
    // Takes a file-name attribute (header included). Only resident ones without a name of
    // their own count.
    void Note(TBytes attribute);
};

// One attribute of the record.
struct TAttrView {
    uint32_t Type = 0;
    TBytes Bytes;             // the whole attribute, header included
    bool Named = false;       // it has a name of its own (a named stream)
    bool Nonresident = false;
    TBytes Value;             // resident: its value, when it lies inside the attribute
    // Non-resident with a whole header: its runs are Runs()[RunFirst, RunFirst + RunCount);
    // RunsDamaged when a field of its list was too wide (the runs before it are kept).
    bool HasRunList = false;
    bool RunsDamaged = false;
    uint32_t RunFirst = 0, RunCount = 0;
};

class TRecordView {
public:
    // Reads a record whose fix-ups were applied; damage is what the fix-up said. Header
    // fields that do not fit raise ERangeError; damaged attributes end the walk as
    // WalkAttributes does. Storage is reused from one record to the next.
    void Parse(TBytes record, TRecordDamage damage = TRecordDamage::None);

    TBytes Record() const { return fRecord; }
    TRecordDamage Damage() const { return fDamage; }
    uint32_t Number() const { return fNumber; }
    uint16_t Flags() const { return fFlags; }
    uint16_t Sequence() const { return fSequence; }
    uint64_t BaseReference() const { return fBase; }
    bool InUse() const { return fFlags & rec::FlagInUse; }
    bool IsDirectory() const { return fFlags & rec::FlagDirectory; }

    const std::vector<TAttrView>& Attributes() const { return fAttributes; }
    // The first attribute of the type (any, or only one without a name); null when none.
    const TAttrView* Find(uint32_t type, bool unnamedOnly = false) const;
    bool Has(uint32_t type) const { return Find(type) != nullptr; }
    // Runs of the attribute, as decoded at parse.
    TArrDataRun::const_iterator RunsBegin(const TAttrView& a) const { return fRuns.begin() + a.RunFirst; }
    TArrDataRun::const_iterator RunsEnd(const TAttrView& a) const { return fRuns.begin() + a.RunFirst + a.RunCount; }

    // Names by namespace, the first of each.
    const TNameSlots& Names() const { return fNames; }
    // The Win32 name, else the POSIX one (Windows and ntfs-3g keep ordinary names there).
    const TNameView& BestName() const { return fNames.Win32 ? fNames.Win32 : fNames.Posix; }
    // BestName, or when the only long name is damaged, the DOS name or that name's fixed
    // part (nameDamaged says so); an empty view when none.
    const TNameView& ListedName(bool& nameDamaged) const;

    // The main data stream: the first unnamed $DATA attribute; null when none.
    const TAttrView* Data() const { return fData < 0 ? nullptr : &fAttributes[size_t(fData)]; }
    // Its runs when it is non-resident and its list decodes; null otherwise.
    const TArrDataRun* DataRuns() const { return fDataRunsOk ? &fDataRuns : nullptr; }

private:
    TBytes fRecord;
    TRecordDamage fDamage = TRecordDamage::None;
    uint32_t fNumber = 0;
    uint16_t fFlags = 0, fSequence = 0;
    uint64_t fBase = 0;
    std::vector<TAttrView> fAttributes;
    TArrDataRun fRuns;  // every non-resident attribute's, one after another
    TNameSlots fNames;
    TNameView fNone;
    int32_t fData = -1;  // an index: a copied view stays sound
    TArrDataRun fDataRuns;
    bool fDataRunsOk = false;
};

// A record parsed into a view of its own.
TRecordView ParseRecord(TBytes record, TRecordDamage damage = TRecordDamage::None);

}  // namespace zr
