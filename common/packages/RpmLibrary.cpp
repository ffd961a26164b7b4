#include "common/packages/RpmLibrary.h"

LazyLibrary& librpm() {
    static LazyLibrary library(MOXEL_LIBRPM, "err_no_librpm");
    return library;
}
