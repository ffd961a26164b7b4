/*
 * Tests Param subclasses built directly, without XML. They cover validation by type and the detail
 * a rejection leaves, path checks against the real file system, and how an error message joins a
 * setting's own text with that detail. They also cover stored and kept values, defaults, read-only
 * state taken from the component's install status, and branches of nested settings. Each setting
 * sits on a fresh component from newComponent, whose status decides whether setValue is allowed.
 * The validation table runs through a parameterised test in which every setting has the id "p".
 */
#include "installer/components/Param.h"

#include "installer/components/ParamBool.h"
#include "installer/components/ParamDomain.h"
#include "installer/components/ParamEmail.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamFloat.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamHostname.h"
#include "installer/components/ParamInteger.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamPath.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/ParamString.h"
#include "installer/components/ParamUrl.h"
#include "tests/installer/components/ComponentFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::caught;
using testsupport::ErrorFacts;
using testsupport::makeBuild;
using testsupport::makeComponent;

namespace {

// Builds component "base" with the given status and the REQ_INSTALL request. The default INSTALL
// leaves settings writable, while UPGRADE and UP2DATE make them read-only.
comp_ptr_t newComponent(int status = AiComponent::INSTALL) {
    return makeComponent(makeBuild("moxel"), "base", status, REQ_INSTALL);
}

// ---------------------------------------------------------------------------------------------------------
// Validation by type

using factory_t = std::function<param_ptr_t(const comp_ptr_t&)>;

// Captures the extra constructor arguments by value and returns a factory. For example,
// make<ParamInteger>("1", "65535") later builds ParamInteger(component, "p", "1", "65535"). Each
// case thus gets a new setting, so no validationDetail carries over from an earlier case.
template <typename T, typename... Args> factory_t make(Args... args) {
    return [=](const comp_ptr_t& component) { return std::make_shared<T>(component, "p", args...); };
}

// One row of the table: a label for failure output, how to build the setting, the text to
// validate, whether it passes, and the detail expected afterwards.
struct ValidationCase {
    const char* what;
    factory_t factory;
    std::string text;
    bool accepted;
    // The detail a rejection leaves, "" for none.
    std::string detail;
};

class ValidationTest : public ::testing::TestWithParam<ValidationCase> {};

// Both the result and the detail are checked, so a rejection for the wrong reason also fails.
TEST_P(ValidationTest, AcceptsOrRejectsWithItsDetail) {
    const ValidationCase& c = GetParam();
    param_ptr_t param = c.factory(newComponent());
    EXPECT_EQ(param->validate(c.text), c.accepted) << c.what << ": '" << c.text << "'";
    EXPECT_EQ(param->validationDetail, c.detail) << c.what << ": '" << c.text << "'";
}

// Boolean takes yes/no/true/false words in any case and Y, but not 1, on or "". An unbounded
// integer takes any mix of signs and digits, even "", while a bounded one needs a number in range,
// except "". A bound that is not a number counts as none. An unbounded float accepts even "abc1".
// Non-numeric string length bounds reject everything, while -1 as a maximum accepts a long text. A
// regex is searched anywhere, and an invalid one rejects. A password rejection gives a detail for
// each cause, but string, email, domain, host and url rejections leave none.
const ValidationCase validationCases[] = {
    {"boolean", make<ParamBool>(), "YES", true, ""},
    {"boolean", make<ParamBool>(), "Y", true, ""},
    {"boolean", make<ParamBool>(), "no", true, ""},
    {"boolean", make<ParamBool>(), "False", true, ""},
    {"boolean", make<ParamBool>(), "1", false, ""},
    {"boolean", make<ParamBool>(), "on", false, ""},
    {"boolean", make<ParamBool>(), "", false, ""},

    {"integer", make<ParamInteger>("", ""), "", true, ""},
    {"integer", make<ParamInteger>("", ""), "-", true, ""},
    {"integer", make<ParamInteger>("", ""), "+5", true, ""},
    {"integer", make<ParamInteger>("", ""), "1-2", true, ""},
    {"integer", make<ParamInteger>("", ""), "1.5", false, "The value must be a whole number."},
    {"integer", make<ParamInteger>("", ""), " 1", false, "The value must be a whole number."},
    {"integer within its bounds", make<ParamInteger>("1", "65535"), "65535", true, ""},
    {"integer below its bounds", make<ParamInteger>("1", "65535"), "0", false,
     "The value must be a whole number from 1 to 65535."},
    {"integer above its bounds", make<ParamInteger>("1", "65535"), "70000", false,
     "The value must be a whole number from 1 to 65535."},
    {"bounded integer left empty", make<ParamInteger>("-5", "5"), "", true, ""},
    {"bounded integer of signs and digits", make<ParamInteger>("-5", "5"), "1-2", false,
     "The value must be a whole number from -5 to 5."},
    {"bounded integer with a sign", make<ParamInteger>("-5", "5"), "-5", true, ""},
    {"integer beyond any machine number", make<ParamInteger>("1", "5"), "99999999999999999999", false,
     "The value must be a whole number from 1 to 5."},
    {"integer with a lower bound", make<ParamInteger>("10", ""), "9", false,
     "The value must be a whole number not less than 10."},
    {"integer with an upper bound", make<ParamInteger>("", "20"), "21", false,
     "The value must be a whole number not greater than 20."},
    {"a bound that is no number is none", make<ParamInteger>("x", "20"), "-100", true, ""},

    {"float", make<ParamFloat>("", ""), "abc1", true, ""},
    {"float", make<ParamFloat>("1", ""), "abc1", false, "The value must be a number not less than 1."},
    {"float", make<ParamFloat>("", "999"), "1e3", false, "The value must be a number not greater than 999."},
    {"float", make<ParamFloat>("", "1000"), "1e3", true, ""},
    {"float", make<ParamFloat>("-1.5", "2.5"), "2.5", true, ""},
    {"float", make<ParamFloat>("-1.5", "2.5"), "2.6", false, "The value must be a number from -1.5 to 2.5."},
    {"float", make<ParamFloat>("", ""), ".5", true, ""},
    {"float", make<ParamFloat>("", ""), "abc", false, "The value must be a number."},
    {"float", make<ParamFloat>("", ""), "", false, "The value must be a number."},

    {"string", make<ParamString>("3", "", ""), "ab", false, ""},
    {"string", make<ParamString>("3", "", ""), "abc", true, ""},
    {"string", make<ParamString>("", "3", ""), "abcd", false, ""},
    {"string", make<ParamString>("x", "", ""), "anything", false, ""},
    {"string", make<ParamString>("", "-1", ""), "a negative bound reads as a very large one", true, ""},
    {"string", make<ParamString>("", "", "^[a-z]+$"), "abc", true, ""},
    {"string", make<ParamString>("", "", "^[a-z]+$"), "ab1", false, ""},
    {"string", make<ParamString>("", "", "\\d"), "a pattern is found anywhere: 7", true, ""},
    {"string", make<ParamString>("", "", "(unclosed"), "unclosed", false, ""},

    {"password", make<ParamPassword>("8", "", "", ""), "short", false,
     "The specified password is too short. The password should be at least 8 characters long."},
    {"password", make<ParamPassword>("", "4", "", ""), "too long", false,
     "The specified password is too long. The password should be no longer than 4 characters."},
    {"password", make<ParamPassword>("", "", "^[a-z]+$", ""), "s3cret", false,
     "The specified password contains unsupported symbols."},
    {"password", make<ParamPassword>("x", "", "", ""), "anything", false,
     "The specified password could not be validated for an unknown reason."},
    {"password", make<ParamPassword>("2", "8", "^[a-z]+$", ""), "secret", true, ""},

    {"email", make<ParamEmail>(), "ops@example.com", true, ""},
    {"email", make<ParamEmail>(), "a@b", true, ""},
    {"email", make<ParamEmail>(), "@example.com", false, ""},
    {"email", make<ParamEmail>(), "ops@", false, ""},
    {"email", make<ParamEmail>(), "a@b@c", false, ""},
    {"email", make<ParamEmail>(), "a\\b@c", false, ""},

    {"domain", make<ParamDomain>(), "example.com", true, ""},
    {"domain", make<ParamDomain>(), "a-b.example.com", true, ""},
    {"domain", make<ParamDomain>(), "192.0.2.1", true, ""},
    {"domain", make<ParamDomain>(), "localhost", false, ""},
    {"domain", make<ParamDomain>(), "localhost.rev", false, ""},
    {"domain", make<ParamDomain>(), "1.2.0.192.in-addr.arpa", false, ""},
    {"domain", make<ParamDomain>(), "-a.example.com", false, ""},
    {"domain", make<ParamDomain>(), "#192.0.2.1", false, ""},
    {"domain", make<ParamDomain>(), std::string(64, 'a') + ".com", false, ""},
    {"domain", make<ParamDomain>(), std::string(63, 'a') + ".com", true, ""},

    {"host", make<ParamHostname>(), "www.example.com", true, ""},
    {"host", make<ParamHostname>(), "192.0.2.1", true, ""},
    {"host", make<ParamHostname>(), "#192.0.2.1", true, ""},
    {"host", make<ParamHostname>(), "localhost", false, ""},
    {"host", make<ParamHostname>(), "localhost.rev", false, ""},
    {"host", make<ParamHostname>(), "1.2.0.192.in-addr.arpa", false, ""},
    {"host", make<ParamHostname>(), std::string(250, '1') + ".2.3.4", false, ""},

    {"url", make<ParamUrl>(), "https://example.com/", true, ""},
    {"url", make<ParamUrl>(), "ftp://example.com/pub/file", true, ""},
    {"url", make<ParamUrl>(), "https://example.com", false, ""},
    {"url", make<ParamUrl>(), "example.com/", false, ""},

    {"static text", make<ParamStatic>(), "anything at all", true, ""},
    {"hidden", make<ParamHidden>(), "", true, ""},
    {"group", make<ParamGroup>(), "", true, ""},
};

// Each row becomes its own instance of AcceptsOrRejectsWithItsDetail.
INSTANTIATE_TEST_SUITE_P(Types, ValidationTest, ::testing::ValuesIn(validationCases));

// Only the choice ids match, byte for byte: no case folding, no trimming, and "" is refused. A
// choice's display name such as "Safe" does not count.
TEST(ParamEnumTest, AcceptsOnlyTheChoiceIdsByteForByte) {
    auto choice = std::make_shared<ParamEnum>(newComponent(), "mode");
    choice->setChoices({{"fast", "Fast"}, {"safe", "Safe"}});
    EXPECT_TRUE(choice->validate("safe"));
    EXPECT_FALSE(choice->validate("Safe"));
    EXPECT_FALSE(choice->validate("safe "));
    EXPECT_FALSE(choice->validate(""));
}

// Paths are checked against the file system; the accepted characters leave out the dot of a
// temporary directory's name, so these read system directories.
std::string pathDetail(const std::string& text, bool mustExist = false) {
    // Expects a rejection and returns its detail. mustExist adds the check that the path exists.
    ParamPath path(newComponent(), "docroot", mustExist);
    EXPECT_FALSE(path.validate(text)) << text;
    return path.validationDetail;
}

// A missing path passes when it need not exist, even with dashes, underscores, parentheses, a
// space and a backslash. An existing directory passes either way.
TEST(ParamPathTest, ExistingDirectoryAndMissingPathPass) {
    ParamPath path(newComponent(), "docroot", false);
    EXPECT_TRUE(path.validate("/usr/bin"));
    EXPECT_TRUE(path.validate("/usr/not-there_(yet) 2\\x"));
    EXPECT_EQ(path.validationDetail, "");

    ParamPath existing(newComponent(), "docroot", true);
    EXPECT_TRUE(existing.validate("/usr/bin"));
}

// A relative or empty path is not full, and an existing file is not a directory. A dot, non-ASCII
// bytes and the bare root fail as unsupported characters. A missing path fails only when mustExist
// is set.
TEST(ParamPathTest, RejectionsSayWhy) {
    const std::string notFull = "The specified path is not full. Please specify a full path.";
    const std::string unsupported =
        "The specified path contains unsupported characters. Only Latin alphabet characters are supported.";
    EXPECT_EQ(pathDetail("var/www"), notFull);
    EXPECT_EQ(pathDetail(""), notFull);
    EXPECT_EQ(pathDetail("/bin/sh"), "The specified path is not a directory.");
    EXPECT_EQ(pathDetail("/var/www/site.example"), unsupported);
    EXPECT_EQ(pathDetail("/var/www/caf\xc3\xa9"), unsupported);
    EXPECT_EQ(pathDetail("/"), unsupported);
    EXPECT_EQ(pathDetail("/usr/not-there", true), "The specified path does not exist.");
}

// enteredText keeps the raw text, while acceptedValue drops trailing slashes, so "/usr/bin//" is
// stored as "/usr/bin".
TEST(ParamPathTest, StoresThePathWithoutTrailingSlashes) {
    ParamPath path(newComponent(), "docroot", false);
    ASSERT_TRUE(path.setValue("/usr/bin//"));
    EXPECT_EQ(path.acceptedValue, "/usr/bin");
    EXPECT_EQ(path.enteredText, "/usr/bin//");
}

// A setting without an error text of its own still tells why it refused a value, and keeps the old one.
TEST(ParamIntegerTest, ErrorMessageWithoutATextOfItsOwnIsTheDetail) {
    // The failed setValue leaves getValue at 8443, and with no error text of its own
    // getErrorMessage is just the range detail.
    auto port = std::make_shared<ParamInteger>(newComponent(), "port", "1", "65535");
    ASSERT_TRUE(port->setValue("8443"));
    EXPECT_FALSE(port->setValue("70000"));
    EXPECT_EQ(port->getErrorMessage(), "The value must be a whole number from 1 to 65535.");
    EXPECT_EQ(port->getValue(), "8443");
}

// For a password, the own error text and the detail are joined with " - ".
TEST(ParamPasswordTest, ErrorMessageCarriesTheDetailAndAStringOnlyItsOwnText) {
    auto password = std::make_shared<ParamPassword>(newComponent(), "admin_password", "8", "", "", "");
    password->setTexts("Password", "The administrator's password", "Bad password");
    EXPECT_FALSE(password->setValue("short"));
    EXPECT_EQ(password->getErrorMessage(), "Bad password - The specified password is too short. The password "
                                           "should be at least 8 characters long.");

    // Each validation starts without a detail.
    EXPECT_TRUE(password->setValue("long enough"));
    // The successful setValue cleared the detail, so only the own text remains.
    EXPECT_EQ(password->getErrorMessage(), "Bad password");

    // A string whose minimum length of 8 rejects "short" leaves no detail, so its message is only
    // its own text.
    auto text = std::make_shared<ParamString>(newComponent(), "name", "8", "", "");
    text->setTexts("Name", "", "Bad name");
    EXPECT_FALSE(text->setValue("short"));
    EXPECT_EQ(text->getErrorMessage(), "Bad name");
}

// A setting without an error text of its own still tells why its value was refused.
TEST(ParamIntegerTest, ErrorMessageNamesTheRange) {
    // With an empty own text the message is the range alone; otherwise it is "own text - range".
    const std::string range = "The value must be a whole number from 1 to 65535.";
    struct Case {
        const char* errorText;
        std::string message;
    } cases[] = {{"", range}, {"Use a free port.", "Use a free port. - " + range}};
    for (const Case& c : cases) {
        auto port = std::make_shared<ParamInteger>(newComponent(), "web_port", "1", "65535");
        port->setTexts("Port", "", c.errorText);
        EXPECT_FALSE(port->setValue("70000"));
        EXPECT_EQ(port->getErrorMessage(), c.message);
    }
}

// getType returns a C string, hence STREQ. For the types read in ParamReadingTest except hidden,
// it equals their type attribute; groups and hidden settings return fixed strings of their own.
TEST(ParamTypeTest, TypeNames) {
    const comp_ptr_t c = newComponent();
    EXPECT_STREQ(ParamBool(c, "p").getType(), "boolean");
    EXPECT_STREQ(ParamEnum(c, "p").getType(), "enum");
    EXPECT_STREQ(ParamGroup(c, "p").getType(), "__group_no_type__doh1Oolo__");
    EXPECT_STREQ(ParamInteger(c, "p", "", "").getType(), "integer");
    EXPECT_STREQ(ParamFloat(c, "p", "", "").getType(), "float");
    EXPECT_STREQ(ParamString(c, "p", "", "", "").getType(), "string");
    EXPECT_STREQ(ParamPassword(c, "p", "", "", "", "").getType(), "password");
    EXPECT_STREQ(ParamEmail(c, "p").getType(), "email");
    EXPECT_STREQ(ParamDomain(c, "p").getType(), "domain-name");
    EXPECT_STREQ(ParamHostname(c, "p").getType(), "host-name");
    EXPECT_STREQ(ParamPath(c, "p", false).getType(), "path");
    EXPECT_STREQ(ParamUrl(c, "p").getType(), "url");
    EXPECT_STREQ(ParamStatic(c, "p").getType(), "static-text");
    EXPECT_STREQ(ParamHidden(c, "p").getType(), "__type_hidden__tei9Rae9__");
}

// ---------------------------------------------------------------------------------------------------------
// Values

TEST(ParamValueTest, BooleanIsStoredNormalised) {
    // However the boolean was spelled, it is stored as "true" or "false".
    ParamBool flag(newComponent(), "ssl");
    ASSERT_TRUE(flag.setValue("YES"));
    EXPECT_EQ(flag.acceptedValue, "true");
    ASSERT_TRUE(flag.setValue("Y"));
    EXPECT_EQ(flag.acceptedValue, "true");
    ASSERT_TRUE(flag.setValue("no"));
    EXPECT_EQ(flag.acceptedValue, "false");

    // assign with a text the type cannot take throws an internal error located in ParamBool.
    ErrorFacts facts = caught([&] { flag.assign("maybe"); });
    EXPECT_THAT(facts.text, HasSubstr("installer/ParamBool, line 41"));
}

TEST(ParamValueTest, RejectedTextKeepsTheEarlierValue) {
    // Until a value is set, and with no default, the setting is invalid and getValue is "".
    ParamInteger port(newComponent(), "port", "", "");
    EXPECT_FALSE(port.isValid());
    EXPECT_EQ(port.getValue(), "");

    ASSERT_TRUE(port.setValue("8443"));
    // A rejected text is kept in enteredText and clears lastValueAccepted, yet acceptedValue,
    // getValue and isValid still reflect 8443.
    EXPECT_FALSE(port.setValue("eighty"));
    EXPECT_EQ(port.acceptedValue, "8443");
    EXPECT_EQ(port.enteredText, "eighty");
    EXPECT_TRUE(port.isValid());
    EXPECT_FALSE(port.lastValueAccepted);
    EXPECT_EQ(port.getValue(), "8443");

    EXPECT_TRUE(port.setValue("80"));
    EXPECT_TRUE(port.lastValueAccepted);
}

TEST(ParamValueTest, DefaultIsUsedUntilAValueIsSetAndIsRequired) {
    ParamString name(newComponent(), "name", "", "", "");
    // getDefault with no default throws an error of class 3 and support 3 that names the setting.
    ErrorFacts facts = caught([&] { name.getDefault(); });
    EXPECT_EQ(facts.text, "Param::getDefault - default value is not set for opton name\n");
    EXPECT_EQ(facts.e_class, 3);
    EXPECT_EQ(facts.support, 3);

    // Without a settings manager the default is not expanded.
    name.setDefault("[LOCALE]-x");
    // getValue falls back to the default until a value is set, after which the set value wins.
    EXPECT_EQ(name.getValue(), "[LOCALE]-x");
    ASSERT_TRUE(name.setValue("given"));
    EXPECT_EQ(name.getValue(), "given");

    ParamString empty(newComponent(), "empty", "", "", "");
    // An empty default still counts as a default.
    empty.setDefault("");
    EXPECT_TRUE(empty.hasDefault);
    EXPECT_EQ(empty.getDefault(), "");
}

TEST(ParamValueTest, SettingsOfInstalledComponentsAreReadOnly) {
    // For UPGRADE and UP2DATE, setValue throws an error of class 3 and support 2 and leaves
    // enteredText and the value untouched. A component to INSTALL stays writable.
    for (int status : {AiComponent::UPGRADE, AiComponent::UP2DATE}) {
        ParamString name(newComponent(status), "name", "", "", "");
        EXPECT_TRUE(name.is_readonly());
        ErrorFacts facts = caught([&] { name.setValue("x"); });
        EXPECT_EQ(facts.text, "Param::setValue: try to change read-only param\n");
        EXPECT_EQ(facts.e_class, 3);
        EXPECT_EQ(facts.support, 2);
        EXPECT_EQ(name.enteredText, "");
        EXPECT_FALSE(name.hasValue());
    }
    EXPECT_FALSE(ParamString(newComponent(AiComponent::INSTALL), "name", "", "", "").is_readonly());

    // The installed state must be known.
    ParamString early(newComponent(AiComponent::NOT_CHECKED), "name", "", "", "");
    // With NOT_CHECKED, is_readonly itself throws an internal error located in AiComponent.
    EXPECT_THAT(caught([&] { early.is_readonly(); }).text, HasSubstr("installer/AiComponent, line 64"));
}

TEST(ParamValueTest, UnselectedComponent) {
    // hasUnselectedComponent follows the component's current requestMode, so switching to
    // REQ_LEAVE after construction shows without rebuilding the setting.
    comp_ptr_t component = newComponent(AiComponent::INSTALL);
    ParamString name(component, "name", "", "", "");
    EXPECT_FALSE(name.hasUnselectedComponent());
    component->requestMode = REQ_LEAVE;
    EXPECT_TRUE(name.hasUnselectedComponent());
}

TEST(ParamValueTest, ComponentsMustNotBeEmpty) {
    comp_ptr_t component = newComponent();
    ParamString name(component, "name", "", "", "");
    // getComponents returns ownerComponents, and an empty list throws an internal error located in
    // Param.
    EXPECT_THAT(name.getComponents(), ElementsAre(component));
    name.ownerComponents.clear();
    EXPECT_THAT(caught([&] { name.getComponents(); }).text, HasSubstr("installer/Param, line 98"));
}

// ---------------------------------------------------------------------------------------------------------
// Settings with branches

TEST(SubParamsTest, BooleanIsValidByItsChosenBranch) {
    // An unset boolean is invalid, and "false" is valid whatever its "true" branch holds. "true"
    // is valid only once the nested certificate, with a minimum length of 1, holds a valid value.
    const comp_ptr_t c = newComponent();
    auto ssl = std::make_shared<ParamBool>(c, "ssl");
    auto certificate = std::make_shared<ParamString>(c, "certificate", "1", "", "");
    ssl->addToBranch("true", certificate);

    EXPECT_FALSE(ssl->isValid());
    ASSERT_TRUE(ssl->setValue("false"));
    EXPECT_TRUE(ssl->isValid());
    ASSERT_TRUE(ssl->setValue("true"));
    EXPECT_FALSE(ssl->isValid());
    ASSERT_TRUE(certificate->setValue("/etc/ssl/site.pem"));
    EXPECT_TRUE(ssl->isValid());
}

// Choice "a" has no branch, so setting it makes the enum valid. Choice "b" is invalid while its
// nested string is unset.
TEST(SubParamsTest, EnumWithoutNestedSettingsIsValidOnceSet) {
    const comp_ptr_t c = newComponent();
    auto mode = std::make_shared<ParamEnum>(c, "mode");
    mode->setChoices({{"a", "A"}, {"b", "B"}});
    mode->addToBranch("b", std::make_shared<ParamString>(c, "nested", "1", "", ""));
    ASSERT_TRUE(mode->setValue("a"));
    EXPECT_TRUE(mode->isValid());
    ASSERT_TRUE(mode->setValue("b"));
    EXPECT_FALSE(mode->isValid());
}

// A group counts as invalid until setValue is called on it, even with "".
TEST(SubParamsTest, GroupIsInvalidUntilSomeValueIsSet) {
    const comp_ptr_t c = newComponent();
    ParamGroup group(c, "__SUBGROUP");
    EXPECT_FALSE(group.isValid());
    ASSERT_TRUE(group.setValue(""));
    EXPECT_TRUE(group.isValid());
}

// Branch names come back sorted, not in insertion order. Adding to an existing branch appends, and
// one setting may sit in two branches. An unknown branch throws an internal error located in
// Param.
TEST(SubParamsTest, BranchesInNameOrderAndUnknownBranchIsAnInternalError) {
    const comp_ptr_t c = newComponent();
    ParamEnum mode(c, "mode");
    auto first = std::make_shared<ParamString>(c, "first", "", "", "");
    auto second = std::make_shared<ParamString>(c, "second", "", "", "");
    mode.addToBranch("zeta", first);
    mode.addToBranch("alpha", second);
    mode.addToBranch("zeta", second);
    EXPECT_THAT(mode.getBranchNames(), ElementsAre("alpha", "zeta"));
    EXPECT_THAT(mode.getBranch("zeta"), ElementsAre(first, second));
    EXPECT_THAT(caught([&] { mode.getBranch("omega"); }).text, HasSubstr("installer/Param, line 192"));
}

} // namespace
