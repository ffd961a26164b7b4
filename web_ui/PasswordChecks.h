#pragma once

#include "web_ui/password_check.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The password checks of the login form, made on threads of their own so that no page worker waits for
// PAM. At most `at_once` run together, however many addresses post passwords: the pages and the other
// logins keep the processors. A check for an address that has not failed before goes first.
class PasswordChecks {
public:
    static constexpr size_t at_once = 2;
    // Called on the checking thread with the verdict, or with the failure of a PAM that cannot start.
    using Answer = std::function<void(const password_check::Verdict&, std::exception_ptr)>;

    static PasswordChecks& instance();

    void start();
    // Drops the checks not begun and waits for those running, whose answers are still given.
    void stop();

    void submit(const std::string& login, const std::string& password, bool failedBefore, Answer answer);

private:
    struct Check {
        std::string login;
        std::string password;
        Answer answer;
    };

    void work();
    bool takeNext(Check& check);

    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<Check> first;
    std::deque<Check> afterFailures;
    std::vector<std::thread> threads;
    bool stopping = false;
};
