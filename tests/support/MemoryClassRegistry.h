// In-memory class registrations with Windows' rules: key, value, file and variable names
// ignore letter case; a key exists with all its parents.
#pragma once

#include <QIcon>
#include <QString>
#include <map>
#include <set>
#include <utility>

#include "ClassRegistry.h"

namespace zr::test {

class MemoryClassRegistry final : public filetypes::IClassRegistry {
public:
    QString System = QStringLiteral("C:\\Windows\\system32");
    QString Program = QStringLiteral("C:\\Program Files\\Quorvane\\");
    bool Wow64 = false;

    MemoryClassRegistry& Key(const QString& path) {
        QString folded = Fold(path);
        for (;;) {
            fKeys[folded];
            const qsizetype up = folded.lastIndexOf(QLatin1Char('\\'));
            if (up < 0) break;
            folded.truncate(up);
        }
        return *this;
    }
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

    bool KeyExists(const QString& path) const override { return fKeys.count(Fold(path)) != 0; }
    std::optional<QString> ReadText(const QString& path, const QString& name = {}) const override {
        const auto key = fKeys.find(Fold(path));
        if (key == fKeys.end()) return std::nullopt;
        const auto value = key->second.find(name.toCaseFolded());
        return value == key->second.end() ? std::nullopt : value->second;
    }
    bool FileExists(const QString& path) const override { return fFiles.count(path.toCaseFolded()) != 0; }
    QString SystemFolder() const override { return System; }
    QString ProgramFolder() const override { return Program; }
    std::optional<QString> Environment(const QString& name) const override {
        const auto v = fEnv.find(name.toCaseFolded());
        return v == fEnv.end() ? std::nullopt : std::optional<QString>(v->second);
    }
    bool IsWow64() const override { return Wow64; }
    QString LoadString(const QString& library, int number) const override {
        const auto s = fStrings.find({library.toCaseFolded(), number});
        return s == fStrings.end() ? QString() : s->second;
    }
    QIcon ExtractSmallIcon(const QString& file, int index) const override {
        const auto i = fIcons.find({file.toCaseFolded(), index});
        return i == fIcons.end() ? QIcon() : i->second;
    }

private:
    // "\a\\b\" and "a\b" name one key.
    static QString Fold(const QString& path) {
        return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\')).toCaseFolded();
    }

    std::map<QString, std::map<QString, std::optional<QString>>> fKeys{{QString(), {}}};  // the root
    std::set<QString> fFiles;
    std::map<std::pair<QString, int>, QString> fStrings;
    std::map<QString, QString> fEnv;
    std::map<std::pair<QString, int>, QIcon> fIcons;
};

}  // namespace zr::test
