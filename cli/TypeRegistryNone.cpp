/*
 * Gives no file types: always returns null with a fixed reason.
 */
#include "TypeRegistry.h"

namespace zr {

std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry(std::string& why) {
    why = "this build has none (it was built without the desktop program)";
    return nullptr;
}

}  // namespace zr
