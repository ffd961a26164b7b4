#pragma once

#include <sys/types.h>

// A process as /proc/PID/stat shows it at one moment.
struct ProcessStat {
    // Reads the process's line; false when the process is gone or the line cannot be read.
    static bool read(pid_t pid, ProcessStat& stat);

    char state = 0;
    pid_t group = 0;
    pid_t session = 0;
    // When it started, in clock ticks after boot: with its PID, it tells the process from one that takes
    // the PID later.
    unsigned long long startTime = 0;
    // For a stopped process, the signal that stopped it.
    int exitCode = 0;
};
