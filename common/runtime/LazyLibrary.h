#pragma once

#include <mutex>

// A shared library opened on the first call into it, so that runs that never need it do not map it
// and its dependencies. Functions keep the types of the library's own declarations: see
// LAZY_FUNCTION.
class LazyLibrary {
public:
    // `unavailableKey` names the text of the error raised when the library or a function is missing;
    // without one, the text is the loader's own reason.
    LazyLibrary(const char* soname, const char* unavailableKey);
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of the function `name`: a definition preloaded into the process wins, as it would
    // over a linked library; otherwise the library's or its dependencies' own.
    void* function(const char* name);

private:
    void* handle();

    const char* soname;
    const char* unavailableKey;
    std::mutex lock;
    void* opened = nullptr;
};

// The function `name` of `library` (an expression of static storage), typed by its declaration and
// looked up once per call site.
#define LAZY_FUNCTION(library, name)                                                                         \
    ([] {                                                                                                    \
        static const auto loaded = reinterpret_cast<decltype(&name)>((library).function(#name));             \
        return loaded;                                                                                       \
    }())
