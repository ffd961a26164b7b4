#include "web_ui/AccessGate.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "web_ui/HtmlTemplate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/LoginAttempts.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"
#include "web_ui/PasswordChecks.h"
#include "web_ui/WebAssets.h"
#include "web_ui/WebServerWorkers.h"
#include "web_ui/WebSession.h"
#include "web_ui/password_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>

namespace access_gate {

namespace {

// What the log shows of a session's id and token.
const char* const maskedSecret = "********";

std::string& oneTimeSecret() {
    static std::string secret;
    return secret;
}

using Clock = std::chrono::steady_clock;
using web_server_workers::Job;

LoginAttempts& loginAttempts() {
    static LoginAttempts attempts(std::chrono::seconds(failed_login_pause), waiting_logins_per_address);
    return attempts;
}

// The client's address; an IPv6 client is counted by its /64 network, which is what one host gets.
std::string clientAddress(httpd_arg* arg) {
    const char* text = httpd_get_env(arg, "REMOTE_ADDR");
    if (!text)
        return std::string();
    in6_addr address;
    if (inet_pton(AF_INET6, text, &address) != 1)
        return text;
    std::memset(address.s6_addr + 8, 0, 8);
    char network[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &address, network, sizeof network) ? network : text;
}

// The language of the selector a name stands for, "-" taken for "_"; empty for one it does not offer.
std::string offeredLanguage(const std::string& name) {
    std::string language = name.substr(0, name.find('.'));
    std::replace(language.begin(), language.end(), '-', '_');
    for (const auto& offered : Messages::getLanguages())
        if (offered.first == language)
            return language;
    return std::string();
}

// The language a login page in `locale` is drawn in: English for a locale the selector does not offer
// (C, POSIX), whose texts are the English ones.
std::string pageLanguage(const std::string& locale) {
    const std::string language = offeredLanguage(locale);
    return language.empty() ? "en_US" : language;
}

// Draws a login template in `language`. The form carries the language in "page_locale", so that what it
// posts is told from the choice of another language by itself, whatever the browser asked for between.
void renderLoginTemplate(httpd_arg* arg, WebSession& session, const char* name, TemplateVariables& variables,
                         const std::string& language) {
    variables["page_locale"] = html_text::escapeAttribute(language);
    setPageLanguage(variables, language);
    page_replies::sendHtmlHead(arg);
    page_replies::sendCookieHeader(arg, session);
    httpd_printf(arg, "\r\n\r\n");
    const WebAsset& page = web_assets::get(name);
    send_html_chunk(arg, reinterpret_cast<const char*>(page.data), page.size, variables,
                    Messages::tableFor(language));
    page_replies::endReply(arg);
}

TemplateVariables loginVariables(const std::string& language) {
    TemplateVariables variables;
    setVersionVariable(variables);
    languageSelector(variables["language_selector"], true, language);
    variables["current_login"] = html_text::escapeHtml(password_check::getCurrentUserName());
    return variables;
}

struct LoginForm {
    // The language chosen in the selector; empty for one it does not offer.
    std::string locale;
    std::string login;
    std::string password;
    // The language of the page that posted it.
    std::string shownIn;
};

// The login page again without the password, with the text of `reasonKey` in the page's language; the
// wrong-password text without one.
void refuseLogin(httpd_arg* arg, WebSession& session, const LoginForm& form,
                 const char* reasonKey = nullptr) {
    TemplateVariables variables = loginVariables(form.shownIn);
    variables["current_login"] = html_text::escapeHtml(form.login);
    variables["current_password"] = "";
    variables["refusal_reason"] = reasonKey ? Messages::tableFor(form.shownIn).getMessage(reasonKey) : "";
    renderLoginTemplate(arg, session, "templates/login_error.html", variables, form.shownIn);
}

// The selector posts the form when another language is chosen: the page comes back in it with what
// was typed, and nothing is checked. Only this reply is in that language: the wizard's own locale
// changes for a logged-in session alone.
void switchLanguage(httpd_arg* arg, WebSession& session, const LoginForm& form) {
    TemplateVariables variables = loginVariables(form.locale);
    variables["current_login"] = html_text::escapeHtml(form.login);
    variables["current_password"] = html_text::escapeHtml(form.password);
    renderLoginTemplate(arg, session, "templates/login.html", variables, form.locale);
}

// The session a login page is answered with after a wait: one evicted meanwhile is replaced by a new
// one. Null, with the error page written, when there is no room for it.
WebSession* answeringSession(httpd_arg* arg, const std::string& id, const std::string& address) {
    WebSessions& sessions = WebSessions::instance();
    WebSession* session = sessions.find(id);
    if (!session && sessions.createSession(address, session) != WebSessions::active) {
        page_replies::sendInternalErrorPage(arg, "Too many sessions.");
        return nullptr;
    }
    WebSessions::currentSession = session;
    return session;
}

void answerPasswordCheck(httpd_arg* arg, const std::string& sessionId, const LoginForm& form,
                         const std::string& address, const password_check::Verdict& verdict,
                         std::exception_ptr failure) {
    loginAttempts().end(address, !failure && !verdict.accepted && !form.password.empty(), Clock::now());
    if (failure)
        std::rethrow_exception(failure);
    WebSession* session = answeringSession(arg, sessionId, address);
    if (!session)
        return;
    if (!verdict.accepted) {
        refuseLogin(arg, *session, form);
        return;
    }
    if (!form.locale.empty())
        setLocale(form.locale);
    WebSessions::instance().loginSession(*session);
    page_replies::sendHtmlHead(arg);
    page_replies::sendCookieHeader(arg, *session);
    page_replies::sendRefreshPage(arg);
}

// The page is answered once the password is checked and, for a wrong one, once the pause PAM asks for
// is over. Neither a worker nor the session waits for either: checks from many addresses would take
// every session of the table.
void checkPasswordLater(const std::string& sessionId, const LoginForm& form, const std::string& address) {
    Job* page = web_server_workers::suspendPage(nullptr);
    PasswordChecks::instance().submit(
        form.login, form.password, loginAttempts().hasFailed(address),
        [page, sessionId, form, address](const password_check::Verdict& verdict, std::exception_ptr failure) {
            web_server_workers::resumePage(
                page,
                [sessionId, form, address, verdict, failure](httpd_arg* arg) {
                    answerPasswordCheck(arg, sessionId, form, address, verdict, failure);
                },
                Clock::now() + verdict.pause);
        });
}

// The login has its address's turn: its password is checked at `checkAt`, once the pause after a wrong
// password from the address is over.
void checkPasswordAt(const std::string& sessionId, const LoginForm& form, const std::string& address,
                     Clock::time_point checkAt) {
    if (checkAt <= Clock::now()) {
        checkPasswordLater(sessionId, form, address);
        return;
    }
    Job* page = web_server_workers::suspendPage(nullptr);
    web_server_workers::resumePage(
        page, [sessionId, form, address](httpd_arg*) { checkPasswordLater(sessionId, form, address); },
        checkAt);
}

// Waits behind the logins from its address that came before it until its turn comes, when it is checked
// whatever those logins were answered, or until `waitUntil`, when it is refused unchecked. Like a
// password check, the wait holds neither a worker nor the session.
void waitForTurn(const std::string& sessionId, const LoginForm& form, const std::string& address,
                 Clock::time_point waitUntil) {
    Job* page = web_server_workers::suspendPage(nullptr);
    const uint64_t ticket = loginAttempts().wait(
        address, [page](Clock::time_point checkAt) { web_server_workers::hastenPage(page, checkAt); });
    web_server_workers::resumePage(
        page,
        [sessionId, form, address, ticket](httpd_arg* arg) {
            if (const std::optional<Clock::time_point> checkAt = loginAttempts().leave(address, ticket)) {
                checkPasswordAt(sessionId, form, address, *checkAt);
                return;
            }
            if (WebSession* session = answeringSession(arg, sessionId, address))
                refuseLogin(arg, *session, form, "web_login_still_checking");
        },
        waitUntil);
}

// A login from an address waits while others from it are checked or wait, as long as few others wait
// and for a bounded time; a login that is not checked is told so, never that its password was wrong.
void login(httpd_arg* arg, WebSession& session, const LoginForm& form, const std::string& address) {
    const Clock::time_point now = Clock::now();
    const LoginAttempts::Arrival arrival = loginAttempts().arrive(address, now);
    switch (arrival.admission) {
    case LoginAttempts::Admission::check:
        checkPasswordAt(session.id(), form, address, arrival.checkAt);
        return;
    case LoginAttempts::Admission::wait:
        waitForTurn(session.id(), form, address, now + std::chrono::seconds(login_wait_seconds));
        return;
    case LoginAttempts::Admission::refuse:
        refuseLogin(arg, session, form, "web_login_still_checking");
        return;
    }
}

std::string formField(httpd_arg* arg, const char* name, size_t limit) {
    std::string value;
    formVariable(arg, name, limit, value);
    return util::trim(value);
}

bool hasFormField(httpd_arg* arg, const char* name) {
    std::string value;
    return formVariable(arg, name, 1, value);
}

// The login form, which carries no token: a tab that showed it before another logged the session in
// posts it with the session's cookie.
bool isLoginForm(httpd_arg* arg) {
    return isPost(arg) && hasFormField(arg, "login") && !hasFormField(arg, "csrf_token");
}

void switchLocale(httpd_arg* arg, QueryLocale queryLocale) {
    if (queryLocale == QueryLocale::switches)
        setLocaleFromQuery(arg);
}

} // namespace

void setOneTimeSecret(const std::string& secret) {
    oneTimeSecret() = secret;
}

bool secretLogin(httpd_arg* arg, WebSession& session) {
    if (oneTimeSecret().empty() || !httpd_get_env(arg, "QUERY_STRING"))
        return false;
    const std::string given = queryVariable(arg, "secret", 256);
    if (given.empty() || given != oneTimeSecret())
        return false;
    oneTimeSecret().clear();
    WebSessions::instance().loginSession(session);
    page_replies::redirectWithCookie(arg, session);
    return true;
}

void loginPage(httpd_arg* arg, WebSession& session) {
    if (!isPost(arg)) {
        const std::string language = pageLanguage(Messages::getLocale());
        TemplateVariables variables = loginVariables(language);
        renderLoginTemplate(arg, session, "templates/login.html", variables, language);
        return;
    }
    LoginForm form;
    form.locale = offeredLanguage(formField(arg, "login_locale", 20));
    form.login = formField(arg, "login", 1024);
    form.password = formField(arg, "password", 1024);
    // A form without its page's language is taken as drawn in the wizard's.
    form.shownIn = offeredLanguage(formField(arg, "page_locale", 20));
    if (form.shownIn.empty())
        form.shownIn = pageLanguage(Messages::getLocale());
    if (!form.locale.empty() && form.locale != form.shownIn) {
        switchLanguage(arg, session, form);
        return;
    }
    if (form.login.empty() || !password_check::isCurrentUser(form.login)) {
        refuseLogin(arg, session, form);
        return;
    }
    login(arg, session, form, clientAddress(arg));
}

std::string getCsrfToken() {
    const WebSession* session = WebSessions::instance().currentSession;
    if (!session)
        return std::string();
    Log::stream(3, true) << "Get csrf_token for session with id: " << maskedSecret
                         << "; token: " << maskedSecret;
    return session->csrfToken;
}

bool checkCsrfToken(httpd_arg* arg) {
    const WebSession* session = WebSessions::instance().currentSession;
    std::string posted;
    if (!formVariable(arg, "csrf_token", 40, posted)) {
        Log::stream(3, true) << "tarvik_get_var(csrf_token, ...) failed";
        return false;
    }
    if (!session || posted != session->csrfToken) {
        Log::stream(3, true) << "Invalid csrf_token: '" << utf8::one_line_text(posted) << "' != '"
                             << (session ? maskedSecret : "") << "'";
        return false;
    }
    return true;
}

bool checkAccess(httpd_arg* arg, QueryLocale queryLocale) {
    if (isPost(arg) && (arg->flags & HTTPD_MORE_INPUT))
        return false;
    WebSessions& sessions = WebSessions::instance();
    WebSession* session = nullptr;
    const std::string address = clientAddress(arg);
    int result = sessions.checkSession(httpd_get_header(arg, "Cookie"), address, session);
    sessions.currentSession = session;
    if (result == WebSessions::unknown || result == WebSessions::malformed) {
        result = sessions.createSession(address, session);
        sessions.currentSession = session;
        if (result == WebSessions::active)
            result = WebSessions::not_logged_in;
    }
    switch (result) {
    case WebSessions::active:
        // Logged in already: the login form changes nothing and leads to the wizard's page.
        if (isLoginForm(arg)) {
            page_replies::redirectToCurrentPage(arg);
            return false;
        }
        // A refused form changes nothing, its language neither.
        if (isPost(arg) && !checkCsrfToken(arg)) {
            page_replies::sendForbiddenPage(arg, "You do not have permission to access this document");
            return false;
        }
        switchLocale(arg, queryLocale);
        return true;
    case WebSessions::not_logged_in:
        if (secretLogin(arg, *session))
            switchLocale(arg, queryLocale);
        else
            loginPage(arg, *session);
        return false;
    case WebSessions::handed_over:
        page_replies::redirectWithCookie(arg, *session);
        switchLocale(arg, queryLocale);
        return false;
    default:
        sessions.currentSession = nullptr;
        page_replies::sendInternalErrorPage(arg, "Too many sessions.");
        return false;
    }
}

} // namespace access_gate
