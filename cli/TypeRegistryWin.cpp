/*
 * Makes a new TWinClassRegistry per call and gives no reason text.
 */
#include "TypeRegistry.h"

#include "win/WinClassRegistry.h"

namespace zr {

std::shared_ptr<const filetypes::IClassRegistry> TypeRegistry(std::string&) { return std::make_shared<TWinClassRegistry>(); }

}  // namespace zr
