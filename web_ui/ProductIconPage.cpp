#include "web_ui/ProductIconPage.h"

#include "common/runtime/ImageType.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/transport/WebUiTransport.h"
#include "web_ui/AccessGate.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"
#include "web_ui/WebAssets.h"

#include <tinyxml.h>

#include <cstring>
#include <vector>

namespace {

// Characters outside the alphabet are skipped; the text ends at the first '='.
std::string decodeBase64(const std::string& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const char* found = c ? std::strchr(alphabet, c) : nullptr;
        if (!found)
            continue;
        group = group << 6 | static_cast<unsigned>(found - alphabet);
        if (++count == 4) {
            bytes +=
                {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
            group = 0;
            count = 0;
        }
    }
    if (count == 2)
        bytes += static_cast<char>(group >> 4);
    if (count == 3)
        bytes += {static_cast<char>(group >> 10), static_cast<char>(group >> 2)};
    return bytes;
}

// The icon's bytes from the back end; empty when it has none to give. A browser that leaves the page
// gives its icons up: the back end, which answers one request at a time, drops their requests rather
// than keep the next page waiting behind them.
std::string backendIcon(httpd_arg* arg, const std::string& productId, bool enabled) {
    TiXmlDocument request;
    TiXmlElement* command = startRequest(request, "get_product_icon")->FirstChildElement("command");
    command->SetAttribute("prod_id", productId);
    command->SetAttribute("enabled", enabled ? "true" : "false");
    TiXmlDocument document;
    std::string status;
    std::vector<std::string> warnings;
    try {
        const TiXmlElement* data = processPageRequest(arg, document, requestText(request), status, warnings,
                                                      nullptr, WhenBrowserLeaves::giveUp);
        if (data && status == "ok")
            return decodeBase64(tinybind::Element(data).text(false));
    } catch (const error&) {
    } catch (const tinybind::err&) {
    } catch (const WebUiTransport::abandoned&) {
    }
    return std::string();
}

} // namespace

void productIconPage(httpd_arg* arg, bool enabled) {
    if (!access_gate::checkAccess(arg, access_gate::QueryLocale::ignored))
        return;
    const int replyStart = arg->output.used;
    const std::string productId = queryVariable(arg, "prod_id", 1024);
    const std::string icon = productId.empty() ? std::string() : backendIcon(arg, productId, enabled);
    // An image is answered with an image, also where the request cycle sent a redirect; bytes of any
    // other kind never reach the browser.
    page_replies::discardReplySince(arg, replyStart);
    const char* type = image_type::contentType(icon.data(), icon.size());
    if (!type) {
        const WebAsset& fallback = web_assets::get(enabled ? "/images/icon_default_product.png"
                                                           : "/images/icon_default_product_disabled.png");
        page_replies::sendBytes(arg, "image/png", fallback.data, fallback.size);
    } else {
        page_replies::sendBytes(arg, type, icon.data(), icon.size());
    }
}

void enabledProductIconPage(httpd_arg* arg) {
    productIconPage(arg, true);
}

void disabledProductIconPage(httpd_arg* arg) {
    productIconPage(arg, false);
}
