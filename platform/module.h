#pragma once

#include <string>

namespace platform {

// Binds a shared module (an image or effect plug-in) from an absolute UTF-8 path; never through
// the library search path, so no other folder can plant a module under the same name. Returns
// null when the path is relative or the module cannot be loaded; error (when given) then says why.
// Modules stay loaded until the process ends.
void* loadModule(const std::string& absolutePath, std::string* error = nullptr);

// The address of an exported symbol, or null when the module does not export it.
void* moduleSymbol(void* module, const char* name);

} // namespace platform
