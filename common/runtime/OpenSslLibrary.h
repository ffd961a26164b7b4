#pragma once

#include "common/runtime/LazyLibrary.h"

// OpenSSL's libcrypto and libssl, opened by the first digest, certificate or TLS call. A missing
// library or function raises a system `error` with the loader's reason.
LazyLibrary& libcrypto();
LazyLibrary& libssl();

// The OpenSSL function `name`, as OpenSSL's headers declare it.
#define CRYPTO_FUNCTION(name) LAZY_FUNCTION(libcrypto(), name)
#define SSL_FUNCTION(name) LAZY_FUNCTION(libssl(), name)
