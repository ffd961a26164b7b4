#pragma once

#include "common/runtime/LazyLibrary.h"

// librpm with librpmio, opened when the RPM back end first needs it.
LazyLibrary& librpm();

// The librpm function `name`, as rpm's headers declare it.
#define RPM_FUNCTION(name) LAZY_FUNCTION(librpm(), name)
