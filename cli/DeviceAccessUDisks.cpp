#include "DeviceAccess.h"

#include <QCoreApplication>

#include "UDisksOpener.h"

namespace zr {

bool UseDeviceOpener(std::string& why) {
    // QtDBus needs an application object; the command line has none of its own.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "zaruredovezu-cli";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    if (!UDisksAvailable(why)) return false;
    static const std::unique_ptr<IDeviceOpener> opener = MakeUDisksOpener();
    SetDeviceOpener(opener.get());
    return opener != nullptr;
}

}  // namespace zr
