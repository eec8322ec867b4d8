#include "awMachMask.h"

#include <algorithm>

namespace zr {

namespace {
void UpperInPlace(std::u16string& s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = char16_t(c ^ 32);
}
}  // namespace

std::u16string AsciiUpper(std::u16string s) {
    UpperInPlace(s);
    return s;
}

tMatchMaskList::tMatchMaskList(std::u16string aMaskList) { SetMaskList(aMaskList); }

void tMatchMaskList::SetMaskList(const std::u16string& value) {
    if (value == fMaskList) return;
    fMaskList = value;
    fPrepared = false;
}

void tMatchMaskList::SetCaseSensitive(bool value) {
    if (value == fCaseSensitive) return;
    fCaseSensitive = value;
    fPrepared = false;
}

std::vector<std::u16string> tMatchMaskList::SplitDelimited(const std::u16string& text) {
    std::vector<std::u16string> items;
    // The text ends at a NUL, as a C string does: past one, no rule below consumes it.
    const size_t n = std::min(text.size(), text.find(u'\0'));
    auto isBlank = [](char16_t c) { return c >= 1 && c <= 32; };
    size_t p = 0;
    while (p < n && isBlank(text[p])) ++p;
    while (p < n) {
        std::u16string item;
        if (text[p] == u'"') {
            ++p;
            while (p < n) {
                if (text[p] == u'"') {
                    if (p + 1 < n && text[p + 1] == u'"') {
                        item += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            while (p < n && text[p] != u';' && !(text[p] <= 32)) item += text[p++];
        }
        items.push_back(item);
        while (p < n && isBlank(text[p])) ++p;
        if (p < n && text[p] == u';') {
            if (p == n - 1) items.emplace_back();
            ++p;
            while (p < n && isBlank(text[p])) ++p;
        }
    }
    return items;
}

void tMatchMaskList::DeleteEmptyItems(std::vector<std::u16string>& aList) {
    for (size_t i = aList.size(); i-- > 0;)
        if (aList[i].empty()) aList.erase(aList.begin() + i);
}

void tMatchMaskList::PrepareMasks() {
    if (fPrepared) return;
    const std::u16string w = fCaseSensitive ? fMaskList : AsciiUpper(fMaskList);
    const size_t bar = w.find(u'|');
    fIncludeMasks = SplitDelimited(bar == std::u16string::npos ? w : w.substr(0, bar));
    fExcludeMasks = bar == std::u16string::npos ? std::vector<std::u16string>{} : SplitDelimited(w.substr(bar + 1));
    DeleteEmptyItems(fIncludeMasks);
    DeleteEmptyItems(fExcludeMasks);
    if (fIncludeMasks.empty() && !fExcludeMasks.empty()) fIncludeMasks.push_back(u"*");
    fPrepared = true;
}

bool tMatchMaskList::IsMatch(std::u16string_view aText) {
    if (aText.empty()) return false;
    // One buffer for every name a scan asks about: most are turned down.
    std::u16string& t = fText;
    t.assign(aText);
    if (!fCaseSensitive) UpperInPlace(t);
    if (fFileNameMode && t.find(u'.') == std::u16string::npos) t += u'.';
    PrepareMasks();
    bool included = false;
    for (const auto& m : fIncludeMasks)
        if (CompareWildcard(t.c_str(), m.c_str())) {
            included = true;
            break;
        }
    if (!included) return false;
    for (const auto& m : fExcludeMasks)
        if (CompareWildcard(t.c_str(), m.c_str())) return false;
    return true;
}

// Greedy with one backtrack point: a later "*" can absorb everything an earlier one
// could, so only the last star ever needs to retry. Time is bounded by name x mask,
// where plain recursion was exponential in the number of stars.
bool tMatchMaskList::CompareWildcard(const char16_t* s, const char16_t* m) {
    const char16_t* star = nullptr;  // mask just past the last "*" seen
    const char16_t* retry = nullptr; // where that star's match ends so far
    while (*s) {
        if (*m == u'*') {
            while (*m == u'*') ++m;
            star = m;
            retry = s;
        } else if (*m && (*m == u'?' || *m == *s)) {
            ++s;
            ++m;
        } else if (star) {
            m = star;
            s = ++retry;
        } else {
            return false;
        }
    }
    while (*m == u'*') ++m;
    return *m == 0;
}

bool IsMatchMaskList(const std::u16string& aText, const std::u16string& aMaskList, bool aFileNameMode) {
    tMatchMaskList list(aMaskList);
    list.SetFileNameMode(aFileNameMode);
    return list.IsMatch(aText);
}

}  // namespace zr
