/*
 * Keeps one LazyLibrary per OpenSSL library, created on the first call and shared by every later
 * one.
 */
#include "common/runtime/OpenSslLibrary.h"

LazyLibrary& libcrypto() {
    static LazyLibrary library(MOXEL_LIBCRYPTO, nullptr);
    return library;
}

LazyLibrary& libssl() {
    static LazyLibrary library(MOXEL_LIBSSL, nullptr);
    return library;
}
