#pragma once

#include "common/runtime/LazyLibrary.h"

// libcurl with its network stack, opened when the first download needs it.
LazyLibrary& libcurl();

// The libcurl function `name`, as curl's headers declare it.
#define CURL_FUNCTION(name) LAZY_FUNCTION(libcurl(), name)
