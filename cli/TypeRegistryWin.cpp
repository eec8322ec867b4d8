#include "TypeRegistry.h"

#include "win/WinClassRegistry.h"

namespace zr {

std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry() { return std::make_shared<TWinClassRegistry>(); }

}  // namespace zr
