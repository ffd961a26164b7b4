/*
 * Builds an rpm transaction set rooted at a directory, queues package installs read from files and
 * erasures of installed packages by name, then checks, orders and runs the set. The constructor
 * loads rpm's configuration and creates the set, and the destructor frees it. install() keeps each
 * package's path in `files` and hands it to the set as the element's key. run() sends rpm's log
 * messages into `output` for its whole length and puts the set's problem strings into the errors
 * it raises.
 */
#include "installer/engine/RpmTransaction.h"

#include "common/packages/Package.h"
#include "common/packages/RPMPackage.h"
#include "common/packages/RpmLibrary.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"

#include <rpm/rpmcli.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmps.h>
#include <rpm/rpmts.h>

#include <cstdlib>
#include <cstring>

namespace {

// rpm's messages while a transaction runs go to the log and are kept for the error report.
class RpmLogCapture {
public:
    // Installs take() as rpm's log callback, with the caller's string as its data, and keeps the
    // callback it replaces.
    explicit RpmLogCapture(std::string& output)
        : previous(RPM_FUNCTION(rpmlogSetCallback)(&RpmLogCapture::take, &output)) {}
    RpmLogCapture(const RpmLogCapture&) = delete;
    RpmLogCapture& operator=(const RpmLogCapture&) = delete;
    // Puts the replaced callback back, so messages are captured only while the object lives.
    ~RpmLogCapture() { RPM_FUNCTION(rpmlogSetCallback)(previous, nullptr); }

private:
    // rpm's priorities fall as severity rises, so <= RPMLOG_ERR covers errors and everything
    // graver: those are logged at level 1, the rest at level 2. Each message's text is also
    // appended to the string passed as callback data.
    static int take(rpmlogRec record, rpmlogCallbackData data) {
        const char* message = RPM_FUNCTION(rpmlogRecMessage)(record);
        const bool failure = RPM_FUNCTION(rpmlogRecPriority)(record) <= RPMLOG_ERR;
        Log::stream(failure ? 1 : 2, false) << "rpm: " << (message ? message : "");
        if (message)
            *static_cast<std::string*>(data) += message;
        return 0;
    }

    rpmlogCallback previous;
};

// The error raised when rpm cannot be set up, or when a transaction cannot be checked.
error cannotMakeTransaction() {
    return error(error::system, 1, 1, 2) << Messages().getMessage("err_no_librpm");
}

} // namespace

// A failure to load rpm's configuration is reported as the same error as a failure to create the
// set.
RpmTransaction::RpmTransaction(const std::string& root) {
    try {
        RPMPackage::loadConfig();
    } catch (const error&) {
        throw cannotMakeTransaction();
    }
    ts = RPM_FUNCTION(rpmtsCreate)();
    if (!ts)
        throw cannotMakeTransaction();
    // The set is freed here because a constructor that throws never runs the destructor. The root
    // is added to the message on a line of its own.
    if (RPM_FUNCTION(rpmtsSetRootDir)(ts, root.c_str()) != 0) {
        RPM_FUNCTION(rpmtsFree)(ts);
        throw cannotMakeTransaction() << "\n" << root;
    }
    // Progress is shown by rpm's own command-line progress printer, with no data passed to it.
    RPM_FUNCTION(rpmtsSetNotifyCallback)(ts, RPM_FUNCTION(rpmShowProgress), nullptr);
}

RpmTransaction::~RpmTransaction() {
    RPM_FUNCTION(rpmtsFree)(ts);
}

void RpmTransaction::install(const Package& package) {
    const std::string path(package.getFileName());
    FD_t fd = RPM_FUNCTION(Fopen)(path.c_str(), "r.ufdio");
    if (!fd || RPM_FUNCTION(Ferror)(fd)) {
        if (fd)
            RPM_FUNCTION(Fclose)(fd);
        throw error(error::packages, 1, 1, 2) << Messages().format("err_pkgopen", path);
    }
    Header header = nullptr;
    // RPMRC_NOKEY and RPMRC_NOTTRUSTED still yield a read header, since only the signature's key
    // is missing or untrusted, so they go on. Any other result frees the header and fails.
    rpmRC read = RPM_FUNCTION(rpmReadPackageFile)(ts, fd, path.c_str(), &header);
    RPM_FUNCTION(Fclose)(fd);
    if (read != RPMRC_OK && read != RPMRC_NOKEY && read != RPMRC_NOTTRUSTED) {
        RPM_FUNCTION(headerFree)(header);
        throw error(error::packages, 1, 1, 2) << Messages().format("err_pkgread_rpmts", path);
    }
    files.push_back(path);
    // The 1 adds the package as an upgrade, so installed older versions of the same name are
    // replaced.
    const int added = RPM_FUNCTION(rpmtsAddInstallElement)(ts, header, files.back().c_str(), 1, nullptr);
    // The reference is dropped whether or not the add succeeded.
    RPM_FUNCTION(headerFree)(header);
    if (added != 0)
        throw error(error::packages, 1, 1, 2) << Messages().format("err_pkg_instadd", path);
    Log::stream(3, true) << "RpmTransaction: install " << path;
}

// Every installed instance of the name is queued, each by its database instance number. A name
// with nothing installed adds nothing and raises nothing; only the log line shows 0.
void RpmTransaction::erase(const std::string& name) {
    rpmdbMatchIterator match = RPM_FUNCTION(rpmtsInitIterator)(ts, RPMDBI_NAME, name.c_str(), 0);
    int found = 0;
    while (Header header = RPM_FUNCTION(rpmdbNextIterator)(match)) {
        RPM_FUNCTION(rpmtsAddEraseElement)
        (ts, header, static_cast<int>(RPM_FUNCTION(headerGetInstance)(header)));
        ++found;
    }
    RPM_FUNCTION(rpmdbFreeIterator)(match);
    Log::stream(3, true) << "RpmTransaction: erase " << utf8::one_line_text(name) << " (" << found
                         << " installed)";
}

// `packages` is used only as text in the error messages.
void RpmTransaction::run(const std::string& packages) {
    RpmLogCapture capture(output);
    // A nonzero return means the check itself could not be made. The dependency problems it finds
    // are read afterwards through problems().
    if (RPM_FUNCTION(rpmtsCheck)(ts) != 0)
        throw cannotMakeTransaction();
    std::string found = problems();
    if (!found.empty()) {
        output += found + "\n";
        throw error(error::dependencies, 1, 1, 2) << Messages().getMessage("err_rpmtrans_check") << "\n"
                                                  << packages << "\n"
                                                  << found;
    }
    // Ordering puts each package after those it needs before the set runs.
    RPM_FUNCTION(rpmtsOrder)(ts);
    // RPMPROB_FILTER_NONE ignores no kind of problem, so, for example, a file conflict fails the
    // run.
    result = RPM_FUNCTION(rpmtsRun)(ts, nullptr, RPMPROB_FILTER_NONE);
    if (result == 0)
        return;
    found = problems();
    output += found.empty() ? "" : found + "\n";
    // When rpm reports no problems for a failed run, the whole captured log output stands in for
    // them in the message.
    throw error(error::packages, 1, 2, 2) << Messages().getMessage("err_rpmtrans_err") << "\n"
                                          << packages << "\n"
                                          << (found.empty() ? output : found);
}

// Joins the set's current problem strings with newlines, with no newline before the first. Two
// problems "a" and "b" give "a\nb", and none give "". Each string rpm returns is freed after it is
// copied.
std::string RpmTransaction::problems() const {
    std::string text;
    rpmps set = RPM_FUNCTION(rpmtsProblems)(ts);
    rpmpsi iterator = RPM_FUNCTION(rpmpsInitIterator)(set);
    while (rpmProblem problem = RPM_FUNCTION(rpmpsiNext)(iterator)) {
        char* line = RPM_FUNCTION(rpmProblemString)(problem);
        text += std::string(text.empty() ? "" : "\n") + (line ? line : "");
        free(line);
    }
    RPM_FUNCTION(rpmpsFreeIterator)(iterator);
    RPM_FUNCTION(rpmpsFree)(set);
    return text;
}
