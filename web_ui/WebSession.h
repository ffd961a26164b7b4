#pragma once

#include <sys/time.h>

#include <map>
#include <string>

// One browser session of the web server process.
struct WebSession {
    // The browser's cookie values; "sessionID" holds the session's own id.
    std::map<std::string, std::string> variables;
    bool loggedIn = false;
    timeval expiry = {};
    std::string csrfToken;
    // Pages of this session that wait for the back end: it is not evicted meanwhile.
    int waitingPages = 0;
    // The client address that made it, as logins count addresses.
    std::string address;

    const std::string& id() const { return variables.at("sessionID"); }
};

// The session table of the web server process: at most one session is logged in at a time.
class WebSessions {
public:
    enum result {
        active = 0,        // a logged-in, unexpired session
        unknown = 2,       // the cookie names no session
        not_logged_in = 3, // a new session, one not logged in, or one that just expired
        malformed = 4,     // a malformed header, or one without sessionID
        full = 5,          // no room for a new session
        handed_over = 6,   // the id handed over by the back end: logged in under a new id
    };
    static constexpr size_t capacity = 32;
    // Sessions not logged in that one client address may hold: however many it makes, it evicts only its
    // own, and others keep theirs.
    static constexpr size_t per_address = 4;
    static constexpr int lifetime_seconds = 3600;
    static const char* const handOverVariable;

    static WebSessions& instance();

    // Looks the browser's session up by its Cookie header (null when absent); a session made for it is
    // counted to the client `address`.
    int checkSession(const char* cookieHeader, const std::string& address, WebSession*& session);
    int createSession(const std::string& address, WebSession*& session);
    int createSessionWithId(const std::string& id, const std::string& address, WebSession*& session);
    // Logs every session out and this one in under a new id, so an id known before the login is
    // worth nothing after it.
    void loginSession(WebSession& session);

    static bool touchSession(WebSession& session);
    static void setSessionExpiry(WebSession& session);
    // 28 lower-case letters, as every id this process makes.
    static bool isWellFormedId(const std::string& id);

    size_t size() const { return sessions.size(); }
    WebSession* find(const std::string& id);

    // The session of the request that this thread serves.
    static thread_local WebSession* currentSession;

private:
    // Room for a session of `address`: false when the table, or the address's share, stays full.
    bool makeRoom(const std::string& address);
    size_t heldBy(const std::string& address) const;
    // Removes the not logged-in session that expires first, unless a page waits with it; among the
    // sessions of `address` alone when it is given.
    void evictFirstExpiring(const std::string* address);
    WebSession& insert(const std::string& id, const std::string& address);
    std::string newId() const;

    std::map<std::string, WebSession> sessions;
};
