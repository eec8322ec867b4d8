// The program: single-instance guard, then the window loop until the user leaves.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QWidget>

#include <memory>

#include "DataResInfo.h"
#include "Previnst.h"
#include "QuorvaneSuite.h"
#include "UDisksOpener.h"
#include "WindowLoop.h"

namespace {

void SetNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("ZaruRedovezu"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZR_VERSION));
}

// Image files or devices to offer besides the computer's drives. --help and --version
// are answered here, before anything needs a display.
QStringList ParseArguments(int argc, char* argv[]) {
    QCoreApplication core(argc, argv);
    SetNames();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Finds deleted files on NTFS volumes and restores them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("volumes"),
                                 QStringLiteral("Image files or devices to offer besides the computer's drives."),
                                 QStringLiteral("[IMAGE|DEVICE...]"));
    parser.process(core);
    QStringList volumes;
    for (const QString& v : parser.positionalArguments()) volumes << QFileInfo(v).absoluteFilePath();
    return volumes;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QStringList volumes = ParseArguments(argc, argv);
    QApplication app(argc, argv);
    SetNames();
    QApplication::setDesktopFileName(QStringLiteral("zaruredovezu"));
    QApplication::setWindowIcon(QIcon(suite::DataFolder() + QStringLiteral("/icons/zaruredovezu-256.png")));

    TPrevInst guard;
    if (guard.AlreadyRunning()) return 0;
    // Only the drive selection window comes forward; the results window stays put.
    QObject::connect(&guard, &TPrevInst::RaiseRequested, [] { RaiseWindow(DriveWindowWidget()); });

    // A device the user may not read is opened by UDisks2 after polkit asks; never the
    // whole program as root.
    const std::unique_ptr<zr::IDeviceOpener> opener = MakeUDisksOpener();
    zr::SetDeviceOpener(opener.get());

    QApplication::setApplicationDisplayName(suite::WindowName());
    RunWindowLoop(DefaultWindowLoopParts(volumes));
    return 0;
}
