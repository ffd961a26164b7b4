/*
 * Fetch tests that need mounts, set up in the test's own mount namespace. One test bind-mounts a
 * generated certificate over the system CA bundle, so HTTPS to the local server verifies, then
 * fetches the same pool file over HTTP, HTTPS and FTP and from a plain directory. The other mounts
 * a 64 KiB tmpfs as the target so a 1 MiB download runs out of space. The fixture adds a pool
 * directory holding the random blob and its MD5.
 */
#include "installer/fetch/FileFetcher.h"

#include "common/runtime/md5rep.h"
#include "tests/installer/fetch/DownloadTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

using ::testing::HasSubstr;
using testservers::FtpServer;
using testservers::HttpServer;
using testsupport::readFile;

namespace {

class FileFetcherSandboxTest : public downloadtest::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        mkdir(files.file("pool").c_str(), 0755);
        testsupport::writeFile(files.file("pool/blob.bin"), blob);
        // The checksum every source's copy must match.
        blob_md5 = util::md5_file_string(files.file("pool/blob.bin"));
    }

    std::string blob_md5;
};

TEST_F(FileFetcherSandboxTest, EverySourceKindGivesTheSameFile) {
    // The test certificate becomes the only trusted one, for this test's mount namespace only.
    testsupport::TempDir tls;
    testservers::makeCertificate(tls.path());
    ASSERT_EQ(
        mount(tls.file("cert.pem").c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr),
        0)
        << strerror(errno);

    HttpServer http(files.path());
    HttpServer https(files.path(), tls.file("cert.pem"), tls.file("key.pem"));
    FtpServer ftp(files.path());
    // The local directory needs its trailing slash to be taken as a source path.
    for (const std::string& source : {http.url(), https.url(), ftp.url(), files.path() + "/"}) {
        SCOPED_TRACE(source);
        testsupport::TempDir target;
        FileFetcher fetcher(source, target.path());
        const std::string path = fetcher.getFile("pool/blob.bin", blob_md5);
        EXPECT_EQ(readFile(path), blob);
        EXPECT_EQ(util::md5_file_string(path), blob_md5);
    }
    // The single HTTPS request shows the verified connection served the file without a retry.
    EXPECT_EQ(https.requests().size(), 1u);
}

TEST_F(FileFetcherSandboxTest, FullDiskKeepsTheEarlierCopy) {
    testsupport::writeFile(files.file("pool/big.bin"), downloadtest::randomBytes(1024 * 1024, 5));
    HttpServer http(files.path());
    testsupport::TempDir target;
    // 64 KiB of space cannot hold the 1 MiB file, so the write fails partway.
    ASSERT_EQ(mount("tmpfs", target.path().c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << strerror(errno);
    mkdir(target.file("pool").c_str(), 0755);
    testsupport::writeFile(target.file("pool/big.bin"), "earlier copy");

    FileFetcher fetcher(http.url(), target.path());
    try {
        fetcher.getFile("pool/big.bin");
        ADD_FAILURE() << "a fetch to a full disk succeeded";
    } catch (const error& e) {
        EXPECT_THAT(
            e.getText(),
            HasSubstr(
                "File could not be downloaded, probably due to insufficient amount of free disk space.\n"));
    }
    // The download goes to a temporary file first, so the earlier copy at the destination
    // survives.
    EXPECT_EQ(readFile(target.file("pool/big.bin")), "earlier copy");
    // Unmounting lets TempDir remove the directory afterwards.
    umount(target.path().c_str());
}

} // namespace
