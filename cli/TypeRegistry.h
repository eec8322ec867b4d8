// The class registrations `zaruredovezu-cli types` reads; the build picks where they come
// from: the Windows registry, the desktop's MIME database (when the desktop program is
// built, as the results window shows them, through the module of QtModule.h), or none.
#pragma once

#include <memory>
#include <string>

#include "ClassRegistry.h"

namespace zr {

// Null, with why in words, when there is no source of file types.
std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry(std::string& why);

}  // namespace zr
