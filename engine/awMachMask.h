// tMatchMaskList: file-name mask lists such as "*.doc;*.xls|~*" — include masks,
// then after the first "|" exclude masks. "*" is any run, "?" one UTF-16 unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zr {

class tMatchMaskList {
public:
    explicit tMatchMaskList(std::u16string aMaskList);

    const std::u16string& MaskList() const { return fMaskList; }
    void SetMaskList(const std::u16string& value);
    bool CaseSensitive() const { return fCaseSensitive; }
    void SetCaseSensitive(bool value);
    bool FileNameMode() const { return fFileNameMode; }
    void SetFileNameMode(bool value) { fFileNameMode = value; }
    bool Prepared() const { return fPrepared; }

    void PrepareMasks();
    bool IsMatch(std::u16string_view aText);

    static bool CompareWildcard(const char16_t* aText, const char16_t* aMask);
    static void DeleteEmptyItems(std::vector<std::u16string>& aList);
    // ";"-delimited text with double-quoted items; blanks and control characters separate too.
    static std::vector<std::u16string> SplitDelimited(const std::u16string& text);

    const std::vector<std::u16string>& IncludeMasks() const { return fIncludeMasks; }
    const std::vector<std::u16string>& ExcludeMasks() const { return fExcludeMasks; }

private:
    std::u16string fMaskList;
    bool fCaseSensitive = false;
    bool fFileNameMode = true;
    bool fPrepared = false;
    std::vector<std::u16string> fIncludeMasks;
    std::vector<std::u16string> fExcludeMasks;
    std::u16string fText;  // the name being matched
};

bool IsMatchMaskList(const std::u16string& aText, const std::u16string& aMaskList, bool aFileNameMode);

// Upper-cases the ASCII letters only.
std::u16string AsciiUpper(std::u16string s);

}  // namespace zr
