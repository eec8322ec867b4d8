/*
 * Turns raw MFT record bytes into usable parts: it repairs block ends, walks attributes, picks a
 * file name, decodes run lists, and converts times and text. A record has to pass FixupFileRecord
 * before its attributes are read, because until then the last two bytes of each 512-byte block
 * hold a check value instead of data. Attribute and name lookups all go through WalkAttributes and
 * run decoding through DecodeRuns, so damaged input is treated alike everywhere. The one shared
 * state is the log handler, kept behind a mutex, with an atomic flag that tells cheaply whether
 * one is set.
 */
#include "uFuncs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "RecordView.h"

namespace zr {

namespace {
// NTFS protects each 512-byte block of a multi-sector record, whatever the sector size.
constexpr uint32_t kNtfsBlock = 512;
// The header fields before the array: NTFS 3.0 puts it at 0x2A, 3.1 at 0x30.
constexpr size_t kMinUsaOffset = 0x2A;
}  // namespace

// The array holds the check value and then the true last two bytes of each block. For a 1024-byte
// record count must be 3, and the patched ends lie at 510 and 1022; an array at 0x30 takes 6
// bytes, so attributes may start at 0x36 at the earliest. The image is patched in place, so a
// second call on it would normally find ends that differ from the check value and report a torn
// write.
int32_t FixupFileRecord(TByteArray& image, TRecordDamage* damage) {
    if (damage) *damage = TRecordDamage::None;
    if (!HasSignature(image, "FILE")) return kFixupNotFile;
    auto damaged = [&](TRecordDamage kind) {
        if (damage) *damage = kind;
        return kFixupDamaged;
    };
    // The block count below comes from a division, so an empty image or one with a partial last
    // block is refused first.
    if (image.size() < kNtfsBlock || image.size() % kNtfsBlock) return damaged(TRecordDamage::Header);
    const size_t usaOffset = LeU16(image, rec::UsaOffset);
    const size_t count = LeU16(image, rec::UsaCount);
    const size_t firstAttribute = LeU16(image, rec::FirstAttribute);
    // An array that does not describe exactly this record's blocks, or that overlaps the
    // header or the attributes, would patch the blocks with bytes from the wrong place.
    if (count != image.size() / kNtfsBlock + 1 || usaOffset < kMinUsaOffset || usaOffset % 2 ||
        usaOffset + 2 * count > firstAttribute || !InRange(image.size(), usaOffset, 2 * count))
        return damaged(TRecordDamage::Header);
    const uint8_t c0 = image[usaOffset], c1 = image[usaOffset + 1];
    // A torn block does not end the loop: the blocks after it still get their bytes back, and the
    // damage is reported once at the end.
    bool torn = false;
    for (size_t i = 1; i < count; ++i) {
        const size_t p = i * kNtfsBlock;
        // A block written later or earlier than the rest: its end stays as read, two
        // wrong bytes at most, so the record can still be read.
        if (image[p - 2] != c0 || image[p - 1] != c1) {
            torn = true;
            continue;
        }
        image[p - 2] = image[usaOffset + 2 * i];
        image[p - 1] = image[usaOffset + 2 * i + 1];
    }
    return torn ? damaged(TRecordDamage::TornWrite) : kFixupOk;
}

// Without a default case a compiler can warn when a new damage kind has no text; the return after
// the switch covers values outside the enum.
const char* RecordDamageText(TRecordDamage damage) {
    switch (damage) {
        case TRecordDamage::None: return "";
        case TRecordDamage::TornWrite: return "record damaged: torn write";
        case TRecordDamage::Header: return "record damaged: update sequence header";
        case TRecordDamage::Name: return "name damaged";
    }
    return "";
}

namespace {

bool IsOfType(uint32_t t, TBytes a, uint32_t type, bool unnamedOnly) {
    return t == type && (!unnamedOnly || a[attr::NameLength] == 0);
}

}  // namespace

// A DOS name alone gives nothing; it counts only when a damaged long name shows that the file had
// a better one. DamagedLong has name length 0, so whoever receives it reads an empty text and has
// to put DamagedRecordName in its place.
std::optional<TByteArray> TNameChoice::Listed(bool& nameDamaged) const {
    nameDamaged = false;
    if (auto best = Best()) return best;
    if (!DamagedLong) return std::nullopt;
    nameDamaged = true;
    return Dos ? Dos : DamagedLong;
}

std::u16string DamagedRecordName(uint32_t record) { return u"record-" + U16(std::to_string(record)); }

// Nothing beats a Win32 name, so once one is held later records are skipped. Until then the whole
// record is walked, since a Win32 name may follow a POSIX or DOS one. Collect the base record
// first: among names of one kind the earliest record wins.
void TNameChoice::Collect(TBytes image) {
    if (Win32) return;
    TNameSlots names;
    WalkAttributes(image, [&](uint32_t type, TBytes a) {
        if (type == attr::FileName) names.Note(a);
        return bool(names.Win32);
    });
    // The first of each namespace over the records collected, in their order.
    const auto take = [](std::optional<TByteArray>& slot, const TNameView& name) {
        if (!slot && name) slot = name.Value();
    };
    take(Win32, names.Win32);
    take(Posix, names.Posix);
    take(Dos, names.Dos);
    take(DamagedLong, names.DamagedLong);
}

// The result is a window into record, not a copy, and lasts only as long as those bytes stay in
// place. GetAttribute and GetUnnamedAttribute return copies for callers that keep it.
TBytes FindAttribute(TBytes record, uint32_t type, bool unnamedOnly) {
    TBytes found;
    WalkAttributes(record, [&](uint32_t t, TBytes a) {
        if (!IsOfType(t, a, type, unnamedOnly)) return false;
        found = a;
        return true;
    });
    return found;
}

TByteArray GetAttribute(TBytes image, uint32_t type) {
    const TBytes a = FindAttribute(image, type);
    return TByteArray(a.begin(), a.end());
}

// A found attribute is at least a header long, so an empty result can only mean that there is
// none.
bool HasAttribute(TBytes image, uint32_t type) { return !FindAttribute(image, type).empty(); }

TByteArray GetUnnamedAttribute(TBytes image, uint32_t type) {
    const TBytes a = FindAttribute(image, type, true);
    return TByteArray(a.begin(), a.end());
}

std::vector<TByteArray> GetUnnamedAttributes(TBytes image, uint32_t type) {
    std::vector<TByteArray> found;
    WalkAttributes(image, [&](uint32_t t, TBytes a) {
        if (IsOfType(t, a, type, true)) found.emplace_back(a.begin(), a.end());
        return false;
    });
    return found;
}

// A record that has only a POSIX name gives none here, unlike GetRecordFileName.
std::optional<TByteArray> GetFileNameAttribute(TBytes image) {
    TNameChoice choice;
    choice.Collect(image);
    return choice.Win32;
}

std::optional<TByteArray> GetRecordFileName(TBytes image) {
    TNameChoice choice;
    choice.Collect(image);
    return choice.Best();
}

std::u16string FileNameOf(const TByteArray& value) {
    // The length counts UTF-16 units, so 8 needs 16 bytes; it is checked against the value before
    // any character is read.
    const size_t n = LeU8(value, fname::NameLength);
    RequireRange(value.size(), fname::Name, 2 * n);
    std::u16string name(n, u'\0');
    for (size_t i = 0; i < n; ++i) name[i] = char16_t(LeU16(value, fname::Name + 2 * i));
    return name;
}

// When the list is damaged, the runs visited before the damage are dropped too, so no caller
// mistakes them for the whole stream.
std::optional<TArrDataRun> GetDataRuns(TBytes list) {
    TArrDataRun runs;
    if (!DecodeRuns(list, [&](const TDataRun& run) { runs.push_back(run); })) return std::nullopt;
    return runs;
}

// An empty vector and nullopt differ: a run array that begins with 0 gives the first, a short
// header or a damaged list the second.
std::optional<TArrDataRun> RunsOfAttribute(TBytes attribute) {
    const auto list = RunListOf(attribute);
    return list ? GetDataRuns(*list) : std::nullopt;
}

// Steps back from the first run that starts after vcn. With runs at VCN 0 (10 clusters) and 10 (5
// clusters), vcn 12 lands in the second, as 12 - 10 < 5, while 15 is past its end and gives null.
const TDataRun* FindRunByVcn(const TArrDataRun& runs, int64_t vcn) {
    auto it = std::upper_bound(runs.begin(), runs.end(), vcn, [](int64_t v, const TDataRun& r) { return v < r.Vcn; });
    if (it == runs.begin()) return nullptr;
    --it;
    if (it->ClusterCount <= 0 || uint64_t(vcn) - uint64_t(it->Vcn) >= uint64_t(it->ClusterCount)) return nullptr;
    return &*it;
}

void ReverseBytes(TByteArray& a) {
    const size_t n = a.size();
    for (size_t k = 0; k < n / 2; ++k) std::swap(a[k], a[n - 1 - k]);
}

// A range that does not fit leaves the array alone. Comparing index with n - count in 64 bits
// avoids the overflow that index + count could have in 32.
void DeleteBytes(TByteArray& a, int32_t index, int32_t count) {
    const int64_t n = int64_t(a.size());
    if (index < 0 || count < 0 || index > n - count) return;
    a.erase(a.begin() + index, a.begin() + index + count);
}

// Bits without an entry add nothing: 0x21 gives "R-A-".
std::u16string FileAttrToStr(uint32_t flags) {
    static constexpr struct {
        uint32_t bit;
        const char16_t* token;
    } kTokens[] = {
        {0x1, u"R-"},    {0x2, u"H-"},     {0x4, u"S-"},   {0x10, u"D-"},       {0x20, u"A-"},
        {0x4000, u"E-"}, {0x80, u"N-"},    {0x100, u"T-"}, {0x200, u"Sp-"},     {0x400, u"ReSp-"},
        {0x800, u"C-"},  {0x1000, u"O-"},  {0x2000, u"I-"}, {0x4000, u"En-"},   {0x10000000, u"Dir-"},
        {0x20000000, u"In-"},
    };
    std::u16string s;
    for (const auto& t : kTokens)
        if (flags & t.bit) s += t.token;
    return s;
}

// A leading dot counts as well: ".profile" comes back whole, and "a.tar.gz" gives ".gz".
std::u16string ExtractExt(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

std::optional<TCalendarTime> FileTimeToCalendar(uint64_t fileTime) {
    if (fileTime >= (uint64_t(1) << 63)) return std::nullopt;
    const int64_t totalSeconds = int64_t(fileTime / 10000000);
    int64_t days = totalSeconds / 86400;
    const int64_t secs = totalSeconds % 86400;
    // Days since 1601-01-01 -> civil date (proleptic Gregorian), via days since 0000-03-01.
    days += 584694;  // 1601-01-01 counted from 0000-03-01
    // Years here start in March, which puts the leap day last. Tick 0 has days = 584694: era 4,
    // doe 306, yoe 0, doy 306, mp 10, hence day 1, month 1, and year 1600 + 1, because January
    // belongs to the March year before.
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return TCalendarTime{int(y), int(m), int(d), int(secs / 3600), int(secs / 60 % 60), int(secs % 60)};
}

namespace {
// Fixed-width digits without a formatting call: this runs once per listed file.
void PutDigits(char* p, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = char('0' + value % 10);
}
}  // namespace

std::string FileTimeToIso8601(uint64_t fileTime) {
    const auto t = FileTimeToCalendar(fileTime);
    if (!t) return {};
    // The separators are already in place, so only digits are written over the zeros; the 20th
    // byte is the terminator and is left out of the result.
    char buf[20] = "0000-00-00T00:00:00";
    PutDigits(buf, t->Year, 4);
    PutDigits(buf + 5, t->Month, 2);
    PutDigits(buf + 8, t->Day, 2);
    PutDigits(buf + 11, t->Hour, 2);
    PutDigits(buf + 14, t->Minute, 2);
    PutDigits(buf + 17, t->Second, 2);
    return std::string(buf, 19) + "Z";
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step skips the low
            // half just used.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        // Stays U+FFFD for a byte that cannot start a sequence, such as a stray 0x80; need is then
        // 0, so just that byte is consumed.
        uint32_t c = 0xFFFD;
        size_t need = 0;
        if (b < 0x80) { c = b; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; need = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; need = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; need = 3; }
        ++i;
        bool ok = true;
        for (size_t k = 0; k < need; ++k, ++i) {
            // The byte that breaks a sequence is not consumed and starts the next character: C3 41
            // gives U+FFFD and then "A".
            if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (uint8_t(s[i]) & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

// Each byte is widened by itself, so text beyond ASCII has to go through FromUtf8.
std::u16string U16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

namespace {
std::mutex gLogMutex;
std::shared_ptr<std::function<void(std::string_view)>> gLogHandler;
std::atomic<bool> gLogEnabled{false};
}  // namespace

void AddToLog(std::string_view line) {
    // Only a shortcut: a stale flag costs at most a lost line or a lookup that finds no handler.
    if (!gLogEnabled.load(std::memory_order_relaxed)) return;
    std::shared_ptr<std::function<void(std::string_view)>> handler;
    {
        // The handler is copied under the lock but called outside it, so it may itself log or call
        // SetLogHandler without a deadlock, and one replaced meanwhile stays alive until its call
        // returns.
        std::lock_guard lock(gLogMutex);
        handler = gLogHandler;
    }
    if (!handler) return;
    try {
        (*handler)(line);
    } catch (...) {
        // the log never fails
    }
}

bool LogEnabled() { return gLogEnabled.load(std::memory_order_relaxed); }

void SetLogHandler(std::function<void(std::string_view)> handler) {
    std::lock_guard lock(gLogMutex);
    // An empty function removes the handler. The flag is stored under the same lock, so concurrent
    // calls cannot leave flag and handler disagreeing.
    gLogHandler = handler ? std::make_shared<std::function<void(std::string_view)>>(std::move(handler)) : nullptr;
    gLogEnabled.store(gLogHandler != nullptr);
}

}  // namespace zr
