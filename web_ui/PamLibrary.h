#pragma once

#include "common/runtime/LazyLibrary.h"

// Linux-PAM, opened by the first web login. A missing library or function raises a system `error`
// with the loader's reason.
LazyLibrary& libpam();

// The PAM function `name`, as PAM's headers declare it.
#define PAM_FUNCTION(name) LAZY_FUNCTION(libpam(), name)
