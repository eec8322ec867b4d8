// The simple INI form of the language files: "[section]", "key=value", comment lines
// beginning with ";" or "#", UTF-8 (a byte-order mark is skipped). A value is the rest
// of its line, trimmed, taken verbatim: no quoting, no escapes, so texts with commas,
// quotes, "%1", HTML and non-ASCII letters come back exactly as written.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace suite {

class TLangIni {
public:
    static TLangIni Parse(const QByteArray& utf8);
    static TLangIni Load(const QString& path);  // empty when unreadable

    // Section and key names are compared ignoring letter case, as the system's own
    // INI reader does. The first of repeated keys wins.
    bool Contains(const QString& section, const QString& key) const;
    QString Value(const QString& section, const QString& key, const QString& fallback) const;
    // Keys of a section in file order, as written.
    QStringList Keys(const QString& section) const;
    QStringList Sections() const;

private:
    struct Section {
        QString Name;
        QStringList Keys;
        QHash<QString, QString> Values;  // lower-case key -> text
    };
    QList<Section> fSections;
    const Section* Find(const QString& section) const;
};

}  // namespace suite
