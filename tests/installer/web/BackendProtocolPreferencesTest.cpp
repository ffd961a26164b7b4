/*
 * Tests the preferences part of the backend protocol, along with the log, product icon and raw
 * data commands. The helper parsed wraps a preferences element in a set_preferences request and
 * copies the current record. It lets parsePreferences change that copy and checks the boolean it
 * returns. The helper text flattens a record into pipe-separated fields, so one string shows what
 * changed and what stayed. Answers are compared with golden files or, once newline-and-indent runs
 * are removed, searched for the element that should carry an error.
 */
#include "installer/web/BackendProtocol.h"

#include "installer/settings/Options.h"
#include "tests/installer/web/BackendAnswers.h"
#include "tests/support/TempDir.h"

#include <boost/regex.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;
using webtest::answerText;
using webtest::golden;
using webtest::raised;
using webtest::Request;

namespace {

class BackendProtocolPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { protocol.reset(); }

    // The record after parsing the preferences element of the request, starting from `current`.
    PreferencesRecord parsed(const std::string& preferences, const PreferencesRecord& current,
                             bool good = true) {
        // The record starts as a copy of current, so any field the request does not carry shows
        // its old value in the result.
        const Request request("<request><command value=\"set_preferences\"/>" + preferences + "</request>");
        PreferencesRecord record = current;
        // The default good of true expects acceptance; refusal cases pass false and still get the
        // record back for checking.
        EXPECT_EQ(protocol.parsePreferences(record, request.root().child("preferences")), good)
            << preferences;
        return record;
    }

    // The port is written in decimal, so a record holding host old-proxy and port 3128 reads
    // "...|old-proxy|3128|...".
    static std::string text(const PreferencesRecord& r) {
        return r.source + "|" + r.target + "|" + r.proxyHost + "|" + std::to_string(r.proxyPort) + "|" +
               r.proxyUser + "|" + r.proxyPassword;
    }

    BackendProtocol protocol{false};
};

TEST_F(BackendProtocolPreferencesTest, AnswerNamesTheSourceTypeAndNeverThePassword) {
    struct Case {
        std::string source;
        bool locked;
        Downloader::Proxy proxy;
    };
    // The cases cover the default source unlocked, a local path with a blank and locked, and an
    // https URL with query characters plus a proxy whose user is UTF-8 and whose password holds
    // markup. The last is an ftp URL with a user and an empty password.
    const Case cases[] = {
        {Options::defaultSource, false, {}},
        {"/srv/moxel mirror", true, {"proxy.example", 3128, "", ""}},
        {"https://mirror.example/moxel/?a=1&b=\"2\"",
         false,
         {"proxy.example", 8080, "caf\xC3\xA9", "s3cret<&>"}},
        {"ftp://mirror.example/", false, {"proxy.example", 8080, "user", ""}},
    };
    std::string answers;
    for (const Case& c : cases) {
        protocol.reset();
        // Every case uses the same storage path containing "&", so its escaping is covered by the
        // golden file as well.
        protocol.sendPreferences(c.source, c.locked, "/var/cache/moxel & co", c.proxy);
        answers += answerText(protocol);
    }
    EXPECT_EQ(answers, golden("preferences.xml", answers));
    // The password is never written into the answer, even when one is set.
    EXPECT_THAT(answers, Not(HasSubstr("s3cret")));
}

TEST_F(BackendProtocolPreferencesTest, RequestSetsWhatItCarries) {
    const PreferencesRecord current{"https://old.example/", "/old", "old-proxy", 3128, "olduser", "oldpass"};
    const std::string longPath = "/srv/" + std::string(3000, 'p');
    struct Case {
        std::string preferences;
        std::string expected;
    };
    // Type "moxel" sets the source to Options::defaultSource, "mirror" reads the mirror src, and
    // "local" reads the nested source path. Long paths, UTF-8 and unescaped entities are stored
    // whole.
    const Case cases[] = {
        {"<preferences/>", "https://old.example/|/old|old-proxy|3128|olduser|oldpass"},
        {"<preferences><source type=\"moxel\"><target path=\"/t\"/></source></preferences>",
         std::string(Options::defaultSource) + "|/t|old-proxy|3128|olduser|oldpass"},
        {"<preferences><source type=\"mirror\"><mirror src=\"http://m.example/?a=1&amp;b=&quot;2&quot;\"/>"
         "<target path=\"/t\"/></source></preferences>",
         "http://m.example/?a=1&b=\"2\"|/t|old-proxy|3128|olduser|oldpass"},
        {"<preferences><source type=\"local\"><source path=\"" + longPath +
             "\"/><target path=\"/t\xC3\xA9\"/>"
             "</source></preferences>",
         longPath + "|/t\xC3\xA9|old-proxy|3128|olduser|oldpass"},
        // A new host and user; an empty password field keeps the stored password.
        {"<preferences><proxy use=\"true\" host=\"p.example\" port=\"8080\">"
         "<auth use=\"true\" user=\"new\" password=\"\"/></proxy></preferences>",
         "https://old.example/|/old|p.example|8080|new|oldpass"},
        {"<preferences><proxy use=\"true\" host=\"p.example\" port=\"8080\">"
         "<auth use=\"true\" user=\"new\" password=\"a&amp;&quot;b\"/></proxy></preferences>",
         "https://old.example/|/old|p.example|8080|new|a&\"b"},
        // Turning the proxy off forgets it.
        {"<preferences><proxy use=\"false\" host=\"p.example\" port=\"1\"/></preferences>",
         "https://old.example/|/old||0||"},
        {"<preferences><proxy use=\"true\" host=\"p.example\" port=\"8080\"><auth use=\"false\"/></proxy>"
         "</preferences>",
         "https://old.example/|/old|p.example|8080||"},
        // Anything but the two words changes nothing.
        {"<preferences><proxy use=\"maybe\" host=\"p.example\" port=\"1\"/></preferences>",
         "https://old.example/|/old|old-proxy|3128|olduser|oldpass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences);
        // The protocol is not reset between these cases, so every parse runs on the same answer.
        EXPECT_EQ(text(parsed(c.preferences, current)), c.expected);
    }
    // After all nine parses the answer's status is still ok, so none of these requests counted as
    // a bad value.
    EXPECT_EQ(protocol.getRoot().Attribute("status"), std::string("ok"));
}

TEST_F(BackendProtocolPreferencesTest, BadSourceTypesAnswerTheAnnotatedRequestWithoutPassword) {
    const PreferencesRecord current{"https://old.example/", "/old", "", 0, "", ""};
    std::string answers;
    // An empty type and an unknown one are both refused; the record keeps its old source.
    for (const std::string type : {"", "ftp"}) {
        protocol.reset();
        const PreferencesRecord record =
            parsed("<preferences><source type=\"" + type +
                       "\"><target path=\"/new\"/></source>"
                       "<proxy use=\"true\" host=\"p.example\" port=\"3128\">"
                       "<auth use=\"true\" user=\"u\" password=\"hidden\"/></proxy></preferences>",
                   current, false);
        EXPECT_EQ(record.source, current.source);
        answers += answerText(protocol);
    }
    // The answer echoes the request with its problems marked, and the golden file fixes that form.
    // The submitted password "hidden" must not appear in it.
    EXPECT_EQ(answers, golden("preferences-bad-values.xml", answers));
    EXPECT_THAT(answers, Not(HasSubstr("hidden")));
}

TEST_F(BackendProtocolPreferencesTest, ValuesThatWouldBreakEveryDownloadAreRefusedAsTyped) {
    const PreferencesRecord current{"https://old.example/", "/old", "old-proxy", 3128, "", ""};
    // The expected text is written escaped because it is searched for in the serialized answer.
    const std::string relative = "Please specify an absolute path, one that starts with &quot;/&quot;.";
    const std::string host = "Please specify the host name or IP address of the proxy server, without blanks "
                             "or a protocol.";
    const std::string port = "Please specify a port number from 1 to 65535.";
    const auto proxy = [](const std::string& hostText, const std::string& portText) {
        return "<preferences><proxy use=\"true\" host=\"" + hostText + "\" port=\"" + portText +
               "\"/></preferences>";
    };
    struct Case {
        std::string preferences;
        std::string marked; // the element of the answer that carries the problem, with its text
    };
    // The error sits inside the element that carried the value: a relative target or local source
    // path, a host with a blank, a scheme or no text, and a port that is empty, non-numeric, 0 or
    // above 65535.
    const Case cases[] = {
        {"<preferences><source type=\"moxel\"><target path=\"cache/moxel\"/></source></preferences>",
         "<target path=\"cache/moxel\"><error>" + relative + "</error></target>"},
        {"<preferences><source type=\"local\"><source path=\"srv/moxel\"/><target path=\"/t\"/></source>"
         "</preferences>",
         "<source path=\"srv/moxel\"><error>" + relative + "</error></source>"},
        {proxy("proxy .example", "3128"), "<error>" + host + "</error>"},
        {proxy("http://proxy.example", "3128"), "<error>" + host + "</error>"},
        {proxy("", "3128"), "<error>" + host + "</error>"},
        {proxy("proxy.example", "70000"), "port=\"70000\"><error>" + port + "</error>"},
        {proxy("proxy.example", "0"), "<error>" + port + "</error>"},
        {proxy("proxy.example", "80a"), "port=\"80a\"><error>" + port + "</error>"},
        {proxy("proxy.example", ""), "<error>" + port + "</error>"},
        {proxy("-proxy", " 3128"), "<error>" + host + " " + port + "</error>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences);
        protocol.reset();
        parsed(c.preferences, current, false);
        // The answer without its indentation.
        const std::string answer =
            boost::regex_replace(answerText(protocol), boost::regex("\n *"), std::string());
        EXPECT_THAT(answer, HasSubstr("status=\"bad_values\""));
        EXPECT_THAT(answer, HasSubstr(c.marked));
    }
    // The forms such values take when they are right.
    for (const auto& good : {std::make_pair("proxy", "1"), std::make_pair("10.0.0.1", "65535"),
                             std::make_pair("[::1]", "8080"), std::make_pair("proxy.example.", "3128")}) {
        protocol.reset();
        const PreferencesRecord record = parsed(proxy(good.first, good.second), current);
        EXPECT_EQ(record.proxyHost, good.first);
        // Comparing through to_string checks that the port text became exactly that number.
        EXPECT_EQ(std::to_string(record.proxyPort), good.second);
    }
}

// Downloads land below the storage directory: a file there breaks every page, and a path that climbs
// out of where it seems to lead writes the catalogue somewhere else.
TEST_F(BackendProtocolPreferencesTest, StorageDirectoryIsOneOrCanBecomeOne) {
    testsupport::TempDir dir;
    // The empty file makes the path itself, and any path through it, something that is not a
    // directory.
    testsupport::writeFile(dir.file("file"), "");
    const std::string invalid = "The specified path is not valid.";
    const std::string notDirectory = "The specified path is not a directory.";
    const PreferencesRecord current{"https://old.example/", "/old", "", 0, "", ""};
    struct Case {
        std::string target;
        std::string problem; // empty when the directory is taken
    };
    // Paths at or below the file are not directories. Any ".", ".." or empty segment makes a path
    // invalid, even at the end. An existing directory, with or without a trailing slash, is taken,
    // as are a path that does not exist yet and "/".
    const Case cases[] = {
        {dir.file("file"), notDirectory},
        {dir.file("file/"), notDirectory},
        {dir.file("file/below/more"), notDirectory},
        {dir.path() + "/../etc", invalid},
        {dir.path() + "/./cache", invalid},
        {dir.path() + "//cache", invalid},
        {dir.path() + "/cache/..", invalid},
        {dir.path(), ""},
        {dir.path() + "/", ""},
        {dir.file("not/yet/made"), ""},
        {"/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        protocol.reset();
        const PreferencesRecord record = parsed("<preferences><source type=\"moxel\"><target path=\"" +
                                                    c.target + "\"/></source></preferences>",
                                                current, c.problem.empty());
        const std::string answer =
            boost::regex_replace(answerText(protocol), boost::regex("\n *"), std::string());
        if (c.problem.empty()) {
            // An accepted target is stored exactly as typed, including a trailing slash.
            EXPECT_EQ(record.target, c.target);
            EXPECT_THAT(answer, Not(HasSubstr("<error>")));
        } else {
            EXPECT_THAT(answer,
                        HasSubstr("<target path=\"" + c.target + "\"><error>" + c.problem + "</error>"));
        }
    }
}

// The page does not send a locked source; whatever the request says, the source stays, and a refused
// request is answered with the source as it stands.
TEST_F(BackendProtocolPreferencesTest, LockedSourceIsNotReadAndIsAnsweredAsItStands) {
    struct Case {
        std::string source;
        std::string shown;
    };
    const Case cases[] = {
        {"/srv/moxel/", "<source type=\"local\" locked=\"true\"><source path=\"/srv/moxel/\" />"},
        {"https://m.example/",
         "<source type=\"mirror\" locked=\"true\"><mirror src=\"https://m.example/\" />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        PreferencesRecord current{c.source, "/old", "", 0, "", ""};
        // The lock is set on the record, so parsePreferences sees it through current.
        current.sourceLocked = true;
        // Unlocked, an empty type would be refused and the relative local path "other" marked.
        // With the lock, every type is accepted and the source is left alone.
        for (const std::string type : {"moxel", "local", ""}) {
            protocol.reset();
            const std::string request = "<preferences><source type=\"" + type +
                                        "\"><mirror src=\"\"/><source path=\"other\"/><target path=\"/new\"/>"
                                        "</source></preferences>";
            EXPECT_EQ(parsed(request, current).source, c.source) << type;
        }
        protocol.reset();
        // The relative target "cache" forces a refusal, so the answer shows how a locked source is
        // written back with locked="true".
        parsed("<preferences><source type=\"moxel\"><mirror src=\"\"/><source path=\"\"/>"
               "<target path=\"cache\"/></source></preferences>",
               current, false);
        const std::string answer =
            boost::regex_replace(answerText(protocol), boost::regex("\n *"), std::string());
        EXPECT_THAT(answer, HasSubstr(c.shown + "<target path=\"cache\"><error>"));
    }
}

TEST_F(BackendProtocolPreferencesTest, MissingPartsRaise) {
    struct Case {
        std::string preferences;
        std::string expected;
    };
    // Each source type needs its own child, and every type needs a target. A missing child raises
    // a binding error rather than being marked in the answer.
    const Case cases[] = {
        {"<preferences><source type=\"mirror\"><target path=\"/t\"/></source></preferences>",
         "binding There is no child element 'mirror' in tag 'source'"},
        {"<preferences><source type=\"local\"><target path=\"/t\"/></source></preferences>",
         "binding There is no child element 'source' in tag 'source'"},
        {"<preferences><source type=\"moxel\"/></preferences>",
         "binding There is no child element 'target' in tag 'source'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences);
        const Request request("<request>" + c.preferences + "</request>");
        // A default record is enough because each case raises before the record is used.
        PreferencesRecord record;
        EXPECT_THAT(raised([&] { protocol.parsePreferences(record, request.root().child("preferences")); }),
                    HasSubstr(c.expected));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Log and data

TEST_F(BackendProtocolPreferencesTest, LogSizeIsADecimalCount) {
    struct Case {
        std::string command;
        std::string expected;
    };
    // Only plain decimal counts are returned, 0 included. A missing, empty or negative size raises
    // an error naming a source location, and "12k" raises a number-format error.
    const Case cases[] = {
        {"<command value=\"get_log\" size=\"4096\"/>", "4096"},
        {"<command value=\"get_log\" size=\"0\"/>", "0"},
        {"<command value=\"get_log\"/>", "installer/BackendProtocol, line"},
        {"<command value=\"get_log\" size=\"\"/>", "installer/BackendProtocol, line"},
        // A negative count would read as a huge one.
        {"<command value=\"get_log\" size=\"-1\"/>", "installer/BackendProtocol, line"},
        {"<command value=\"get_log\" size=\"12k\"/>", "Invalid number format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Request request("<request>" + c.command + "</request>");
        std::string result;
        // try is used directly because the success path returns a number, not an error's text.
        try {
            result = std::to_string(protocol.parseGetLog(request.root()));
        } catch (const error& e) {
            result = e.getText();
        }
        EXPECT_THAT(result, HasSubstr(c.expected));
    }
}

TEST_F(BackendProtocolPreferencesTest, LogAnswerCarriesTheTextAsIs) {
    // The text carries markup characters and newlines; the golden file fixes how both appear in
    // the answer.
    protocol.sendLog("Installing <moxel> & \"friends\"\nDone.\n");
    EXPECT_EQ(answerText(protocol), golden("log.xml", answerText(protocol)));
}

TEST_F(BackendProtocolPreferencesTest, IconRequestNamesProductAndState) {
    struct Case {
        std::string command;
        std::string expected;
    };
    // A missing prod_id gives an empty product id, so the result starts with a blank. enabled
    // accepts "true" and "no", but "1" or no attribute raises.
    const Case cases[] = {
        {"<command prod_id=\"moxel\" enabled=\"true\"/>", "moxel 1"},
        {"<command enabled=\"no\"/>", " 0"},
        {"<command prod_id=\"moxel\"/>", "binding There is no attribute 'enabled'"},
        {"<command prod_id=\"moxel\" enabled=\"1\"/>",
         "binding There is incorrect boolean attribute 'enabled'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Request request("<request>" + c.command + "</request>");
        std::string result = raised([&] {
            const ProductIconRequest icon = protocol.parseGetProductIcon(request.root());
            throw error() << icon.productId << " " << (icon.enabled ? 1 : 0);
        });
        EXPECT_THAT(result, HasSubstr(c.expected));
    }
}

TEST_F(BackendProtocolPreferencesTest, DataIsBase64InLinesOf76) {
    // Each byte is i*7+250 truncated to char, so the data is not all ASCII.
    auto bytes = [](size_t count) {
        std::vector<char> data;
        for (size_t i = 0; i < count; ++i)
            data.push_back(static_cast<char>(i * 7 + 250));
        return data;
    };
    auto encoded = [&](size_t count) {
        protocol.reset();
        protocol.sendData(bytes(count));
        return std::string(protocol.getRoot().FirstChildElement("data")->GetText());
    };
    // Padding follows the Base64 groups of three bytes: one byte gives two "=", two bytes one "=",
    // and three bytes none. Each case yields four characters.
    EXPECT_EQ(encoded(1), "+g==");
    EXPECT_EQ(encoded(2), "+gE=");
    EXPECT_EQ(encoded(3), "+gEI");
    // 57 bytes are 19 groups, giving 76 characters, and the line ends with "\r\n" even though
    // nothing follows, for 78 in all.
    const std::string line57 = encoded(57);
    EXPECT_EQ(line57.size(), 78u);
    EXPECT_EQ(line57.substr(76), "\r\n");
    // A 58th byte keeps the first line unchanged and adds four characters ending in "==", for 82
    // in all.
    const std::string line58 = encoded(58);
    EXPECT_EQ(line58.substr(0, 78), line57);
    EXPECT_EQ(line58.size(), 78u + 4u);
    EXPECT_EQ(line58.substr(80), "==");

    protocol.reset();
    protocol.sendData(bytes(130));
    EXPECT_EQ(answerText(protocol), golden("icon.xml", answerText(protocol)));
    // Empty data is refused with an error naming a source location.
    EXPECT_THAT(raised([&] { protocol.sendData({}); }), HasSubstr("installer/BackendProtocol, line"));
}

} // namespace
