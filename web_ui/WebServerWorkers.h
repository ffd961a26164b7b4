#pragma once

#include "httpd/tarvik.h"

#include <cstddef>

// The web server's pages run on worker threads, so that a page that waits for the back end or for PAM
// holds up neither the static files, served on the polling thread, nor the other pages. Page code runs
// under one lock, the page lock, which a worker lets go only while it waits; so the pages' shared state
// (the session table, the current session, the one-time secret) is touched by one page at a time.
namespace web_server_workers {

// A page handler and its user data, given as the user data of `runOnWorker`.
struct Page {
    httpd_callback handler;
    void* userData;
};

// Starts the worker threads and lets client requests to the back end wait outside the page lock.
void start(size_t threads);
// Gives up the requests still queued, waits for the pages being written and ends the threads.
void stop();

// The callback of a page that runs on a worker: its first call hands the request to a worker and
// pauses the connection; the call after the wakeup hands the written reply back to the server. A page
// that fails is answered with the internal-error page and its failure's text.
void runOnWorker(httpd_arg* arg);

// Lets the page lock go while it lives, when this thread holds it; the thread's session stays in the
// table meanwhile.
class WaitOutsidePageLock {
public:
    WaitOutsidePageLock();
    WaitOutsidePageLock(const WaitOutsidePageLock&) = delete;
    WaitOutsidePageLock& operator=(const WaitOutsidePageLock&) = delete;
    ~WaitOutsidePageLock();

private:
    bool released;
};

} // namespace web_server_workers
