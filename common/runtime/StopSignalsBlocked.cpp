/*
 * Blocks SIGINT, SIGHUP and SIGTERM for the calling thread on construction and restores the saved
 * mask on destruction.
 */
#include "common/runtime/StopSignalsBlocked.h"

#include <pthread.h>

StopSignalsBlocked::StopSignalsBlocked() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGHUP, SIGTERM})
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
