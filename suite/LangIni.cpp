/*
 * Parses INI text into a list of sections in one pass and answers lookups from it. Each section
 * holds its keys twice: a list keeps file order and spelling, while a hash under lower-case names
 * serves the lookups. Files that cannot be opened give an object without sections, so queries then
 * return their fallback or an empty list.
 */
#include "LangIni.h"

#include <QFile>

namespace suite {

TLangIni TLangIni::Parse(const QByteArray& utf8)
{
    TLangIni ini;
    QString text = QString::fromUtf8(utf8);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    Section* current = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed();
            // A repeated header, in whatever letter case, reopens the earlier section, so its keys
            // are merged there. Appending may move the list's storage, which is why current is
            // taken again from last() afterwards.
            current = nullptr;
            for (Section& s : ini.fSections)
                if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
                    current = &s;
            if (!current) {
                ini.fSections.append(Section{name, {}, {}});
                current = &ini.fSections.last();
            }
            continue;
        }
        // The first "=" splits the line, so "Title = a=b" gives the key "Title" and the value
        // "a=b".
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (!current || eq <= 0)
            continue;  // a key outside any section, or a line that is no key
        const QString key = trimmed.left(eq).trimmed();
        const QString lower = key.toLower();
        if (key.isEmpty() || current->Values.contains(lower))
            continue;
        current->Keys.append(key);
        current->Values.insert(lower, trimmed.mid(eq + 1).trimmed());
    }
    return ini;
}

TLangIni TLangIni::Load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return Parse(f.readAll());
}

const TLangIni::Section* TLangIni::Find(const QString& section) const
{
    for (const Section& s : fSections)
        if (s.Name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

bool TLangIni::Contains(const QString& section, const QString& key) const
{
    const Section* s = Find(section);
    return s && s->Values.contains(key.toLower());
}

// The fallback stands in for a missing section or key only; a key written as "key=" returns its
// empty text.
QString TLangIni::Value(const QString& section, const QString& key, const QString& fallback) const
{
    const Section* s = Find(section);
    if (!s)
        return fallback;
    const auto it = s->Values.constFind(key.toLower());
    return it == s->Values.constEnd() ? fallback : *it;
}

QStringList TLangIni::Keys(const QString& section) const
{
    const Section* s = Find(section);
    return s ? s->Keys : QStringList();
}

QStringList TLangIni::Sections() const
{
    QStringList names;
    for (const Section& s : fSections)
        names.append(s.Name);
    return names;
}

}  // namespace suite
