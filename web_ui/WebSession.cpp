/*
 * Keeps one table of browser sessions, keyed by random ids of 28 lower-case letters. checkSession
 * reads the Cookie header and either finds the session, copying the cookie pairs into it and
 * refreshing a logged-in session's expiry, or makes a new one once makeRoom has freed space. An
 * unknown id is accepted only when it equals the id handed over through an environment variable;
 * that session is logged in at once under a fresh id. loginSession logs every other session out
 * and re-keys the one logging in.
 */
#include "web_ui/WebSession.h"

#include "common/runtime/SecureRandom.h"
#include "common/runtime/util.h"
#include "web_ui/CookieHeader.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

const char* const WebSessions::handOverVariable = "AI_WEB_UI_SESSION_ID";
thread_local WebSession* WebSessions::currentSession = nullptr;

namespace {

const size_t id_length = 28;

// Orders by seconds, then microseconds.
bool earlier(const timeval& a, const timeval& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

} // namespace

WebSessions& WebSessions::instance() {
    static WebSessions table;
    return table;
}

bool WebSessions::isWellFormedId(const std::string& id) {
    return id.size() == id_length &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

WebSession* WebSessions::find(const std::string& id) {
    auto found = sessions.find(id);
    return found == sessions.end() ? nullptr : &found->second;
}

int WebSessions::checkSession(const char* cookieHeader, const std::string& address, WebSession*& session) {
    if (!cookieHeader || !*cookieHeader) {
        const int created = createSession(address, session);
        // A new session is never logged in, so success is reported as not_logged_in; full passes
        // through.
        return created == active ? not_logged_in : created;
    }
    std::map<std::string, std::string> pairs;
    if (!parseCookieHeader(cookieHeader, pairs))
        return malformed;
    auto named = pairs.find("sessionID");
    if (named == pairs.end())
        return malformed;
    const std::string id = named->second;
    WebSession* found = find(id);
    if (!found) {
        const std::string handedOver = util::get_env(handOverVariable);
        // The id must be well formed as well as equal to the variable.
        if (isWellFormedId(id) && id == handedOver)
            return createSessionWithId(id, address, session);
        return unknown;
    }
    session = found;
    // The session's variables become all the browser's cookie pairs, sessionID among them.
    found->variables = pairs;
    // Only a logged-in session is touched: an unexpired one gets a new expiry, an expired one is
    // logged out and reported as not_logged_in.
    return found->loggedIn && touchSession(*found) ? active : not_logged_in;
}

int WebSessions::createSession(const std::string& address, WebSession*& session) {
    if (!makeRoom(address))
        return full;
    session = &insert(newId(), address);
    return active;
}

int WebSessions::createSessionWithId(const std::string& id, const std::string& address,
                                     WebSession*& session) {
    if (!makeRoom(address))
        return full;
    session = &insert(id, address);
    loginSession(*session);
    return handed_over;
}

// The address's share is freed first: an address holding 4 sessions that are not logged in evicts
// its earliest-expiring one. If every one of them has a waiting page, none goes and the answer is
// false. Logged-in sessions are never counted or evicted.
bool WebSessions::makeRoom(const std::string& address) {
    if (heldBy(address) >= per_address)
        evictFirstExpiring(&address);
    if (heldBy(address) >= per_address)
        return false;
    if (sessions.size() >= capacity)
        evictFirstExpiring(nullptr);
    return sessions.size() < capacity;
}

size_t WebSessions::heldBy(const std::string& address) const {
    return std::count_if(sessions.begin(), sessions.end(), [&address](const auto& entry) {
        return !entry.second.loggedIn && entry.second.address == address;
    });
}

// Every field but waitingPages is reset, and the expiry starts at now plus the lifetime.
WebSession& WebSessions::insert(const std::string& id, const std::string& address) {
    WebSession& session = sessions[id];
    session.address = address;
    session.variables = {{"sessionID", id}};
    session.loggedIn = false;
    setSessionExpiry(session);
    // The generator reads the kernel's random source.
    session.csrfToken = boost::uuids::to_string(boost::uuids::random_generator()());
    return session;
}

// Draws again until the id is unused in the table.
std::string WebSessions::newId() const {
    std::string id;
    do
        id = secure_random::letters(id_length);
    while (sessions.count(id));
    return id;
}

void WebSessions::evictFirstExpiring(const std::string* address) {
    auto victim = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (!it->second.loggedIn && it->second.waitingPages == 0 &&
            (!address || it->second.address == *address) &&
            (victim == sessions.end() || earlier(it->second.expiry, victim->second.expiry)))
            victim = it;
    // With no candidate nothing is erased; makeRoom rechecks the counts.
    if (victim != sessions.end())
        sessions.erase(victim);
}

void WebSessions::loginSession(WebSession& session) {
    for (auto& entry : sessions)
        entry.second.loggedIn = false;
    // The node moves to its new key; references to the session stay valid.
    auto node = sessions.extract(session.id());
    const std::string id = newId();
    node.key() = id;
    // Kept equal to the key, as id() reads it.
    node.mapped().variables["sessionID"] = id;
    WebSession& moved = sessions.insert(std::move(node)).position->second;
    moved.loggedIn = true;
    setSessionExpiry(moved);
}

bool WebSessions::touchSession(WebSession& session) {
    timeval now = {};
    gettimeofday(&now, nullptr);
    // Only strictly before the expiry is the session extended; at or after it, the session is
    // logged out but stays in the table.
    if (earlier(now, session.expiry)) {
        setSessionExpiry(session);
        return true;
    }
    session.loggedIn = false;
    return false;
}

void WebSessions::setSessionExpiry(WebSession& session) {
    gettimeofday(&session.expiry, nullptr);
    // An expiry at time t becomes t + 3600 s.
    session.expiry.tv_sec += lifetime_seconds;
}
