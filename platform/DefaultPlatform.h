// The platform of this build: real devices and files through the operating system.
#pragma once

#include "VolumeIO.h"

namespace zr {

IPlatform& DefaultPlatform();

}  // namespace zr
