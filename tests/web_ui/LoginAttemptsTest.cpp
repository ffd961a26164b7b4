#include "web_ui/LoginAttempts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = LoginAttempts::Clock;
using Admission = LoginAttempts::Admission;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::duration pause = seconds(2);
const size_t waiting_per_address = 4;
// A moment of the steady clock well after its start, as any the server sees.
const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);

// The logins of one address, each named by the order it came in: the turns they were given, and when.
class LoginAttemptsTest : public ::testing::Test {
protected:
    struct Turn {
        int login;
        Clock::time_point checkAt;
    };

    // A login that has to wait behind others; its ticket.
    uint64_t waitingLogin(int login, Clock::time_point now, const std::string& address = "127.0.0.1") {
        EXPECT_EQ(attempts.arrive(address, now).admission, Admission::wait) << "login " << login;
        return attempts.wait(address, [this, login](Clock::time_point at) { turns.push_back({login, at}); });
    }

    LoginAttempts attempts{pause, waiting_per_address};
    std::vector<Turn> turns;
};

TEST_F(LoginAttemptsTest, LoginAfterAWrongPasswordIsCheckedOnceThePauseIsOver) {
    const struct {
        const char* when;
        Clock::duration after;
        Clock::time_point checkAt;
    } cases[] = {{"during the pause", milliseconds(200), start + pause},
                 {"after the pause", pause + seconds(1), start + pause + seconds(1)}};
    for (const auto& c : cases) {
        ASSERT_EQ(attempts.arrive("127.0.0.1", start).admission, Admission::check);
        attempts.end("127.0.0.1", true, start);
        const LoginAttempts::Arrival arrival = attempts.arrive("127.0.0.1", start + c.after);
        EXPECT_EQ(arrival.admission, Admission::check) << c.when;
        EXPECT_EQ(arrival.checkAt, c.checkAt) << c.when;
        // Another address is not held up.
        const LoginAttempts::Arrival other = attempts.arrive("127.0.0.2", start + c.after);
        EXPECT_EQ(other.admission, Admission::check);
        EXPECT_EQ(other.checkAt, start + c.after);
        attempts.end("127.0.0.2", false, start + c.after);
        attempts.end("127.0.0.1", false, arrival.checkAt);
    }
}

// The tester's two tabs: a wrong password, and while it is checked the right one, which is checked in its
// turn once the pause after the wrong one is over.
TEST_F(LoginAttemptsTest, LoginWaitingForAWrongPasswordIsCheckedInItsTurn) {
    ASSERT_EQ(attempts.arrive("127.0.0.1", start).admission, Admission::check);
    const uint64_t right = waitingLogin(2, start + milliseconds(200));
    attempts.end("127.0.0.1", true, start + seconds(1));
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].checkAt, start + seconds(1) + pause);
    EXPECT_EQ(attempts.leave("127.0.0.1", right), start + seconds(1) + pause);
    EXPECT_TRUE(attempts.hasFailed("127.0.0.1"));
    attempts.end("127.0.0.1", false, start + seconds(4));
    EXPECT_FALSE(attempts.hasFailed("127.0.0.1"));
    EXPECT_EQ(attempts.arrive("127.0.0.1", start + seconds(4)).checkAt, start + seconds(4));
}

// Whoever posts wrong passwords from an address, each login from it is checked in the order it came, one
// at a time, and no check begins before the pause after a wrong password is over.
TEST_F(LoginAttemptsTest, LoginsAreCheckedInTurnAndNoSoonerThanThePauseAllows) {
    ASSERT_EQ(attempts.arrive("127.0.0.1", start).admission, Admission::check);
    std::vector<uint64_t> tickets = {0};
    for (int login = 1; login <= 3; ++login)
        tickets.push_back(waitingLogin(login, start + milliseconds(100 * login)));
    // Answered at once; the first and the third password are wrong.
    const bool wrong[] = {true, false, true, false};
    Clock::time_point now = start;
    for (int login = 0; login <= 3; ++login) {
        attempts.end("127.0.0.1", wrong[login], now);
        if (login == 3)
            break;
        ASSERT_EQ(turns.size(), static_cast<size_t>(login + 1));
        EXPECT_EQ(turns.back().login, login + 1);
        EXPECT_EQ(turns.back().checkAt, wrong[login] ? now + pause : now) << "after login " << login;
        // One that comes meanwhile waits behind those before it, whatever their turn waits for.
        EXPECT_EQ(attempts.arrive("127.0.0.1", now).admission, Admission::wait);
        const std::optional<Clock::time_point> checkAt = attempts.leave("127.0.0.1", tickets[login + 1]);
        ASSERT_TRUE(checkAt.has_value());
        now = *checkAt;
    }
    EXPECT_EQ(turns.size(), 3u);
}

TEST_F(LoginAttemptsTest, LoginsBeyondTheWaitingRoomAreRefusedUnchecked) {
    ASSERT_EQ(attempts.arrive("127.0.0.1", start).admission, Admission::check);
    std::vector<uint64_t> tickets;
    for (size_t login = 1; login <= waiting_per_address; ++login)
        tickets.push_back(waitingLogin(static_cast<int>(login), start));
    EXPECT_EQ(attempts.arrive("127.0.0.1", start).admission, Admission::refuse);
    // One whose wait is over before its turn came leaves its place, and takes no turn later.
    EXPECT_FALSE(attempts.leave("127.0.0.1", tickets[0]).has_value());
    const uint64_t last = waitingLogin(5, start);
    attempts.end("127.0.0.1", true, start);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].login, 2);
    EXPECT_FALSE(attempts.leave("127.0.0.1", tickets[0]).has_value());
    EXPECT_FALSE(attempts.leave("127.0.0.1", last).has_value());
}

// Failures of as many addresses as are remembered make room for new ones, but never take the place of an
// address whose logins wait: they are still given their turn.
TEST_F(LoginAttemptsTest, WaitingLoginsKeepTheirPlaceWhenTheTableIsFull) {
    ASSERT_EQ(attempts.arrive("10.0.0.1", start).admission, Admission::check);
    const uint64_t waiting = waitingLogin(1, start, "10.0.0.1");
    for (size_t i = 0; i < LoginAttempts::capacity; ++i) {
        const std::string address = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
        ASSERT_EQ(attempts.arrive(address, start).admission, Admission::check) << address;
        attempts.end(address, true, start);
    }
    attempts.end("10.0.0.1", true, start + seconds(1));
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(attempts.leave("10.0.0.1", waiting), start + seconds(1) + pause);
}

} // namespace
