// SelectDir: the folder-browse dialog of the restore commands. Title and status text are
// set before every use; the chosen folder is read from Directory after a confirmation.
#pragma once

#include <QString>

#include <functional>

class QWidget;

struct TSelectDir {
    QString Title;
    QString StatusText;
    QString Directory;  // the folder of the last confirmed dialog
    QString KeepFoldersText;   // caption of the check box
    bool KeepFolders = false;  // its state: shown, and read back after a confirmation
    // Shows the dialog and returns the folder, empty when cancelled; unset, the folder
    // picker below with the check box. Tests replace it.
    std::function<QString(QWidget* parent, const QString& title, const QString& status, const QString& start)> Run;

    // True when the user confirmed a folder; Directory then holds it.
    bool Execute(QWidget* parent);
};

// The folder picker itself: folders only, a line for typing a path, the status text below.
// With keepFolders, a check box with its text below; its state goes back there.
QString BrowseForFolder(QWidget* parent, const QString& title, const QString& status, const QString& start,
                        const QString& keepFoldersText = {}, bool* keepFolders = nullptr);
