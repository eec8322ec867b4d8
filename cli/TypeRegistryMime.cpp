#include "TypeRegistry.h"

#include <QGuiApplication>

#include "DesktopClassRegistry.h"

namespace zr {

std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry() {
    // The icon theme needs a GUI application; a terminal has no display, and needs none.
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "zaruredovezu-cli";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
    return filetypes::PlatformClassRegistry();
}

}  // namespace zr
