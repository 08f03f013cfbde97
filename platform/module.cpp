#include "platform/module.h"

#include <dlfcn.h>

namespace platform {

void* loadModule(const std::string& absolutePath, std::string* error)
{
    if (absolutePath.empty() || absolutePath.front() != '/') {
        if (error) *error = "not an absolute path: " + absolutePath;
        return nullptr;
    }
    // Local binding: two plug-ins may define the same internal names without meeting.
    void* module = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) {
        const char* text = dlerror();
        *error = text ? text : "cannot load " + absolutePath;
    }
    return module;
}

void* moduleSymbol(void* module, const char* name)
{
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

} // namespace platform
