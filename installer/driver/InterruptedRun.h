#pragma once

class Options;
class ParamManager;

namespace driver {

// At the start of a run, the one look at the journal: when the journal of an installation that was
// interrupted in its unsafe phase is on disk, says so, makes the objects of that run again for its
// releases and component changes, writes its parameters files again, and runs the stages it had left;
// the files go at the end. Errors before the stages leave the journal for the next run, and say so. A
// failure is this run's when it was started by the same command line as the interrupted one; any other
// run logs it and goes on. A journal that cannot be read is said to be so; it stops every run but a
// listing, since no other can be known not to repeat the interrupted one. True when the run finished
// was started by the same command line as this one: its change is then made.
bool finishInterruptedRun(const Options& options);

// Before the package manager is configured: raises when a parameters file of the run could not be
// made. A file that the journal of an interrupted run, left for the next run, names may be replaced.
void checkParametersFiles(ParamManager& settings);

} // namespace driver
