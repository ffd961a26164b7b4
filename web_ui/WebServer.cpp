#include "web_ui/WebServer.h"

#include "common/runtime/util.h"
#include "web_ui/AccessGate.h"
#include "web_ui/ClearPage.h"
#include "web_ui/ComponentsPage.h"
#include "web_ui/ExaminePage.h"
#include "web_ui/LogPage.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PasswordChecks.h"
#include "web_ui/PreferencesPage.h"
#include "web_ui/ProductIconPage.h"
#include "web_ui/ProductsPage.h"
#include "web_ui/ProgressPages.h"
#include "web_ui/SettingsPage.h"
#include "web_ui/SummaryPage.h"
#include "web_ui/WebAssets.h"
#include "web_ui/WebServerWorkers.h"

#include <signal.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

namespace {

using web_server_workers::Page;

// Pages are written by this many threads at most at once.
const size_t page_threads = 16;

// The largest form the wizard posts, the settings or components page of several products, has fields
// of at most 2 KiB each (three times that form-encoded); a larger body is refused before it is read.
const unsigned long long max_form_bytes = 256 * 1024;

const char* contentTypeOf(const std::string& name) {
    static const std::pair<const char*, const char*> types[] = {
        {".gif", "image/gif"}, {".png", "image/png"}, {".css", "text/css"}, {".js", "text/javascript"}};
    for (const auto& type : types) {
        const size_t length = std::strlen(type.first);
        if (name.size() > length && name.compare(name.size() - length, length, type.first) == 0)
            return type.second;
    }
    return "application/octet-stream";
}

void staticFilePage(httpd_arg* arg) {
    const WebAsset& asset = *static_cast<const WebAsset*>(arg->user_data);
    page_replies::sendBytes(arg, contentTypeOf(asset.name), asset.data, asset.size);
}

// Every URL without a page of its own: the server's file handling would show the working directory
// of a root process, so only the gate and a 404 answer here.
void unknownPage(httpd_arg* arg) {
    if (access_gate::checkAccess(arg, access_gate::QueryLocale::ignored))
        page_replies::sendNotFoundPage(arg);
}

bool bodyTooLarge(httpd_arg* arg) {
    const char* length = httpd_get_header(arg, "Content-Length");
    return length && std::strtoull(length, nullptr, 10) > max_form_bytes;
}

void sendTooLarge(httpd_arg* arg) {
    httpd_printf(arg, "HTTP/1.1 413 Request Entity Too Large\r\n");
    httpd_printf(arg, "Content-Type: text/html\r\n");
    httpd_printf(arg, "\r\n");
    httpd_printf(arg, "<!DOCTYPE html><html><head><title>413 Request Entity Too Large</title></head>"
                      "<body><H1>Request Entity Too Large</H1></body></html>\r\n");
    page_replies::endReply(arg);
}

// Every URL but the static files: a body larger than any form is refused at once, anything else is
// written by a worker (its user data is the Page).
void wizardPage(httpd_arg* arg) {
    if (!arg->state && !(arg->flags & HTTPD_ABORTED) && bodyTooLarge(arg))
        return sendTooLarge(arg);
    web_server_workers::runOnWorker(arg);
}

struct PageUrl {
    const char* url;
    Page page;
};

const PageUrl page_urls[] = {
    {"/", {rootPage, nullptr}},
    {"/cp.html", {componentParamsPage, nullptr}},
    {"/examine.html", {examinePage, nullptr}},
    {"/select_components.html", {selectComponentsPage, nullptr}},
    {"/update_components.html", {updateComponentsPage, nullptr}},
    {"/add_components.html", {addComponentsPage, nullptr}},
    {"/summary.html", {summary_page::summaryPage, nullptr}},
    {"/iup.html", {products_page::productsPage, nullptr}},
    {"/installation_types.html", {products_page::installationTypesPage, nullptr}},
    {"/log.html", {log_page::logPage, nullptr}},
    {"/clear.html", {clear_page::clearPage, nullptr}},
    {"/preferences.html", {preferences_page::preferencesPage, nullptr}},
    {"/install_progress.html", {installProgressPage, nullptr}},
    {"/percentage.html", {percentagePage, nullptr}},
    {"/get_enabled_product_icon", {enabledProductIconPage, nullptr}},
    {"/get_disabled_product_icon", {disabledProductIconPage, nullptr}},
};

const Page unknown_page = {unknownPage, nullptr};

// The checks go first: what they answer resumes pages on the workers.
void stopPageThreads() {
    PasswordChecks::instance().stop();
    web_server_workers::stop();
}

// A null entry closes the vector; the count does not include it.
class ArgumentVector {
public:
    explicit ArgumentVector(const std::vector<std::string>& arguments) : texts(arguments) {
        for (std::string& text : texts)
            pointers.push_back(&text[0]);
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(texts.size()); }
    char** get() { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

} // namespace

std::vector<std::string> serverArguments(int port, const std::string& certificatePath,
                                         const std::string& sslProtocols, const std::string& sslCiphers,
                                         const std::string& sslCipherServerPreference) {
    std::vector<std::string> arguments = {"dizadizezeroz", "-ports"};
    if (certificatePath.empty()) {
        arguments.push_back(std::to_string(port));
        return arguments;
    }
    arguments.insert(arguments.end(), {std::to_string(port) + "s", "-ssl_cert", certificatePath});
    const std::pair<const char*, const std::string*> tls[] = {
        {"-ssl_protocols", &sslProtocols},
        {"-ssl_ciphers", &sslCiphers},
        {"-ssl_cipher_server_preference", &sslCipherServerPreference}};
    for (const auto& option : tls)
        if (!option.second->empty())
            arguments.insert(arguments.end(), {option.first, *option.second});
    return arguments;
}

void rootPage(httpd_arg* arg) {
    if (access_gate::checkAccess(arg))
        page_replies::redirectToCurrentPage(arg);
}

void loadWebSecret() {
    const std::string secret = util::get_env("WEB_SECRET");
    if (!secret.empty())
        access_gate::setOneTimeSecret(secret);
}

void registerPages(httpd_context* context) {
    for (const PageUrl& entry : page_urls)
        httpd_register_uri(context, entry.url, wizardPage, const_cast<Page*>(&entry.page));
}

void registerStaticFiles(httpd_context* context) {
    for (size_t i = 0; i < web_assets::count; ++i) {
        const WebAsset& asset = web_assets::all[i];
        if (asset.name[0] == '/')
            httpd_register_uri(context, asset.name, staticFilePage, const_cast<WebAsset*>(&asset));
    }
}

int webServerMain(int port, const std::string& certificatePath, const std::string& sslProtocols,
                  const std::string& sslCiphers, const std::string& sslCipherServerPreference,
                  const volatile char* stopFlag) {
    signal(SIGPIPE, SIG_IGN);
    // The only children of this process are the helpers of PAM modules, which wait for them: a reaper
    // here would take them first and fail the login, and so would a SIGCHLD ignored by whoever
    // started the installer.
    signal(SIGCHLD, SIG_DFL);
    // Answers keep their white space: console text and multi-line messages stay as written.
    TiXmlBase::SetCondenseWhiteSpace(false);
    loadWebSecret();
    ArgumentVector arguments(
        serverArguments(port, certificatePath, sslProtocols, sslCiphers, sslCipherServerPreference));
    httpd_context* context = httpd_init(arguments.count(), arguments.get());
    registerPages(context);
    registerStaticFiles(context);
    httpd_register_uri(context, "*", wizardPage, const_cast<Page*>(&unknown_page));
    web_server_workers::start(page_threads);
    PasswordChecks::instance().start();
    try {
        while (!stopFlag || !*stopFlag)
            httpd_poll(context, 1000);
    } catch (...) {
        stopPageThreads();
        httpd_fini(context);
        throw;
    }
    stopPageThreads();
    httpd_fini(context);
    return 0;
}
