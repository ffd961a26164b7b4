/*
 * Keeps the web wizard's key and self-signed certificate in one PEM file and decides when to make
 * them again. getPath checks the stored file with isUsable and namesHost and calls generate only
 * when one of them fails. generate fills the members in a fixed order: generateKey sets key,
 * generateCertificate builds and signs the certificate with that key, and writeFile writes both.
 * The file holds the key before the certificate, the order isUsable reads them in. hostNames and
 * hostAddresses feed the subject alternative names and are public so that other code can list the
 * same hosts.
 */
#include "installer/web/SelfSignedCertificate.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/OpenSslLibrary.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/hosts.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 365 days of 86400 seconds, counted from the moment of generation.
const long validity_seconds = 31536000;
// Random, positive and unique per certificate, within the 20 octets a serial may have.
const int serial_bytes = 16;

// A subject field's short name and its value, as X509_NAME_add_entry_by_txt takes them.
struct Entry {
    const char* field;
    const char* value;
};

const Entry subject_entries[] = {
    {"C", "CH"},
    {"L", "Schaffhausen"},
    {"O", "Moxel"},
    {"CN", "moxel.example"},
    {"emailAddress", "support@moxel.example"},
};

// The error that every creation and write failure of the certificate carries.
error certificateError() {
    return error(error::system, 2, 1, 2);
}

[[noreturn]] void failCreation(const std::string& what) {
    throw certificateError() << "Error certificate creation: " << what;
}

// Host names as DNS names may spell them; anything else is left out of the certificate.
bool isDnsName(const std::string& name) {
    // 253 characters is the longest DNS name; "build_host" is left out for its underscore, and an
    // empty name is left out as well.
    return !name.empty() && name.size() < 254 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
}

// Keeps the first occurrence and the order of insertion, so the fully qualified name stays first.
void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// Callers pass only AF_INET or AF_INET6, and anything that is not AF_INET is read as IPv6; the
// text stays empty if inet_ntop fails.
std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// Only IPv6 link-local addresses are detected; IPv4 ones pass.
bool isLinkLocal(const sockaddr* address) {
    return address->sa_family == AF_INET6 &&
           IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

// The subject alternative names in the form of OpenSSL's configuration: "DNS:name,IP:address,...".
std::string alternativeNames() {
    std::string names;
    for (const std::string& name : SelfSignedCertificate::hostNames())
        names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (const std::string& address : SelfSignedCertificate::hostAddresses())
        names += ",IP:" + address;
    return names;
}

// Null when the file is missing or has no certificate block. PEM_read_X509 skips the key block
// that comes before the certificate. The error queue is cleared so that a failed read leaves
// nothing behind for a later ERR_get_error.
std::unique_ptr<X509, void (*)(X509*)> readCertificate(const std::string& path) {
    std::unique_ptr<X509, void (*)(X509*)> certificate(nullptr, CRYPTO_FUNCTION(X509_free));
    if (FILE* in = std::fopen(path.c_str(), "rbe")) {
        certificate.reset(CRYPTO_FUNCTION(PEM_read_X509)(in, nullptr, nullptr, nullptr));
        std::fclose(in);
    }
    CRYPTO_FUNCTION(ERR_clear_error)();
    return certificate;
}

} // namespace

void SelfSignedCertificate::FreeKey::operator()(EVP_PKEY* key) const {
    CRYPTO_FUNCTION(EVP_PKEY_free)(key);
}

void SelfSignedCertificate::FreeCertificate::operator()(X509* certificate) const {
    CRYPTO_FUNCTION(X509_free)(certificate);
}

// The name from gethostname is read into one byte less than the buffer, so the zero at its end
// survives truncation; a name equal to the fully qualified one is not added twice.
std::vector<std::string> SelfSignedCertificate::hostNames() {
    std::vector<std::string> names;
    if (isDnsName(util::get_fqdn()))
        names.push_back(util::get_fqdn());
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0 && isDnsName(name))
        addOnce(names, name);
    addOnce(names, "localhost");
    return names;
}

// If getifaddrs fails, only the loopback addresses remain. Interfaces without an address are
// skipped, and an address shared by several interfaces appears once.
std::vector<std::string> SelfSignedCertificate::hostAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
            const sockaddr* address = entry->ifa_addr;
            if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6) &&
                !isLinkLocal(address))
                addOnce(addresses, addressText(address));
        }
        freeifaddrs(interfaces);
    }
    addOnce(addresses, "127.0.0.1");
    addOnce(addresses, "::1");
    return addresses;
}

// inet_pton decides whether host is an address literal; the buffer is big enough for either
// family. X509_check_host is told never to fall back to the subject, so only the subject
// alternative names can match. Anything but 1, whether no match or an error, counts as false.
bool SelfSignedCertificate::namesHost(const std::string& path, const std::string& host) {
    const auto certificate = readCertificate(path);
    if (!certificate)
        return false;
    unsigned char address[sizeof(in6_addr)];
    const bool isAddress =
        inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    const int matched = isAddress
                            ? CRYPTO_FUNCTION(X509_check_ip_asc)(certificate.get(), host.c_str(), 0)
                            : CRYPTO_FUNCTION(X509_check_host)(certificate.get(), host.c_str(), host.size(),
                                                               X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr);
    CRYPTO_FUNCTION(ERR_clear_error)();
    return matched == 1;
}

// Each digest byte becomes two digits, so 0xAB gives "AB". SHA-256 has 32 bytes, which gives 95
// characters with the colons.
std::string SelfSignedCertificate::fingerprint(const std::string& path) {
    const auto certificate = readCertificate(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate ||
        CRYPTO_FUNCTION(X509_digest)(certificate.get(), CRYPTO_FUNCTION(EVP_sha256)(), digest, &length) != 1)
        return std::string();
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text += std::string(i ? ":" : "") + hex[digest[i] >> 4] + hex[digest[i] & 15];
    return text;
}

// A mkdir that fails because the directory appeared meanwhile is accepted. The chmod also narrows
// a directory that already existed.
SelfSignedCertificate::SelfSignedCertificate()
    : path(fileops::get_home_dir() + "/.dizadizezeroz/dizadizezeroz.pem") {
    const std::string directory = fileops::dirname(path);
    if (!fileops::is_directory(directory)) {
        if (::mkdir(directory.c_str(), 0700) != 0 && !fileops::is_directory(directory))
            throw error(error::system, 1, 1, 2)
                << Messages().format("err_mkdir", directory, std::strerror(errno));
    }
    // The directory holds a private key.
    ::chmod(directory.c_str(), 0700);
}

// The host is the same one that WebInterface::announceUrl puts into the wizard's address, so the
// certificate matches the address the browser opens.
std::string SelfSignedCertificate::getPath() {
    if (!isUsable(path) || !namesHost(path, util::get_host_name_or_ip()))
        generate();
    return path;
}

// Reads in the order writeFile writes: the key, then the certificate. X509_cmp_current_time
// returns 0 on error, so a certificate whose time cannot be read counts as unusable, just like one
// that is not yet valid or has expired.
bool SelfSignedCertificate::isUsable(const std::string& path) {
    std::unique_ptr<FILE, CloseFile> in(std::fopen(path.c_str(), "rbe"));
    if (!in)
        return false;
    std::unique_ptr<EVP_PKEY, FreeKey> storedKey(
        CRYPTO_FUNCTION(PEM_read_PrivateKey)(in.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<X509, FreeCertificate> stored(
        CRYPTO_FUNCTION(PEM_read_X509)(in.get(), nullptr, nullptr, nullptr));
    CRYPTO_FUNCTION(ERR_clear_error)();
    return storedKey && stored &&
           CRYPTO_FUNCTION(X509_check_private_key)(stored.get(), storedKey.get()) == 1 &&
           CRYPTO_FUNCTION(X509_cmp_current_time)(CRYPTO_FUNCTION(X509_get0_notBefore)(stored.get())) < 0 &&
           CRYPTO_FUNCTION(X509_cmp_current_time)(CRYPTO_FUNCTION(X509_get0_notAfter)(stored.get())) > 0;
}

// The key must exist first: generateCertificate embeds its public half and signs with it, and
// writeFile writes both.
void SelfSignedCertificate::generate() {
    Log::stream(2, true) << "Generate self-signed certificate for access to web interface to " << path;
    Log::stream(2, true) << "Generating private key ";
    generateKey();
    Log::stream(2, true) << "Generating x509 certificate ";
    generateCertificate();
    writeFile();
}

// On failure the message carries only the numeric OpenSSL error code.
void SelfSignedCertificate::generateKey() {
    // EVP_RSA_gen, which is a macro and has no address of its own.
    key.reset(CRYPTO_FUNCTION(EVP_PKEY_Q_keygen)(nullptr, nullptr, "RSA", static_cast<size_t>(keyBits)));
    if (!key)
        failCreation("unable to generate " + std::to_string(keyBits) +
                     "-bits RSA key: " + std::to_string(CRYPTO_FUNCTION(ERR_get_error)()));
}

void SelfSignedCertificate::generateCertificate() {
    certificate.reset(CRYPTO_FUNCTION(X509_new)());
    if (!certificate)
        failCreation("unable to create X509 structure.");
    X509* x509 = certificate.get();

    // The first byte is forced to 01xxxxxx. Its top bit is cleared, so the DER integer is positive
    // and needs no leading zero byte. Bit 6 is set, so the number keeps all 16 bytes. For example,
    // 0xF3 becomes 0x73 and 0x05 becomes 0x45.
    unsigned char serial[serial_bytes];
    if (CRYPTO_FUNCTION(RAND_bytes)(serial, sizeof(serial)) != 1)
        failCreation("unable to make a serial number");
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
        CRYPTO_FUNCTION(BN_bin2bn)(serial, sizeof(serial), nullptr), CRYPTO_FUNCTION(BN_free));
    if (!number ||
        !CRYPTO_FUNCTION(BN_to_ASN1_INTEGER)(number.get(), CRYPTO_FUNCTION(X509_get_serialNumber)(x509)))
        failCreation("unable to set the serial number");

    // Version values count from zero: 2 means X.509 v3, which the subject alternative names
    // extension needs. notBefore is now and notAfter is validity_seconds later.
    if (CRYPTO_FUNCTION(X509_set_version)(x509, 2) != 1 ||
        !CRYPTO_FUNCTION(X509_gmtime_adj)(CRYPTO_FUNCTION(X509_getm_notBefore)(x509), 0) ||
        !CRYPTO_FUNCTION(X509_gmtime_adj)(CRYPTO_FUNCTION(X509_getm_notAfter)(x509), validity_seconds) ||
        CRYPTO_FUNCTION(X509_set_pubkey)(x509, key.get()) != 1)
        failCreation("unable to fill in the X509 structure.");

    // The issuer is the subject, since the certificate signs itself.
    X509_NAME* name = CRYPTO_FUNCTION(X509_get_subject_name)(x509);
    for (const Entry& entry : subject_entries)
        if (CRYPTO_FUNCTION(X509_NAME_add_entry_by_txt)(name, entry.field, MBSTRING_ASC,
                                                        reinterpret_cast<const unsigned char*>(entry.value),
                                                        -1, -1, 0) != 1)
            failCreation(std::string("unable to add the subject entry ") + entry.field);
    if (CRYPTO_FUNCTION(X509_set_issuer_name)(x509, name) != 1)
        failCreation("unable to set the issuer name");
    // Both issuer and subject are this certificate, and there is no configuration database, so the
    // extension is built from alternativeNames alone.
    X509V3_CTX context;
    CRYPTO_FUNCTION(X509V3_set_ctx)(&context, x509, x509, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> names(
        CRYPTO_FUNCTION(X509V3_EXT_conf_nid)(nullptr, &context, NID_subject_alt_name,
                                             alternativeNames().c_str()),
        CRYPTO_FUNCTION(X509_EXTENSION_free));
    if (!names || CRYPTO_FUNCTION(X509_add_ext)(x509, names.get(), -1) != 1)
        failCreation("unable to add the subject alternative names");
    // X509_sign returns the signature's size and 0 on failure.
    if (CRYPTO_FUNCTION(X509_sign)(x509, key.get(), CRYPTO_FUNCTION(EVP_sha256)()) == 0)
        failCreation("unable to sign certificate");
}

void SelfSignedCertificate::writeFile() {
    // Both PEM blocks are built in memory first, so nothing reaches the file unless the key and
    // the certificate were both encoded.
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(CRYPTO_FUNCTION(BIO_new)(CRYPTO_FUNCTION(BIO_s_mem)()),
                                                  CRYPTO_FUNCTION(BIO_free));
    if (!pem)
        throw certificateError() << Messages().format("err_file_create", path);
    Log::stream(2, true) << "Writing private key to " << path;
    if (CRYPTO_FUNCTION(PEM_write_bio_PrivateKey)(pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                                  nullptr) != 1)
        throw certificateError() << Messages().format("err_filewrite2", path, "private key");
    Log::stream(2, true) << "Writing certificate to " << path;
    if (CRYPTO_FUNCTION(PEM_write_bio_X509)(pem.get(), certificate.get()) != 1)
        throw certificateError() << Messages().format("err_filewrite2", path, "x509 certificate");
    char* data = nullptr;
    // BIO_get_mem_data, which is a macro and has no address of its own.
    const long size = CRYPTO_FUNCTION(BIO_ctrl)(pem.get(), BIO_CTRL_INFO, 0, &data);
    // The file holds a private key: readable by its owner only, whatever the umask.
    fileops::AtomicFile file(path, 0600);
    // data belongs to the memory BIO and stays valid until pem is freed at the end of this method.
    file.write(data, static_cast<size_t>(size));
    file.commit(true);
}
