#pragma once

// The installer's error reports, received by a local HTTPS server that the report sender is pointed
// at while the receiver lives.

#include "tests/fixtures/servers/LocalServers.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ReportReceiver {
public:
    ReportReceiver() {
        testservers::makeCertificate(certs.path());
        server = std::make_unique<testservers::HttpServer>(root.path(), certs.file("cert.pem"),
                                                           certs.file("key.pem"));
        setenv("MOXEL_ERROR_REPORT_URL", server->url("report").c_str(), 1);
        setenv("MOXEL_ERROR_REPORT_CA", certs.file("cert.pem").c_str(), 1);
    }
    ~ReportReceiver() {
        unsetenv("MOXEL_ERROR_REPORT_URL");
        unsetenv("MOXEL_ERROR_REPORT_CA");
    }
    ReportReceiver(const ReportReceiver&) = delete;
    ReportReceiver& operator=(const ReportReceiver&) = delete;

    // The requests that posted a report (the server's JSON lines), once `count` of them have come; a
    // failure names the wait when they do not come within half a minute.
    std::vector<std::string> reports(size_t count) const {
        std::vector<std::string> received;
        const auto arrived = [&] {
            received.clear();
            for (const std::string& request : server->requests())
                if (request.find("\"method\": \"POST\"") != std::string::npos)
                    received.push_back(request);
            return received.size() >= count;
        };
        EXPECT_TRUE(waitUntil(arrived, std::to_string(count) + " error report(s)", std::chrono::seconds(30)));
        return received;
    }

private:
    TempDir root, certs;
    std::unique_ptr<testservers::HttpServer> server;
};

} // namespace testsupport
