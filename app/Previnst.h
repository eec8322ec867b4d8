// The single-instance guard: one local server per user and display or session. A second
// instance there finds it, asks the first to raise its drive selection window and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QWidget;

// Restores a window from minimised and brings it to the front; null does nothing.
void RaiseWindow(QWidget* window);

class TPrevInst : public QObject {
    Q_OBJECT
public:
    explicit TPrevInst(QString name = DefaultName(), QObject* parent = nullptr);
    // "ZaruRedovezu-" and the user and session key.
    static QString DefaultName();

    // True when another instance holds the name; it has then been asked to raise its
    // window. Otherwise this instance now holds the name until it ends.
    bool AlreadyRunning();

signals:
    // Another instance started: raise the drive selection window, if one is shown.
    void RaiseRequested();

private:
    void OnConnection();

    QString fName;
    QLocalServer fServer;
};
