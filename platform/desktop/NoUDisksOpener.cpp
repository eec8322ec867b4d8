/*
 * Offers no opener and a fixed reason, for systems without UDisks2.
 */
#include "UDisksOpener.h"

std::unique_ptr<zr::IDeviceOpener> MakeUDisksOpener() { return nullptr; }

bool UDisksAvailable(std::string& why) {
    why = "this system has no UDisks2";
    return false;
}
