/*
 * Tests the release, locale, best-with, product selection and progress answers of the backend
 * protocol against a catalogue built by ReleaseCatalogueTest. SetUp writes the three products and
 * loads states with moxel 1.0 installed. It marks two components of m1 as not installed, gives
 * m1's first build a description read from a fixture file, selects m1, and lists two installation
 * types for moxel. Most answers are compared with golden files. The last test recomputes release
 * states on a second thread while answers are built under the catalogue's states lock.
 */
#include "installer/web/BackendProtocol.h"

#include "common/runtime/Messages.h"
#include "installer/catalogue/BestWithInfo.h"
#include "installer/catalogue/ProductsProgress.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/InstTypes.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"
#include "tests/installer/catalogue/ReleaseTestSupport.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/installer/web/BackendAnswers.h"
#include "tests/support/Deadline.h"

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using webtest::answerText;
using webtest::golden;
using webtest::raised;
using webtest::Request;

namespace {

// A build description from the source tree, loaded for m1's first build.
const std::string moxelBuildDescription =
    std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/source/moxel/18.0.1/debian-12-x86_64.build.inf3";

// Three products: moxel with an installed release and a newer one, tools with two releases and no
// choice made, and pagewright whose only release has no build for this system. The feedback flag
// files live under /var/cordavine, which the sandbox keeps private.
class BackendProtocolReleasesSandboxTest : public releasetest::ReleaseCatalogueTest {
protected:
    void SetUp() override {
        ReleaseCatalogueTest::SetUp();
        // The fixed locale makes [LOCALE] in the details URL come out as en-US.
        Messages::setLocale("en_US");
        write({{"moxel",
                releasetest::rel("m1", "1.0", "codename=\"One\"") +
                    releasetest::rel(
                        "m2", "2.0",
                        "codename=\"Two\" tags=\"beta\" "
                        "details_url=\"https://notes.example/[LOCALE]/m2?a=1&amp;b=&quot;2&quot;\""),
                "", "", "<product_site src=\"https://moxel.example/\"/>"},
               {"tools", releasetest::rel("t1", "3.1", "codename=\"Old\"") +
                             releasetest::rel("t2", "3.2", "codename=\"New\"")},
               {"pagewright", releasetest::rel("w1", "2.5", "codename=\"Site\"", "1.0", "armhf")}});
        // The installed package moxeltest-moxel 1.0 is what makes m1 the installed moxel release.
        catalogue = loadStates(releasetest::installed("moxeltest-moxel", "1.0"));
        const boost::shared_ptr<Release> installed = catalogue->findRelease("m1");
        installed->addNotInstalledComponent("webmail");
        installed->addNotInstalledComponent("spamfilter");
        installed->_builds[0]->_build_description =
            boost::make_shared<BuildInfFile>(moxelBuildDescription, "moxel.build.inf3");
        catalogue->selectRelease("moxel", "m1");

        InstTypes::Product moxelTypes;
        moxelTypes.productId = "moxel";
        moxelTypes.productName = "Product moxel";
        // The description holds markup characters, so the golden file also covers their escaping.
        moxelTypes.types.push_back(type({"Typical", "Recommended"}, "The usual <set> & more"));
        moxelTypes.types.push_back(type({"Custom"}, "Pick the components"));
        types.products.push_back(moxelTypes);
        protocol.reset();
    }

    static InstallationType type(const std::vector<std::string>& names, const std::string& description) {
        InstallationType made;
        made.names = names;
        made.description = description;
        return made;
    }

    void TearDown() override {
        for (const boost::shared_ptr<Release>& release : catalogue->getReleases(true))
            release->_builds.clear();
    }

    std::unique_ptr<BuildManager> catalogue;
    InstTypes types;
    BackendProtocol protocol{false};
};

TEST_F(BackendProtocolReleasesSandboxTest, ReleasesAnswerGroupsByProductWithTypesOfTheSelectedRelease) {
    protocol.sendReleases(*catalogue, &types);
    EXPECT_EQ(answerText(protocol), golden("releases.xml", answerText(protocol)));
}

TEST_F(BackendProtocolReleasesSandboxTest, ReleaseNamesAndFeedbackQuestionFollowTheSettings) {
    setFeedbackEnabled(false);
    // A protocol built with true names releases "Release <id>". With feedback disabled and no
    // types passed, neither the feedback question nor installation_types appears.
    BackendProtocol ownNames(true);
    ownNames.reset();
    ownNames.sendReleases(*catalogue, nullptr);
    const std::string answer = answerText(ownNames);
    EXPECT_THAT(answer, HasSubstr("name=\"Release m2\" codename=\"Two\""));
    EXPECT_THAT(answer, Not(HasSubstr("customer_feedback_required")));
    EXPECT_THAT(answer, Not(HasSubstr("installation_types")));
}

TEST_F(BackendProtocolReleasesSandboxTest, SwitchingTheLocaleChangesTheNextAnswer) {
    // parseSetLocale only returns the name; the test has to pass it to Messages::setLocale before
    // the next answer shows it.
    const Request request("<request><command value=\"set_locale\"/><locale name=\"de_DE\"/></request>");
    protocol.sendReleases(*catalogue, nullptr);
    EXPECT_THAT(answerText(protocol), HasSubstr("https://notes.example/en-US/m2"));

    Messages::setLocale(protocol.parseSetLocale(request.root()));
    // Without a reset, the second answer would be added to the first one's answer.
    protocol.reset();
    protocol.sendReleases(*catalogue, nullptr);
    EXPECT_THAT(answerText(protocol), HasSubstr("https://notes.example/de-DE/m2"));
    // Later tests rely on en_US, so the locale is put back.
    Messages::setLocale("en_US");
}

TEST_F(BackendProtocolReleasesSandboxTest, LocaleRequestsAreReadWhole) {
    const std::string odd = "x\" /><locale name=\"de_DE";
    const std::string escaped = "x&quot; /&gt;&lt;locale name=&quot;de_DE";
    struct Case {
        std::string request;
        std::string expected;
    };
    // An escaped value that looks like a second element is read as one attribute. An empty locale
    // element gives an empty name, and a 3000-character name is kept whole.
    const Case cases[] = {
        {"<request><locale name=\"fr_FR\"/></request>", "fr_FR"},
        {"<request><locale/></request>", ""},
        {"<request><locale name=\"" + escaped + "\"/></request>", odd},
        {"<request><locale name=\"" + std::string(3000, 'l') + "\"/></request>", std::string(3000, 'l')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(protocol.parseSetLocale(Request(c.request).root()), c.expected);
    }
    // Without a locale element, the request raises an error whose text is given in full.
    EXPECT_EQ(raised([&] { protocol.parseSetLocale(Request("<request><command/></request>").root()); }),
              "3 Invalid 'set_locale' request: not found child element locale in element request\n");
}

TEST_F(BackendProtocolReleasesSandboxTest, BestWithAnswerWarns) {
    BestWithInfo info{"moxel", "Product moxel", "2.0", {{"tools", "Product tools", "3.2", "3.1"}}};
    BestWithInfo second{
        "tools",
        "Product tools",
        "3.1",
        {{"moxel", "Product moxel", "1.0", "2.0"}, {"pagewright", "Product pagewright", "2.5", "2.4"}}};
    protocol.sendBestwithInfo({info, second});
    EXPECT_EQ(answerText(protocol), golden("bestwith.xml", answerText(protocol)));
}

TEST_F(BackendProtocolReleasesSandboxTest, ProductSelectionsAreReadWholeAndTheFeedbackStored) {
    const std::string longId(5000, 'r');
    // The products are one with every attribute, one with a 5000-character release id and nothing
    // else, one with UTF-8 and entities in both ids, and an empty one. All four are read, the
    // empty one printing as "-".
    const Request request(
        "<request><command value=\"product_selection\"/>"
        "<products customer_feedback_enabled=\"yes\">"
        "<product id=\"moxel\" release_id=\"m2\" installation_type=\"Typical\" customize=\"true\"/>"
        "<product id=\"tools\" release_id=\"" +
        longId +
        "\"/>"
        "<product id=\"caf\xC3\xA9 &amp; &quot;co&quot;\" release_id=\"a&lt;b\" "
        "installation_type=\"Custom\" customize=\"no\"/>"
        "<product/></products></request>");
    const std::vector<ProductSelection> selections = protocol.parseProductSelection(request.root());
    ASSERT_EQ(selections.size(), 4u);
    std::vector<std::string> texts;
    for (const ProductSelection& selection : selections) {
        std::ostringstream text;
        text << selection;
        texts.push_back(text.str());
    }
    EXPECT_THAT(texts, ::testing::ElementsAre("moxel-m2(Typical, customize=1)", "tools-" + longId,
                                              "caf\xC3\xA9 & \"co\"-a<b(Custom, customize=0)", "-"));
    // customer_feedback_enabled="yes" is stored as a setting, not just returned.
    EXPECT_TRUE(isFeedbackEnabled());

    // A request with no products still stores a "no" decision and returns no selections.
    const Request withoutDecision("<request><products customer_feedback_enabled=\"no\"/></request>");
    EXPECT_TRUE(protocol.parseProductSelection(withoutDecision.root()).empty());
    EXPECT_FALSE(isFeedbackEnabled());
}

TEST_F(BackendProtocolReleasesSandboxTest, ProductSelectionFaultsAreBindingErrors) {
    struct Case {
        std::string request;
        std::string expected;
    };
    const Case cases[] = {
        {"<request><command/></request>", "binding There is no child element 'products' in tag 'request'"},
        {"<request><products customer_feedback_enabled=\"1\"/></request>",
         "binding There is incorrect boolean"},
        {"<request><products><product customize=\"TRUE\"/></products></request>",
         "binding There is incorrect boolean attribute 'customize'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_THAT(raised([&] { protocol.parseProductSelection(Request(c.request).root()); }),
                    HasSubstr(c.expected));
    }
    // None of the failing requests stores a feedback decision, so the setting is still unknown.
    EXPECT_TRUE(isFeedbackUnknown());
}

// ---------------------------------------------------------------------------------------------------------
// Progress

TEST_F(BackendProtocolReleasesSandboxTest, ProgressWithoutReportsListsTheSelectedReleases) {
    // While tools still has no selected release, the call raises an error naming a source
    // location.
    EXPECT_THAT(raised([&] { protocol.sendProgress("", false, false, *catalogue); }),
                HasSubstr("installer/BackendProtocol, line"));

    ProductsProgress progress;
    catalogue->selectRelease("tools", "t2");
    std::string answers;
    // Running, finished with success and finished with failure are answered one after another into
    // one golden file.
    for (const auto& [finished, succeeded] : {std::pair{false, false}, {true, true}, {true, false}}) {
        protocol.reset();
        protocol.sendProgress("Preparing <packages> & keys<br />\n", finished, succeeded, *catalogue);
        answers += answerText(protocol);
    }
    EXPECT_EQ(answers, golden("progress-waiting.xml", answers));
}

TEST_F(BackendProtocolReleasesSandboxTest, ProgressFollowsTheReportedStates) {
    ProductsProgress progress;
    const boost::shared_ptr<Release> moxel = catalogue->findRelease("m1");
    const boost::shared_ptr<Release> tools = catalogue->findRelease("t2");
    // m1 gets two packages and t2 one; progress is then started and moxeltest-core is reported.
    progress.add_product_package(moxel, "moxeltest-core");
    progress.add_product_package(moxel, "moxeltest-web");
    progress.add_product_package(tools, "moxeltest-tools");
    progress.set_started();
    progress.set_progress(2, "moxeltest-core");

    std::string answers;
    for (const auto& [finished, succeeded] : {std::pair{false, false}, {true, true}}) {
        protocol.reset();
        // The message holds a backslash followed by n, not a newline, along with quotes.
        protocol.sendProgress("\"line one\\nline two\"", finished, succeeded, *catalogue);
        answers += answerText(protocol);
    }
    EXPECT_EQ(answers, golden("progress-running.xml", answers));
}

// At the end of its change the web wizard's installation thread computes the release states again while
// the browser polls. The progress and the component tree, written holding the catalogue's lock of the
// states, show each release's action as it was before or after, never half computed.
TEST_F(BackendProtocolReleasesSandboxTest, AnswersUnderTheStatesLockNeverShowHalfComputedStates) {
    catalogue->selectRelease("tools", "t2");
    ProductsProgress progress;
    ComponentManager tree;
    // m1's base is up to date and t2's lint is to be installed, so the tree answer also depends on
    // release states.
    tree.nodes = {
        testsupport::makeComponent(catalogue->findRelease("m1")->_builds[0], "base", testsupport::UP2DATE),
        testsupport::makeComponent(catalogue->findRelease("t2")->_builds[0], "lint", testsupport::INSTALL,
                                   REQ_INSTALL)};
    const auto answer = [&] {
        // Holding the states lock across both answers keeps a recomputation from landing between
        // or inside them.
        const std::unique_lock<std::mutex> states = catalogue->lockReleaseStates();
        try {
            protocol.reset();
            protocol.sendProgress("", false, false, *catalogue);
            const std::string progressAnswer = answerText(protocol);
            protocol.reset();
            protocol.sendComponents(&tree, {}, nullptr);
            return progressAnswer + answerText(protocol);
        } catch (const error& failed) {
            return "raised " + failed.getText();
        }
    };
    // Once tools 3.2 is installed, its release is up to date and 3.1 too old.
    const Repository& before = system(releasetest::installed("moxeltest-moxel", "1.0"));
    const Repository& after = system(releasetest::installed("moxeltest-moxel", "1.0") +
                                     releasetest::installed("moxeltest-tools", "3.2"));
    // Computing the after states first and then the before states records both possible answers
    // and leaves the catalogue at the before states.
    catalogue->calculateReleaseStates(&after);
    const std::string installed = answer();
    ASSERT_THAT(installed, HasSubstr("id=\"tools\" name=\"Product tools\" action=\"up2date\""));
    catalogue->calculateReleaseStates(&before);
    const std::string started = answer();
    ASSERT_THAT(started, HasSubstr("id=\"tools\" name=\"Product tools\" action=\"install\""));

    std::atomic<bool> over{false};
    std::atomic<int> computed{0};
    // The thread alternates between the two systems every 100 microseconds, counting each
    // computation.
    std::thread installation([&] {
        for (bool installedNow = true; !over; installedNow = !installedNow) {
            catalogue->calculateReleaseStates(installedNow ? &after : &before);
            ++computed;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const testsupport::Deadline deadline(std::chrono::seconds(30));
    int answered = 0;
    std::string shown = started;
    // Answers continue until both counts reach 200 or the deadline passes. The loop stops early at
    // the first answer that matches neither recorded one.
    while ((answered < 200 || computed < 200) && !deadline.passed()) {
        shown = answer();
        if (shown != started && shown != installed)
            break;
        ++answered;
    }
    // The thread checks over on each round, so setting it lets join return.
    over = true;
    installation.join();
    ASSERT_THAT(shown, AnyOf(started, installed))
        << "after " << answered << " answers and " << computed << " computations";
    // A run too short to interleave enough is reported as missing the deadline, not as passing.
    EXPECT_TRUE(answered >= 200 && computed >= 200)
        << deadline.missed("200 answers and 200 computations of the states");
}

} // namespace
