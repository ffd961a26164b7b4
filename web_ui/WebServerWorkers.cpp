/*
 * Turns each page request into a Job that a pool of worker threads runs outside the server's
 * polling thread. runOnWorker copies the request into a Job, pauses the connection and queues the
 * job. A worker takes the first job whose time has come and runs the page under the single page
 * lock. It then marks the job done and wakes the connection, so the next runOnWorker call copies
 * the reply's lengths back. A page may suspend its job into a set until resumePage queues a
 * continuation for it. While a page waits for the back end, the transport's wait observer releases
 * the page lock and counts the wait on the session.
 */
#include "web_ui/WebServerWorkers.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/transport/WebUiTransport.h"
#include "web_ui/PageReplies.h"
#include "web_ui/WebSession.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace web_server_workers {

namespace {

using Clock = std::chrono::steady_clock;
using Continuation = std::function<void(httpd_arg*)>;

// Serializes all page code across the workers; only observeBackendWait lets it go during a page.
std::mutex pageLock;
// The page lock as the worker of this thread holds it; null on other threads.
thread_local std::unique_lock<std::mutex>* heldPageLock = nullptr;
// The job whose page runs on this thread, and whether that page suspended it.
thread_local Job* runningJob = nullptr;
thread_local bool runningJobSuspended = false;

// Rewinds the output to where the page began, so the error page replaces any partial reply instead
// of following it.
void answerFailure(httpd_arg& arg, int replyStart, const std::string& text) {
    Log::stream(0, true) << "ERROR: web page failed: " << text;
    arg.output.used = replyStart;
    arg.flags &= ~HTTPD_DONE;
    page_replies::sendInternalErrorPage(&arg, text);
}

// Any exception becomes an error page; an exception escaping a std::thread's function would call
// std::terminate.
void runGuarded(httpd_arg& arg, const Continuation& page) {
    const int replyStart = arg.output.used;
    try {
        page(&arg);
    } catch (const error& failure) {
        answerFailure(arg, replyStart, failure.getText());
    } catch (const std::exception& failure) {
        answerFailure(arg, replyStart, failure.what());
    } catch (...) {
        answerFailure(arg, replyStart, "unexpected exception");
    }
}

} // namespace

// The arguments of the page's first call, which the page writes its reply through, and whether it has
// finished. A suspended page leaves what runs in its place when resumed, not before `notBefore`, and the
// session it keeps.
struct Job {
    httpd_arg arg;
    std::atomic<bool> done{false};
    Continuation rest;
    Clock::time_point notBefore;
    WebSession* session = nullptr;
};

namespace {

// A resumed job runs its continuation with the session and wait count left by suspendPage. A first
// run finds the Page given as runOnWorker's user data and swaps in the page's own user data before
// calling its handler.
void runPage(Job& job) {
    if (job.rest) {
        const Continuation rest = std::move(job.rest);
        // A moved-from std::function is left in an unspecified state, so it is cleared explicitly;
        // the continuation may set a new one by suspending again.
        job.rest = nullptr;
        WebSessions::currentSession = job.session;
        if (job.session)
            --job.session->waitingPages;
        runGuarded(job.arg, rest);
        return;
    }
    const Page& page = *static_cast<const Page*>(job.arg.user_data);
    job.arg.user_data = page.userData;
    runGuarded(job.arg, page.handler);
}

class Workers {
public:
    // Only adds threads up to `count`, so a second call does not double the pool; clearing
    // `stopping` allows a start after stop.
    void start(size_t count) {
        std::lock_guard<std::mutex> hold(queueLock);
        stopping = false;
        while (threads.size() < count)
            threads.emplace_back([this] { work(); });
    }

    // Queued and suspended jobs are marked done without running, so an aborting connection's
    // waitUntilDone returns; their connections are not woken. Each thread finishes the page it
    // runs, then next() returns null.
    void stop() {
        {
            std::lock_guard<std::mutex> hold(queueLock);
            stopping = true;
            for (Job* job : jobs)
                job->done = true;
            jobs.clear();
            for (Job* job : suspended)
                job->done = true;
            suspended.clear();
        }
        queued.notify_all();
        finished.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    void submit(Job* job) {
        {
            std::lock_guard<std::mutex> hold(queueLock);
            jobs.push_back(job);
        }
        queued.notify_one();
    }

    void suspend(Job* job) {
        std::lock_guard<std::mutex> hold(queueLock);
        suspended.insert(job);
    }

    void resume(Job* job, Continuation rest, Clock::time_point notBefore) {
        {
            std::lock_guard<std::mutex> hold(queueLock);
            // A job that is not suspended is ignored, so a job is queued at most once.
            if (!suspended.erase(job))
                return;
            job->rest = std::move(rest);
            job->notBefore = notBefore;
            jobs.push_back(job);
        }
        // Every idle worker learns the new time to wake at.
        if (notBefore > Clock::now())
            queued.notify_all();
        else
            queued.notify_one();
    }

    // Only a job still in the queue moves, and only earlier: queued for now+5s, hastening to
    // now+1s moves it, to now+10s does nothing. Waiting workers sleep until the old time, hence
    // notify_all.
    void hasten(Job* job, Clock::time_point notBefore) {
        {
            std::lock_guard<std::mutex> hold(queueLock);
            if (std::find(jobs.begin(), jobs.end(), job) == jobs.end() || job->notBefore <= notBefore)
                return;
            job->notBefore = notBefore;
        }
        queued.notify_all();
    }

    // done is set under queueLock by run and stop, so this wait cannot miss their notification.
    void waitUntilDone(const Job* job) {
        std::unique_lock<std::mutex> hold(queueLock);
        finished.wait(hold, [job] { return job->done.load(); });
    }

private:
    void work() {
        while (Job* job = next())
            run(*job);
    }

    // The first job whose time has come, once there is one; null when stopping.
    Job* next() {
        std::unique_lock<std::mutex> hold(queueLock);
        for (;;) {
            if (stopping)
                return nullptr;
            const Clock::time_point now = Clock::now();
            Clock::time_point soonest = Clock::time_point::max();
            // Scans in queue order: the oldest ready job runs first, and a job with a later
            // notBefore does not hold back a ready one behind it. With jobs at now+2s and now+1s,
            // the worker sleeps until now+1s, and any wakeup rescans.
            for (auto it = jobs.begin(); it != jobs.end(); ++it) {
                if ((*it)->notBefore <= now) {
                    Job* job = *it;
                    jobs.erase(it);
                    return job;
                }
                soonest = std::min(soonest, (*it)->notBefore);
            }
            if (soonest == Clock::time_point::max())
                queued.wait(hold);
            else
                queued.wait_until(hold, soonest);
        }
    }

    // heldPageLock and runningJob let letPageLockGo and suspendPage, called from inside the page,
    // find this worker's lock and job. Both are cleared, with the session, before the lock goes,
    // so the next page inherits nothing.
    void run(Job& job) {
        {
            std::unique_lock<std::mutex> lock(pageLock);
            heldPageLock = &lock;
            runningJob = &job;
            runningJobSuspended = false;
            runPage(job);
            runningJob = nullptr;
            WebSessions::currentSession = nullptr;
            heldPageLock = nullptr;
        }
        // Another worker may already run what resumes it.
        if (runningJobSuspended)
            return;
        // Read before done is set: once done is true, the server thread may delete the job.
        void* connection = job.arg.connection;
        {
            std::lock_guard<std::mutex> hold(queueLock);
            job.done = true;
        }
        finished.notify_all();
        httpd_wakeup(connection);
    }

    std::mutex queueLock;
    std::condition_variable queued;
    std::condition_variable finished;
    std::deque<Job*> jobs;
    std::set<Job*> suspended;
    std::vector<std::thread> threads;
    bool stopping = false;
};

// One pool per process, created on first use.
Workers& workers() {
    static Workers all;
    return all;
}

// Lets the page lock go when this thread holds it, keeping the thread's session in the table; true
// when it did.
bool letPageLockGo() {
    // False on threads not running a page, and when the lock was already let go.
    if (!heldPageLock || !heldPageLock->owns_lock())
        return false;
    // The count keeps evictFirstExpiring from removing the session while other pages run.
    if (WebSession* session = WebSessions::currentSession)
        ++session->waitingPages;
    heldPageLock->unlock();
    return true;
}

// Only called after letPageLockGo returned true on this thread.
void takePageLockBack() {
    heldPageLock->lock();
    if (WebSession* session = WebSessions::currentSession)
        --session->waitingPages;
}

// `released` remembers per thread whether the wait's start let the lock go, so its end takes the
// lock back only then.
void observeBackendWait(bool waiting) {
    thread_local bool released = false;
    if (waiting)
        released = letPageLockGo();
    else if (released)
        takePageLockBack();
    if (!waiting)
        released = false;
}

} // namespace

void start(size_t threads) {
    // The observer is set before any worker can run a page.
    WebUiTransport::setClientWaitObserver(observeBackendWait);
    workers().start(threads);
}

void stop() {
    workers().stop();
}

// Called up to three times per request: first with no state (queue a job), after the wakeup with
// the job (hand the reply back), or on abort.
void runOnWorker(httpd_arg* arg) {
    Job* job = static_cast<Job*>(arg->state);
    if (arg->flags & HTTPD_ABORTED) {
        // Waits for the worker to finish or drop the job, so no worker writes into a deleted job.
        if (job)
            workers().waitUntilDone(job);
        delete job;
        arg->state = nullptr;
        return;
    }
    if (job) {
        // The page wrote through the job's copy of the arguments; the lengths it left are copied
        // into the server's.
        arg->output.used = job->arg.output.used;
        arg->input.used = job->arg.input.used;
        arg->flags |= HTTPD_DONE;
        delete job;
        arg->state = nullptr;
        return;
    }
    // The page reads the whole form.
    if (arg->flags & HTTPD_MORE_INPUT)
        return;
    job = new Job();
    job->arg = *arg;
    arg->state = job;
    // The pause holds the connection unanswered until run calls httpd_wakeup.
    arg->flags |= HTTPD_PAUSE;
    workers().submit(job);
}

// Only valid from a page running on a worker, where runningJob is set; the flag stops run from
// marking the job done or waking the connection. The wait count added here is taken back by
// runPage on resume.
Job* suspendPage(WebSession* session) {
    Job* job = runningJob;
    runningJobSuspended = true;
    job->session = session;
    if (session)
        ++session->waitingPages;
    workers().suspend(job);
    return job;
}

void resumePage(Job* job, std::function<void(httpd_arg*)> rest,
                std::chrono::steady_clock::time_point notBefore) {
    workers().resume(job, std::move(rest), notBefore);
}

void hastenPage(Job* job, std::chrono::steady_clock::time_point notBefore) {
    workers().hasten(job, notBefore);
}

} // namespace web_server_workers
