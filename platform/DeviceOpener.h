// Reading a device the user may not open: where the system allows it, someone with the
// rights (UDisks2 on Linux, after polkit asks) hands over a read-only descriptor, and
// the volume is read through it as through one of our own. Never the whole program
// elevated: restored files belong to the user who runs it.
#pragma once

#include <string>

#include "VolumeIO.h"

namespace zr {

class IDeviceOpener {
public:
    virtual ~IDeviceOpener() = default;
    // A read-only descriptor of the block device, owned by the caller; -1 with error
    // set when refused (EACCES) or when nobody can be asked. May block while the user
    // answers a password dialog.
    virtual int OpenReadOnly(const std::string& device, TSysError& error) = 0;
};

// The opener the default platform asks when opening a block device is refused for
// lack of rights; null (the default): nobody is asked. Set before volumes are opened.
void SetDeviceOpener(IDeviceOpener* opener);
IDeviceOpener* DeviceOpener();

// Whether this user can open the device or file for reading without asking.
bool CanReadDirectly(const std::string& path);

}  // namespace zr
