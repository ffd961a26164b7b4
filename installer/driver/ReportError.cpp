/*
 * Collects facts about the run in one process-wide record guarded by a single mutex. It combines
 * them with the pending report text into an XML error document for a separately written sender
 * program. Setters may be called in any order; send takes the report text and builds the document.
 * It then makes sure the sender program is on disk and starts it detached, handing it the report.
 * forget returns the record, including the note that the sender was written, to its starting
 * state.
 */
#include "installer/driver/ReportError.h"

#include "common/runtime/Log.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/driver/Driver.h"
#include "installer/driver/SenderImage.h"
#include "installer/driver/ToInstallComponentsReporter.h"
#include "installer/driver/ToInstallReleasesReporter.h"
#include "installer/reports/PackagesReporter.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include <sys/stat.h>

namespace {

// Texts are rendered ahead of time by the setters, so a report can be built late without
// consulting the catalogue or plan again; utilityWritten makes installUtility write the program
// once per process until forget.
struct Values {
    std::string version;
    std::string revision;
    std::string sourceUrl;
    std::string releasesText;
    std::string componentsText;
    std::string packagesText;
    std::string productVersion;
    bool utilityWritten = false;
};

std::mutex valuesLock;

// A function-local static, so the record exists on first use from any thread; every access in this
// file takes valuesLock first.
Values& values() {
    static Values shared;
    return shared;
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char text[32];
    // A compact UTC form: year, month and day, a T, then hours, minutes and seconds, 15 characters
    // in all, well within the buffer.
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    return text;
}

// A missing file and any read failure both yield an empty string, which leaves update_ticket out
// of the report; failures are logged, never thrown.
std::string readUpdateTicket() {
    if (!fileops::exists(ReportError::updateTicketPath))
        return "";
    try {
        std::ifstream in(ReportError::updateTicketPath, std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("unable to open ") + ReportError::updateTicketPath + ": " +
                                     std::strerror(errno));
        std::ostringstream content;
        content << in.rdbuf();
        return util::trim(content.str());
    } catch (const std::exception& e) {
        Log::stream(2, true) << "Error occured while trying to read update ticket: " << e.what();
    } catch (...) {
        Log::stream(2, true) << "Unknown error occured while trying to read update ticket.";
    }
    return "";
}

// The report leaves the machine: no text in it carries the user information of a URL.
void addTextWithoutCredentials(TiXmlElement& parent, const char* name, const std::string& text) {
    TiXmlElement child(name);
    child.InsertEndChild(TiXmlText(util::without_url_credentials(text)));
    parent.InsertEndChild(child);
}

// The command line of the process with its secrets masked, each word followed by a blank.
std::string launchString() {
    return Options::savedArgv() ? driver::maskedArguments(Options::savedArgc(), Options::savedArgv()) : "";
}

} // namespace

void ReportError::set_ai_version(const std::string& version, const std::string& revision) {
    std::lock_guard<std::mutex> hold(valuesLock);
    values().version = version;
    values().revision = revision;
}

void ReportError::set_source_url(const std::string& url) {
    std::lock_guard<std::mutex> hold(valuesLock);
    values().sourceUrl = url;
}

void ReportError::set_packages(const std::vector<const Package*>& plan, const Repository* repository) {
    std::ostringstream text;
    // Rendered before the lock is taken, so the lock is held only for the assignment;
    // set_components does the same.
    PackagesReporter(plan, repository, false).put(text);
    std::lock_guard<std::mutex> hold(valuesLock);
    values().packagesText = text.str();
}

void ReportError::set_components(BuildManager* catalogue, ComponentManager* components) {
    std::ostringstream releases, changes;
    ToInstallReleasesReporter(catalogue).put(releases);
    ToInstallComponentsReporter(components).put(changes);
    std::lock_guard<std::mutex> hold(valuesLock);
    values().releasesText = releases.str();
    values().componentsText = changes.str();
}

void ReportError::set_product_version(const std::string& productId, const std::string& version) {
    Log::stream(3, true) << "ReportError::set_product_version(" << utf8::one_line_text(productId) << ", "
                         << version << ")";
    // The version is recorded only when both this product and the feedback product are the default
    // product; every other call is logged and otherwise ignored.
    if (productId != Options::defaultProductId || feedbackProduct() != Options::defaultProductId)
        return;
    std::lock_guard<std::mutex> hold(valuesLock);
    values().productVersion = version;
}

std::string ReportError::document(const Info& info, const std::string& message) {
    // Read before the lock is taken, so the file access does not hold up the setters.
    const std::string ticket = readUpdateTicket();
    TiXmlElement root("error");
    addTextWithoutCredentials(root, "source", "installer");
    addTextWithoutCredentials(root, "severity", info.warning ? "warning" : "error");
    addTextWithoutCredentials(root, "datetime", utcStamp());
    addTextWithoutCredentials(root, "summary", info.summary);
    addTextWithoutCredentials(root, "component", info.component);
    addTextWithoutCredentials(root, "message", message);
    TiXmlElement additional("additional_info");
    {
        std::lock_guard<std::mutex> hold(valuesLock);
        const Values& facts = values();
        addTextWithoutCredentials(additional, "ai_version", facts.version);
        addTextWithoutCredentials(additional, "ai_revision", facts.revision);
        addTextWithoutCredentials(additional, "ai_launch_string", launchString());
        addTextWithoutCredentials(additional, "ai_source_url", facts.sourceUrl);
        // Optional texts are left out when no setter supplied them, as after forget.
        if (!facts.releasesText.empty())
            addTextWithoutCredentials(additional, "releases_info", facts.releasesText);
        // The value 2 leaves the element out; 0 writes true and any other value false.
        if (info.userContinued != 2)
            addTextWithoutCredentials(additional, "user_continued_installation",
                                      info.userContinued == 0 ? "true" : "false");
        if (!facts.componentsText.empty())
            addTextWithoutCredentials(additional, "components_info", facts.componentsText);
        if (!facts.packagesText.empty())
            addTextWithoutCredentials(additional, "packages_info", facts.packagesText);
    }
    if (!ticket.empty())
        addTextWithoutCredentials(additional, "update_ticket", ticket);
    root.InsertEndChild(additional);

    TiXmlDocument xml;
    xml.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", "yes"));
    xml.InsertEndChild(root);
    std::ostringstream out;
    out << xml;
    return out.str();
}

void ReportError::send(const Info& info) {
    // take empties the report text before the checks, so a report that is not wanted is dropped
    // rather than kept for a later send.
    const std::string message = ReportText::take();
    if (message.empty() || !isFeedbackReportWanted())
        return;
    const std::string report = document(info, message);
    // The product version is appended as --version only when set_product_version recorded one; the
    // path and the version are both shell-quoted.
    std::string command = util::shell_quote(installUtility()) + " install";
    {
        std::lock_guard<std::mutex> hold(valuesLock);
        if (!values().productVersion.empty())
            command += " --version " + util::shell_quote(values().productVersion);
    }
    exec::run_detached(command, &report);
}

void ReportError::sendFailure(const error& failure, const char* heading) {
    // An expected stop writes nothing to the report text and sends nothing.
    if (failure.hasFlag(error::flag_expected_stop))
        return;
    ReportText::Stream(-1) << heading << std::endl << failure.getReport() << std::endl;
    Info info;
    info.component = "installer";
    info.summary = failure.getText();
    // A report that cannot be sent must not hide the failure it reports.
    try {
        send(info);
    } catch (const error& e) {
        Log::stream(2, true) << "Unable to send the error report: " << e.getText();
    } catch (const std::exception& e) {
        Log::stream(2, true) << "Unable to send the error report: " << e.what();
    }
}

void ReportError::forget() {
    ReportText::forget();
    std::lock_guard<std::mutex> hold(valuesLock);
    // Assigning a fresh record also clears utilityWritten, so the next installUtility writes the
    // program again.
    values() = Values();
}

std::string ReportError::installUtility() {
    // The lock is held across the whole write, so concurrent callers cannot write the program
    // twice or see it half written.
    std::lock_guard<std::mutex> hold(valuesLock);
    if (values().utilityWritten)
        return utilityPath;
    fileops::create_directory(fileops::parent_path(utilityPath));
    fileops::AtomicFile program(utilityPath, 0755);
    program.write(reinterpret_cast<const char*>(sender_image::data), sender_image::size);
    // Sets the mode again on the open descriptor, so the program ends up executable whatever mode
    // its creation left; a failure is a system error.
    if (fchmod(program.fd(), 0755) != 0)
        throw error(error::system, 1, 1, 2)
            << "Unable to make " << utilityPath << " executable: " << std::strerror(errno);
    program.commit(false);
    // Labels the program with the SELinux binary type; the result of this command is discarded.
    exec::run_command("chcon system_u:object_r:bin_t:s0 " + util::shell_quote(utilityPath), false, false,
                      nullptr, nullptr);
    // Set only after every step succeeded, so a failed attempt is retried on the next call.
    values().utilityWritten = true;
    return utilityPath;
}

void ReportError::prepareUtility() {
    try {
        installUtility();
    } catch (const error& e) {
        Log::stream(2, true) << "Error occured while trying to install error report utility: " << e.getText();
    } catch (const std::exception& e) {
        Log::stream(2, true) << "Error occured while trying to install error report utility: " << e.what();
    } catch (...) {
        Log::stream(2, true) << "Unknown error occured while trying to install error report utility.";
    }
}
