/*
 * Installs no opener and only fills in why, at once, with a reason chosen per platform.
 */
#include "DeviceAccess.h"

namespace zr {

void UseDeviceOpener(std::string& why) {
#ifdef _WIN32
    why = "Windows asks for an administrator's rights per program: run from an administrator's prompt";
#else
    why = "this build has no D-Bus library to ask UDisks2 (it was built without the desktop program)";
#endif
}

}  // namespace zr
