#pragma once

#include "httpd/tarvik.h"
#include "web_ui/HtmlTemplate.h"

#include <string>

class TiXmlElement;

// Where the installer takes its packages from, where it stores them, the proxy and the language.
namespace preferences_page {

// One group of fields: valid, or its error block.
struct FieldGroup {
    bool valid = true;
    std::string error;
};

// The page's view of one preferences answer.
struct PreferencesForm {
    bool allValid = true;
    int sourceType = 0; // 0 official update server, 1 mirror, 2 local directory
    bool sourceLocked = false;
    FieldGroup sourceTypeGroup;
    std::string mirrorAddress;
    FieldGroup mirror;
    std::string sourcePath;
    FieldGroup source;
    std::string targetPath;
    FieldGroup target;
    bool proxyUse = false;
    std::string proxyHost;
    std::string proxyPort;
    FieldGroup proxy;
    bool proxyLoginUse = false;
    std::string proxyUser;
    std::string proxyPassword;
    FieldGroup proxyLogin;

    void read(const TiXmlElement& preferences);
    void fillVariables(TemplateVariables& variables) const;
};

void preferencesPage(httpd_arg* arg);
// Sends the submitted form as the new preferences; the back end's answer text.
std::string preferencesPost(httpd_arg* arg);

} // namespace preferences_page
