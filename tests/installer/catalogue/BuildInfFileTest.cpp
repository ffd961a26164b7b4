/*
 * Checks how BuildInfFile reads build description XML files, from the values it extracts to the
 * errors and warnings it reports. Each fixture is loaded into a BuildInfFile and flattened by
 * describe() into a map from dotted field names to rendered strings. Those maps are compared with
 * the expectation tables below. Broken inputs come from variant(), which writes a copy of a
 * fixture with textual edits applied, or from write() with description(), which builds small
 * synthetic documents. failure() returns the resulting error for exact-text checks. logText()
 * accumulates every log line, so tests take offsets into it. Options::instance() and
 * Opsys::override_vendor are process-wide settings that some tests change.
 */
#include "tests/installer/catalogue/BuildInfFileTestSupport.h"

#include "installer/settings/Options.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

using namespace buildinftest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Adds nothing to BuildInfTest; it exists so these tests are grouped under their own suite name.
class BuildInfFileTest : public BuildInfTest {};

// Read once during static initialisation; build.gpgPublicKey must equal the file's contents
// character for character.
const std::string moxelKey = testsupport::readFile(sourcePath("keys/moxeltest-repo.asc"));

// Rendering of a settings element: "settings: " followed by the id of each setting child in
// document order.
const std::string moxelSettings = "settings: company, admin_password, admin_email, default_domain, "
                                  "server_hostname, panel_port, quota_ratio, backup_dir, docs_url, welcome, "
                                  "license_key, enable_firewall, group";

// Rendering of component groups: name(type and options)[description]{members}, with nested groups
// written inline as members and top-level groups separated by "; ".
const std::string moxelGroups =
    "Hosting services(sub)[Services for hosted sites]{web, dns, Mail server(radio, default mail-postfix, "
    "switch mail-exim>mail-postfix mail-postfix>mail-exim)[One mail server at a time]{mail-postfix, "
    "mail-exim}}; Additional tools(sub)[Tools beside the hosting services]{backup, pagewright}";

// Rendering of installation types: name(description): component list, with types separated by ";
// ". The Debian and CentOS Moxel fixtures must give exactly this text.
const std::string moxelTypes =
    "Minimal(The panel core only.): base; "
    "Recommended(The panel with web, mail and DNS services.): base, web, mail-postfix, dns, vz-tools; "
    "Full, Everything(Every component of the release.): base, web, mail-postfix, dns, backup, pagewright";

struct FieldCheck {
    // Fixture name constant from the support header; it is used both to locate the file and to key
    // the loaded-fields map.
    const char* fixture;
    const char* field;
    std::string expected;
};

// Fields whose values the two Moxel descriptions share.
std::vector<FieldCheck> moxelCommon(const char* f) {
    // Tags every entry with fixture f, so calling this once per Moxel fixture checks both files
    // against identical values. An empty expected string still requires the field to be present,
    // and "(none)" is how describe() renders an absent element.
    return {
        {f, "build.os_name", "Linux"},
        {f, "build.os_arch", "x86_64"},
        {f, "build.environment", ""},
        {f, "build.ezTemplatePrefix", "moxel18"},
        {f, "build.deprecated", "false"},
        {f, "build.sendFeedback", "yes"},
        {f, "build.uninstallSupport", "yes"},
        {f, "build.gpgPublicKey", moxelKey},
        {f, "build.examinations",
         "pre_any|Free space|examine/check-disk.sh|examine/run-check.sh|--min-mb=100|-|; "
         "post_install|Services|examine/check-services.sh||"
         "--rc={RC} --from={FROM_RELEASE_VERSION} --to={TO_RELEASE_VERSION}|always|"},
        {f, "build.bootstrapper.element",
         "bootstrapper: package, prep/execute, post/execute, post/commit, pkgs/rollback, prep/execute, "
         "post-patch/execute"},
        {f, "product.id", "moxel"},
        {f, "product.keyPackages", "[moxeltest-core] [moxeltest-core-libs]"},
        {f, "product.upgradeCodes", "MOXEL-UPGRADE-18"},
        {f, "product.productCodes", "MOXEL-18.0.1"},
        {f, "product.release", "moxel-18.0.1|Moxel 18.0.1|Kestrel|18.0.1|17.0.0"},
        {f, "product.parametersFile", "/usr/local/zeq/var/moxel-settings.params"},
        {f, "extCatalogPackages", ""},
        {f, "portOptions", "mail/postfix{TLS=on} www/nginx{WITH_DEBUG=off, WITH_HTTP2=on}"},
        {f, "preferredPackages", "moxeltest-mail-postfix"},
        {f, "forceRemovePackages", "moxeltest-broken-plugin"},
        {f, "removablePackages", "moxeltest-legacy-tools, moxeltest-old-webmail"},
        {f, "installationTypes", moxelTypes},
        {f, "groups", moxelGroups},
        {f, "components", "base, web, mail-postfix, mail-exim, dns, backup, pagewright, vz-tools"},
        {f, "component.base.description", "Moxel core"},
        {f, "component.base.keyPackageSets", "[moxeltest-core]"},
        {f, "component.base.classes", "core, panel"},
        {f, "component.base.examinations",
         "pre_install|Core prerequisites|examine/check-disk.sh||--min-mb=500|-|"},
        {f, "component.base.settingsElement", moxelSettings},
        {f, "component.base.bootstrapper.element", "bootstrapper: package, prep/-, post/execute"},
        {f, "component.base.uninstallSupport", "no"},
        {f, "component.base.denyImplicitRemoval", "yes"},
        {f, "component.base.hidden", "no"},
        {f, "component.base.requires", ""},
        {f, "component.web.requires", "base"},
        {f, "component.web.keyPackageSets", "[moxeltest-web; no moxeltest-web-legacy]"},
        {f, "component.web.portOptions", "www/nginx{WITH_HTTP2=on, WITH_STREAM=off}"},
        {f, "component.web.classes", "web"},
        {f, "component.web.uninstallSupport", "yes"},
        {f, "component.web.settingsElement", "(none)"},
        {f, "component.web.bootstrapper.element", "(none)"},
        {f, "component.mail-postfix.conflicts", "mail-exim"},
        {f, "component.mail-postfix.keyPackageSets", "[moxeltest-mail-postfix; provides moxeltest-mta]"},
        {f, "component.mail-exim.conflicts", "mail-postfix"},
        {f, "component.dns.hidden", "yes"},
        {f, "component.dns.showInstalledHidden", "yes"},
        {f, "component.dns.ezTemplates", "moxel18-dns-bind"},
        {f, "component.dns.denyImplicitRemoval", "no"},
        {f, "component.backup.hardwired_with", "web"},
        {f, "component.backup.keyPackageSets",
         "[moxeltest-backup] [moxeltest-backup-legacy; no moxeltest-backup]"},
        {f, "component.backup.expackages", "moxeltest-backup-cloud"},
        {f, "component.backup.rmpackages", "moxeltest-backup-legacy"},
        {f, "component.pagewright.description", "Pagewright integration"},
        {f, "component.vz-tools.environment", "vz"},
    };
}

// Builds the full check list: the shared Moxel checks for both distributions, then the per-fixture
// checks. Each check stands alone, so the order affects only the order of failures.
std::vector<FieldCheck> fieldChecks() {
    std::vector<FieldCheck> checks = moxelCommon(moxelDebian);
    const std::vector<FieldCheck> centos = moxelCommon(moxelCentos);
    checks.insert(checks.end(), centos.begin(), centos.end());
    // Per-fixture values. Package file names, repositories and apt sources differ by distribution.
    // The Pagewright fixtures lack most optional sections, and includeOnly shows an include
    // element rendered as a placeholder component that carries the included path as its
    // description.
    const std::vector<FieldCheck> specific = {
        {moxelDebian, "configName", "config.build.inf3"},
        {moxelDebian, "build.os_vendor", "Debian"},
        {moxelDebian, "build.os_version", "12"},
        {moxelDebian, "build.os_release_name", "bookworm"},
        {moxelDebian, "build.ezTemplateSuffix", "debian-12-x86_64"},
        {moxelDebian, "build.apt_repository", "moxel"},
        {moxelDebian, "build.apt_source", "18.0.1/debian-12/dist bookworm main"},
        {moxelDebian, "build.persistent_apt_source", "18.0.1/debian-12/extras bookworm main"},
        {moxelDebian, "build.gpgCheck", "yes"},
        {moxelDebian, "build.bootstrapper.packages", "moxeltest-bootstrap-18.0.1-1.all(b)"},
        {moxelDebian, "buildRepository", "debian-12/dist||-||"},
        {moxelDebian, "updatesRepository", "debian-12/updates||-||"},
        {moxelDebian, "thirdpartyRepository", "debian-12/thirdparty||persistent||"},
        {moxelDebian, "extrasRepository", "debian-12/extras||persistent||"},
        {moxelDebian, "updatePackages", "moxeltest-core-18.0.1-2.amd64(u)"},
        {moxelDebian, "thirdpartyPackages", "moxeltest-thirdparty-php-8.2.7-1.amd64(t)"},
        {moxelDebian, "component.base.packages",
         "moxeltest-core-18.0.1-1.amd64(b), moxeltest-core-libs-18.0.1-1.amd64(b)"},
        {moxelDebian, "component.base.bootstrapper.packages", "moxeltest-core-setup-18.0.1-1.all(b)"},
        {moxelDebian, "component.pagewright.packages", "moxeltest-pagewright-integration-18.0.1-1.all(b)"},

        {moxelCentos, "build.os_vendor", "CentOS"},
        {moxelCentos, "build.os_version", "8"},
        {moxelCentos, "build.os_release_name", ""},
        {moxelCentos, "build.ezTemplateSuffix", "centos-8-x86_64"},
        {moxelCentos, "build.apt_repository", ""},
        {moxelCentos, "build.apt_source", ""},
        {moxelCentos, "build.persistent_apt_source", ""},
        // "rpm" asks for checks on RedHat-like servers only; these tests run as a Debian server.
        {moxelCentos, "build.gpgCheck", "no"},
        {moxelCentos, "build.bootstrapper.packages", "moxeltest-bootstrap-18.0.1-1.el8.noarch(b)"},
        {moxelCentos, "buildRepository", "centos-8/dist|headers.gz|-|moxel-18.0.1|Moxel 18.0.1"},
        {moxelCentos, "updatesRepository", "centos-8/updates|headers.gz|-||"},
        {moxelCentos, "thirdpartyRepository",
         "centos-8/thirdparty||persistent|moxel-18.0.1-thirdparty|Moxel 18.0.1 third-party packages"},
        {moxelCentos, "extrasRepository",
         "centos-8/extras||persistent|moxel-18.0.1-extras|Moxel 18.0.1 extras"},
        {moxelCentos, "updatePackages", "moxeltest-core-18.0.1-2.el8.x86_64(u)"},
        {moxelCentos, "thirdpartyPackages", "moxeltest-thirdparty-php-8.2.7-1.el8.x86_64(t)"},
        {moxelCentos, "component.base.packages",
         "moxeltest-core-18.0.1-1.el8.x86_64(b), moxeltest-core-libs-18.0.1-1.el8.x86_64(b)"},

        {pagewrightDebian, "build.os_vendor", "Debian"},
        {pagewrightDebian, "build.ezTemplatePrefix", "pagewright"},
        {pagewrightDebian, "build.ezTemplateSuffix", "debian-12-x86_64"},
        {pagewrightDebian, "build.apt_source", "2.5.0/debian-12/dist bookworm main"},
        {pagewrightDebian, "build.uninstallSupport", "yes"},
        {pagewrightDebian, "build.sendFeedback", "no"},
        {pagewrightDebian, "build.gpgCheck", "no"},
        {pagewrightDebian, "build.gpgPublicKey", ""},
        {pagewrightDebian, "build.bootstrapper.element", "(none)"},
        {pagewrightDebian, "build.examinations", ""},
        {pagewrightDebian, "product.id", "pagewright"},
        {pagewrightDebian, "product.release", "pagewright-2.5.0|Pagewright 2.5|Quill|2.5.0|2.0.0"},
        {pagewrightDebian, "buildRepository", "debian-12/dist||-||"},
        {pagewrightDebian, "updatesRepository", "||-||"},
        {pagewrightDebian, "thirdpartyRepository", "||-||"},
        {pagewrightDebian, "extrasRepository", "||-||"},
        {pagewrightDebian, "removablePackages", ""},
        {pagewrightDebian, "installationTypes", ""},
        {pagewrightDebian, "groups", ""},
        {pagewrightDebian, "components", "pagewright, pagewright-themes"},
        {pagewrightDebian, "component.pagewright.packages", "moxeltest-pagewright-2.5.0-1.all(b)"},
        {pagewrightDebian, "component.pagewright-themes.requires", "pagewright"},
        {pagewrightCentos, "build.os_vendor", "CentOS"},
        {pagewrightCentos, "components", "pagewright, pagewright-themes"},
        {pagewrightCentos, "component.pagewright.packages", "moxeltest-pagewright-2.5.0-1.el8.noarch(b)"},

        {includeOnly, "components", "dummy_component_name_for_include, dummy_component_name_for_include"},
        {includeOnly, "component.dummy_component_name_for_include.description",
         "pagewright/2.5.0/debian-12-x86_64.build.inf3"},
        {includeOnly, "component.dummy_component_name_for_include.keyPackageSets", ""},
        {includeOnly, "component.dummy_component_name_for_include.packages", ""},
    };
    // Appends after both common blocks, so a fixture may appear in both parts with different
    // fields.
    checks.insert(checks.end(), specific.begin(), specific.end());
    return checks;
}

// Loads every fixture once, then runs the whole table against the cached maps instead of reparsing
// per check.
TEST_F(BuildInfFileTest, FixtureDescriptionsYieldTheirRecords) {
    std::map<std::string, std::map<std::string, std::string>> loaded;
    // Every fixture is loaded with the config name "config.build.inf3", which is why moxelDebian's
    // configName check expects that text.
    for (const char* fixture : {moxelDebian, moxelCentos, pagewrightDebian, pagewrightCentos, includeOnly})
        loaded[fixture] = describe(BuildInfFile(sourcePath(fixture), "config.build.inf3"));

    for (const FieldCheck& check : fieldChecks()) {
        // Labels each failure with fixture and field, since one test body runs well over a hundred
        // checks.
        SCOPED_TRACE(std::string(check.fixture) + " " + check.field);
        // at() cannot throw here, because every fixture named in the checks is loaded above.
        const auto& fields = loaded.at(check.fixture);
        const auto found = fields.find(check.field);
        // ASSERT stops at the first absent field, so a missing field is never mistaken for an
        // empty value.
        ASSERT_NE(found, fields.end());
        EXPECT_EQ(found->second, check.expected);
    }
    // The Debian and CentOS descriptions of one release describe the same components.
    for (const auto& field : loaded.at(moxelDebian)) {
        // The prefix test compares the first 10 characters, the length of "component.". The search
        // is case-sensitive, so "component.base.packages" and "component.backup.expackages" are
        // skipped while "component.base.keyPackageSets" is still compared.
        if (field.first.compare(0, 10, "component.") == 0 &&
            field.first.find("packages") == std::string::npos) {
            // at() throws if the CentOS description lacks a field the Debian one has, which fails
            // the test as well.
            EXPECT_EQ(loaded.at(moxelCentos).at(field.first), field.second) << field.first;
        }
    }
}

// Copies package pointers and the settings element out of a BuildInfFile inside a block, then uses
// them after that object is destroyed. The test depends on these records not being owned solely by
// the loader.
TEST_F(BuildInfFileTest, RecordsOutliveTheirDocumentAndDescription) {
    std::vector<Package*> kept;
    std::shared_ptr<const TiXmlElement> settings;
    {
        BuildInfFile moxel(sourcePath(moxelDebian), moxelDebian);
        // The first component is base, whose two packages are the core and its libraries.
        kept = moxel.components.front()->packages;
        settings = moxel.components.front()->settingsElement;
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->getName().str(), "moxeltest-core");
    EXPECT_EQ(kept[0]->getFileName(), "moxeltest-core_18.0.1-1_amd64.deb");
    ASSERT_TRUE(settings);
    // The first setting id matches the first entry of moxelSettings.
    EXPECT_STREQ(settings->FirstChildElement("setting")->Attribute("id"), "company");
}

// Loads two fixtures in turn and checks log lines. The Moxel file has an updates section but no
// ext_catalog, while the Pagewright file lacks every optional section.
TEST_F(BuildInfFileTest, LoadingLogsTheMissingSectionsAndTheBootstrapper) {
    BuildInfFile moxel(sourcePath(moxelDebian), moxelDebian);
    // Takes a snapshot of the log so that the second load's output can be cut off after it.
    const std::string full = logText();
    EXPECT_THAT(full, HasSubstr("Load and parse component list from " + sourcePath(moxelDebian)));
    EXPECT_THAT(full, HasSubstr("parse bootstrapper for component base"));
    EXPECT_THAT(full, HasSubstr("parse bootstrapper for build"));
    EXPECT_THAT(full, HasSubstr(" add package moxeltest-bootstrap_18.0.1-1_all.deb"));
    EXPECT_THAT(full, HasSubstr("1 build packages added from bootstrapper"));
    EXPECT_THAT(full, HasSubstr("No ext_catalog section in this build"));
    // Absence of this line shows that the updates section of the Moxel fixture was found.
    EXPECT_THAT(full, Not(HasSubstr("No updates section")));

    BuildInfFile pagewright(sourcePath(pagewrightDebian), pagewrightDebian);
    // Assumes the log only grows: everything past the earlier snapshot was written by the
    // Pagewright load.
    const std::string more = logText().substr(full.size());
    // The texts must match exactly, including which of them end with a period.
    for (const char* warning :
         {"No updates section in this build", "No thirdparty section in this build",
          "No extra section in this build", "No removers section in this build.",
          "No force remove packages list in this build.", "No preferrers section in this build."})
        EXPECT_THAT(more, HasSubstr(warning));
}

// How a failure that names an element reads: `where` is " (row:R col:C)" of that element.
using Expectation = std::function<std::string(const std::string& path, const std::string& where)>;

// The message has two lines: a summary, then the detail naming the element and its location. With
// extended false, as for attributes of the root build element, the " Error while parse" context is
// left out. Example: name "url", tag "ext_catalog", path P, where " (row:3 col:5)" gives "The
// attribute url was not found.. Error while parse P\nThere is no attribute 'url' in element
// ext_catalog (row:3 col:5)\n".
Expectation missingAttribute(const std::string& name, const std::string& tag, bool extended = true) {
    return [=](const std::string& path, const std::string& where) {
        return "The attribute " + name + " was not found." + (extended ? ". Error while parse " + path : "") +
               "\n" + "There is no attribute '" + name + "' in element " + tag + where + "\n";
    };
}

// For failures reported as one line: the text, then the element's location, then the parse
// context.
Expectation helperText(const std::string& text) {
    return [=](const std::string& path, const std::string& where) {
        return text + where + ". Error while parse " + path + "\n";
    };
}

// For failures whose message carries no element location; the location argument is ignored.
Expectation plain(const std::string& text) {
    return [=](const std::string& path, const std::string&) {
        return text + ". Error while parse " + path + "\n";
    };
}

// One table row: a label for the trace, the fixture to break, the edits to apply, and how the
// resulting message must read.
struct Removal {
    const char* what;
    const char* fixture;
    std::vector<Edit> edits;
    Expectation expected;
};

// Row and column, as TinyXML counts them, of the element that the first edit starts with, or of the
// element whose start tag it lies in.
std::string whereOf(const std::string& fixture, const Edit& edit) {
    const std::string text = testsupport::readFile(sourcePath(fixture));
    // Uses the first occurrence, so an edit's original text must be unique in the fixture or begin
    // at the intended element.
    size_t at = text.find(edit.first);
    // Text that does not start with '<' lies inside a start tag, so the search steps back to the
    // '<' that opens that element.
    if (edit.first[0] != '<')
        at = text.rfind('<', at);
    // This is npos when the element sits on the first line, in which case the column counts from
    // the file start.
    const size_t lineStart = text.rfind('\n', at);
    // Rows and columns are both 1-based. Example: in "<a>\n  <b x=\"1\"/>" with an edit starting
    // at "x=", the search steps back to the '<' at index 6. One newline precedes it, so the row is
    // 2, and the column is 6 - (3 + 1) + 1 = 3, giving " (row:2 col:3)".
    const long row = std::count(text.begin(), text.begin() + long(at), '\n') + 1;
    const size_t column = at - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1;
    return " (row:" + std::to_string(row) + " col:" + std::to_string(column) + ")";
}

TEST_F(BuildInfFileTest, EveryRequiredPartWhenRemovedNamesItself) {
    // The catalogue's url is required only when the run names no catalogue.
    Options::instance().extCatalogUrl.clear();
    // Each edit is a pair of original text and replacement applied to the fixture. Several rows
    // include surrounding text so that the match lands on one specific element, such as the
    // Minimal type's component. The gpg row uses two edits that empty the element and turn the key
    // body into an XML comment, leaving no text node.
    const Removal removals[] = {
        {"os_name",
         moxelDebian,
         {{"<build os_name=\"Linux\"\n", "<build\n"}},
         missingAttribute("os_name", "build", false)},
        {"os_vendor",
         moxelDebian,
         {{"       os_vendor=\"Debian\"\n", ""}},
         missingAttribute("os_vendor", "build", false)},
        {"os_version",
         moxelCentos,
         {{"       os_version=\"8\"\n", ""}},
         missingAttribute("os_version", "build", false)},
        {"os_arch",
         moxelDebian,
         {{"       os_arch=\"x86_64\"\n", ""}},
         missingAttribute("os_arch", "build", false)},
        {"environment",
         moxelDebian,
         {{"       environment=\"\"\n", ""}},
         missingAttribute("environment", "build", false)},
        {"build_dir",
         moxelDebian,
         {{"       build_dir=\"debian-12/dist\"\n", ""}},
         missingAttribute("build_dir", "build")},
        {"component name",
         moxelDebian,
         {{"<component name=\"web\" description=\"Web server\"", "<component description=\"Web server\""}},
         missingAttribute("name", "component")},
        {"component description",
         moxelDebian,
         {{"<component name=\"web\" description=\"Web server\"", "<component name=\"web\""}},
         missingAttribute("description", "component")},
        {"keypackage name",
         moxelDebian,
         {{"<keypackage name=\"moxeltest-web\"/>", "<keypackage/>"}},
         missingAttribute("name", "keypackage")},
        {"nokeypackage name",
         moxelDebian,
         {{"<nokeypackage name=\"moxeltest-web-legacy\"/>", "<nokeypackage/>"}},
         missingAttribute("name", "nokeypackage")},
        {"keyprovide name",
         moxelCentos,
         {{"<keyprovide name=\"moxeltest-mta\"/>", "<keyprovide/>"}},
         missingAttribute("name", "keyprovide")},
        {"eztemplate name",
         moxelDebian,
         {{"<eztemplate name=\"moxel18-dns-bind\"/>", "<eztemplate/>"}},
         missingAttribute("name", "eztemplate")},
        {"component examine scope",
         moxelDebian,
         {{"<examine scope=\"pre_install\" name=\"Core prerequisites\"",
           "<examine name=\"Core prerequisites\""}},
         missingAttribute("scope", "examine")},
        {"build examine name",
         moxelDebian,
         {{"<examine scope=\"pre_any\" name=\"Free space\"", "<examine scope=\"pre_any\""}},
         missingAttribute("name", "examine")},
        {"build examine script",
         moxelCentos,
         {{"name=\"Services\" script=\"examine/check-services.sh\"", "name=\"Services\""}},
         missingAttribute("script", "examine")},
        {"include config",
         includeOnly,
         {{"<include config=\"pagewright/2.5.0/debian-12-x86_64.build.inf3\"/>", "<include/>"}},
         missingAttribute("config", "include")},
        {"updates_dir",
         moxelDebian,
         {{"<updates updates_dir=\"debian-12/updates\">", "<updates>"}},
         missingAttribute("updates_dir", "updates")},
        {"port name",
         moxelDebian,
         {{"<package name=\"mail/postfix\">", "<package>"}},
         missingAttribute("name", "package")},
        {"port option name",
         moxelDebian,
         {{"<option name=\"TLS\" value=\"on\"/>", "<option value=\"on\"/>"}},
         missingAttribute("name", "option")},
        {"port option value",
         moxelCentos,
         {{"<option name=\"TLS\" value=\"on\"/>", "<option name=\"TLS\"/>"}},
         missingAttribute("value", "option")},
        {"thirdparty_dir",
         moxelDebian,
         {{"<thirdparty thirdparty_dir=\"debian-12/thirdparty\" persistent_repo=\"true\">",
           "<thirdparty persistent_repo=\"true\">"}},
         missingAttribute("thirdparty_dir", "thirdparty")},
        {"extras_dir",
         moxelCentos,
         {{"<extras extras_dir=\"centos-8/extras\"", "<extras"}},
         missingAttribute("extras_dir", "extras")},
        {"removable package name",
         moxelDebian,
         {{"<package name=\"moxeltest-old-webmail\"/>", "<package/>"}},
         missingAttribute("name", "package")},
        {"preferred package name",
         moxelDebian,
         {{"<package name=\"moxeltest-mail-postfix\"/>", "<package/>"}},
         missingAttribute("name", "package")},
        {"ext_catalog url",
         extensionsDebian,
         {{"<ext_catalog url=\"http://127.0.0.1:9/catalog/\">", "<ext_catalog>"}},
         missingAttribute("url", "ext_catalog")},
        {"group member name",
         moxelDebian,
         {{"<component name=\"dns\"/>", "<component/>"}},
         helperText("There is no attribute 'name' in element component")},
        {"installation type component",
         moxelDebian,
         {{"<component>base</component>\n    </type>\n    <type name=\"Recommended\"",
           "<component></component>\n    </type>\n    <type name=\"Recommended\""}},
         helperText("Text node not found in element 'component'")},
        {"gpg key text",
         moxelDebian,
         {{"<gpg_public_key><![CDATA[", "<gpg_public_key></gpg_public_key><!--"},
          {"]]></gpg_public_key>", "-->"}},
         helperText("Text node not found in element 'gpg_public_key'")},
        {"package name",
         moxelDebian,
         {{"<package name=\"moxeltest-dns\" file=", "<package file="}},
         plain("There is an error in Moxel Installer's configuration file.")},
        {"key packages",
         moxelDebian,
         {{"<keypackages>\n      <keypackage name=\"moxeltest-dns\"/>\n    </keypackages>",
           "<keypackages/>"}},
         plain("The list of key packages of the component dns is empty.")},
    };
    for (const Removal& removal : removals) {
        SCOPED_TRACE(removal.what);
        // Writes the edited copy and returns its path, which the expected message embeds.
        const std::string path = variant(removal.fixture, removal.edits);
        const error e = failure(path);
        // The location comes from the first edit only, because that edit marks the element the
        // message must name.
        EXPECT_EQ(e.getText(), removal.expected(path, whereOf(removal.fixture, removal.edits.front())));
        // Every removal must produce these same class, repeat, system-state and support values,
        // whatever part is missing.
        EXPECT_EQ(e.getClass(), 1);
        EXPECT_EQ(e.getRepeat(), 1);
        EXPECT_EQ(e.getSystemState(), 1);
        EXPECT_EQ(e.getSupport(), 3);
    }
}

// A description whose only components are dropped, or that has none, must fail the same way as one
// with no component elements at all.
TEST_F(BuildInfFileTest, DescriptionWithoutComponentsFails) {
    // Has neither packages nor key packages, so the loader drops it, as SectionsReadByTheirRules
    // shows for a similar component.
    const std::string dropped =
        "<component name=\"notes\" description=\"Notes\"><requires>base</requires></component>";
    for (const std::string& body : {std::string(), dropped, "<installation_types/>" + dropped}) {
        SCOPED_TRACE(body);
        const std::string path = write("none.build.inf3", description(body));
        const error e = failure(path);
        // The summary names config.build.inf3 instead of the written file, and the path follows
        // after "Error while parse".
        EXPECT_EQ(
            e.getText(),
            "The list of product components was not found in the file config.build.inf3. Error while parse " +
                path + "\n");
        EXPECT_EQ(e.getClass(), 1);
        EXPECT_EQ(e.getSupport(), 3);
    }
}

// Covers failures before any section is read: an empty config path, an unreadable file, bad XML, a
// missing or misnamed root, and nesting that is too deep.
TEST_F(BuildInfFileTest, DocumentFailures) {
    const std::string missing = work.file("missing.build.inf3");
    // The product element is never closed, so the parser fails. Only the file path is checked in
    // the message, since the parser chooses the wording.
    const std::string unclosed =
        write("unclosed.build.inf3", "<build os_name=\"Linux\"><product>\n</build>\n");
    const std::string commentOnly = write("comment.build.inf3", "<!-- nothing -->\n");
    // The third argument of description() sets the root element's name; "builds" is rejected.
    const std::string wrongRoot = write("wrong.build.inf3", description(oneComponent(), "", "builds"));

    // An empty path is refused with its own message, without the "Error while parse" suffix.
    EXPECT_EQ(failure("").getText(), "The 'config' build attribute is empty.\n");
    EXPECT_EQ(failure(missing).getText(), "Syntax error in file " + missing + ":\nFailed to open file\n");
    const error syntax = failure(unclosed);
    EXPECT_THAT(syntax.getText(), HasSubstr(unclosed));
    EXPECT_EQ(syntax.getClass(), 1);
    EXPECT_EQ(failure(commentOnly).getText(),
              "An XML root element was not found in the file " + commentOnly + "\n");
    EXPECT_EQ(failure(wrongRoot).getText(),
              "The root element is named incorrectly in the file " + wrongRoot + "\n");
    // Nesting that would overflow the parser's stack is refused before parsing.
    std::string nested;
    // Nests 100000 elements, far past the 256-level limit named in the message.
    for (int i = 0; i < 100000; ++i)
        nested += "<build>";
    const std::string deep = write("deep.build.inf3", nested);
    const error tooDeep = failure(deep);
    EXPECT_THAT(tooDeep.getText(), HasSubstr("deeper than 256 levels"));
    EXPECT_THAT(tooDeep.getText(), HasSubstr(deep));
    EXPECT_EQ(tooDeep.getClass(), 1);

    // A root named "build_1" is accepted and reads like "build"; "one" is only the config name.
    const BuildInfFile renamed(write("one.build.inf3", description(oneComponent(), "", "build_1")), "one");
    EXPECT_EQ(renamed.build.os_vendor, "Debian");
    EXPECT_EQ(renamed.components.size(), 1u);
}

// Faults inside the product element only log a warning. Loading continues, keeps whatever product
// data was read before the fault, and still yields all 8 components.
TEST_F(BuildInfFileTest, FaultsInTheProductBlockAreWarnings) {
    const char* const warning =
        "Warning: There is some error during read optional config section 'product': ";
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        std::string logged;
        std::string keyPackages;
        std::string releaseId;
    };
    // Renaming product loses all its data. Renaming release keeps the key packages but leaves
    // releaseId empty. Emptying the second keypackage keeps only the first.
    const Case cases[] = {
        {"no product",
         {{"<product id=\"moxel\">", "<moxel_product>"}, {"</product>", "</moxel_product>"}},
         "There is no child element 'product' in tag 'build'",
         "",
         ""},
        {"no release",
         {{"<release id=\"moxel-18.0.1\"", "<next_release id=\"moxel-18.0.1\""}},
         "There is no child element 'release' in tag 'product'",
         "[moxeltest-core] [moxeltest-core-libs]",
         ""},
        {"key package without text",
         {{"<keypackage>moxeltest-core-libs</keypackage>", "<keypackage/>"}},
         "Text node not found in element 'keypackage'",
         "[moxeltest-core]",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An offset into the log, so that each case checks only the lines written by its own load.
        const size_t before = logText().size();
        const BuildInfFile moxel(variant(moxelDebian, c.edits), moxelDebian);
        EXPECT_THAT(logText().substr(before), HasSubstr(warning + c.logged));
        const auto fields = describe(moxel);
        EXPECT_EQ(fields.at("product.keyPackages"), c.keyPackages);
        EXPECT_EQ(moxel.product.releaseId, c.releaseId);
        // The Moxel fixture lists 8 components; the count shows that component loading went on
        // after the warning.
        EXPECT_EQ(moxel.components.size(), 8u);
    }
}

// Shows which spellings each flag accepts, case by case. persistent_repo takes "true" or "yes" but
// not "1". send_feedback is case-sensitive, so "True" reads as no. The build's uninstall support
// defaults to no and the component's to yes; a component's "no" leaves it yes while "false" turns
// it off. hidden and show_installed_hidden need "true", because "yes" reads as no.
TEST_F(BuildInfFileTest, FlagAttributes) {
    struct Case {
        std::string rootAttributes;
        std::string component;
        std::string field;
        std::string expected;
    };
    const std::string plainComponent = oneComponent();
    const Case cases[] = {
        {"persistent_repo=\"true\"", plainComponent, "buildRepository", "dist||persistent||"},
        {"persistent_repo=\"yes\"", plainComponent, "buildRepository", "dist||persistent||"},
        {"persistent_repo=\"1\"", plainComponent, "buildRepository", "dist||-||"},
        {"send_feedback=\"true\"", plainComponent, "build.sendFeedback", "yes"},
        {"send_feedback=\"True\"", plainComponent, "build.sendFeedback", "no"},
        {"", plainComponent, "build.uninstallSupport", "no"},
        {"uninstall_support=\"yes\"", plainComponent, "build.uninstallSupport", "yes"},
        {"", plainComponent, "component.c.uninstallSupport", "yes"},
        {"", oneComponent("uninstall_support=\"no\""), "component.c.uninstallSupport", "yes"},
        {"", oneComponent("uninstall_support=\"false\""), "component.c.uninstallSupport", "no"},
        {"", oneComponent("hidden=\"yes\""), "component.c.hidden", "no"},
        {"", oneComponent("hidden=\"true\""), "component.c.hidden", "yes"},
        {"", oneComponent("show_installed_hidden=\"yes\""), "component.c.showInstalledHidden", "no"},
        {"", oneComponent("show_installed_hidden=\"true\""), "component.c.showInstalledHidden", "yes"},
        {"", oneComponent("deny_implicit_removal=\"true\""), "component.c.denyImplicitRemoval", "yes"},
        {"", oneComponent("environment=\"vz\""), "component.c.environment", "vz"},
        {"", oneComponent("classes=\",a,&quot;b,c&quot;,, d ,\""), "component.c.classes", "a, b,c, , d"},
        {"", "<component name=\"c\" description=\"\"><eztemplate name=\"t\"/></component>",
         "component.c.description", "c (description empty)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootAttributes + c.component);
        // Every case overwrites the same file name, so the cases must run one after another.
        const std::string path = write("flags.build.inf3", description(c.component, c.rootAttributes));
        EXPECT_EQ(describe(BuildInfFile(path, "flags")).at(c.field), c.expected);
    }
}

// The attribute holds a\qb, and the backslash escape makes the class list unparseable. The error's
// first line is the parser's reason and its last line names the component.
TEST_F(BuildInfFileTest, BadClassListNamesTheComponent) {
    const std::string path = write("classes.build.inf3", description(oneComponent("classes=\"a\\qb\"")));
    const error e = failure(path);
    EXPECT_EQ(e.getLines().back(),
              "Failed to parse list of classes for product component 'c'.. Error while parse " + path);
    EXPECT_EQ(e.getLines().front(), "unknown escape sequence");
    EXPECT_EQ(e.getClass(), 1);
    EXPECT_EQ(e.getSupport(), 3);
}

// The host counts as a Debian server here. "deb" and the generic true spellings turn checking on;
// "rpm", "no", "false", an empty or absent value, and "DEB" (case-sensitive) turn it off.
TEST_F(BuildInfFileTest, GpgCheckOnADebianServer) {
    const std::pair<const char*, const char*> cases[] = {
        {"deb", "yes"}, {"rpm", "no"},   {"yes", "yes"}, {"true", "yes"},
        {"no", "no"},   {"false", "no"}, {"DEB", "no"},  {"", "no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // An empty case omits the attribute entirely instead of writing gpgcheck="".
        const std::string attribute = *c.first ? std::string("gpgcheck=\"") + c.first + "\"" : "";
        const std::string path = write("gpg.build.inf3", description(oneComponent(), attribute));
        EXPECT_EQ(describe(BuildInfFile(path, "gpg")).at("build.gpgCheck"), c.second);
    }
}

TEST_F(BuildInfFileTest, GpgCheckOnARedHatServer) {
    // Makes the host report a CentOS vendor, so "rpm" now enables checking and "deb" disables it.
    Opsys::override_vendor = "CentOS";
    const std::pair<const char*, const char*> cases[] = {{"deb", "no"}, {"rpm", "yes"}, {"yes", "yes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string path =
            write("gpg.build.inf3", description(oneComponent(), std::string("gpgcheck=\"") + c.first + "\""));
        EXPECT_EQ(describe(BuildInfFile(path, "gpg")).at("build.gpgCheck"), c.second);
    }
    // The CentOS fixture, which reports "no" under the default Debian vendor in fieldChecks,
    // reports "yes" here.
    EXPECT_EQ(describe(BuildInfFile(sourcePath(moxelCentos), "c")).at("build.gpgCheck"), "yes");
}

// Each case builds a one-section document and reads one rendered field, showing the merge and skip
// rules of that section. Within a port a later option replaces an earlier one with the same name,
// and a repeated port replaces the whole earlier port, so www/b keeps only Z=3. For examinations,
// always="yes" renders as "always" while "on" renders as "-".
TEST_F(BuildInfFileTest, SectionsReadByTheirRules) {
    struct Case {
        const char* what;
        std::string body;
        std::string field;
        std::string expected;
    };
    const std::string base = oneComponent();
    // Further rules shown below: only the first text node of requires counts and empty ones are
    // skipped; only the first expackages block is read; a later package's settings replace an
    // earlier one, while a package without settings leaves them alone.
    const Case cases[] = {
        {"later option and later port win",
         base + "<updates updates_dir=\"u\" headers_file=\"h.gz\" persistent_repo=\"yes\">"
                "<package name=\"www/a\"><option name=\"X\" value=\"1\"/><option name=\"X\" "
                "value=\"2\"/></package>"
                "<package name=\"www/b\"><option name=\"Y\" value=\"1\"/></package>"
                "<package name=\"www/b\"><option name=\"Z\" value=\"3\"/></package></updates>",
         "portOptions", "www/a{X=2} www/b{Z=3}"},
        {"updates keep only their directory and headers file",
         base +
             "<updates updates_dir=\"u\" headers_file=\"h.gz\" persistent_repo=\"yes\" yum_repo_id=\"i\"/>",
         "updatesRepository", "u|h.gz|-||"},
        {"switch rules without allow",
         base + "<component_groups><group name=\"g\" type=\"radio\">"
                "<component name=\"c\"/><switch_rules/></group></component_groups>",
         "groups", "g(radio, switch)[]{c}"},
        {"last default wins, other types are sub-groups",
         base + "<component_groups><group name=\"g\" type=\"Radio\"><component name=\"a\" default=\"true\"/>"
                "<component name=\"b\" default=\"yes\"/><component name=\"c\" default=\"true\"/>"
                "<group name=\"n\"/></group></component_groups>",
         "groups", "g(sub, default c)[]{a, b, c, n(sub)[]{}}"},
        {"nameless force-remove entry",
         base + "<force_remove_packages><package/><package name=\"x\"/></force_remove_packages>",
         "forceRemovePackages", ", x"},
        {"unknown elements and attributes are ignored",
         "<component name=\"c\" description=\"C\" colour=\"red\"><keypackages><keypackage name=\"k\"/>"
         "<keyfile name=\"f\"/></keypackages><widget/></component><widgets/>",
         "component.c.keyPackageSets", "[k]"},
        {"key provide alone is a set",
         "<component name=\"c\" description=\"C\"><keypackages><keyprovide "
         "name=\"mta\"/></keypackages></component>",
         "component.c.keyPackageSets", "[; provides mta]"},
        {"component names from the first text node; empty ones skipped",
         oneComponent("", "<requires>a<!-- x -->b</requires><requires/><requires>c</requires>"
                          "<hardwired_with>d</hardwired_with><conflicts><x/></conflicts>"),
         "component.c.requires", "a, c"},
        {"first expackages and rmpackages only; names optional",
         oneComponent("", "<expackages><expackage/><expackage name=\"e\"/></expackages>"
                          "<expackages><expackage name=\"later\"/></expackages>"
                          "<rmpackages><rmpackage name=\"r\"/></rmpackages><rmpackages><rmpackage "
                          "name=\"s\"/></rmpackages>"),
         "component.c.expackages", ", e"},
        {"the later settings block wins",
         oneComponent(
             "",
             "<package name=\"p\" file=\"p_1-1_all.deb\" version=\"1\" release=\"1\" arch=\"all\" md5=\"\""
             " buildtime=\"1\" size=\"1\"><settings><setting id=\"one\"/></settings></package>"
             "<package name=\"q\" file=\"q_1-1_all.deb\" version=\"1\" release=\"1\" arch=\"all\" md5=\"\""
             " buildtime=\"1\" size=\"1\"><settings><setting id=\"two\"/></settings></package>"
             "<package name=\"r\" file=\"r_1-1_all.deb\" version=\"1\" release=\"1\" arch=\"all\" md5=\"\""
             " buildtime=\"1\" size=\"1\"/>"),
         "component.c.settingsElement", "settings: two"},
        {"ports of a component: repeated names replace",
         oneComponent("",
                      "<comp_ports_options><port name=\"a\"><option name=\"x\" value=\"1\"/>"
                      "<option name=\"x\" value=\"2\"/></port><port name=\"b\"><option name=\"y\"/></port>"
                      "<port name=\"b\"><option value=\"3\"/></port></comp_ports_options>"),
         "component.c.portOptions", "a{x=2} b{=3}"},
        {"only EZ templates keep a component",
         "<component name=\"t\" description=\"T\"><eztemplate name=\"a\"/><eztemplate "
         "name=\"b\"/></component>",
         "component.t.ezTemplates", "a, b"},
        {"only port options keep a component",
         "<component name=\"p\" description=\"P\"><comp_ports_options><port "
         "name=\"x\"/></comp_ports_options></component>",
         "components", "p"},
        {"a component without packages is dropped, the others stay",
         "<component name=\"notes\" description=\"N\"><requires>c</requires></component>" + base,
         "components", "c"},
        {"examination attributes",
         base + "<examine scope=\"s\" name=\"n\" script=\"x.sh\" always=\"yes\"/><examine scope=\"t\" "
                "name=\"m\" "
                "script=\"/abs.sh\" launcher=\"l\" options=\"o\" always=\"on\"/>",
         "build.examinations", "s|n|x.sh|||always|; t|m|/abs.sh|l|o|-|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases reuse one file name and are read with the config name "sections".
        const std::string path = write("sections.build.inf3", description(c.body));
        EXPECT_EQ(describe(BuildInfFile(path, "sections")).at(c.field), c.expected);
    }
    // Written by the case whose "notes" component has no packages and is therefore dropped.
    EXPECT_THAT(logText(), HasSubstr("Warning: component notes have no build or keypackages, ignore."));
}

// An installation type without components or without a name fails with class 3, unlike the class 1
// of the other failures. The message carries a source location under installer/BuildInfFile
// together with the usual parse context.
TEST_F(BuildInfFileTest, BrokenInstallationTypesAreInternalErrors) {
    for (const std::string& type :
         {std::string("<type name=\"T\" description=\"no components\"/>"),
          std::string("<type description=\"no name\"><component>c</component></type>")}) {
        SCOPED_TRACE(type);
        const std::string path =
            write("types.build.inf3",
                  description(oneComponent() + "<installation_types>" + type + "</installation_types>"));
        const error e = failure(path);
        EXPECT_EQ(e.getClass(), 3);
        EXPECT_THAT(e.getText(), HasSubstr("installer/BuildInfFile"));
        EXPECT_THAT(e.getText(), HasSubstr(". Error while parse " + path));
    }
}

} // namespace
