/*
 * Asks the user for a folder. Execute goes through Run when it is set and otherwise through
 * BrowseForFolder, which adds a status line and an optional check box to Qt's file dialog.
 */
#include "SelectDir.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

bool TSelectDir::Execute(QWidget* parent) {
    const QString folder = Run ? Run(parent, Title, StatusText, Directory)
                               : BrowseForFolder(parent, Title, StatusText, Directory, KeepFoldersText, &KeepFolders);
    // A cancelled dialog leaves Directory alone, so the next one starts from the same folder.
    if (folder.isEmpty()) return false;
    Directory = folder;
    return true;
}

QString BrowseForFolder(QWidget* parent, const QString& title, const QString& status, const QString& start,
                        const QString& keepFoldersText, bool* keepFolders) {
    QFileDialog dialog(parent, title, start.isEmpty() ? QDir::homePath() : start);
    dialog.setObjectName(QStringLiteral("SelectDir"));
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog: the platform's has no room for a status text.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    QCheckBox* keep = nullptr;
    // The additions need a grid layout; without one the dialog still opens, and keep stays null.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* line = new QLabel(status, &dialog);
        line->setObjectName(QStringLiteral("SelectDirStatus"));
        line->setWordWrap(true);
        // rowCount() is the first row past the end: in a grid of 4 rows the label takes row 4 and
        // the check box row 5.
        grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
        if (keepFolders) {
            keep = new QCheckBox(keepFoldersText, &dialog);
            keep->setObjectName(QStringLiteral("SelectDirKeepFolders"));
            keep->setChecked(*keepFolders);
            grid->addWidget(keep, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // Written back only here, so cancelling keeps the caller's value.
    if (keep) *keepFolders = keep->isChecked();
    return dialog.selectedFiles().constFirst();
}
