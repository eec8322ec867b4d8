#include "TypeRegistry.h"

namespace zr {

std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry() { return nullptr; }

}  // namespace zr
