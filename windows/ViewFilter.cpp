/*
 * Decides whether a name passes a typed condition. The TViewFilter constructor normalises the text
 * once and tries it on an empty name to learn whether it parses; Match then parses the same text
 * again for each name and works out the result as it reads. Evaluator does this by recursive
 * descent: Condition joins terms, Term handles negation, groups and plain text, and Compare tests
 * the name. They share the cursor pos and the failure flag fOk, which nothing resets, so each
 * Evaluator serves one Run.
 */
#include "ViewFilter.h"

namespace {

bool IsOperator(QChar c) { return c == u'&' || c == u'|' || c == u';' || c == u'^'; }

// Whole-text wildcard match; both sides already upper-cased.
bool Wildcard(const QString& text, const QString& pattern) {
    // starP holds the last "*" and starT the text position it resumes from; on a mismatch the star
    // takes one more character. For "ABCBD" against "A*BD" the first B is followed by C, so starT
    // moves from 1 to 3, where "BD" fits.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

class Evaluator {
public:
    Evaluator(const QString& condition, const QString& name, const QLocale& locale)
        : s(condition), fName(name), fUpperName(locale.toUpper(name)), fLocale(locale) {}

    // False in ok when the condition is malformed.
    bool Run(bool& ok) {
        const bool result = Condition();
        // Condition stops at an unmatched ")" without clearing fOk, so leftover text is caught by
        // the position: "a)" ends at 1 of 2.
        ok = fOk && pos == s.size();
        return result;
    }

private:
    bool Condition() {
        bool acc = Term();
        while (fOk && pos < s.size() && s[pos] != u')') {
            const QChar op = s[pos++];
            if (!IsOperator(op)) {
                fOk = false;
                return false;
            }
            const bool next = Term();  // always evaluated: left to right, no short cut
            // No operator binds tighter than another: "a|b&c" is worked out as (a|b)&c.
            acc = op == u'&' ? (acc && next) : (acc || next);
        }
        return acc;
    }

    bool Term() {
        bool negate = false;
        while (pos < s.size() && s[pos] == u'!') {
            negate = !negate;
            ++pos;
        }
        if (pos < s.size() && s[pos] == u'(') {
            ++pos;
            const bool inner = Condition();
            if (pos >= s.size() || s[pos] != u')') {
                fOk = false;
                return false;
            }
            ++pos;
            return inner != negate;
        }
        QString term;
        bool quoted = false;
        for (; pos < s.size(); ++pos) {
            const QChar c = s[pos];
            if (c == u'"') {
                quoted = !quoted;
                continue;  // quotes only keep what they hold
            }
            if (!quoted && (IsOperator(c) || c == u')' || c == u'(')) break;
            if (!quoted && c == u'!') {
                negate = !negate;
                continue;
            }
            term += c;
        }
        return Compare(term) != negate;
    }

    bool Compare(const QString& term) {
        qsizetype sign = 0;
        while (sign < term.size() && term[sign] != u'<' && term[sign] != u'>') ++sign;
        if (sign == term.size()) sign = -1;
        if (sign < 0) return Wildcard(fUpperName, fLocale.toUpper(term));
        const bool less = term[sign] == u'<';
        qsizetype at = sign + 1;
        const bool orEqual = at < term.size() && term[at] == u'=';
        if (orEqual) ++at;
        const QString value = term.mid(at);
        bool nameIsNumber = false, valueIsNumber = false;
        const double a = fLocale.toDouble(fName, &nameIsNumber);
        const double b = fLocale.toDouble(value, &valueIsNumber);
        int order;
        // For "<=10" the name "9" gives order -1 and passes as less; the name "10" gives 0 and
        // passes through orEqual.
        if (nameIsNumber && valueIsNumber) order = a < b ? -1 : a > b ? 1 : 0;
        else order = QString::localeAwareCompare(fName, value);
        if (order == 0) return orEqual;
        return less ? order < 0 : order > 0;
    }

    // s and fLocale are references, so the caller's condition and locale must outlive the
    // evaluator; the name is copied.
    const QString& s;
    qsizetype pos = 0;
    bool fOk = true;
    QString fName, fUpperName;
    const QLocale& fLocale;
};

}  // namespace

TViewFilter::TViewFilter(const QString& condition, const QLocale& locale)
    : fCondition(Prepare(condition)), fLocale(locale) {
    bool ok = true;
    // Since every term is read whatever the result so far, validity does not depend on the name
    // and one trial run settles it.
    Evaluator(fCondition, QString(), fLocale).Run(ok);
    fValid = ok;
}

QString TViewFilter::Prepare(const QString& condition) {
    QString out;
    bool quoted = false;
    for (const QChar c : condition.trimmed()) {
        if (c == u'"') quoted = !quoted;
        // Quotes themselves are copied, because Term still needs them: =x "a b" becomes x"a b".
        if (c == u' ' && !quoted) continue;
        out += c;
    }
    if (out.startsWith(u'=')) out.remove(0, 1);
    return out;
}

bool TViewFilter::Match(const QString& name) const {
    if (fCondition.isEmpty()) return true;
    if (!fValid) return false;
    bool ok = true;
    const bool result = Evaluator(fCondition, name.trimmed(), fLocale).Run(ok);
    return ok && result;
}
