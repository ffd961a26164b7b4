/*
 * Hands out one process-wide libcurl library object, constructed on the first call.
 */
#include "installer/fetch/CurlLibrary.h"

LazyLibrary& libcurl() {
    static LazyLibrary library(MOXEL_LIBCURL, "err_curl_init");
    return library;
}
