#pragma once

class Options;

namespace driver {

// When the journal of an installation that was interrupted in its unsafe phase is on disk: says so,
// makes the objects of that run again for its releases and component changes, writes its parameters
// files again, and runs the stages it had left; the files go at the end. Errors before the stages leave
// the journal for the next run, and say so. A failure is this run's when it was started by the same
// command line as the interrupted one; any other run logs it and goes on. True when the run finished
// was started by the same command line as this one: its change is then made.
bool finishInterruptedRun(const Options& options);

} // namespace driver
