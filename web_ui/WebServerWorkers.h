#pragma once

#include "httpd/tarvik.h"

#include <chrono>
#include <cstddef>
#include <functional>

struct WebSession;

// The web server's pages run on worker threads, so that a page that waits for the back end holds up
// neither the static files, served on the polling thread, nor the other pages; a page that waits for
// something slower, a password check, is suspended and holds no worker. Page code runs under one lock,
// the page lock, which a worker lets go only while it waits; so the pages' shared state (the session
// table, the current session, the one-time secret) is touched by one page at a time.
namespace web_server_workers {

// A page handler and its user data, given as the user data of `runOnWorker`.
struct Page {
    httpd_callback handler;
    void* userData;
};

// A request handed to a worker.
struct Job;

// Starts the worker threads and lets client requests to the back end wait outside the page lock.
void start(size_t threads);
// Gives up the requests still queued, waits for the pages being written and ends the threads.
void stop();

// The callback of a page that runs on a worker: its first call hands the request to a worker and
// pauses the connection; the call after the wakeup hands the written reply back to the server. A page
// that fails is answered with the internal-error page and its failure's text.
void runOnWorker(httpd_arg* arg);

// Called by the page that runs on this thread: when the page returns, its request stays unanswered and
// no worker waits for it. `session` stays in the table until the request is resumed.
Job* suspendPage(WebSession* session);
// Runs `rest` in place of the suspended page, on a worker under the page lock with the page's session,
// once `notBefore` has come; the request is answered when `rest` returns, unless it suspends again.
void resumePage(Job* job, std::function<void(httpd_arg*)> rest,
                std::chrono::steady_clock::time_point notBefore);
// Brings the time of a resumed page that has not begun to run forward to `notBefore`; nothing once it
// runs.
void hastenPage(Job* job, std::chrono::steady_clock::time_point notBefore);

} // namespace web_server_workers
