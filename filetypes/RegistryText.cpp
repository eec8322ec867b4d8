/*
 * Offers the registration rules on QString by converting the arguments to UTF-16 text, calling the
 * function of the same name in rules and converting the result back. It also connects the rules'
 * message hook to ShowMessage, so a text that GetDLLResIndex cannot read as a number reaches the
 * user as a message box.
 */
#include "RegistryText.h"

#include <QApplication>
#include <QMessageBox>

#include "RegistryRules.h"

namespace filetypes {

// Without a running QApplication (tools, tests) there is no one to show it to.
TShowMessage ShowMessage = [](const QString& text) {
    // The cast gives null both when no application object exists and when it is a plain
    // QCoreApplication, so console programs drop the message.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
    // Blocks until the box is closed, and the rule that raised the message waits with it.
    box.exec();
};

namespace {

// The assignment runs during static initialization; the constant exists only to trigger it.
// ShowMessage is read at each call, so a replacement takes effect at once and an empty one
// silences the messages.
const bool kShowTextRouted = (rules::ShowText() = [](const std::u16string& text) {
    if (ShowMessage) ShowMessage(Q(text));
}, true);

}  // namespace

QString GetFriednlyName(const IClassRegistry& system, const QString& fileWord, const QString& extention) {
    return Q(rules::GetFriednlyName(system, U16(fileWord), U16(extention)));
}
QString GetDLLStr(const IClassRegistry& system, const QString& filename) { return Q(rules::GetDLLStr(system, U16(filename))); }
QString GetDLLResFileAddress(const IClassRegistry& system, const QString& filename) {
    return Q(rules::GetDLLResFileAddress(system, U16(filename)));
}
int GetDLLResIndex(const QString& filename) { return rules::GetDLLResIndex(U16(filename)); }
QString GetDLLString(const IClassRegistry& system, const QString& filename, int str_number) {
    return Q(rules::GetDLLString(system, U16(filename), str_number));
}
QString TransferFilePath(const IClassRegistry& system, const QString& filename) {
    return Q(rules::TransferFilePath(system, U16(filename)));
}
bool FileExistsExt(const IClassRegistry& system, const QString& filename) { return rules::FileExistsExt(system, U16(filename)); }
QString SystemEnvRep(const IClassRegistry& system, const QString& s) { return Q(rules::SystemEnvRep(system, U16(s))); }
void SplitStr(QChar SplitChar, QString& Str, QString& Str1) {
    // The rule changes its arguments in place, so it works on copies that are then written back to
    // both; what Str1 held before is lost.
    std::u16string str = U16(Str), str1;
    rules::SplitStr(SplitChar.unicode(), str, str1);
    Str = Q(str);
    Str1 = Q(str1);
}
bool IsWow64(const IClassRegistry& system) { return rules::IsWow64(system); }
std::optional<int> ToInt(const QString& text) { return rules::ToInt(U16(text)); }
QString ExtractFileExt(const QString& path) { return Q(rules::ExtractFileExt(U16(path))); }
QString IconLocation(const IClassRegistry& system, const QString& extention) {
    return Q(rules::IconLocation(system, U16(extention)));
}

}  // namespace filetypes
