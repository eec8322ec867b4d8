/*
 * Keeps to one instance by way of a local socket: AlreadyRunning first connects as a client and
 * sends a raise line, and only when nobody answers listens on the name itself, after which
 * OnConnection turns such lines into RaiseRequested.
 */
#include "Previnst.h"

#include <QLocalSocket>
#include <QWidget>

#include "Session.h"

namespace {
const QByteArray kRaise = QByteArrayLiteral("raise\n");
constexpr int kWaitMs = 1000;
}  // namespace

QString TPrevInst::DefaultName() {
    return QStringLiteral("ZaruRedovezu-") + QString::fromStdString(UserSessionKey());
}

TPrevInst::TPrevInst(QString name, QObject* parent) : QObject(parent), fName(std::move(name)) {
    connect(&fServer, &QLocalServer::newConnection, this, &TPrevInst::OnConnection);
}

bool TPrevInst::AlreadyRunning() {
    QLocalSocket probe;
    probe.connectToServer(fName);
    if (probe.waitForConnected(kWaitMs)) {
        probe.write(kRaise);
        probe.waitForBytesWritten(kWaitMs);
        probe.disconnectFromServer();
        return true;
    }
    // Nobody answers: a name left behind by a crashed instance is ours to take.
    fServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!fServer.listen(fName)) {
        // Done only after the probe and a first listen have failed, since removing the name
        // earlier could cut off a live instance.
        QLocalServer::removeServer(fName);
        if (!fServer.listen(fName)) return false;  // no guard, but the program still runs
    }
    return false;
}

void TPrevInst::OnConnection() {
    while (QLocalSocket* s = fServer.nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        // canReadLine holds back a partial line until its newline arrives.
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            while (s->canReadLine())
                if (s->readLine() == kRaise) emit RaiseRequested();
        });
        // Data that came in before the connect above raised no signal for it, so the handler is
        // run by hand.
        if (s->canReadLine()) emit s->readyRead();
    }
}

void RaiseWindow(QWidget* window) {
    if (!window) return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
