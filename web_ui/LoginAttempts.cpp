/*
 * Keeps, per client address, a turn held by one login at a time, a queue of logins waiting for it
 * and the time of the last wrong password. Callers call arrive first. On check, the password check
 * begins no earlier than checkAt and is followed by end. On wait, the caller calls wait with a
 * wake callback; once woken, or when it gives up, it calls leave, which yields checkAt only if end
 * handed the turn to its ticket. end passes the turn to the first waiter or releases the entry.
 */
#include "web_ui/LoginAttempts.h"

#include <algorithm>
#include <utility>

LoginAttempts::LoginAttempts(Clock::duration pause, size_t waitingPerAddress)
    : pause(pause), waitingPerAddress(waitingPerAddress) {}

LoginAttempts::Arrival LoginAttempts::arrive(const std::string& address, Clock::time_point now) {
    auto found = entries.find(address);
    if (found == entries.end()) {
        // makeRoom removes only entries without a turn, so when every entry holds one the table
        // grows past capacity.
        if (entries.size() >= capacity)
            makeRoom();
        found = entries.emplace(address, Entry()).first;
    }
    Entry& entry = found->second;
    // No login waits while none has the turn.
    if (!entry.turnTaken) {
        entry.turnTaken = true;
        return {Admission::check, nextCheck(entry, now)};
    }
    if (entry.waiting.size() >= waitingPerAddress)
        return {Admission::refuse, Clock::time_point()};
    return {Admission::wait, Clock::time_point()};
}

uint64_t LoginAttempts::wait(const std::string& address, Wake wake) {
    entries.at(address).waiting.push_back({++lastTicket, std::move(wake)});
    return lastTicket;
}

std::optional<LoginAttempts::Clock::time_point> LoginAttempts::leave(const std::string& address,
                                                                     uint64_t ticket) {
    auto found = entries.find(address);
    if (found == entries.end())
        return std::nullopt;
    Entry& entry = found->second;
    // A turn handed over by end but not yet taken is claimed here. turnTaken stays true, so this
    // login now holds the turn and must call end.
    if (entry.given && entry.given->ticket == ticket) {
        const Clock::time_point checkAt = entry.given->checkAt;
        entry.given.reset();
        return checkAt;
    }
    std::deque<Waiting>& waiting = entry.waiting;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [ticket](const Waiting& login) { return login.ticket == ticket; }),
                  waiting.end());
    return std::nullopt;
}

void LoginAttempts::end(const std::string& address, bool failed, Clock::time_point now) {
    auto found = entries.find(address);
    if (found == entries.end())
        return;
    Entry& entry = found->second;
    // A success clears failedAt, so the next check starts at once.
    entry.failedAt = failed ? now : Clock::time_point();
    if (entry.waiting.empty()) {
        if (failed)
            entry.turnTaken = false;
        else
            entries.erase(found);
        return;
    }
    const Waiting next = std::move(entry.waiting.front());
    entry.waiting.pop_front();
    entry.given = GivenTurn{next.ticket, nextCheck(entry, now)};
    // turnTaken stays true across the handover, so arrivals keep queueing behind the woken login.
    next.wake(entry.given->checkAt);
}

bool LoginAttempts::hasFailed(const std::string& address) const {
    auto found = entries.find(address);
    return found != entries.end() && found->second.failedAt != Clock::time_point();
}

LoginAttempts::Clock::time_point LoginAttempts::nextCheck(const Entry& entry, Clock::time_point now) const {
    if (entry.failedAt == Clock::time_point())
        return now;
    // With a pause of 2 s and a failure at 10 s, a check asked for at 11 s may begin at 12 s; one
    // asked for at 13 s begins at once.
    return std::max(now, entry.failedAt + pause);
}

void LoginAttempts::makeRoom() {
    // Only entries without a turn are candidates. Those exist only after a failed end with no one
    // waiting, and the earliest failure goes first.
    auto oldest = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (!it->second.turnTaken &&
            (oldest == entries.end() || it->second.failedAt < oldest->second.failedAt))
            oldest = it;
    if (oldest != entries.end())
        entries.erase(oldest);
}
