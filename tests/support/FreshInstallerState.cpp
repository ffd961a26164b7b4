// Linked into the test binaries of the installer library: before each test case the installer's
// process-wide state is put back as a new process has it.

#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/driver/Driver.h"
#include "installer/driver/ReportError.h"
#include "installer/fetch/CurlDownloader.h"
#include "installer/fetch/Downloader.h"
#include "installer/patches/MUInstalledDB.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"

#include <gtest/gtest.h>

namespace {

class FreshInstallerState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        ProductInf3FileGuard::forgetNewBuild();
        Options::forget();
        ReportError::forget();
        MUInstalledDB::forget();
        forgetFeedbackFlags();
        CurlDownloader::setWaitTick({});
        CurlDownloader::setTimeouts(CurlDownloader::Timeouts());
        Downloader::setProxy("", 0);
        Downloader::setProxyAuth("", "");
    }
};

const bool registered = [] {
    driver::connectLayers();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshInstallerState);
    return true;
}();

} // namespace
