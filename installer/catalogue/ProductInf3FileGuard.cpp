/*
 * Fetches one catalogue file when a guard is made and keeps that file's MD5 checksum. When the
 * guard is destroyed, it fetches the file a second time and compares the checksums. If they
 * differ, it sets a flag shared by every guard in the process. isNewBuildAvailable() reads that
 * flag and forgetNewBuild() clears it. The recheck runs inside UnsafePhase, and any failure in it
 * is only logged.
 */
#include "installer/catalogue/ProductInf3FileGuard.h"

#include "common/runtime/DownloadProgressRenderer.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/md5rep.h"

#include <exception>

namespace {

// Process-wide, so one guard that saw a change is enough for isNewBuildAvailable() to answer true.
bool new_build_available = false;

// SIGHUP must not stop the second download half-way. When the phase is unsafe already (an
// installation around us), markUnsafe raises and no object is made, so the outer phase is not
// ended here.
class UnsafePhase {
public:
    UnsafePhase() { Progress::markUnsafe(); }
    UnsafePhase(const UnsafePhase&) = delete;
    UnsafePhase& operator=(const UnsafePhase&) = delete;
    ~UnsafePhase() {
        try {
            Progress::markSafe();
        } catch (...) {
            // Only its log line can fail; the flag is set by then.
        }
    }
};

} // namespace

ProductInf3FileGuard::ProductInf3FileGuard(FileFetcher& fetcher, const std::string& name)
    : _fetcher(fetcher), _name(name) {
    // Raising here leaves the object unconstructed, so the destructor and its recheck never run
    // for a file that could not be checksummed.
    _local_path = fetcher.getDocument(name);
    _md5 = util::md5_file_string(_local_path);
    if (_md5.empty())
        throw error(error::system, 1, 1, 2) << Messages().format("err_md5_pre", _local_path);
}

ProductInf3FileGuard::~ProductInf3FileGuard() {
    // No second fetch is attempted after the user stopped the run or while another exception is
    // unwinding the stack.
    if (Progress::wasInterrupted() || std::uncaught_exceptions() > 0)
        return;
    // Destructors are noexcept by default, so an escaping exception would terminate the process;
    // every kind is caught and logged instead.
    try {
        recheck();
    } catch (const error& e) {
        Log::stream(1, true) << "Error during checking for build updates at download site: " << e.getText();
    } catch (const std::exception& e) {
        Log::stream(1, true) << "std::exception during checking for build updates at download site: "
                             << e.what();
    } catch (...) {
        Log::stream(1, true) << "Unexpected exception during checking for build updates at download site.";
    }
}

void ProductInf3FileGuard::recheck() {
    const UnsafePhase unsafe;
    // The member is a copy of the fetcher passed in, and the second download draws no progress
    // output; it stays quiet on this copy afterwards.
    _fetcher.getProgressRenderer()->quiet = true;
    const std::string path = _fetcher.getDocument(_name);
    const std::string md5 = util::md5_file_string(path);
    // A checksum failure on the second look is only logged, and the shared flag is left as it was.
    if (md5.empty()) {
        Log::stream(0, true) << Messages().getMessage("err_chk_md5") << path;
        return;
    }
    if (md5 != _md5) {
        Log::stream(0, true) << Messages().getMessage("new_build_avail");
        new_build_available = true;
    }
    Log::stream(2, true) << "ProductInf3FileGuard destroyed. Build "
                         << (new_build_available ? "changed" : "didn't change");
}

bool ProductInf3FileGuard::isNewBuildAvailable() {
    return new_build_available;
}

void ProductInf3FileGuard::forgetNewBuild() {
    new_build_available = false;
}
