/*
 * Checks a login and password through PAM: checkPassword opens a PamSession and runs
 * authentication, then account management. The conversation callback gets the session's exchange
 * as application data and answers hidden prompts with the password. The fail-delay callback stores
 * PAM's requested pause in the same exchange, and checkPassword returns it as Verdict.pause
 * instead of sleeping. The PamSession destructor ends the transaction with its last status.
 */
#include "web_ui/password_check.h"

#include "web_ui/PamLibrary.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace password_check {

namespace {

// The first of these files that exists chooses the service; "other" is used when neither does.
std::string pamService() {
    if (fileops::exists("/etc/pam.d/system-auth"))
        return "system-auth";
    if (fileops::exists("/etc/pam.d/common-auth"))
        return "common-auth";
    return "other";
}

// Each answer is zeroed before it is freed, so the password copy does not remain in freed memory.
void freeResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i)
        if (responses[i].resp) {
            std::memset(responses[i].resp, 0, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    std::free(responses);
}

} // namespace

Verdict checkPassword(const std::string& login, const std::string& password) {
    PamSession session(pamService(), login, password);
    Verdict verdict;
    // The account step refuses locked and expired accounts that would still authenticate.
    verdict.accepted = session.run(PAM_FUNCTION(pam_authenticate), "pam_authenticate") &&
                       session.run(PAM_FUNCTION(pam_acct_mgmt), "pam_acct_mgmt");
    verdict.pause = session.failDelay();
    return verdict;
}

int pamConversation(int count, const pam_message** messages, pam_response** responses, void* exchange) {
    // Some modules pass no place for answers along with their messages.
    if (count <= 0 || !responses)
        return PAM_CONV_ERR;
    *responses = nullptr;
    // The module frees the answers with free, hence calloc and strdup; calloc leaves each resp
    // null, so prompts given no answer stay null.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers) {
        Log::stream(0, true) << "ERROR: PAM memory allocation error";
        return PAM_CONV_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            // Without an exchange, a hidden prompt gets a null answer.
            if (exchange)
                answers[i].resp = strdup(static_cast<const PamExchange*>(exchange)->password.c_str());
            break;
        case PAM_PROMPT_ECHO_ON:
        case PAM_BINARY_PROMPT:
            break;
        case PAM_ERROR_MSG:
            Log::stream(0, true) << "ERROR: PAM Error: " << (messages[i]->msg ? messages[i]->msg : "");
            break;
        case PAM_TEXT_INFO:
            Log::stream(0, true) << "Notice: PAM Message: " << (messages[i]->msg ? messages[i]->msg : "");
            break;
        default:
            // An unknown style drops every answer made so far, password copies included, and fails
            // the whole conversation.
            freeResponses(answers, count);
            return PAM_CONV_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

void keepFailDelay(int status, unsigned microseconds, void* exchange) {
    // Only failures record a delay; a later call replaces an earlier one.
    if (status != PAM_SUCCESS && exchange)
        static_cast<PamExchange*>(exchange)->failDelay = std::chrono::microseconds(microseconds);
}

std::string getCurrentUserName() {
    const uid_t uid = getuid();
    passwd entry;
    passwd* found = nullptr;
    char buffer[16384];
    // The fixed buffer is used for the entry's strings; when it is too small, getpwuid_r fails and
    // this throws.
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        throw error(error::system, 1, 1, 3) << "Can't get user info for pid=" << static_cast<int>(uid);
    return found->pw_name;
}

bool isCurrentUser(const std::string& login) {
    return login == getCurrentUserName();
}

} // namespace password_check

// PAM keeps pointers to `conversation` and `exchange`, which is why the class cannot be copied.
PamSession::PamSession(const std::string& service, const std::string& login, const std::string& password)
    : service(service) {
    exchange.password = password;
    conversation.conv = password_check::pamConversation;
    conversation.appdata_ptr = &exchange;
    try {
        status = PAM_FUNCTION(pam_start)(service.c_str(), login.c_str(), &conversation, &handle);
    } catch (error& e) {
        e.addLine(error::system, 1, 1, 3) << "unable to start PAM facility " << service;
        throw;
    }
    if (status != PAM_SUCCESS) {
        error failure(error::system, 1, 1, 3);
        failure << "unable to start PAM facility " << service << ": " << status << " - "
                << PAM_FUNCTION(pam_strerror)(handle, status);
        // Ended here because a constructor that throws never runs its destructor.
        end(handle, status);
        handle = nullptr;
        throw failure;
    }
    // The caller answers a failure after the delay; the thread that checks does not sleep it.
    void (*delay)(int, unsigned, void*) = password_check::keepFailDelay;
    // The callback goes in as an item, cast to the pointer type pam_set_item takes.
    PAM_FUNCTION(pam_set_item)(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
}

// The status is kept so the destructor passes the last result to pam_end.
bool PamSession::run(int (*step)(pam_handle_t*, int), const char* what) {
    status = step(handle, 0);
    if (status == PAM_SUCCESS)
        return true;
    Log::stream(2, true) << "DEBUG: " << what << " failed. facility=" << service << ": " << status << " - "
                         << PAM_FUNCTION(pam_strerror)(handle, status);
    return false;
}

void PamSession::end(pam_handle_t* handle, int lastStatus) {
    // A null handle (a start that failed) is skipped; an error from pam_end is only logged.
    if (handle && PAM_FUNCTION(pam_end)(handle, lastStatus) == PAM_SYSTEM_ERR)
        Log::stream(0, true) << "ERROR: pam_end() return error";
}
