// In-memory class registrations with Windows' rules: key, value, file and variable names
// ignore letter case; a key exists with all its parents.
#pragma once

#include <QIcon>
#include <QString>
#include <map>
#include <set>
#include <utility>

#include "DesktopClassRegistry.h"

namespace zr::test {

// Answers registry, file, environment, string and icon lookups from maps that a test fills
// beforehand. The setters return the object so that calls can be chained, and the const overrides
// read the same maps. Both sides must fold a name the same way before touching a map, or an entry
// would be stored but not found. Key paths also lose surplus backslashes, while file paths only
// have their letter case folded.
class MemoryClassRegistry final : public filetypes::IDesktopClassRegistry {
public:
    QString System = QStringLiteral("C:\\Windows\\system32");
    QString Program = QStringLiteral("C:\\Program Files\\Quorvane\\");
    bool Wow64 = false;

    MemoryClassRegistry& Key(const QString& path) {
        QString folded = Fold(path);
        // Walks up to the topmost parent: "A\B\C" enters "a\b\c", "a\b" and "a". Indexing creates
        // a missing key and leaves the values of an existing one alone, so repeated calls lose
        // nothing.
        for (;;) {
            fKeys[folded];
            const qsizetype up = folded.lastIndexOf(QLatin1Char('\\'));
            if (up < 0) break;
            folded.truncate(up);
        }
        return *this;
    }
    // An empty name is the one ReadText looks up by default. Setting a name again replaces its
    // value, even one entered by Binary.
    MemoryClassRegistry& Text(const QString& path, const QString& name, const QString& value) {
        Key(path);
        fKeys[Fold(path)][name.toCaseFolded()] = value;
        return *this;
    }
    // A value that exists but is not text (binary, number).
    MemoryClassRegistry& Binary(const QString& path, const QString& name) {
        Key(path);
        fKeys[Fold(path)][name.toCaseFolded()] = std::nullopt;
        return *this;
    }
    MemoryClassRegistry& File(const QString& path) {
        fFiles.insert(path.toCaseFolded());
        return *this;
    }
    // A library file with one string resource.
    MemoryClassRegistry& String(const QString& library, int number, const QString& text) {
        File(library);
        fStrings[{library.toCaseFolded(), number}] = text;
        return *this;
    }
    MemoryClassRegistry& Env(const QString& name, const QString& value) {
        fEnv[name.toCaseFolded()] = value;
        return *this;
    }
    // Does not make the file exist: extraction may see a file that the existence test does not.
    MemoryClassRegistry& Icon(const QString& file, int index, const QIcon& icon) {
        fIcons[{file.toCaseFolded(), index}] = icon;
        return *this;
    }

    bool KeyExists(const std::u16string& path) const override { return fKeys.count(Fold(Q(path))) != 0; }
    // A missing key, a missing value and a value that is not text all give nullopt; KeyExists
    // tells the first case from the other two. An empty text still counts as a value.
    std::optional<std::u16string> ReadText(const std::u16string& path, const std::u16string& name = {}) const override {
        const auto key = fKeys.find(Fold(Q(path)));
        if (key == fKeys.end()) return std::nullopt;
        const auto value = key->second.find(Q(name).toCaseFolded());
        if (value == key->second.end() || !value->second) return std::nullopt;
        return value->second->toStdU16String();
    }
    bool FileExists(const std::u16string& path) const override { return fFiles.count(Q(path).toCaseFolded()) != 0; }
    std::u16string SystemFolder() const override { return System.toStdU16String(); }
    std::u16string ProgramFolder() const override { return Program.toStdU16String(); }
    // A variable set to empty text is returned as such, unlike one that was not set.
    std::optional<std::u16string> Environment(const std::u16string& name) const override {
        const auto v = fEnv.find(Q(name).toCaseFolded());
        return v == fEnv.end() ? std::nullopt : std::optional<std::u16string>(v->second.toStdU16String());
    }
    bool IsWow64() const override { return Wow64; }
    std::u16string LoadString(const std::u16string& library, int number) const override {
        const auto s = fStrings.find({Q(library).toCaseFolded(), number});
        return s == fStrings.end() ? std::u16string() : s->second.toStdU16String();
    }
    QIcon ExtractSmallIcon(const std::u16string& file, int index) const override {
        const auto i = fIcons.find({Q(file).toCaseFolded(), index});
        return i == fIcons.end() ? QIcon() : i->second;
    }

private:
    static QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
    // "\a\\b\" and "a\b" name one key.
    static QString Fold(const QString& path) {
        // Skipping empty parts also turns a path of backslashes alone into the empty name of the
        // root.
        return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\')).toCaseFolded();
    }

    // For a named path, Key stops at the topmost part and does not enter the root, so it has to be
    // here from the start.
    std::map<QString, std::map<QString, std::optional<QString>>> fKeys{{QString(), {}}};  // the root
    std::set<QString> fFiles;
    std::map<std::pair<QString, int>, QString> fStrings;
    std::map<QString, QString> fEnv;
    std::map<std::pair<QString, int>, QIcon> fIcons;
};

}  // namespace zr::test
