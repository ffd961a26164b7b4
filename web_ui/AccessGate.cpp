#include "web_ui/AccessGate.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/util.h"
#include "web_ui/HtmlTemplate.h"
#include "web_ui/HtmlText.h"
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
#include <cstring>
#include <exception>
#include <map>

namespace access_gate {

namespace {

std::string& oneTimeSecret() {
    static std::string secret;
    return secret;
}

using Clock = std::chrono::steady_clock;

// Password logins per client address: an address whose last password was wrong is refused for
// failed_login_pause seconds, and one whose password is being checked is refused until its answer is
// given; other addresses are not held up. The remembered failures are bounded: when the table is full,
// the entry that failed longest ago makes room. An address whose password is being checked is always
// let in: those entries are bounded by the requests waiting for their answers, one per address.
class LoginAttempts {
public:
    static LoginAttempts& instance() {
        static LoginAttempts attempts;
        return attempts;
    }

    // True, with the check marked as running, when the address may try a password now.
    bool begin(const std::string& address) {
        const Clock::time_point now = Clock::now();
        auto found = entries.find(address);
        if (found != entries.end()) {
            if (found->second.checking || now - found->second.failedAt < pause())
                return false;
            found->second.checking = true;
            return true;
        }
        if (entries.size() >= capacity)
            makeRoom();
        entries[address] = {Clock::time_point(), true};
        return true;
    }

    bool hasFailed(const std::string& address) const {
        auto found = entries.find(address);
        return found != entries.end() && found->second.failedAt != Clock::time_point();
    }

    void end(const std::string& address, bool failed) {
        auto found = entries.find(address);
        if (found == entries.end())
            return;
        if (failed) {
            found->second.failedAt = Clock::now();
            found->second.checking = false;
        } else {
            entries.erase(found);
        }
    }

private:
    struct Entry {
        Clock::time_point failedAt;
        bool checking;
    };
    static constexpr size_t capacity = 256;
    static Clock::duration pause() { return std::chrono::seconds(failed_login_pause); }

    void makeRoom() {
        auto oldest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (!it->second.checking &&
                (oldest == entries.end() || it->second.failedAt < oldest->second.failedAt))
                oldest = it;
        if (oldest != entries.end())
            entries.erase(oldest);
    }

    std::map<std::string, Entry> entries;
};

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

std::string localeBase(const std::string& locale) {
    return locale.substr(0, locale.find('.'));
}

// The language of the selector a login form names, "-" taken for "_"; empty for anything else, which
// then chooses no language.
std::string offeredLanguage(const std::string& posted) {
    std::string name = localeBase(posted);
    std::replace(name.begin(), name.end(), '-', '_');
    for (const auto& language : Messages::getLanguages())
        if (language.first == name)
            return name;
    return std::string();
}

// Draws a login template in `locale`, or in the wizard's own locale when it is empty. The session
// remembers which, so that the form posted from the page is told from the choice of another language.
void renderLoginTemplate(httpd_arg* arg, WebSession& session, const char* name, TemplateVariables& variables,
                         const std::string& locale) {
    session.loginLocale = locale;
    page_replies::sendHtmlHead(arg);
    page_replies::sendCookieHeader(arg, session);
    httpd_printf(arg, "\r\n\r\n");
    const WebAsset& page = web_assets::get(name);
    const char* text = reinterpret_cast<const char*>(page.data);
    if (locale.empty())
        send_html_chunk(arg, text, page.size, variables);
    else
        send_html_chunk(arg, text, page.size, variables, Messages::tableFor(locale));
    page_replies::endReply(arg);
}

TemplateVariables loginVariables(const std::string& locale) {
    TemplateVariables variables;
    setVersionVariable(variables);
    languageSelector(variables["language_selector"], true, locale.empty() ? Messages::getLocale() : locale);
    variables["current_login"] = html_text::escapeHtml(password_check::getCurrentUserName());
    return variables;
}

struct LoginForm {
    std::string locale;
    std::string login;
    std::string password;
    // The locale the page that posted it was drawn in; empty for the wizard's own.
    std::string drawnIn;
};

void refuseLogin(httpd_arg* arg, WebSession& session, const LoginForm& form) {
    TemplateVariables variables = loginVariables(form.drawnIn);
    variables["current_login"] = html_text::escapeHtml(form.login);
    variables["current_password"] = "";
    renderLoginTemplate(arg, session, "templates/login_error.html", variables, form.drawnIn);
}

// The locale a login page asked for in `name` is drawn in; empty when that is the wizard's own.
std::string pageLocale(const std::string& name) {
    const std::string& locale = Messages::tableFor(name).getLocale();
    return localeBase(locale) == localeBase(Messages::getLocale()) ? std::string() : locale;
}

// The selector posts the form when another language is chosen: the page comes back in it with what
// was typed, and nothing is checked. Only this reply is in that language: the wizard's own locale
// changes for a logged-in session alone.
void switchLanguage(httpd_arg* arg, WebSession& session, const LoginForm& form) {
    const std::string locale = pageLocale(form.locale);
    TemplateVariables variables = loginVariables(locale);
    variables["current_login"] = html_text::escapeHtml(form.login);
    variables["current_password"] = html_text::escapeHtml(form.password);
    renderLoginTemplate(arg, session, "templates/login.html", variables, locale);
}

// The session a login page is answered with once its password is checked: one evicted meanwhile is
// replaced by a new one. Null, with the error page written, when there is no room for it.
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
    LoginAttempts::instance().end(address, !failure && !verdict.accepted && !form.password.empty());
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
void checkPasswordLater(const WebSession& session, const LoginForm& form, const std::string& address) {
    web_server_workers::Job* page = web_server_workers::suspendPage(nullptr);
    const std::string id = session.id();
    PasswordChecks::instance().submit(
        form.login, form.password, LoginAttempts::instance().hasFailed(address),
        [page, id, form, address](const password_check::Verdict& verdict, std::exception_ptr failure) {
            web_server_workers::resumePage(
                page,
                [id, form, address, verdict, failure](httpd_arg* arg) {
                    answerPasswordCheck(arg, id, form, address, verdict, failure);
                },
                std::chrono::steady_clock::now() + verdict.pause);
        });
}

std::string formField(httpd_arg* arg, const char* name, size_t limit) {
    std::string value;
    formVariable(arg, name, limit, value);
    return util::trim(value);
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
        TemplateVariables variables = loginVariables(std::string());
        renderLoginTemplate(arg, session, "templates/login.html", variables, std::string());
        return;
    }
    LoginForm form;
    form.locale = offeredLanguage(formField(arg, "login_locale", 20));
    form.login = formField(arg, "login", 1024);
    form.password = formField(arg, "password", 1024);
    form.drawnIn = session.loginLocale;
    const std::string shown = form.drawnIn.empty() ? Messages::getLocale() : form.drawnIn;
    if (!form.locale.empty() && localeBase(form.locale) != localeBase(shown)) {
        switchLanguage(arg, session, form);
        return;
    }
    const std::string address = clientAddress(arg);
    if (form.login.empty() || !password_check::isCurrentUser(form.login) ||
        !LoginAttempts::instance().begin(address)) {
        refuseLogin(arg, session, form);
        return;
    }
    checkPasswordLater(session, form, address);
}

std::string getCsrfToken() {
    const WebSession* session = WebSessions::instance().currentSession;
    if (!session)
        return std::string();
    Log::stream(3, true) << "Get csrf_token for session with id: " << session->id()
                         << "; token: " << session->csrfToken;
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
        Log::stream(3, true) << "Invalid csrf_token: '" << posted << "' != '"
                             << (session ? session->csrfToken : "") << "'";
        return false;
    }
    return true;
}

bool checkAccess(httpd_arg* arg) {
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
        setLocaleFromQuery(arg);
        if (!isPost(arg) || checkCsrfToken(arg))
            return true;
        page_replies::sendForbiddenPage(arg, "You do not have permission to access this document");
        return false;
    case WebSessions::not_logged_in:
        if (secretLogin(arg, *session))
            setLocaleFromQuery(arg);
        else
            loginPage(arg, *session);
        return false;
    case WebSessions::handed_over:
        page_replies::redirectWithCookie(arg, *session);
        setLocaleFromQuery(arg);
        return false;
    default:
        sessions.currentSession = nullptr;
        page_replies::sendInternalErrorPage(arg, "Too many sessions.");
        return false;
    }
}

} // namespace access_gate
