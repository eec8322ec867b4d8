/*
 * Keeps the process-wide opener pointer in an atomic, without owning or deleting it.
 */
#include "DeviceOpener.h"

#include <atomic>

namespace zr {

namespace {
std::atomic<IDeviceOpener*> gOpener{nullptr};
}

void SetDeviceOpener(IDeviceOpener* opener) { gOpener = opener; }
IDeviceOpener* DeviceOpener() { return gOpener; }

}  // namespace zr
