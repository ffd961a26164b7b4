#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

// Password logins per client address, checked one at a time in the order they came: a double click, two
// tabs, two users of one machine. After a wrong password the next check from the address begins only
// once `pause` is over, so a guesser checks no more passwords than that allows; the logins after it are
// delayed, not refused, and each is checked in its turn. Other addresses are not held up. The remembered
// failures are bounded: when the table is full, the entry that failed longest ago makes room. An address
// with a login checked or waiting is always let in: those entries are bounded by the requests waiting.
class LoginAttempts {
public:
    using Clock = std::chrono::steady_clock;
    // Tells a waiting login that its turn has come: its check may begin at the time given.
    using Wake = std::function<void(Clock::time_point)>;

    enum class Admission {
        check, // the login has the turn: its check may begin at `checkAt`
        wait,  // others from the address come first, and there is room for it to wait behind them
        refuse // `waitingPerAddress` wait already: the login is not checked
    };
    struct Arrival {
        Admission admission;
        Clock::time_point checkAt;
    };

    LoginAttempts(Clock::duration pause, size_t waitingPerAddress);

    // A login from the address at `now`.
    Arrival arrive(const std::string& address, Clock::time_point now);
    // Has a login that `arrive` told to wait wait for its turn, behind those that came before it; the
    // ticket names it to `leave`.
    uint64_t wait(const std::string& address, Wake wake);
    // The wait of the login is over, because its turn came or because it may wait no longer: when it has
    // the turn, the time its check may begin; none when not, and it no longer waits.
    std::optional<Clock::time_point> leave(const std::string& address, uint64_t ticket);
    // The check of the login that has the address's turn is answered at `now`; `failed` for a wrong
    // password. The first login waiting takes the turn.
    void end(const std::string& address, bool failed, Clock::time_point now);

    bool hasFailed(const std::string& address) const;

    static constexpr size_t capacity = 256;

private:
    struct Waiting {
        uint64_t ticket;
        Wake wake;
    };
    // The turn given to a waiting login, until that login takes it.
    struct GivenTurn {
        uint64_t ticket;
        Clock::time_point checkAt;
    };
    struct Entry {
        Clock::time_point failedAt;
        // A login has the turn: its check runs, or waits for the pause to end.
        bool turnTaken = false;
        std::optional<GivenTurn> given;
        std::deque<Waiting> waiting;
    };

    // When a check may begin after the entry's last failure.
    Clock::time_point nextCheck(const Entry& entry, Clock::time_point now) const;
    void makeRoom();

    const Clock::duration pause;
    const size_t waitingPerAddress;
    uint64_t lastTicket = 0;
    std::map<std::string, Entry> entries;
};
