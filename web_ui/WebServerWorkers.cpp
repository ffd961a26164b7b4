#include "web_ui/WebServerWorkers.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/transport/WebUiTransport.h"
#include "web_ui/PageReplies.h"
#include "web_ui/WebSession.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace web_server_workers {

namespace {

// A request handed to a worker: the arguments of the page's first call, which the page writes its
// reply through, and whether it has finished.
struct Job {
    httpd_arg arg;
    std::atomic<bool> done{false};
};

std::mutex pageLock;
// The page lock as the worker of this thread holds it; null on other threads.
thread_local std::unique_lock<std::mutex>* heldPageLock = nullptr;

void answerFailure(httpd_arg& arg, int replyStart, const std::string& text) {
    Log::stream(0, true) << "ERROR: web page failed: " << text;
    arg.output.used = replyStart;
    arg.flags &= ~HTTPD_DONE;
    page_replies::sendInternalErrorPage(&arg, text);
}

void runPage(httpd_arg& arg) {
    const Page& page = *static_cast<const Page*>(arg.user_data);
    const int replyStart = arg.output.used;
    arg.user_data = page.userData;
    try {
        page.handler(&arg);
    } catch (const error& failure) {
        answerFailure(arg, replyStart, failure.getText());
    } catch (const std::exception& failure) {
        answerFailure(arg, replyStart, failure.what());
    } catch (...) {
        answerFailure(arg, replyStart, "unexpected exception");
    }
}

class Workers {
public:
    void start(size_t count) {
        std::lock_guard<std::mutex> hold(queueLock);
        stopping = false;
        while (threads.size() < count)
            threads.emplace_back([this] { work(); });
    }

    void stop() {
        {
            std::lock_guard<std::mutex> hold(queueLock);
            stopping = true;
            for (Job* job : jobs)
                job->done = true;
            jobs.clear();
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

    void waitUntilDone(const Job* job) {
        std::unique_lock<std::mutex> hold(queueLock);
        finished.wait(hold, [job] { return job->done.load(); });
    }

private:
    void work() {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> hold(queueLock);
                queued.wait(hold, [this] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                job = jobs.front();
                jobs.pop_front();
            }
            run(*job);
        }
    }

    void run(Job& job) {
        {
            std::unique_lock<std::mutex> lock(pageLock);
            heldPageLock = &lock;
            runPage(job.arg);
            WebSessions::currentSession = nullptr;
            heldPageLock = nullptr;
        }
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
    std::vector<std::thread> threads;
    bool stopping = false;
};

Workers& workers() {
    static Workers all;
    return all;
}

// Lets the page lock go when this thread holds it, keeping the thread's session in the table; true
// when it did.
bool letPageLockGo() {
    if (!heldPageLock || !heldPageLock->owns_lock())
        return false;
    if (WebSession* session = WebSessions::currentSession)
        ++session->waitingPages;
    heldPageLock->unlock();
    return true;
}

void takePageLockBack() {
    heldPageLock->lock();
    if (WebSession* session = WebSessions::currentSession)
        --session->waitingPages;
}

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
    WebUiTransport::setClientWaitObserver(observeBackendWait);
    workers().start(threads);
}

void stop() {
    workers().stop();
}

void runOnWorker(httpd_arg* arg) {
    Job* job = static_cast<Job*>(arg->state);
    if (arg->flags & HTTPD_ABORTED) {
        if (job)
            workers().waitUntilDone(job);
        delete job;
        arg->state = nullptr;
        return;
    }
    if (job) {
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
    arg->flags |= HTTPD_PAUSE;
    workers().submit(job);
}

WaitOutsidePageLock::WaitOutsidePageLock() : released(letPageLockGo()) {}

WaitOutsidePageLock::~WaitOutsidePageLock() {
    if (released)
        takePageLockBack();
}

} // namespace web_server_workers
