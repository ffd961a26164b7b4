#pragma once

// What a case needs of the machine (a tool, a library, a free port, root): where it is missing the
// case is skipped, but under CI (the environment variable CI set) the test command provides all of
// it, so there the case fails instead of passing unseen.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

inline bool underCi() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

// A library of the system, found in the multiarch directories of the compiler's target ("" if absent):
// systemLibrary("faketime/libfaketime.so.1").
inline std::string systemLibrary(const std::string& relative) {
    for (const char* lib : {"/usr/lib/", "/lib/"}) {
        const std::string path = lib + std::string(MOXEL_MULTIARCH) + "/" + relative;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

} // namespace testsupport

// Skips the case for want of `what`; fails it under CI. Usable in a test body or in SetUp.
#define MOXEL_NEEDS(what)                                                                                    \
    do {                                                                                                     \
        if (testsupport::underCi())                                                                          \
            FAIL() << "needs " << what << ", which the CI test command provides";                            \
        GTEST_SKIP() << "needs " << what;                                                                    \
    } while (false)
