// The volume that holds the root file system: the "system drive" of the drive list.
#pragma once

#include <string>
#include <string_view>

namespace zr {

// The mount source of "/" in a mountinfo text (the last mount of "/" wins, as it
// hides the ones below it); empty when "/" is not listed.
std::string RootMountSource(std::string_view mountinfo);

// The device holding "/", from /proc/self/mountinfo, with /dev links (by-uuid,
// mapper names) resolved; empty when unknown.
std::string SystemDriveDevice();

}  // namespace zr
