#include <QApplication>
#include <QMessageBox>

#include "RegistryText.h"

namespace filetypes {

// Without a running QApplication (tools, tests) there is no one to show it to.
TShowMessage ShowMessage = [](const QString& text) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box.exec();
};

}  // namespace filetypes
