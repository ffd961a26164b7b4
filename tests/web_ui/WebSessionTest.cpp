/*
 * Exercises the WebSessions table directly. checkSession maps cookie text and a client address to
 * a status and a session, and loginSession, touchSession and createSession change login, expiry
 * and membership. The tests cover id and token format, cookie parsing, login and expiry, eviction
 * when the table is full or one address holds too many sessions, and ids handed over through an
 * environment variable. By default the fixture gives each new session its own address, so the
 * per-address limit only applies where a test names an address.
 */
#include "web_ui/WebSession.h"

#include "common/runtime/util.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

class WebSessionTest : public ::testing::Test {
protected:
    // A fresh, not logged-in session, as a browser without cookie gets it; from an address of its own
    // unless one is given.
    WebSession& newSession(std::string address = std::string()) {
        if (address.empty())
            address = "10.0.0." + std::to_string(++addresses);
        WebSession* session = nullptr;
        // A null cookie creates a session and reports not_logged_in, with session pointing into
        // the table.
        EXPECT_EQ(table.checkSession(nullptr, address, session), WebSessions::not_logged_in);
        return *session;
    }
    int check(const std::string& cookie) {
        WebSession* session = nullptr;
        return table.checkSession(cookie.c_str(), "10.0.0.1", session);
    }

    WebSessions table;
    int addresses = 0;
};

TEST_F(WebSessionTest, NewSessionsHaveRandomIdsAndTokens) {
    // Ids must be 28 lowercase letters, and CSRF tokens version-4 UUIDs in lowercase hex; ten
    // sessions must give ten distinct values of each.
    const std::regex id("[a-z]{28}");
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids, tokens;
    for (int i = 0; i < 10; ++i) {
        WebSession& session = newSession();
        EXPECT_TRUE(std::regex_match(session.id(), id)) << session.id();
        EXPECT_TRUE(std::regex_match(session.csrfToken, uuid)) << session.csrfToken;
        EXPECT_FALSE(session.loggedIn);
        ids.insert(session.id());
        tokens.insert(session.csrfToken);
    }
    EXPECT_EQ(ids.size(), 10u);
    EXPECT_EQ(tokens.size(), 10u);
}

// The name must be exactly "sessionID". A trailing "; " or a missing sessionID pair makes the
// cookie malformed, while an empty or unmatched value is unknown. None of the checks may add a
// session, so the size stays 2.
TEST_F(WebSessionTest, CookieResults) {
    WebSession& visitor = newSession();
    const std::string visitorId = visitor.id();
    WebSession& user = newSession();
    table.loginSession(user);
    const std::string userId = user.id();
    struct Case {
        std::string cookie;
        int expected;
    } cases[] = {
        {"sessionID=" + userId, WebSessions::active},
        {"theme=dark; sessionID=" + userId, WebSessions::active},
        {"sessionID=" + visitorId, WebSessions::not_logged_in},
        {"sessionID=" + std::string(28, 'q'), WebSessions::unknown},
        {"sessionID=", WebSessions::unknown},
        {"other=1", WebSessions::malformed},
        {"sessionID=" + userId + "; ", WebSessions::malformed},
        {"SessionID=" + userId, WebSessions::malformed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.cookie), c.expected) << c.cookie;
    EXPECT_EQ(table.size(), 2u);
}

// Every pair of the cookie, sessionID included, becomes the session's variables.
TEST_F(WebSessionTest, CookieValuesReplaceTheSessionVariables) {
    WebSession& session = newSession();
    const std::string id = session.id();
    check("a=1; sessionID=" + id + "; b=2");
    EXPECT_EQ(session.variables,
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"sessionID", id}}));
}

// Logging in the second session logs the first out and gives the second a new id but the same CSRF
// token. The old id then reports unknown, and the first id not_logged_in.
TEST_F(WebSessionTest, LoginLogsOthersOutAndChangesTheId) {
    WebSession& first = newSession();
    table.loginSession(first);
    const std::string firstId = first.id();
    WebSession& second = newSession();
    const std::string before = second.id();
    const std::string token = second.csrfToken;
    table.loginSession(second);
    EXPECT_FALSE(first.loggedIn);
    EXPECT_TRUE(second.loggedIn);
    EXPECT_NE(second.id(), before);
    EXPECT_EQ(second.csrfToken, token);
    EXPECT_EQ(table.find(before), nullptr);
    EXPECT_EQ(table.find(second.id()), &second);
    EXPECT_EQ(check("sessionID=" + before), WebSessions::unknown);
    EXPECT_EQ(check("sessionID=" + firstId), WebSessions::not_logged_in);
    EXPECT_EQ(check("sessionID=" + second.id()), WebSessions::active);
}

// With expiry one second ahead, touchSession succeeds and moves expiry at least lifetime_seconds
// ahead. Once expiry equals now, checkSession reports not_logged_in and clears loggedIn.
TEST_F(WebSessionTest, ExpiredSessionFallsBackToLoggedOut) {
    WebSession& session = newSession();
    table.loginSession(session);
    timeval now = {};
    gettimeofday(&now, nullptr);
    session.expiry = {now.tv_sec + 1, now.tv_usec};
    EXPECT_TRUE(WebSessions::touchSession(session));
    EXPECT_GE(session.expiry.tv_sec, now.tv_sec + WebSessions::lifetime_seconds);
    session.expiry = now;
    EXPECT_EQ(check("sessionID=" + session.id()), WebSessions::not_logged_in);
    EXPECT_FALSE(session.loggedIn);
}

// The logged-in user has the earliest expiry (1) but is kept. Among the visitors, number 5 expires
// first (50, the others 101 upward), so creating one more session evicts it and leaves the size at
// capacity.
TEST_F(WebSessionTest, FullTableEvictsTheFirstExpiringVisitorNeverTheUser) {
    WebSession& user = newSession();
    table.loginSession(user);
    user.expiry = {1, 0};
    std::string oldest;
    for (size_t i = 1; i < WebSessions::capacity; ++i) {
        WebSession& visitor = newSession();
        visitor.expiry = {100 + static_cast<time_t>(i), 0};
        if (i == 5) {
            visitor.expiry = {50, 0};
            oldest = visitor.id();
        }
    }
    ASSERT_EQ(table.size(), WebSessions::capacity);
    newSession();
    EXPECT_EQ(table.size(), WebSessions::capacity);
    EXPECT_EQ(table.find(oldest), nullptr);
    EXPECT_NE(table.find(user.id()), nullptr);
}

// However many sessions one address makes, it evicts only its own: the sessions of other visitors stay,
// and one whose pages wait with every session it may hold gets no more.
TEST_F(WebSessionTest, OneAddressEvictsOnlyItsOwnSessions) {
    std::vector<std::string> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(newSession().id());
    const std::string flooder = "10.9.9.9";
    std::string latest;
    for (size_t i = 0; i < 4 * WebSessions::capacity; ++i)
        latest = newSession(flooder).id();
    for (const std::string& id : others)
        EXPECT_NE(table.find(id), nullptr) << id;
    EXPECT_NE(table.find(latest), nullptr);
    EXPECT_EQ(table.size(), others.size() + WebSessions::per_address);

    for (size_t i = 0; i < WebSessions::per_address; ++i)
        newSession(flooder).waitingPages = 1;
    WebSession* session = nullptr;
    EXPECT_EQ(table.createSession(flooder, session), WebSessions::full);
    EXPECT_EQ(table.createSession("10.9.9.8", session), WebSessions::active);
}

// When every slot holds a logged-in session nothing can be evicted, so createSession and
// checkSession without cookie both report full.
TEST_F(WebSessionTest, TableOfLoggedInSessionsIsFull) {
    WebSession* session = nullptr;
    for (size_t i = 0; i < WebSessions::capacity; ++i) {
        ASSERT_EQ(table.createSession("10.0.0.1", session), WebSessions::active);
        session->loggedIn = true;
    }
    EXPECT_EQ(table.createSession("10.0.0.2", session), WebSessions::full);
    EXPECT_EQ(table.checkSession(nullptr, "10.0.0.2", session), WebSessions::full);
}

// A handed-over id of 28 lowercase letters that matches the cookie logs the session in under a new
// id. An empty, short or uppercase value in the variable leaves the same cookie unknown.
TEST_F(WebSessionTest, HandedOverIdLogsInOnlyWhenWellFormed) {
    const std::string handed(28, 'h');
    util::set_env(WebSessions::handOverVariable, handed);
    WebSession* session = nullptr;
    EXPECT_EQ(table.checkSession(("sessionID=" + handed).c_str(), "10.0.0.1", session),
              WebSessions::handed_over);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->loggedIn);
    EXPECT_NE(session->id(), handed);

    for (const std::string& bad : {std::string(), std::string("short"), std::string(28, 'H')}) {
        util::set_env(WebSessions::handOverVariable, bad);
        EXPECT_EQ(check("sessionID=" + bad), WebSessions::unknown) << bad;
    }
}

} // namespace
