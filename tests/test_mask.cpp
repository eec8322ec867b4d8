// File-name mask lists.
#include <gtest/gtest.h>

#include "awMachMask.h"

using namespace zr;

TEST(MaskList, OneShotCheckAsTheScannerUsesIt) {
    struct Case {
        const char16_t* mask;
        const char16_t* name;
        bool match;
    } cases[] = {
        {u"*.*", u"report.doc", true},
        {u"*.*", u"README", true},
        {u"*.", u"README", true},
        {u"*.", u"a.txt", false},
        {u"*.", u".bashrc", false},
        {u"*.doc", u"Report.DOC", true},
        {u"*.doc", u"a.docx", false},
        {u"*.doc*", u"a.docx", true},
        {u"*.doc;*.xls", u"b.xls", true},
        {u"*.doc *.xls", u"b.xls", true},
        {u"??.txt", u"ab.txt", true},
        {u"?.txt", u"ab.txt", false},
        {u"a*|*.tmp", u"abc.tmp", false},
        {u"a*|*.tmp", u"abc.txt", true},
        {u"|*.tmp", u"x.doc", true},
        {u"|*.tmp", u"x.tmp", false},
        {u"*.tar", u"backup.tar.gz", false},
        {u"*.gz", u"backup.tar.gz", true},
        {u"readme", u"README", false},
        {u"readme.", u"README", true},
        {u"readme?", u"README", true},
        {u"readme*", u"README", true},
        {u"a*c", u"abc", false},
        {u"a*c*", u"abc", true},
        // empty names and empty lists never match
        {u"*", u"", false},
        {u"", u"a.txt", false},
        {u"|", u"a.txt", false},
        {u";;", u"a.txt", false},
        // case folding is ASCII only
        {u"*.DOC", u"x.doc", true},
        {u"\u00C9*", u"\u00E9t\u00E9.txt", false},
        // a second "|" is an ordinary character of an exclude mask
        {u"*|*.tmp|x", u"a.tmp", true},
        // trailing ";" adds nothing; quotes keep a blank inside a mask
        {u"*.txt;", u"a.txt", true},
        {u"\"my file.txt\"", u"my file.txt", true},
        {u"my file.txt", u"my file.txt", false},
        // "?" is one UTF-16 unit: a character beyond the BMP needs two
        {u"?.txt", u"\U0001F600.txt", false},
        {u"??.txt", u"\U0001F600.txt", true},
        // literal brackets and no escapes
        {u"[a].txt", u"[a].txt", true},
        {u"*a*a*a*b.", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMatchMaskList(c.name, c.mask, true), c.match)
            << "case " << (&c - cases);
}

TEST(MaskList, CaseSensitivityAndPreparation) {
    tMatchMaskList list(u"*.DOC");
    EXPECT_TRUE(list.IsMatch(u"x.doc"));
    EXPECT_TRUE(list.Prepared());
    list.SetMaskList(u"*.DOC");  // same text keeps the prepared lists
    EXPECT_TRUE(list.Prepared());
    list.SetCaseSensitive(true);
    EXPECT_FALSE(list.Prepared());
    EXPECT_FALSE(list.IsMatch(u"x.doc"));
    EXPECT_TRUE(list.IsMatch(u"x.DOC"));
    list.SetFileNameMode(false);  // only the tested text changes
    EXPECT_TRUE(list.Prepared());
    list.SetMaskList(u"README");
    EXPECT_TRUE(list.IsMatch(u"README"));
}

TEST(MaskList, SplittingIntoMasks) {
    tMatchMaskList list(u"  *.a ;; \"b c\";d|e;;f");
    list.PrepareMasks();
    EXPECT_EQ(list.IncludeMasks(), (std::vector<std::u16string>{u"*.A", u"B C", u"D"}));
    EXPECT_EQ(list.ExcludeMasks(), (std::vector<std::u16string>{u"E", u"F"}));
    tMatchMaskList quoted(u"\"say \"\"hi\"\"\"");
    quoted.SetCaseSensitive(true);
    quoted.PrepareMasks();
    EXPECT_EQ(quoted.IncludeMasks(), (std::vector<std::u16string>{u"say \"hi\""}));
}

TEST(MaskList, TextEndsAtANul) {
    // A NUL could not be consumed by any splitting rule and once looped forever.
    EXPECT_EQ(tMatchMaskList::SplitDelimited(std::u16string(u"*.a\0;*.b", 8)), std::vector<std::u16string>{u"*.a"});
}

namespace {
// Textbook dynamic programme over (name, mask) positions: the meaning of "*" and "?".
bool ReferenceMatch(const std::u16string& s, const std::u16string& m) {
    std::vector<std::vector<char>> ok(s.size() + 1, std::vector<char>(m.size() + 1, 0));
    ok[s.size()][m.size()] = 1;
    for (size_t i = s.size() + 1; i-- > 0;)
        for (size_t j = m.size(); j-- > 0;) {
            if (m[j] == u'*')
                ok[i][j] = ok[i][j + 1] || (i < s.size() && ok[i + 1][j]);
            else
                ok[i][j] = i < s.size() && (m[j] == u'?' || m[j] == s[i]) && ok[i + 1][j + 1];
        }
    return ok[0][0];
}
}  // namespace

TEST(MaskList, WildcardAgreesWithTheTextbookMeaning) {
    // Small alphabets make stars, question marks and near-misses collide often.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    const char16_t nameChars[] = u"ab.";
    const char16_t maskChars[] = u"ab.*?";
    for (int round = 0; round < 20000; ++round) {
        std::u16string name, mask;
        for (uint32_t n = next() % 9; n > 0; --n) name += nameChars[next() % 3];
        for (uint32_t n = next() % 7; n > 0; --n) mask += maskChars[next() % 5];
        ASSERT_EQ(tMatchMaskList::CompareWildcard(name.c_str(), mask.c_str()), ReferenceMatch(name, mask))
            << "name \"" << std::string(name.begin(), name.end()) << "\" mask \""
            << std::string(mask.begin(), mask.end()) << "\"";
    }
}

TEST(MaskList, ManyStarsOnALongNameFinish) {
    // Backtracking tried every split of the name among the stars: minutes on this case.
    const std::u16string name = std::u16string(5000, u'L') + u".txt";
    EXPECT_FALSE(IsMatchMaskList(name, u"*L*L*L*L*L*L*L*X", true));
    EXPECT_TRUE(IsMatchMaskList(name, u"*L*L*L*L*L*L*L*T", true));
}
