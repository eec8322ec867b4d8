// Who the command line may ask for a device the user cannot read; the build picks the
// implementation: UDisks2 on Linux when the desktop program is built (through its QtDBus
// code, in the module of QtModule.h, loaded when a device is first refused), nobody
// otherwise.
#pragma once

#include <string>

namespace zr {

// Makes the platform ask UDisks2 when opening a device is refused. When nobody can be
// asked, why says so in words: at once where the build has nobody, else once a device
// was refused; it must outlive the volumes opened.
void UseDeviceOpener(std::string& why);

}  // namespace zr
