// The found-file vocabulary's texts and checks, shared by every way of finding a file.
#include "Found.h"

#include <algorithm>
#include <string_view>

#include "ByteReader.h"

namespace zr {

// Digits are written over a template of zeros, so the separators stay in place. A time of exactly
// 00:00:00 gives the first 10 characters alone, "2024-03-05"; one second later gives "2024-03-05
// 00:00:01".
std::u16string DefaultDateText(const TCalendarTime& t) {
    char16_t buf[20] = u"0000-00-00 00:00:00";
    auto put = [&](size_t at, int value, int width) {
        // Fills the field from its last digit back: month 3 at width 2 writes '3', then '0'.
        // Digits beyond the width are dropped.
        for (int i = width - 1; i >= 0; --i, value /= 10) buf[at + size_t(i)] = char16_t(u'0' + value % 10);
    };
    put(0, t.Year, 4);
    put(5, t.Month, 2);
    put(8, t.Day, 2);
    if (t.Hour == 0 && t.Minute == 0 && t.Second == 0) return std::u16string(buf, 10);
    put(11, t.Hour, 2);
    put(14, t.Minute, 2);
    put(17, t.Second, 2);
    return std::u16string(buf, 19);
}

const char* FoundSourceText(TFoundSource s) { return s == TFoundSource::Carved ? "carved" : "mft"; }

const char* CarvedStateText(TCarvedState s) {
    switch (s) {
        case TCarvedState::None: return "";
        case TCarvedState::Ok: return "ok";
        case TCarvedState::Complete: return "complete";
        case TCarvedState::Incomplete: return "incomplete";
    }
    return "";
}

const char* SaveStatusText(TSaveOutcome o) {
    using O = TSaveOutcome;
    switch (o) {
        case O::Ok: return "ok";
        case O::Reused:
        case O::NoData:
        case O::DataMissing: return "skipped";
        case O::DataUnreadable:
        case O::DataDamaged:
        case O::DataIncomplete: return "incomplete";
        case O::Encrypted: return "encrypted";
        case O::Overwritten: return "overwritten";
        case O::Cancelled: return "cancelled";
        case O::DamagedRecord: return "damaged";
        case O::NotLoaded:
        case O::RecordUnreadable:
        case O::RecordGone:
        case O::RecordUnusable:
        case O::Internal:
        case O::CreateFailed:
        case O::WriteFailed:
        case O::NoSpace:
        case O::ReadOnly:
        case O::NameRefused: break;
    }
    // The outcomes that break end here, and so does a value outside the enumeration.
    return "error";
}

// Judged from the status word, so regrouping or rewording in SaveStatusText changes this answer
// too.
bool SaveLeftNoFile(TSaveOutcome o) {
    const std::string_view status = SaveStatusText(o);
    return status == "error" || status == "skipped" || status == "cancelled";
}

uint32_t TSaveReport::Code() const {
    using O = TSaveOutcome;
    switch (Outcome) {
        case O::Ok: return 0;
        case O::RecordUnreadable:
        case O::DataUnreadable:
        case O::CreateFailed:
        case O::WriteFailed:
        case O::NoSpace:
        case O::ReadOnly:
        // The system's number is used only when it is positive; without one, these outcomes all
        // give kErrReadFault.
        case O::NameRefused: return SysErrno > 0 ? uint32_t(SysErrno) : kErrReadFault;
        case O::RecordGone: return kErrFileNotFound;
        case O::Encrypted: return kErrFileEncrypted;
        case O::Overwritten: return kErrOverwritten;
        case O::Cancelled: return kErrCancelled;
        default: return kErrInvalidData;
    }
}

int64_t TFoundKey::Length() const {
    int64_t n = 0;
    // A negative length counts as 0. A sum past INT64_MAX becomes INT64_MAX and stays there, since
    // a later addition either overflows again or adds 0.
    for (const TFoundExtent& e : Extents) n = CheckedAdd(n, std::max<int64_t>(e.Length, 0)).value_or(INT64_MAX);
    return n;
}

const char* ImpossibleExtentsReason(const std::vector<TFoundExtent>& extents, int64_t volumeBytes) {
    if (extents.empty()) return "the file's place on the volume is not known";
    std::vector<TFoundExtent> sorted = extents;
    for (const TFoundExtent& e : sorted) {
        // The last test keeps Offset + Length from overflowing in the sums below; the sign tests
        // before it keep its own subtraction in range.
        if (e.Offset < 0 || e.Length <= 0 || e.Offset > INT64_MAX - e.Length)
            return "the file's place on the volume is not a possible one";
        if (volumeBytes >= 0 && e.Offset + e.Length > volumeBytes) return "the file reaches past the volume's end";
    }
    // The caller's extents are in file order, so a copy is sorted instead. Once sorted, comparing
    // neighbours finds an overlap: a piece at 0 of 4096 bytes may be followed by one at 4096, but
    // not by one at 4000.
    std::sort(sorted.begin(), sorted.end(),
              [](const TFoundExtent& a, const TFoundExtent& b) { return a.Offset < b.Offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].Offset < sorted[i - 1].Offset + sorted[i - 1].Length) return "the file's pieces overlap";
    return nullptr;
}

}  // namespace zr
