// The device opener of the desktop: UDisks2 on the system bus hands over a read-only
// descriptor of a block device after polkit has asked the user (OpenDevice "r").
#pragma once

#include <memory>
#include <string>

#include "DeviceOpener.h"

// Null where the system has no such service to ask.
std::unique_ptr<zr::IDeviceOpener> MakeUDisksOpener();

// Whether UDisks2 answers on the system bus; when it does not, why, in words.
bool UDisksAvailable(std::string& why);
