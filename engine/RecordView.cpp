/*
 * Decodes one FILE record in a single walk over its attributes. Parse fills the attribute list,
 * puts the decoded runs of all of them into one shared array, and lets TNameSlots sort the file
 * names by namespace. Once the walk is over it picks the main data stream. The results point into
 * the caller's bytes, while the runs are copies.
 */
#include "RecordView.h"

#include <bit>
#include <cstring>

namespace zr {

void TNameView::TextInto(std::u16string& out) const {
    const size_t n = Length();
    out.resize(n);
    // UTF-16LE is the machine's own order on little-endian hosts: the bytes are the units.
    if constexpr (std::endian::native == std::endian::little) {
        if (n) std::memcpy(out.data(), Name.data(), 2 * n);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = At(i);
    }
}

std::u16string TNameView::Text() const {
    std::u16string s;
    TextInto(s);
    return s;
}

TByteArray TNameView::Value() const {
    TByteArray v(Fixed.begin(), Fixed.end());
    v.insert(v.end(), Name.begin(), Name.end());
    // The name bytes are absent here, so the length byte must not promise them.
    if (Damaged && v.size() > fname::NameLength) v[fname::NameLength] = 0;
    return v;
}

TNameView NameViewOf(TBytes value) {
    const TBytes fixed = SubBytes(value, 0, fname::FixedSize);
    if (fixed.empty()) return {};
    // The length byte counts UTF-16 units: 5 means 10 bytes.
    const size_t bytes = 2 * size_t(fixed[fname::NameLength]);
    const TBytes name = SubBytes(value, fname::FixedSize, bytes);
    if (name.size() != bytes) return {fixed, {}, true};
    return {fixed, name, false};
}

void TNameSlots::Note(TBytes a) {
    if (a.size() < attr::ValueOffset + 2 || a[attr::NameLength] != 0 || a[attr::Nonresident] != 0) return;
    const size_t at = LeU16(a, attr::ValueOffset);
    const TBytes fixed = SubBytes(a, at, fname::FixedSize);
    if (fixed.empty()) return;
    const uint8_t ns = fixed[fname::Namespace];
    const size_t bytes = 2 * size_t(fixed[fname::NameLength]);
    const TBytes name = SubBytes(a, at + fname::FixedSize, bytes);
    if (name.size() != bytes) {
        // Kept aside rather than in a slot, so a whole name met later still takes its place.
        if (!DamagedLong && ns != fname::NsDos) DamagedLong = {fixed, {}, true};
        return;
    }
    // A name that serves both Win32 and DOS goes to Win32 and leaves the Dos slot alone.
    TNameView* slot = ns == fname::NsWin32 || ns == fname::NsWin32AndDos ? &Win32
                      : ns == fname::NsPosix                             ? &Posix
                      : ns == fname::NsDos                               ? &Dos
                                                                         : nullptr;
    if (slot && !*slot) *slot = {fixed, name, false};
}

void TRecordView::Parse(TBytes record, TRecordDamage damage) {
    fRecord = record;
    fDamage = damage;
    // One view parses many records, so whatever the last one left must go before the walk adds to
    // it.
    fAttributes.clear();
    fRuns.clear();
    fNames = {};
    fData = -1;
    fDataRuns.clear();
    fDataRunsOk = false;
    fNumber = LeU32(record, rec::RecordNumber);
    fBase = LeU64(record, rec::BaseReference);
    fFlags = LeU16(record, rec::Flags);
    fSequence = LeU16(record, rec::Sequence);

    WalkAttributes(record, [&](uint32_t type, TBytes bytes) {
        TAttrView a;
        a.Type = type;
        a.Bytes = bytes;
        a.Named = bytes[attr::NameLength] != 0;
        a.Nonresident = bytes[attr::Nonresident] != 0;
        if (!a.Nonresident) {
            if (bytes.size() >= attr::ValueOffset + 2)
                a.Value = SubBytes(bytes, LeU16(bytes, attr::ValueOffset), LeU32(bytes, attr::ValueLength));
        } else if (const auto list = RunListOf(bytes)) {
            a.HasRunList = true;
            // An index, not a pointer: fRuns grows as later attributes are decoded, and its
            // storage may move.
            a.RunFirst = uint32_t(fRuns.size());
            a.RunsDamaged = !DecodeRuns(*list, [&](const TDataRun& run) { fRuns.push_back(run); });
            a.RunCount = uint32_t(fRuns.size() - a.RunFirst);
        }
        if (type == attr::FileName) fNames.Note(bytes);
        fAttributes.push_back(a);
        return false;
    });
    // Looked up after the walk, because a pointer into fAttributes would not outlive further
    // additions.
    const TAttrView* data = Find(attr::Data, true);
    if (!data) return;
    fData = int32_t(data - fAttributes.data());
    // A damaged list leaves DataRuns() null, though the runs decoded before the damage can still
    // be reached through RunsBegin and RunsEnd.
    if (data->HasRunList && !data->RunsDamaged) {
        fDataRuns.assign(RunsBegin(*data), RunsEnd(*data));
        fDataRunsOk = true;
    }
}

const TAttrView* TRecordView::Find(uint32_t type, bool unnamedOnly) const {
    for (const TAttrView& a : fAttributes)
        if (a.Type == type && (!unnamedOnly || !a.Named)) return &a;
    return nullptr;
}

const TNameView& TRecordView::ListedName(bool& nameDamaged) const {
    nameDamaged = false;
    if (const TNameView& best = BestName()) return best;
    // A DOS name alone is not listed: it stands in only where a damaged long name shows that there
    // was one. nameDamaged is then true even though the DOS name itself is whole.
    if (!fNames.DamagedLong) return fNone;
    nameDamaged = true;
    return fNames.Dos ? fNames.Dos : fNames.DamagedLong;
}

TRecordView ParseRecord(TBytes record, TRecordDamage damage) {
    TRecordView view;
    view.Parse(record, damage);
    return view;
}

}  // namespace zr
