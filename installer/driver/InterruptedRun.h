#pragma once

#include <string>

class Options;

namespace driver {

// At the start of a run, the one look at the journal: when the journal of an installation that was
// interrupted in its unsafe phase is on disk, says so, makes the objects of that run again for its releases
// and component changes, hands on the parameters files it left as it made them or writes them again, and runs
// the stages it had left; the journal and the files go at the end. A failure, before the stages or in them,
// leaves the journal for the next run, and says so and how to give its steps up; a stop signal leaves it so
// too, saying that the steps stay noted. It is this run's failure unless this run is a listing started by
// another command line than the interrupted one: no other change is made while the steps are left, a listing
// that goes on leaves options.ini, which holds the values the steps are to be done with, as it is, and a run
// refused so ends as one that changed nothing. A journal that cannot be read is said to be so; it stops every
// run but a listing, since no other can be known not to repeat the interrupted one. True when the run
// finished was started by the same command line as this one: its change is then made.
bool finishInterruptedRun(const Options& options);

// The notice that this run did the steps an interrupted run left, "" when it did none. The console wizard
// shows it before its first page clears the screen, and an interruption of this run says it again.
std::string finishedStepsNotice();
// The notice stays on the screen: an interruption does not say it again.
void finishedStepsNoticeSeen();

} // namespace driver
