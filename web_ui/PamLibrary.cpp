/*
 * Holds the one PAM library loader, built on the first call.
 */
#include "web_ui/PamLibrary.h"

LazyLibrary& libpam() {
    static LazyLibrary library(MOXEL_LIBPAM, nullptr);
    return library;
}
