// Who the command line may ask for a device the user cannot read; the build picks the
// implementation: UDisks2 through QtDBus on Linux when the desktop program is built (the
// command line links Qt for the file types then, and the windows use the same code),
// nobody otherwise.
#pragma once

#include <string>

namespace zr {

// Makes the platform ask UDisks2 when opening a device is refused; false, with why in
// words, when there is nobody to ask.
bool UseDeviceOpener(std::string& why);

}  // namespace zr
