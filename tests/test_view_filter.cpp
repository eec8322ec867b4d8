// The name filter of the results list.
#include <gtest/gtest.h>

#include "ViewFilter.h"

TEST(ViewFilter, TermsAndGrammar) {
    struct Case {
        const char* condition;
        const char* name;
        bool shown;
    } cases[] = {
        {"", "anything.bin", true},
        {"   ", "x", true},
        {"report.doc", "REPORT.DOC", true},       // whole name, letter case ignored
        {"report", "report.doc", false},          // no wildcard: the whole name only
        {"*.*", "README", false},                 // no "." appended, unlike the scan mask
        {"*.*", "a.b", true},
        {"*.doc|*.xls", "b.xls", true},
        {"*.doc;*.xls", "b.doc", true},
        {"*.doc^*.xls", "b.txt", false},
        {"* . doc", "a.doc", true},                // blanks outside quotes are dropped
        {"\"my file*\"", "my file.txt", true},   // quotes keep blanks and are skipped
        {"\"my file*\"", "myfile.txt", false},
        {"=*.txt", "a.txt", true},                // a leading "=" is dropped
        {"a*&*.txt", "abc.txt", true},
        {"a*&*.txt", "abc.doc", false},
        {"!*.tmp", "a.tmp", false},
        {"!*.tmp", "a.doc", true},
        {"*.doc|*.txt&a*", "b.doc", false},       // left to right: (doc or txt) and a*
        {"a*&(*.doc|*.txt)", "a.txt", true},
        {"!(*.doc|*.txt)", "a.txt", false},
        {"?.txt", "ab.txt", false},
        {"??.txt", "ab.txt", true},
        {"*.doc|", "a.doc", true},
        {"(*.doc", "a.doc", false},               // cannot be evaluated: hidden
        {"*.doc)", "a.doc", false},
        {">100", "2000", true},                   // numbers compare as numbers
        {"<100", "99", true},
        {"<100", "2000", false},
        {">=b", "b", true},
        {">b", "c.txt", true},                    // texts compare in the user's locale
        {"<b", "c.txt", false},
        {"\u00e9t\u00e9*", "\u00c9T\u00c9.txt", true},  // upper-casing beyond ASCII
        {"  a.txt  ", " a.txt ", true},           // both sides trimmed
    };
    for (const auto& c : cases) {
        const TViewFilter filter(QString::fromUtf8(c.condition), QLocale(QLocale::English));
        EXPECT_EQ(filter.Match(QString::fromUtf8(c.name)), c.shown) << c.condition << " / " << c.name;
    }
}
