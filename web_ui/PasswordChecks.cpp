/*
 * Runs the login password checks on a fixed set of worker threads fed by two queues under one
 * lock. submit queues a check and wakes one worker; a worker takes the oldest first-time check
 * before any after-failure one, runs the PAM check and calls the check's answer. Checks wait in
 * their queues until start has threads running, and stop empties both queues and joins the
 * workers.
 */
#include "web_ui/PasswordChecks.h"

#include <utility>

PasswordChecks& PasswordChecks::instance() {
    static PasswordChecks checks;
    return checks;
}

void PasswordChecks::start() {
    std::lock_guard<std::mutex> hold(queueLock);
    stopping = false;
    // Tops the pool up to at_once threads, so a second start adds none; after stop has cleared the
    // threads, a start makes new ones.
    while (threads.size() < at_once)
        threads.emplace_back([this] { work(); });
}

void PasswordChecks::stop() {
    {
        std::lock_guard<std::mutex> hold(queueLock);
        stopping = true;
        first.clear();
        afterFailures.clear();
    }
    queued.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}

void PasswordChecks::submit(const std::string& login, const std::string& password, bool failedBefore,
                            Answer answer) {
    {
        std::lock_guard<std::mutex> hold(queueLock);
        (failedBefore ? afterFailures : first).push_back({login, password, std::move(answer)});
    }
    queued.notify_one();
}

void PasswordChecks::work() {
    Check check;
    while (takeNext(check)) {
        password_check::Verdict verdict;
        std::exception_ptr failure;
        try {
            verdict = password_check::checkPassword(check.login, check.password);
        } catch (...) {
            failure = std::current_exception();
        }
        // The answer is called outside the lock, with a default-constructed verdict when the check
        // threw.
        check.answer(verdict, failure);
    }
}

bool PasswordChecks::takeNext(Check& check) {
    std::unique_lock<std::mutex> hold(queueLock);
    queued.wait(hold, [this] { return stopping || !first.empty() || !afterFailures.empty(); });
    if (stopping)
        return false;
    std::deque<Check>& from = first.empty() ? afterFailures : first;
    check = std::move(from.front());
    from.pop_front();
    return true;
}
