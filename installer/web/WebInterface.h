#pragma once

#include "common/runtime/error.h"

#include <string>

// The back end's handle of the web wizard's HTTP server child: starts it, announces its URL, tells an
// installer that launched this one that it is up, and stops it again when destroyed. Also makes the
// one-time access secret.
class WebInterface {
public:
    static const char* const secretVariable;
    static constexpr int port = 8447;

    WebInterface();
    WebInterface(const WebInterface&) = delete;
    WebInterface& operator=(const WebInterface&) = delete;
    ~WebInterface();

    // Stops the child and waits for it: it is killed when it has not ended within the time-out. False
    // when it still runs even so.
    bool shutdown(int timeoutMilliseconds);

    // A descriptor that becomes readable once the server has ended, whenever that is; -1 when the kernel
    // gives none, or once the server was stopped.
    int endWatch() const { return serverWatch; }
    // The failure that tells how the server ended once endWatch() is readable: reaps it.
    error ended();

    // A new access secret of lower-case letters from the kernel's random source, stored in
    // WEB_SECRET (replacing any earlier one) and returned.
    static std::string generateSecret();

    // "https://" with a certificate, else "http://", the host, the port and "/".
    static std::string url(const std::string& host, bool withCertificate);
    // The lines that tell where the wizard is: the address, and the SHA-256 fingerprint of the
    // certificate file when one is given and holds a certificate.
    static std::string announcement(const std::string& address, const std::string& certificate);

private:
    void startServer();
    void announceUrl();

    int serverPid = -1;
    int serverWatch = -1;
};
