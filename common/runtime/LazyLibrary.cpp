/*
 * Opens a shared library once, on first need, and looks up functions in it, logging and throwing
 * an error when the library or a function is missing.
 */
#include "common/runtime/LazyLibrary.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <dlfcn.h>

LazyLibrary::LazyLibrary(const char* soname, const char* unavailableKey)
    : soname(soname), unavailableKey(unavailableKey) {}

void* LazyLibrary::handle() {
    // The mutex makes concurrent first calls open the library only once; a failed open leaves the
    // handle null, so a later call tries again.
    std::lock_guard<std::mutex> hold(lock);
    if (!opened)
        opened = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return opened;
}

void* LazyLibrary::function(const char* name) {
    void* library = handle();
    // The process's global scope is searched first, so that a preloaded definition wins over the
    // library's own.
    void* address = library ? dlsym(RTLD_DEFAULT, name) : nullptr;
    if (library && !address)
        address = dlsym(library, name);
    if (address)
        return address;
    const char* reason = dlerror();
    // The loader's reason names the library already.
    const std::string text = reason ? reason : std::string(soname) + ": " + name;
    Log::stream(1, true) << text;
    throw error(error::system, 1, 1, 2) << (unavailableKey ? Messages().getMessage(unavailableKey) : text);
}
