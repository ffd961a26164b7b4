#pragma once

#include "httpd/tarvik.h"
#include "web_ui/HtmlTemplate.h"

#include <string>
#include <vector>

class TiXmlElement;

// The wizard's first step: products, releases, installation types and the preview of components.
namespace products_page {

enum Mode { productsMode = 0, installationTypesMode = 1 };

// One release the page lists.
struct ReleaseRecord {
    std::string id;
    std::string version;
    std::string name;
    std::string displayTag;
    bool selected = false;
    std::vector<std::string> typeNames;
    std::vector<std::string> typeDescriptions;
    size_t typeCount() const { return typeNames.size(); }
};

void productsPage(httpd_arg* arg, Mode mode);
void productsPage(httpd_arg* arg);
void installationTypesPage(httpd_arg* arg);

// Sends the administrator's choice; the back end's answer text.
std::string productsPost(httpd_arg* arg);

void productRow(const TiXmlElement& product, TemplateVariables& variables);
// The releases newer than the installed version (all when none is installed); sets its codename.
std::vector<ReleaseRecord> collectReleases(const TiXmlElement& releases, const std::string& installedVersion,
                                           std::string& installedCodename);
const ReleaseRecord& defaultRelease(const std::vector<ReleaseRecord>& records);
void releaseOptions(const std::vector<ReleaseRecord>& records, std::string& out);
std::string releaseLabel(const ReleaseRecord& record);
// The installation types of the releases, for the page's script: a JSON object of release ids, each with
// its list of [name, description] pairs.
std::string installationTypes(const std::vector<ReleaseRecord>& records);
void bestWithNotice(const TiXmlElement& info, TemplateVariables& variables);

} // namespace products_page
