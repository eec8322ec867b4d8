#include "RegistryText.h"

#include <QStringList>
#include <limits>

namespace filetypes {

namespace {

// Trim as the registry texts were written for: blanks and control characters alike.
QString Trim(const QString& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && s[first] <= QChar(' ')) ++first;
    while (last > first && s[last - 1] <= QChar(' ')) --last;
    return s.mid(first, last - first);
}

// What precedes the first mark; a line break ends the kept piece as well.
QString CutAt(const QString& s, QStringView mark) {
    qsizetype end = s.indexOf(mark);
    if (end < 0) end = s.size();
    for (qsizetype i = 0; i < end; ++i)
        if (s[i] == QChar('\r') || s[i] == QChar('\n')) return s.left(i);
    return s.left(end);
}

// What follows the first mark, up to its second occurrence; the text when there is none.
QString AfterFirst(const QString& s, QStringView mark) {
    const qsizetype start = s.indexOf(mark);
    if (start < 0) return s;
    const qsizetype from = start + mark.size();
    const qsizetype next = s.indexOf(mark, from);
    return s.mid(from, next < 0 ? -1 : next - from);
}

QString BeforeFirst(const QString& s, QChar c) {
    const qsizetype at = s.indexOf(c);
    return at < 0 ? s : s.left(at);
}

}  // namespace

QString GetFriednlyName(const IClassRegistry& system, const QString& fileWord, const QString& extention) {
    QString result = extention.isEmpty() ? QString() : fileWord + QStringLiteral(" \"") + extention + QLatin1Char('"');
    if (!system.KeyExists(extention)) return result;
    const QString classKey = QLatin1Char('\\') + system.ReadText(extention).value_or(QString());
    if (!system.KeyExists(classKey)) return result;
    if (const auto name = system.ReadText(classKey); name && !name->isEmpty()) result = *name;
    if (const auto friendly = system.ReadText(classKey, QStringLiteral("FriendlyTypeName")))
        result = GetDLLStr(system, *friendly);
    return result;
}

QString GetDLLStr(const IClassRegistry& system, const QString& filename) {
    if (!filename.startsWith(QLatin1Char('@'))) return filename;
    const QString library = GetDLLResFileAddress(system, filename);
    const int number = GetDLLResIndex(filename);
    // Library texts may carry a description after the name; CutAt stops at line breaks too.
    return CutAt(GetDLLString(system, library, number), u"  ");
}

QString GetDLLResFileAddress(const IClassRegistry& system, const QString& filename) {
    if (Trim(filename).isEmpty()) return {};
    QString piece = BeforeFirst(filename, QLatin1Char(','));
    if (piece.contains(QLatin1Char('@'))) piece = AfterFirst(piece, u"@");
    return TransferFilePath(system, piece);
}

int GetDLLResIndex(const QString& filename) {
    QString number = QStringLiteral("0");
    if (!Trim(filename).isEmpty()) {
        const QStringList pieces = filename.split(QLatin1Char(','));
        if (pieces.size() >= 2) {
            number = pieces[1];
            number.remove(QLatin1Char(' '));
            number.remove(QLatin1Char('-'));
        }
    }
    if (const auto n = ToInt(BeforeFirst(number, QLatin1Char(';')))) return *n;
    if (ShowMessage) ShowMessage(filename);
    return 0;
}

QString GetDLLString(const IClassRegistry& system, const QString& filename, int str_number) {
    if (!system.FileExists(filename)) return {};
    return system.LoadString(filename, str_number).left(127);
}

QString TransferFilePath(const IClassRegistry& system, const QString& filename) {
    // The file itself stands for its type: the suite's program shows for it.
    if (filename == u"%1" || filename == u"\"%1\"" || filename == u"\"%1\" %*")
        return system.ProgramFolder() + QStringLiteral("Quorvane.exe");
    if (Trim(filename).isEmpty()) return {};
    QString s = CutAt(filename, u"\" ");
    s = SystemEnvRep(system, s);
    s.remove(QLatin1Char('"'));
    s.remove(QStringLiteral(" cryptext.dll"));
    if (s.contains(u"\\rundll32.exe ")) s = AfterFirst(s, u"\\rundll32.exe ");
    if (!s.contains(QLatin1Char('\\'))) s = system.SystemFolder() + QLatin1Char('\\') + s;
    s = CutAt(CutAt(CutAt(s, u" %"), u" -"), u"/");
    s.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    s.replace(QStringLiteral("\\Sysnative\\System32"), QStringLiteral("\\Sysnative"), Qt::CaseInsensitive);
    s = Trim(s);
    // A path written for the 64-bit view on a system that has none.
    if (!system.FileExists(s)) {
        static const QString sysnative = QStringLiteral("\\Windows\\Sysnative");
        if (const qsizetype at = s.indexOf(sysnative); at >= 0) {
            QString windows = s;
            windows.replace(at, sysnative.size(), QStringLiteral("\\Windows"));
            if (system.FileExists(windows)) return windows;
        }
    }
    return s;
}

bool FileExistsExt(const IClassRegistry& system, const QString& filename) {
    if (Trim(filename).isEmpty()) return false;
    QString s = BeforeFirst(filename, QLatin1Char(','));
    if (IsWow64(system)) s.replace(QStringLiteral("\\system32\\"), QStringLiteral("\\Sysnative\\"), Qt::CaseInsensitive);
    return system.FileExists(s);
}

QString SystemEnvRep(const IClassRegistry& system, const QString& s) {
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype open = s.indexOf(QLatin1Char('%'), i);
        const qsizetype close = open < 0 ? -1 : s.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            out += QStringView(s).mid(i);
            break;
        }
        out += QStringView(s).mid(i, open - i);
        const QString name = s.mid(open + 1, close - open - 1);
        const auto value = name.isEmpty() ? std::nullopt : system.Environment(name);
        out += value ? QStringView(*value) : QStringView(s).mid(open, close - open + 1);
        i = close + 1;
    }
    return out.left(255);
}

void SplitStr(QChar SplitChar, QString& Str, QString& Str1) {
    const qsizetype at = Str.indexOf(SplitChar);
    if (at < 0) {
        Str1.clear();
        return;
    }
    Str1 = Str.mid(at + 1);
    Str.truncate(at);
}

bool IsWow64(const IClassRegistry& system) { return system.IsWow64(); }

std::optional<int> ToInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QChar(' ') || text[i] == QChar('\t'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QChar('-') || text[i] == QChar('+'))) negative = text[i++] == QChar('-');
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < QChar('0') || text[i] > QChar('9')) return std::nullopt;
        value = value * 10 + (text[i].unicode() - '0');
        if (value > 1LL + std::numeric_limits<int>::max()) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
    return int(value);
}

QString ExtractFileExt(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == QChar('.')) return path.mid(i);
        if (path[i] == QChar('\\') || path[i] == QChar(':')) break;
    }
    return {};
}

}  // namespace filetypes
