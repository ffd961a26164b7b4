#include "installer/driver/CommandLine.h"
#include "installer/web/SelfSignedCertificate.h"

#include "common/runtime/error.h"
#include "common/runtime/hosts.h"
#include "installer/settings/Options.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ForkedChild;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const std::string directory = "/root/.dizadizezeroz";
const std::string pem = directory + "/dizadizezeroz.pem";

std::string output(const std::string& command) {
    return testsupport::captureCommand(command + " 2>&1").output;
}

int modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

struct Stored {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
};

Stored load(const std::string& path) {
    Stored stored;
    FILE* in = std::fopen(path.c_str(), "r");
    stored.key.reset(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
    stored.certificate.reset(PEM_read_X509(in, nullptr, nullptr, nullptr));
    std::fclose(in);
    return stored;
}

void store(const std::string& path, EVP_PKEY* key, X509* certificate) {
    FILE* out = std::fopen(path.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_X509(out, certificate);
    std::fclose(out);
}

std::string serialOf(const std::string& path) {
    return output("openssl x509 -noout -serial -in " + path);
}

TEST(SelfSignedCertificateSandboxTest, MakesAnRsaCertificateOnceAndReusesIt) {
    ASSERT_EQ(SelfSignedCertificate().getPath(), pem);
    EXPECT_EQ(modeOf(directory), 0700);
    EXPECT_EQ(modeOf(pem), 0600);
    const std::string content = readFile(pem);
    EXPECT_THAT(content, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_THAT(content, HasSubstr("-----END PRIVATE KEY-----\n-----BEGIN CERTIFICATE-----\n"));

    const std::string text = output("openssl x509 -noout -text -in " + pem);
    EXPECT_THAT(text, HasSubstr("Version: 3 (0x2)"));
    EXPECT_THAT(text, HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_THAT(text, HasSubstr("Public-Key: (2048 bit)"));
    EXPECT_THAT(text, HasSubstr("Exponent: 65537 (0x10001)"));
    const std::string name = "C = CH, L = Schaffhausen, O = Moxel, CN = moxel.example, "
                             "emailAddress = support@moxel.example";
    EXPECT_THAT(text, HasSubstr("Issuer: " + name + "\n"));
    EXPECT_THAT(text, HasSubstr("Subject: " + name + "\n"));
    EXPECT_THAT(output("openssl pkey -check -noout -in " + pem), HasSubstr("Key is valid"));

    const Stored stored = load(pem);
    int days = -1, seconds = -1;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(stored.certificate.get()),
                             X509_get0_notAfter(stored.certificate.get())),
              1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(seconds, 0);
    std::time_t now = std::time(nullptr);
    EXPECT_LE(X509_cmp_time(X509_get0_notBefore(stored.certificate.get()), &now), 0);

    EXPECT_EQ(SelfSignedCertificate().getPath(), pem);
    EXPECT_EQ(readFile(pem), content);
}

// Browsers match the address against the subject alternative names only.
TEST(SelfSignedCertificateSandboxTest, CertificateNamesTheHostsNamesAndAddresses) {
    SelfSignedCertificate().getPath();
    const std::string names = output("openssl x509 -noout -ext subjectAltName -in " + pem);
    for (const std::string& name : SelfSignedCertificate::hostNames())
        EXPECT_THAT(names, HasSubstr("DNS:" + name)) << names;
    for (const std::string& address : SelfSignedCertificate::hostAddresses())
        EXPECT_THAT(output("openssl x509 -noout -checkip " + address + " -in " + pem),
                    HasSubstr("does match certificate"))
            << address;
    EXPECT_THAT(output("openssl x509 -noout -checkhost localhost -checkip 127.0.0.1 -checkip ::1 -in " + pem),
                Not(HasSubstr("NOT match")));
    // The host the wizard's address names.
    EXPECT_TRUE(SelfSignedCertificate::namesHost(pem, util::get_host_name_or_ip()));
}

TEST(SelfSignedCertificateSandboxTest, CertificateThatDoesNotNameTheHostIsMadeAgain) {
    SelfSignedCertificate().getPath();
    // A certificate for the same key that names no host, as earlier versions made them.
    ASSERT_EQ(testsupport::runCommand("openssl req -x509 -new -key " + pem +
                                      " -subj /CN=moxel.example -days 2 -out " + directory +
                                      "/old.crt 2>/dev/null && openssl pkey -in " + pem + " > " + directory +
                                      "/old.pem && cat " + directory + "/old.crt >> " + directory +
                                      "/old.pem && mv " + directory + "/old.pem " + pem),
              0);
    ASSERT_TRUE(SelfSignedCertificate::isUsable(pem));
    EXPECT_FALSE(SelfSignedCertificate::namesHost(pem, util::get_host_name_or_ip()));
    SelfSignedCertificate().getPath();
    EXPECT_TRUE(SelfSignedCertificate::namesHost(pem, util::get_host_name_or_ip()));
    EXPECT_TRUE(SelfSignedCertificate::namesHost(pem, "localhost"));
    EXPECT_FALSE(SelfSignedCertificate::namesHost(pem, "elsewhere.example"));
}

TEST(SelfSignedCertificateSandboxTest, FingerprintIsTheSha256OfTheCertificate) {
    SelfSignedCertificate().getPath();
    const std::string shown = output("openssl x509 -noout -fingerprint -sha256 -in " + pem);
    const std::string fingerprint = SelfSignedCertificate::fingerprint(pem);
    EXPECT_EQ(fingerprint.size(), 32u * 3 - 1);
    EXPECT_EQ(shown, "sha256 Fingerprint=" + fingerprint + "\n");
    EXPECT_EQ(SelfSignedCertificate::fingerprint(directory + "/missing.pem"), "");
}

TEST(SelfSignedCertificateSandboxTest, SerialsAreLargeRandomAndPositive) {
    SelfSignedCertificate().getPath();
    const std::string first = serialOf(pem);
    std::remove(pem.c_str());
    SelfSignedCertificate().getPath();
    const std::string second = serialOf(pem);
    EXPECT_NE(first, second);
    const Stored stored = load(pem);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(stored.certificate.get()), nullptr), BN_free);
    EXPECT_GT(BN_num_bits(serial.get()), 64);
    EXPECT_FALSE(BN_is_negative(serial.get()));
}

TEST(SelfSignedCertificateSandboxTest, UnusableFilesAreMadeAgain) {
    SelfSignedCertificate().getPath();
    const std::string good = readFile(pem);
    const std::string keyOnly = good.substr(0, good.find("-----BEGIN CERTIFICATE-----"));
    const std::vector<std::pair<const char*, std::function<void()>>> breakages = {
        {"garbage", [] { writeFile(pem, "not a certificate\n"); }},
        {"empty", [] { writeFile(pem, ""); }},
        {"key only", [&] { writeFile(pem, keyOnly); }},
        {"key of another certificate",
         [&] {
             const Stored stored = load(pem);
             std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> other(EVP_RSA_gen(2048), EVP_PKEY_free);
             store(pem, other.get(), stored.certificate.get());
         }},
        {"expired",
         [&] {
             const Stored stored = load(pem);
             X509_gmtime_adj(X509_getm_notBefore(stored.certificate.get()), -7200);
             X509_gmtime_adj(X509_getm_notAfter(stored.certificate.get()), -3600);
             X509_sign(stored.certificate.get(), stored.key.get(), EVP_sha256());
             store(pem, stored.key.get(), stored.certificate.get());
         }},
    };
    for (const auto& breakage : breakages) {
        SCOPED_TRACE(breakage.first);
        breakage.second();
        ASSERT_FALSE(SelfSignedCertificate::isUsable(pem));
        EXPECT_EQ(SelfSignedCertificate().getPath(), pem);
        EXPECT_TRUE(SelfSignedCertificate::isUsable(pem));
        EXPECT_EQ(modeOf(pem), 0600);
    }
}

TEST(SelfSignedCertificateSandboxTest, AFailedWriteLeavesNoFileBehind) {
    // A file size limit makes the write fail part of the way.
    ForkedChild writer([](ForkedChild&) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            SelfSignedCertificate().getPath();
        } catch (const error& e) {
            return e.getClass() == error::system ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(output("ls -A " + directory), "");
}

TEST(SelfSignedCertificateSandboxTest, WebModeCheckFillsInTheCertificate) {
    Options plain;
    plain.runMode = Options::mode_web;
    plain.withoutSsl = true;
    CommandLine::check(plain);
    EXPECT_EQ(plain.sslCert, "");
    EXPECT_NE(modeOf(directory), 0700);

    Options secured;
    secured.runMode = Options::mode_web;
    CommandLine::check(secured);
    EXPECT_EQ(secured.sslCert, pem);
    EXPECT_TRUE(SelfSignedCertificate::isUsable(pem));
}

TEST(SelfSignedCertificateSandboxTest, FailureAdvisesARealCertificate) {
    writeFile(directory, "a file where the directory should be");
    Options options;
    options.runMode = Options::mode_web;
    try {
        CommandLine::check(options);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_THAT(
            e.getText(),
            HasSubstr(
                "Warning: We recommend that you connect to the Web-based installation\nwizard over a secure "
                "connection so as to prevent your administrative\npassword from being intercepted by a third "
                "party. To do this, issue\nthe command installer_file_name --web-interface --ssl-cert\n"
                "/root/my_server_cert.pem, where /root/my_server_cert.pem is the path\nto the SSL "
                "certificate "
                "file that you will use for securing connections\nto Moxel. This should be either a valid "
                "SSL "
                "certificate\npurchased from a certificate authority, or a self-signed SSL certificate.\nIf "
                "you understand the security risks and do not want to use a secure\nconnection, issue the "
                "command installer_file_name --web-interface --without-ssl.\n"));
        EXPECT_EQ(e.getClass(), error::system);
    }
}

} // namespace
