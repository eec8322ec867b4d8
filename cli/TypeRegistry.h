// The class registrations `zaruredovezu-cli types` reads; the build picks where they come
// from: the Windows registry, the desktop's MIME database (when the desktop program is
// built, as the results window shows them), or none.
#pragma once

#include <memory>

#include "ClassRegistry.h"

namespace zr {

// Null when this build has no source of file types.
std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry();

}  // namespace zr
