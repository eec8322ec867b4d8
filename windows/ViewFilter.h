// The name filter of the results list: terms joined by "&" (and) or "|", ";", "^" (or),
// evaluated left to right, "(...)" groups, "!" negates, "*" and "?" wildcards, double
// quotes keep blanks, a leading "=" is dropped, whole-text match ignoring letter case.
// A term with "<" or ">" compares the name with the value after the sign: as numbers
// when both are numbers, else as texts in the user's locale.
#pragma once

#include <QLocale>
#include <QString>

class TViewFilter {
public:
    explicit TViewFilter(const QString& condition, const QLocale& locale = QLocale());

    // True when the name passes; a condition that cannot be evaluated passes nothing.
    bool Match(const QString& name) const;
    bool Valid() const { return fValid; }

    // Trimmed, blanks outside double quotes dropped, a leading "=" dropped.
    static QString Prepare(const QString& condition);

private:
    QString fCondition;
    QLocale fLocale;
    bool fValid = true;
};
