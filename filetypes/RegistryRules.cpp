/*
 * Turns the texts of type registrations into names, file paths and numbers, asking an
 * IClassRegistry for whatever lies outside the text. GetFriednlyName and IconLocation both follow
 * an extension's default value to its class key and read on from there. An indirect name then
 * passes through GetDLLStr, which takes library path and string number from the same text before
 * loading the string. TransferFilePath cleans up paths in a fixed order, where later steps rely on
 * what earlier ones removed or expanded.
 */
#include "RegistryRules.h"

#include <limits>
#include <string_view>

namespace filetypes::rules {

namespace {

using TView = std::u16string_view;
constexpr size_t npos = TText::npos;

// Trim as the registry texts were written for: blanks and control characters alike.
TText Trim(const TText& s) {
    size_t first = 0, last = s.size();
    while (first < last && s[first] <= u' ') ++first;
    while (last > first && s[last - 1] <= u' ') --last;
    return s.substr(first, last - first);
}

bool IsBlank(const TText& s) { return Trim(s).empty(); }

// What precedes the first mark; a line break ends the kept piece as well.
TText CutAt(const TText& s, TView mark) {
    size_t end = s.find(mark);
    if (end == npos) end = s.size();
    for (size_t i = 0; i < end; ++i)
        if (s[i] == u'\r' || s[i] == u'\n') return s.substr(0, i);
    return s.substr(0, end);
}

// What follows the first mark, up to its second occurrence; the text when there is none.
TText AfterFirst(const TText& s, TView mark) {
    const size_t start = s.find(mark);
    if (start == npos) return s;
    // Only the piece between the first two marks is kept: "@a@b" cut at "@" gives "a".
    const size_t from = start + mark.size();
    const size_t next = s.find(mark, from);
    return s.substr(from, next == npos ? npos : next - from);
}

TText BeforeFirst(const TText& s, char16_t c) {
    const size_t at = s.find(c);
    return at == npos ? s : s.substr(0, at);
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// Registry paths ignore letter case; the names these rules look for are ASCII.
size_t FindNoCase(const TText& s, TView mark, size_t from = 0) {
    if (mark.empty()) return from <= s.size() ? from : npos;
    // The sum is compared instead of a difference, because s.size() - mark.size() would wrap
    // around for a mark longer than the text.
    for (size_t i = from; i + mark.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < mark.size() && Fold(s[i + k]) == Fold(mark[k])) ++k;
        if (k == mark.size()) return i;
    }
    return npos;
}

// The search text must not be empty, since an empty one matches at every position and the loop
// would not end.
void ReplaceAll(TText& s, TView from, TView to, bool ignoreCase = false) {
    size_t at = ignoreCase ? FindNoCase(s, from) : s.find(from);
    while (at != npos) {
        s.replace(at, from.size(), to);
        // The search goes on after the inserted text, so a replacement is not replaced again:
        // three backslashes in a row become two, not one.
        at += to.size();
        at = ignoreCase ? FindNoCase(s, from, at) : s.find(from, at);
    }
}

void RemoveAll(TText& s, TView what) { ReplaceAll(s, what, u""); }

}  // namespace

TShowText& ShowText() {
    // Created on first use, so another source file can set the handler during static
    // initialization, whatever the order of the files.
    static TShowText show;
    return show;
}

TText GetFriednlyName(const IClassRegistry& system, const TText& fileWord, const TText& extention) {
    TText result = extention.empty() ? TText() : fileWord + u" \"" + extention + u'"';
    if (!system.KeyExists(extention)) return result;
    // An extension without a default text leads to the key "\" alone, so the class key must be
    // checked for existence again.
    const TText classKey = u'\\' + system.ReadText(extention).value_or(TText());
    if (!system.KeyExists(classKey)) return result;
    if (const auto name = system.ReadText(classKey); name && !name->empty()) result = *name;
    if (const auto friendly = system.ReadText(classKey, u"FriendlyTypeName")) result = GetDLLStr(system, *friendly);
    return result;
}

TText GetDLLStr(const IClassRegistry& system, const TText& filename) {
    if (filename.empty() || filename[0] != u'@') return filename;
    const TText library = GetDLLResFileAddress(system, filename);
    const int number = GetDLLResIndex(filename);
    // Library texts may carry a description after the name; CutAt stops at line breaks too.
    return CutAt(GetDLLString(system, library, number), u"  ");
}

TText GetDLLResFileAddress(const IClassRegistry& system, const TText& filename) {
    if (IsBlank(filename)) return {};
    // "@lib.dll,-7" loses its number first, then the "@", and the bare "lib.dll" is placed in the
    // system folder by TransferFilePath.
    TText piece = BeforeFirst(filename, u',');
    if (piece.find(u'@') != npos) piece = AfterFirst(piece, u"@");
    return TransferFilePath(system, piece);
}

int GetDLLResIndex(const TText& filename) {
    // A text without a comma keeps this "0" and gives 0 without a message. In "@lib.dll,-7;v2" the
    // piece "-7;v2" becomes "7;v2", and the cut at the semicolon leaves 7.
    TText number = u"0";
    if (!IsBlank(filename)) {
        const size_t comma = filename.find(u',');
        if (comma != npos) {
            number = BeforeFirst(filename.substr(comma + 1), u',');
            RemoveAll(number, u" ");
            RemoveAll(number, u"-");
        }
    }
    if (const auto n = ToInt(BeforeFirst(number, u';'))) return *n;
    // The handler may be unset, and calling an empty std::function throws. The message is the
    // whole text, not just the bad number.
    if (ShowText()) ShowText()(filename);
    return 0;
}

TText GetDLLString(const IClassRegistry& system, const TText& filename, int str_number) {
    if (!system.FileExists(filename)) return {};
    return system.LoadString(filename, str_number).substr(0, 127);
}

TText TransferFilePath(const IClassRegistry& system, const TText& filename) {
    // The file itself stands for its type: the suite's program shows for it.
    if (filename == u"%1" || filename == u"\"%1\"" || filename == u"\"%1\" %*") return system.ProgramFolder() + u"Quorvane.exe";
    if (IsBlank(filename)) return {};
    // A quote followed by a blank ends a quoted path, so this cut must come before the quotes are
    // removed: "C:\My Apps\t.exe" "%1" keeps its inner blank and loses its argument.
    TText s = CutAt(filename, u"\" ");
    // Expanded before the bare-name test below, since the backslashes may come from the variable's
    // value.
    s = SystemEnvRep(system, s);
    RemoveAll(s, u"\"");
    // Must run before the rundll32 step: with this name gone, "\rundll32.exe " no longer matches
    // and the path stays that of rundll32.exe itself.
    RemoveAll(s, u" cryptext.dll");
    // For "C:\W\rundll32.exe shell.dll,Open %1" the library is the file wanted; "shell.dll,Open
    // %1" has no backslash and so gets the system folder next.
    if (s.find(u"\\rundll32.exe ") != npos) s = AfterFirst(s, u"\\rundll32.exe ");
    if (s.find(u'\\') == npos) s = system.SystemFolder() + u'\\' + s;
    // "C:\W\a.exe /n %1" loses " %1", then "/n"; the blank left at the end goes with the Trim
    // below.
    s = CutAt(CutAt(CutAt(s, u" %"), u" -"), u"/");
    ReplaceAll(s, u"\\\\", u"\\");
    ReplaceAll(s, u"\\Sysnative\\System32", u"\\Sysnative", true);
    s = Trim(s);
    // A path written for the 64-bit view on a system that has none.
    if (!system.FileExists(s)) {
        static constexpr TView sysnative = u"\\Windows\\Sysnative";
        // The shortened path is returned only if it exists; otherwise the caller gets the path as
        // it was.
        if (const size_t at = s.find(sysnative); at != npos) {
            TText windows = s;
            windows.replace(at, sysnative.size(), u"\\Windows");
            if (system.FileExists(windows)) return windows;
        }
    }
    return s;
}

bool FileExistsExt(const IClassRegistry& system, const TText& filename) {
    if (IsBlank(filename)) return false;
    // The icon index is no part of the file name: "C:\a.dll,3" is looked up as "C:\a.dll".
    TText s = BeforeFirst(filename, u',');
    if (IsWow64(system)) ReplaceAll(s, u"\\system32\\", u"\\Sysnative\\", true);
    return system.FileExists(s);
}

TText SystemEnvRep(const IClassRegistry& system, const TText& s) {
    TText out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t open = s.find(u'%', i);
        // Without an opening mark, open + 1 would wrap to 0 and search from the start, hence the
        // test.
        const size_t close = open == npos ? npos : s.find(u'%', open + 1);
        if (close == npos) {
            out += TView(s).substr(i);
            break;
        }
        out += TView(s).substr(i, open - i);
        const TText name = s.substr(open + 1, close - open - 1);
        const auto value = name.empty() ? std::nullopt : system.Environment(name);
        out += value ? TView(*value) : TView(s).substr(open, close - open + 1);
        // The closing mark is used up even when the name is undefined, so in "%a%b%" the second
        // mark does not open a new name.
        i = close + 1;
    }
    return out.substr(0, 255);
}

void SplitStr(char16_t SplitChar, TText& Str, TText& Str1) {
    const size_t at = Str.find(SplitChar);
    if (at == npos) {
        Str1.clear();
        return;
    }
    // Copied before Str is shortened. "a,b,c" splits into "a" and "b,c".
    Str1 = Str.substr(at + 1);
    Str.resize(at);
}

bool IsWow64(const IClassRegistry& system) { return system.IsWow64(); }

std::optional<int> ToInt(const TText& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i] - u'0');
        // Checked at each digit, so long inputs cannot overflow the long long. The limit is one
        // above the int maximum to let "-2147483648" through; the positive 2147483648 is refused
        // after the sign is applied.
        if (value > 1LL + std::numeric_limits<int>::max()) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
    return int(value);
}

TText ExtractFileExt(const TText& path) {
    // The scan runs backwards and stops at a backslash or colon, so "C:\a.b\c" has no extension,
    // and "name." gives ".".
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == u'.') return path.substr(i);
        if (path[i] == u'\\' || path[i] == u':') break;
    }
    return {};
}

TText IconLocation(const IClassRegistry& system, const TText& extention) {
    if (!system.KeyExists(extention)) return {};
    const TText classKey = u'\\' + system.ReadText(extention).value_or(TText());
    if (!system.KeyExists(classKey)) return {};
    const TText iconKey = classKey + u"\\DefaultIcon";
    if (system.KeyExists(iconKey)) {
        const TText location = system.ReadText(iconKey).value_or(TText());
        TText file = location, index;
        SplitStr(u',', file, index);
        // A location such as ",3" names no file and falls through to the open command. A usable
        // one is returned whole, index included.
        if (!file.empty()) return location;
    }
    const TText commandKey = classKey + u"\\Shell\\Open\\Command";
    return system.KeyExists(commandKey) ? system.ReadText(commandKey).value_or(TText()) : TText();
}

}  // namespace filetypes::rules
