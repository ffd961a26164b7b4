/*
 * Tests how the backend protocol reports pre-install examination results and reads the page's
 * reply about ignoring them. SetUp writes two shell scripts under the served source directory, one
 * exiting 1 with output on both streams and one exiting 2. It attaches them to a build as pre_any
 * examinations and gives the component manager one component to install. The test runs the
 * examinations through ComponentsExamine and compares the answer with a golden file. It then feeds
 * requests to parsePreExamine and matches its result, the answer's status and its warning count as
 * one line of text.
 */
#include "installer/web/BackendProtocol.h"

#include "installer/catalogue/Release.h"
#include "installer/components/ComponentManager.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/fetch/FileFetcher.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/installer/web/BackendAnswers.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ShellCommands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using ::testing::HasSubstr;
using webtest::answerText;
using webtest::golden;
using webtest::raised;
using webtest::Request;

namespace {

// Two checking scripts of a build, served over HTTP on 127.0.0.1: one warns, one fails.
class BackendProtocolExamineTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(work.file("installer.log"));
        // Without these variables, a proxy set in the test environment cannot come between the
        // fetcher and the local HTTP server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_EQ(testsupport::runCommand("mkdir -p '" + source.file("moxel/examine") + "'"), 0);
        // The standard output carries <, >, & and quotes, so the golden answer also pins down how
        // script text is escaped.
        testsupport::writeFile(source.file("moxel/examine/warn.sh"),
                               "#!/bin/sh\necho 'disk <80%> & \"ok\"'; echo 'low space' >&2; exit 1\n");
        testsupport::writeFile(source.file("moxel/examine/fail.sh"),
                               "#!/bin/sh\necho 'port 443 taken' >&2; exit 2\n");
        build = testsupport::makeBuild("moxel");
        build->_parent->_state = 2;
        build->_parent->_update_mode = 1;
        build->_examine = {examination("disk space", "examine/warn.sh"),
                           examination("ports", "examine/fail.sh")};
        components.nodes = {testsupport::makeComponent(build, "base", AiComponent::INSTALL, REQ_INSTALL)};
        protocol.reset();
    }

    // The script path is relative to baseDir "moxel/", which matches the moxel/examine directory
    // SetUp creates under the served source.
    static BuildInfFile::examine_t examination(const std::string& name, const std::string& script) {
        BuildInfFile::examine_t made;
        made.scope = "pre_any";
        made.name = name;
        made.script = script;
        made.baseDir = "moxel/";
        return made;
    }

    testsupport::TempDir work;
    testsupport::TempDir source;
    testsupport::TempDir target;
    // Members are built in declaration order: source exists before the server serves it, and the
    // server exists before the fetcher asks for its URL.
    testservers::HttpServer http{source.path()};
    FileFetcher fetcher{http.url(), target.path()};
    boost::shared_ptr<Build> build;
    ComponentManager components;
    BackendProtocol protocol{false};
};

TEST_F(BackendProtocolExamineTest, ResultsAreAnsweredAndRepeatedUnlessIgnored) {
    ComponentsExamine examine(&components, &fetcher);
    // With one warning script and one failing script, the examination is expected to return false.
    EXPECT_FALSE(examine.doPreExamine(false));
    protocol.sendPreExamine(examine);
    EXPECT_EQ(answerText(protocol), golden("examine.xml", answerText(protocol)));

    struct Case {
        std::string request;
        std::string expected;
    };
    // "true" and "yes" both ignore the results, giving status ok with no warnings. "false" and
    // "no" keep both results as warnings. Any other spelling, a missing attribute or a missing
    // examine element raises instead.
    const Case cases[] = {
        {"<request><examine ignore=\"true\"/></request>", "ignored ok 0"},
        {"<request><examine ignore=\"yes\"/></request>", "ignored ok 0"},
        {"<request><examine ignore=\"false\"/></request>", "not ignored warning 2"},
        {"<request><examine ignore=\"no\"/></request>", "not ignored warning 2"},
        {"<request><examine ignore=\"TRUE\"/></request>",
         "binding There is incorrect boolean attribute 'ignore' in element examine (row:1 col:10). Must be "
         "'true' or 'false'."},
        {"<request><examine ignore=\"1\"/></request>",
         "binding There is incorrect boolean attribute 'ignore'"},
        {"<request><examine/></request>",
         "binding There is no attribute 'ignore' in element examine (row:1 col:10)"},
        {"<request/>", "installer/BackendProtocol, line 1155."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Each parse writes into a fresh answer, so the status and warning count come from this
        // case only.
        protocol.reset();
        // The lambda throws its own summary, so successes and failures both reach HasSubstr as the
        // text that raised returns.
        const std::string result = raised([&] {
            const bool ignored = protocol.parsePreExamine(Request(c.request).root(), examine);
            const TiXmlElement& root = protocol.getRoot();
            const TiXmlElement* warnings = root.FirstChildElement("examine");
            int count = 0;
            for (const TiXmlElement* w =
                     warnings ? warnings->FirstChildElement("warnings")->FirstChildElement() : nullptr;
                 w; w = w->NextSiblingElement())
                ++count;
            throw error() << (ignored ? "ignored " : "not ignored ") << root.Attribute("status") << " "
                          << count;
        });
        EXPECT_THAT(result, HasSubstr(c.expected));
    }
}

} // namespace
