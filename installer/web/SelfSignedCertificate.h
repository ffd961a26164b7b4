#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The web wizard's certificate when none was named: an RSA key and a self-signed certificate in one
// PEM file below the home directory, made on first use and made again when the file is unusable or
// does not name the host the wizard's address names. The certificate names the host's names and
// addresses as its subject alternative names.
class SelfSignedCertificate {
public:
    // Creates the file's directory (mode 0700) when it is missing.
    SelfSignedCertificate();
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    // The file's path; generates the file unless it holds a key and its certificate, not expired,
    // that names the host of the wizard's address.
    std::string getPath();
    void generate();

    // Whether the file holds a private key followed by a matching certificate that is valid now.
    static bool isUsable(const std::string& path);
    // Whether the file's first certificate names the host (a DNS name or an IP address) among its
    // subject alternative names.
    static bool namesHost(const std::string& path, const std::string& host);
    // The SHA-256 fingerprint of the file's first certificate, as pairs of upper-case hexadecimal
    // digits joined by ':'; empty when the file holds none.
    static std::string fingerprint(const std::string& path);

    // The names and addresses the certificate is made for: the host's names, "localhost", the
    // addresses of its interfaces (link-local IPv6 ones left out) and the loopback addresses.
    static std::vector<std::string> hostNames();
    static std::vector<std::string> hostAddresses();

private:
    struct FreeKey {
        void operator()(EVP_PKEY* key) const;
    };
    struct FreeCertificate {
        void operator()(X509* certificate) const;
    };
    struct CloseFile {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    void generateKey();
    void generateCertificate();
    // Through a temporary file beside `path`, renamed over it when complete.
    void writeFile();

    std::string path;
    std::unique_ptr<EVP_PKEY, FreeKey> key;
    std::unique_ptr<X509, FreeCertificate> certificate;
    int keyBits = 2048;
};
