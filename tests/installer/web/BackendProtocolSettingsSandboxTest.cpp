#include "installer/web/BackendProtocol.h"

#include "installer/components/ComponentManager.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamInteger.h"
#include "installer/components/ParamManager.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/ParamString.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/installer/web/BackendAnswers.h"
#include "tests/support/DebugLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::makeBuild;
using testsupport::makeComponent;
using webtest::answerText;
using webtest::golden;
using webtest::raised;
using webtest::Request;

namespace {

// The settings manager saves options.ini into root's home directory when it goes, which the sandbox
// keeps private.
class BackendProtocolSettingsSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(logs.file("installer.log"));
        moxel = makeBuild("moxel");
        base = makeComponent(moxel, "base", AiComponent::INSTALL, REQ_INSTALL);
        webmail = makeComponent(moxel, "webmail", AiComponent::INSTALL, REQ_INSTALL);
        protocol.reset();
    }

    template <typename T, typename... Args>
    std::shared_ptr<T> make(const comp_ptr_t& owner, const std::string& id, const std::string& name,
                            Args... args) {
        auto param = std::make_shared<T>(owner, id, args...);
        param->setTexts(name, name + " <described> & \"quoted\"", "Bad " + name);
        return param;
    }

    std::shared_ptr<ParamString> text(const comp_ptr_t& owner, const std::string& id) {
        return make<ParamString>(owner, id, id, "", "8", "");
    }

    template <typename T> std::shared_ptr<T> top(const std::shared_ptr<T>& param) {
        manager.topLevelParams.push_back(param);
        return param;
    }

    testsupport::TempDir logs;
    boost::shared_ptr<Build> moxel;
    comp_ptr_t base, webmail;
    ParamManager manager;
    BackendProtocol protocol{false};
};

TEST_F(BackendProtocolSettingsSandboxTest, SettingsAnswerNestsBranchesAndGroups) {
    auto admin = top(text(base, "admin"));
    admin->setDefault("root");
    // A boolean without a value lists the settings of both its branches.
    auto ssl = top(make<ParamBool>(base, "ssl", "SSL"));
    ssl->addToBranch("true", text(base, "cert"));
    ssl->addToBranch("false", make<ParamInteger>(base, "http_port", "HTTP port", "", ""));
    // An enum with a value lists only the branch of its value.
    auto db = top(make<ParamEnum>(base, "db", "Database"));
    db->setChoices({{"mysql", "MySQL"}, {"postgres", "PostgreSQL & co"}});
    db->addToBranch("mysql", text(base, "mysql_socket"));
    auto pgPort = text(base, "pg_port");
    db->addToBranch("postgres", pgPort);
    ASSERT_TRUE(db->setValue("postgres"));
    ASSERT_TRUE(pgPort->setValue("5432"));
    // Two sibling groups each receive their own settings.
    auto limits = top(make<ParamGroup>(base, "limits", "Limits"));
    limits->addToBranch("", text(base, "max_mail"));
    limits->addToBranch("", text(base, "max_sites"));
    auto backup = top(make<ParamGroup>(base, "backup", "Backup"));
    backup->addToBranch("", text(base, "backup_dir"));
    // Declared by two components: written under the product itself.
    auto shared = top(text(base, "domain"));
    shared->ownerComponents.push_back(webmail);
    top(text(webmail, "imap_host"));
    // Not to be installed: left out.
    top(text(makeComponent(moxel, "spare", AiComponent::INSTALL, REQ_LEAVE), "spare_setting"));

    protocol.sendComponentParams(&manager);
    EXPECT_EQ(answerText(protocol), golden("settings.xml", answerText(protocol)));
}

TEST_F(BackendProtocolSettingsSandboxTest, RejectedValuesShowTheTextAndTheError) {
    auto theme = top(make<ParamEnum>(base, "theme", "Theme"));
    theme->setChoices({{"light", "Light"}, {"dark", "Dark"}});
    ASSERT_TRUE(theme->setValue("dark"));
    EXPECT_FALSE(theme->setValue("neon \"glow\" & <b>"));
    auto nick = top(text(base, "nick"));
    EXPECT_FALSE(nick->setValue("far too long"));
    // Without an error message a rejection still carries an (empty) error.
    auto port = top(std::make_shared<ParamInteger>(base, "port", "", ""));
    port->setTexts("port", "", "");
    EXPECT_FALSE(port->setValue("80o8"));
    // A value beyond a bound says which bound.
    auto httpPort = top(std::make_shared<ParamInteger>(base, "http_port", "1", "65535"));
    httpPort->setTexts("HTTP port", "", "");
    EXPECT_FALSE(httpPort->setValue("70000"));
    top(text(base, "never_set"));

    protocol.sendComponentParams(&manager);
    EXPECT_EQ(answerText(protocol), golden("settings-bad-values.xml", answerText(protocol)));
}

TEST_F(BackendProtocolSettingsSandboxTest, EmptyAnswersAndTreeFaults) {
    protocol.sendComponentParams(&manager);
    EXPECT_THAT(answerText(protocol), HasSubstr("<dizadizezeroz status=\"ok\">\n  <products />"));
    EXPECT_THAT(raised([&] { protocol.sendComponentParams(nullptr); }),
                HasSubstr("installer/BackendProtocol, line 941."));

    // A branch that names no choice cannot be placed.
    auto mode = top(make<ParamEnum>(base, "mode", "Mode"));
    mode->setChoices({{"a", "A"}});
    mode->addToBranch("b", text(base, "nested"));
    protocol.reset();
    EXPECT_EQ(raised([&] { protocol.sendComponentParams(&manager); }),
              "3 in iterate tag stack: can't find node <choice[id]='b'>\n");
}

// A stored password never leaves the back end, not even a rejected one; the form shows an empty
// field, so an empty answer keeps the stored password while a typed one replaces it.
TEST_F(BackendProtocolSettingsSandboxTest, PasswordsStayInTheBackEnd) {
    auto password = top(make<ParamPassword>(base, "admin_password", "Password", "", "14", "", ""));
    ASSERT_TRUE(password->setValue("stored-secret"));
    protocol.sendComponentParams(&manager);
    EXPECT_THAT(answerText(protocol), Not(HasSubstr("stored-secret")));
    EXPECT_FALSE(password->setValue("rejected-far-too-long"));
    protocol.reset();
    protocol.sendComponentParams(&manager);
    EXPECT_THAT(answerText(protocol), HasSubstr("bad_values"));
    EXPECT_THAT(answerText(protocol), Not(HasSubstr("rejected-far-too-long")));

    const struct {
        std::string posted;
        bool fromForm;
        std::string stored;
    } cases[] = {
        {"", true, "stored-secret"},
        {"typed-secret", true, "typed-secret"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted + (c.fromForm ? " from the form" : " from the options"));
        ASSERT_TRUE(password->setValue("stored-secret"));
        const ParamManager::values_t values = {{"moxel", {{"admin_password", c.posted}}}};
        ParamManager::ParamLoader loader(&values, c.fromForm);
        manager.accept(loader, nullptr, true);
        EXPECT_EQ(password->getValue(), c.stored);
    }
}

// The form never shows a password, so its field left empty gives a password without a value its
// default, as an empty answer on the console does; a default the password's rules refuse comes back
// marked, and without a default the empty field is refused as every empty field is.
TEST_F(BackendProtocolSettingsSandboxTest, AnEmptyPasswordFieldGivesItsDefault) {
    const struct {
        const char* what;
        bool hasDefault;
        std::string defaultValue;
        std::string stored;
        std::string value;
    } cases[] = {
        {"a default", true, "example-stats", "", "example-stats"},
        {"a default too short for the password", true, "short", "", ""},
        {"an empty default", true, "", "", ""},
        {"no default", false, "", "", ""},
        {"a stored password and a default", true, "example-stats", "stored-secret", "stored-secret"},
    };
    const ParamManager::values_t posted = {{"moxel", {{"admin_password", ""}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager.topLevelParams.clear();
        auto password = top(make<ParamPassword>(base, "admin_password", "Password", "8", "", "", ""));
        if (c.hasDefault)
            password->setDefault(c.defaultValue);
        if (!c.stored.empty()) {
            ASSERT_TRUE(password->setValue(c.stored));
        }
        ParamManager::ParamLoader loader(&posted, true);
        manager.accept(loader, nullptr, true);
        EXPECT_EQ(password->hasValue(), !c.value.empty());
        EXPECT_EQ(password->acceptedValue, c.value);
        EXPECT_EQ(loader.getErrors().empty(), !c.value.empty()) << loader.getErrors();
    }
}

// The settings page says that all fields are required: an emptied field comes back marked and keeps
// what the setting held. Fields the form switched off belong to a branch that is not walked.
TEST_F(BackendProtocolSettingsSandboxTest, EmptyFormFieldsAreRefused) {
    const ParamManager::values_t posted = {
        {"moxel", {{"web_port", ""}, {"admin_password", ""}, {"admin", ""}, {"ssl", "false"}, {"cert", ""}}}};
    for (const bool fromForm : {true, false}) {
        SCOPED_TRACE(fromForm ? "from the form" : "from the options");
        manager.topLevelParams.clear();
        auto port = top(make<ParamInteger>(base, "web_port", "web_port", "1", "65535"));
        port->setDefault("8443");
        auto password = top(make<ParamPassword>(base, "admin_password", "admin_password", "", "", "", ""));
        auto admin = top(text(base, "admin"));
        ASSERT_TRUE(admin->setValue("root"));
        auto ssl = top(make<ParamBool>(base, "ssl", "ssl"));
        auto cert = text(base, "cert");
        ssl->addToBranch("true", cert);

        ParamManager::ParamLoader loader(&posted, fromForm);
        manager.accept(loader, nullptr, true);
        protocol.reset();
        protocol.sendComponentParams(&manager);
        const std::string answer = answerText(protocol);
        EXPECT_EQ(ssl->getValue(), "false");
        EXPECT_THAT(answer, Not(HasSubstr("<error>Bad cert</error>")));
        if (fromForm) {
            EXPECT_THAT(answer, HasSubstr("status=\"bad_values\""));
            for (const char* id : {"web_port", "admin_password", "admin"})
                EXPECT_THAT(answer, HasSubstr(std::string("<error>Bad ") + id + "</error>"));
            EXPECT_THAT(loader.getErrors(), HasSubstr("admin_password"));
            EXPECT_EQ(port->getValue(), "8443");
            EXPECT_FALSE(password->hasValue());
            EXPECT_EQ(admin->getValue(), "root");
        } else {
            EXPECT_EQ(loader.getErrors(), "");
            EXPECT_EQ(admin->getValue(), "");
        }
    }
}

// The form does not ask for a static text or a hidden setting, and a hidden field's posted value is
// not taken: both take their defaults, as on the console, and so are written to the parameters file.
// From the options neither gets a value.
TEST_F(BackendProtocolSettingsSandboxTest, StaticTextsAndHiddenSettingsTakeTheirDefaultsFromTheForm) {
    const ParamManager::values_t posted = {{"moxel", {{"title", "Site"}, {"token", "posted"}}}};
    for (const bool fromForm : {true, false}) {
        SCOPED_TRACE(fromForm ? "from the form" : "from the options");
        manager.topLevelParams.clear();
        auto title = top(text(base, "title"));
        auto note = top(make<ParamStatic>(base, "note", "Note"));
        note->setDefault("Served from /opt/moxel.");
        auto token = top(make<ParamHidden>(base, "token", "Token"));
        token->setDefault("t-1");
        auto undefined = top(make<ParamStatic>(base, "undefined", "Undefined"));

        ParamManager::ParamLoader loader(&posted, fromForm);
        manager.accept(loader, nullptr, true);
        EXPECT_EQ(loader.getErrors(), "");
        EXPECT_EQ(title->acceptedValue, "Site");
        EXPECT_EQ(note->hasValue(), fromForm);
        EXPECT_EQ(token->hasValue(), fromForm);
        EXPECT_FALSE(undefined->hasValue());
        manager.exportToFiles();
        EXPECT_EQ(testsupport::readFile(manager.exportedFiles.back()),
                  fromForm ? "title=\"Site\"\nnote=\"Served from /opt/moxel.\"\ntoken=\"t-1\"\n"
                           : "title=\"Site\"\n");
    }
}

TEST_F(BackendProtocolSettingsSandboxTest, SubmittedValuesAreReadWhole) {
    const std::string longValue(5000, 'v');
    const Request request(
        "<request><command value=\"set_component_params\"/><products>"
        "<product id=\"moxel\"><settings>"
        "<setting id=\"admin\" value=\"first\"/>"
        "<setting id=\"admin\" value=\"a &amp; &quot;b&quot; &lt;c&gt; caf\xC3\xA9\"/>"
        "<setting id=\"" +
        std::string(200, 'i') + "\" value=\"" + longValue +
        "\"/>"
        "<setting id=\"empty\"/><group><setting id=\"nested\" value=\"x\"/></group>"
        "</settings></product>"
        "<product id=\"moxel\"><settings><setting id=\"other\" value=\"2\"/></settings></product>"
        "<product><settings/></product></products></request>");
    const ParamManager::values_t values = protocol.parseComponentParams(request.root());
    const ParamManager::values_t expected = {
        {"", {}},
        {"moxel",
         {{"admin", "a & \"b\" <c> caf\xC3\xA9"},
          {std::string(200, 'i'), longValue},
          {"empty", ""},
          {"other", "2"}}},
    };
    EXPECT_EQ(values, expected);

    struct Case {
        std::string request;
        std::string expected;
    };
    const Case cases[] = {
        {"<request/>", "line 1069."},
        {"<request><products><product id=\"moxel\"/></products></request>", "line 1079."},
    };
    for (const Case& c : cases)
        EXPECT_THAT(raised([&] { protocol.parseComponentParams(Request(c.request).root()); }),
                    HasSubstr(c.expected));
    EXPECT_TRUE(protocol.parseComponentParams(Request("<request><products/></request>").root()).empty());
}

} // namespace
