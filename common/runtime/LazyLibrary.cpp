#include "common/runtime/LazyLibrary.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <dlfcn.h>

LazyLibrary::LazyLibrary(const char* soname, const char* unavailableKey)
    : soname(soname), unavailableKey(unavailableKey) {}

void* LazyLibrary::handle() {
    std::lock_guard<std::mutex> hold(lock);
    if (!opened)
        opened = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return opened;
}

void* LazyLibrary::function(const char* name) {
    void* library = handle();
    void* address = library ? dlsym(library, name) : nullptr;
    if (address)
        return address;
    const char* reason = dlerror();
    Log::stream(1, true) << soname << ": " << (reason ? reason : name);
    throw error(error::system, 1, 1, 2) << Messages().getMessage(unavailableKey);
}
