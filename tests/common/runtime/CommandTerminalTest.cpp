// Commands that read from the installer's terminal, on a pseudo-terminal of the test's own: the
// "installer" is a child process leading a session whose controlling terminal it is, and the test types on
// the terminal's other side.

#include "common/runtime/CommandTerminal.h"
#include "common/runtime/Progress.h"
#include "common/runtime/SystemCmd.h"
#include "common/runtime/TerminalStop.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ProcessTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testsupport::readFile;

namespace {

// Where the installer runs: in the foreground of its terminal, in its background (another process group
// holds the foreground), without a terminal, or as the job of a shell that leads the session.
enum class Place { foreground, background, none, shellJob };

// What a job-control shell does for a job it runs in the foreground of its terminal: the job leads a
// process group that the shell gives the terminal to; when the job stops, the shell takes the terminal
// back and tells the test, whose go-ahead is the shell's fg, or its bg when the file `inBackground` is
// there (taken away then).
int runAsShellJob(int terminal, testsupport::ForkedChild& shell, const std::string& inBackground,
                  const std::function<void()>& job) {
    const int jobSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
    for (const int ignored : jobSignals)
        signal(ignored, SIG_IGN);
    const pid_t leader = fork();
    if (leader == 0) {
        setpgid(0, 0);
        for (const int standard : jobSignals)
            signal(standard, SIG_DFL);
        for (int look = 0; tcgetpgrp(terminal) != getpgrp(); ++look) {
            if (look == 10000)
                _exit(96);
            usleep(1000);
        }
        job();
        _exit(0);
    }
    setpgid(leader, leader);
    tcsetpgrp(terminal, leader);
    int status = 0;
    while (waitpid(leader, &status, WUNTRACED) == leader && WIFSTOPPED(status)) {
        tcsetpgrp(terminal, getpgrp());
        shell.tellParent();
        shell.waitForParent();
        if (unlink(inBackground.c_str()) != 0)
            tcsetpgrp(terminal, leader);
        kill(-leader, SIGCONT);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 97;
}

// The process with its state, group, parent and command line.
std::string processLine(pid_t process) {
    std::string commandLine = readFile("/proc/" + std::to_string(process) + "/cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    const testsupport::ProcessIds ids = testsupport::processIds(process);
    return std::to_string(process) + " " + testsupport::processState(process) + " group " +
           std::to_string(ids.group) + " parent " + std::to_string(ids.parent) + ": " + commandLine + "; ";
}

// A session whose controlling terminal is a new pseudo-terminal (unless the place is none), led by a
// child process that runs `body` as the installer would, with the stop signals recorded. What the body
// returns is its result, followed by the state it left the terminal in.
class TerminalSession {
public:
    TerminalSession(const testsupport::TempDir& dir, const std::function<std::string()>& body,
                    Place place = Place::foreground)
        : place(place), resultFile(dir.file("result")), inBackground(dir.file("bg")) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master == -1 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const std::string slave = ptsname(master);
        const std::string out = resultFile, bg = inBackground;
        child = std::make_unique<testsupport::ForkedChild>([=](testsupport::ForkedChild& self) {
            setsid();
            struct sigaction action = {};
            action.sa_handler = Progress::setTermination;
            for (const int signal : {SIGINT, SIGTERM})
                sigaction(signal, &action, nullptr);
            if (place == Place::none) {
                testsupport::writeFile(out, body() + " | no terminal");
                return 0;
            }
            const int terminal = open(slave.c_str(), O_RDWR | O_CLOEXEC);
            if (terminal == -1 || ioctl(terminal, TIOCSCTTY, 0) != 0)
                return 98;
            const auto finish = [&] {
                std::string result = body();
                termios settings{};
                tcgetattr(terminal, &settings);
                result += std::string(" | terminal ") +
                          (tcgetpgrp(terminal) == getpgrp() ? "ours" : "not ours") + ", echo " +
                          (settings.c_lflag & ECHO ? "on" : "off");
                testsupport::writeFile(out, result);
            };
            if (place == Place::shellJob)
                return runAsShellJob(terminal, self, bg, finish);
            pid_t other = 0;
            if (place == Place::background) {
                other = fork();
                if (other == 0) {
                    setpgid(0, 0);
                    pause();
                    _exit(0);
                }
                setpgid(other, other);
                tcsetpgrp(terminal, other);
            }
            finish();
            if (other > 0)
                kill(other, SIGKILL);
            return 0;
        });
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession() { close(master); }

    // Waits until the terminal has shown `text` since the last wait.
    ::testing::AssertionResult shows(const std::string& text) {
        const testsupport::Deadline deadline(std::chrono::seconds(30));
        size_t at;
        while ((at = shown.find(text)) == std::string::npos) {
            pollfd readable{master, POLLIN, 0};
            if (poll(&readable, 1, int(deadline.left().count())) <= 0)
                return ::testing::AssertionFailure() << deadline.missed("the terminal to show '" + text + "'")
                                                     << "; it showed '" << shown << "'";
            char buffer[512];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                return ::testing::AssertionFailure() << "the terminal closed; it showed '" << shown << "'";
            shown.append(buffer, static_cast<size_t>(got));
        }
        shown.erase(0, at + text.size());
        return ::testing::AssertionSuccess();
    }

    // Waits until a command of the session holds the terminal.
    ::testing::AssertionResult lent() {
        return described(testsupport::waitUntil(
            [this] {
                const pid_t holder = tcgetpgrp(master);
                return holder > 0 && holder != pid() && holder != installer();
            },
            "a command to get the terminal"));
    }

    // Waits until the installer listens in the group that holds the terminal (a child of the installer that
    // leads no group of its own is there), led by a process that runs `program` when one is named.
    ::testing::AssertionResult listening(const std::string& program = "") {
        return described(testsupport::waitUntil(
            [&] {
                const pid_t holder = tcgetpgrp(master);
                if (holder <= 0 || holder == installer() ||
                    (!program.empty() &&
                     readFile("/proc/" + std::to_string(holder) + "/comm") != program + "\n"))
                    return false;
                for (const pid_t child : testsupport::childrenOf(installer()))
                    if (child != holder && testsupport::processIds(child).group == holder)
                        return true;
                return false;
            },
            "the installer to listen in the group that holds the terminal" +
                (program.empty() ? "" : ", led by " + program)));
    }

    // A failed wait, with the processes of the session as they are then.
    ::testing::AssertionResult described(::testing::AssertionResult waited) const {
        if (!waited)
            waited << "; terminal held by group " << foreground() << "; processes: " << processes();
        return waited;
    }

    // Waits until the installer holds the terminal.
    ::testing::AssertionResult owned() {
        return described(testsupport::waitUntil([this] { return tcgetpgrp(master) == installer(); },
                                                "the terminal to come back to the installer"));
    }

    // As the job of a shell: waits until the shell has seen the job stop, and then has the shell resume it.
    ::testing::AssertionResult stopped() {
        ::testing::AssertionResult told = child->waitForChild();
        if (!told)
            told << "; the session left: '" << readFile(resultFile) << "'";
        return told;
    }
    void resume() { child->tellChild(); }
    void resumeInBackground() {
        testsupport::writeFile(inBackground, "");
        child->tellChild();
    }
    // The installer: the session's leader, or as the job of a shell, the process that leads the job.
    pid_t installer() const {
        if (place != Place::shellJob)
            return pid();
        const std::vector<pid_t> children = testsupport::childrenOf(pid());
        return children.empty() ? 0 : children.front();
    }

    pid_t foreground() const { return tcgetpgrp(master); }
    // Every process of the session, the leader first.
    std::string processes() const {
        std::string found = processLine(pid());
        for (const pid_t process : testsupport::descendantsOf(pid()))
            found += processLine(process);
        return found;
    }
    bool echoes() const {
        termios settings{};
        return tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO);
    }

    void type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    pid_t pid() const { return child->pid(); }

    // What the body returned and how the terminal was left, once the session has ended.
    std::string result() {
        const int code = child->wait(std::chrono::minutes(1));
        return code == 0 ? readFile(resultFile) : "session ended with " + std::to_string(code);
    }

private:
    Place place;
    std::string resultFile;
    std::string inBackground;
    int master = -1;
    std::string shown;
    std::unique_ptr<testsupport::ForkedChild> child;
};

// How a command ran: its output, the interrupt that ended the run, or the error raised.
template <typename Run> std::string outcome(Run&& run) {
    try {
        return "output " + run();
    } catch (const Progress::Interrupted& interrupted) {
        return "interrupted by " + std::to_string(interrupted.signal);
    } catch (const error& e) {
        return "error " + e.getText();
    }
}

std::string runCommand(const std::string& command) {
    return outcome([&] {
        std::ostringstream output;
        exec::run_command(command, false, true, &output, nullptr);
        return output.str();
    });
}

std::string readCommand(const std::string& command) {
    return outcome([&] {
        SystemCmd child(command, SystemCmd::mode_read);
        std::string output;
        char line[256];
        while (fgets(line, sizeof line, child.stream))
            output += line;
        child.check();
        return output;
    });
}

// A process that waits for its child made by vfork(2) to start a program or end, the child stopped (sh
// starts its programs so): it cannot go on either, and no stop reaches it meanwhile.
bool waitsForStoppedVforkChild(pid_t pid) {
    if (testsupport::processState(pid) != 'D' ||
        readFile("/proc/" + std::to_string(pid) + "/wchan") != "kernel_clone")
        return false;
    const std::vector<pid_t> children = testsupport::childrenOf(pid);
    return !children.empty() && std::all_of(children.begin(), children.end(), [](pid_t child) {
        return testsupport::processState(child) == 'T';
    });
}

// The processes under `pid` that go on: neither stopped, nor ended, nor waiting for a stopped vfork child;
// each with its state, group and command line.
std::string notStopped(pid_t pid) {
    std::string found;
    for (const pid_t process : testsupport::descendantsOf(pid)) {
        const char state = testsupport::processState(process);
        if (state == 'T' || state == 'Z' || state == 0 || waitsForStoppedVforkChild(process))
            continue;
        found += processLine(process);
    }
    return found;
}

// Stops the process and waits until it is stopped.
::testing::AssertionResult heldStopped(pid_t pid) {
    kill(pid, SIGSTOP);
    return testsupport::waitUntil([pid] { return testsupport::processState(pid) == 'T'; },
                                  "the process " + std::to_string(pid) + " to stop");
}

const std::string prompt = "printf 'Answer: ' >/dev/tty; read answer </dev/tty; echo \"got $answer\"";

// Waits until every process under `pid` has stopped.
::testing::AssertionResult allStopped(pid_t pid) {
    std::string running;
    const ::testing::AssertionResult stopped = testsupport::waitUntil(
        [&] { return (running = notStopped(pid)).empty(); }, "every process of the run to stop");
    if (stopped)
        return stopped;
    return ::testing::AssertionFailure() << stopped.message() << "; not stopped: " << running;
}

// A command that notes that it runs, then waits for the test's go-ahead.
class WaitingCommand {
public:
    explicit WaitingCommand(const testsupport::TempDir& dir) : noted(dir.file("noted")), go(dir.file("go")) {
        unlink(noted.c_str());
        unlink(go.c_str());
    }

    std::string command() const {
        return "echo $$ > " + noted + "; while [ ! -e " + go + " ]; do sleep 0.05; done";
    }
    bool runs() const { return !readFile(noted).empty(); }
    ::testing::AssertionResult started() const {
        return testsupport::waitUntil([this] { return runs(); }, "the other command to run");
    }
    bool endAsked() const { return testsupport::exists(go); }
    void end() const { testsupport::writeFile(go, ""); }

private:
    const std::string noted;
    const std::string go;
};

// A script of a shell with job control that asks through a job of its own, then runs `after`.
std::string jobThatAsks(const testsupport::TempDir& dir, const std::string& after) {
    const std::string ask = dir.file("ask"), jobs = dir.file("jobs");
    testsupport::writeFile(ask, prompt + "\n");
    testsupport::writeFile(jobs, "set -m\nsh " + ask + "\n" + after);
    return jobs;
}

class CommandTerminalTest : public runtimetest::LoggingTest {};

// A command that reads the terminal gets it while it runs, whatever of it reads, and however the
// command runs; the terminal then comes back to the installer with its settings. Ctrl-C typed while the
// command holds the terminal ends the run as an interrupt.
TEST_F(CommandTerminalTest, CommandThatReadsTheTerminalGetsItWhileItRuns) {
    struct Case {
        const char* what;
        std::string (*run)(const std::string&);
        std::string command;
        std::string keys;
        std::string result;
    };
    const std::string answered = "output got yes\n | terminal ours, echo on";
    const Case cases[] = {
        {"answered", runCommand, prompt, "yes\n", answered},
        {"answered to a command read as a stream", readCommand, prompt, "yes\n", answered},
        {"answered to a command of a program that ignores the terminal's stop signals", runCommand,
         "timeout 60 sh -c '" +
             std::string("printf \"Answer: \" >/dev/tty; read answer </dev/tty; echo got $answer") + "'",
         "yes\n", answered},
        {"password asked without echo, the echo restored", runCommand, "stty -echo </dev/tty; " + prompt,
         "yes\n", "output got yes\n | terminal ours, echo on"},
        {"Ctrl-C", runCommand, prompt, "\x03", "interrupted by 2 | terminal ours, echo on"},
        {"Ctrl-C at a command read as a stream", readCommand, prompt, "\x03",
         "interrupted by 2 | terminal ours, echo on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Progress::reset();
        TerminalSession session(dir, [&c] { return c.run(c.command); });
        ASSERT_TRUE(session.shows("Answer: "));
        ASSERT_TRUE(session.lent());
        session.type(c.keys);
        EXPECT_EQ(session.result(), c.result);
    }
}

// A helper in a process group of its own (timeout(1) makes one) that asks gets the terminal; once the
// helper has ended, the terminal is the installer's again while the command goes on. Ctrl-C interrupts
// the run whichever group holds the terminal, and whatever that group makes of it.
TEST_F(CommandTerminalTest, CtrlCInterruptsTheRunWhicheverGroupHoldsTheTerminal) {
    const std::string helperAsks = "timeout 60 sh -c 'printf \"Answer: \" >/dev/tty; read answer </dev/tty'; "
                                   "printf asked >/dev/tty; sleep 60";
    struct Case {
        const char* what;
        std::string command;
        bool answeredFirst;
    };
    const Case cases[] = {
        {"at the question of a helper in a group of its own", helperAsks, false},
        {"once the helper has its answer, the command going on", helperAsks, true},
        {"at a command that ignores it", "trap '' INT; " + prompt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Progress::reset();
        TerminalSession session(dir, [&c] { return runCommand(c.command); });
        ASSERT_TRUE(session.shows("Answer: "));
        ASSERT_TRUE(session.lent());
        if (c.answeredFirst) {
            session.type("yes\n");
            ASSERT_TRUE(session.shows("asked"));
            ASSERT_TRUE(session.owned());
        }
        session.type("\x03");
        EXPECT_EQ(session.result(), "interrupted by 2 | terminal ours, echo on");
    }
}

// A shell of the command with job control runs each job in a process group of its own and gives it the
// terminal: Ctrl-C typed at a job's question, or at the shell's next job once the question has its answer,
// interrupts the run, though the shell goes on after a job that Ctrl-C ended.
TEST_F(CommandTerminalTest, CtrlCInterruptsTheRunWhicheverJobOfACommandsShellHoldsTheTerminal) {
    const std::string jobs = jobThatAsks(dir, "sleep 60\n");
    for (const bool answeredFirst : {false, true}) {
        SCOPED_TRACE(answeredFirst ? "at the next job, the question answered" : "at a job's question");
        Progress::reset();
        TerminalSession session(dir, [&jobs] { return runCommand("sh " + jobs + "; echo went on"); });
        ASSERT_TRUE(session.shows("Answer: "));
        EXPECT_TRUE(session.listening("sh"));
        if (answeredFirst) {
            session.type("yes\n");
            EXPECT_TRUE(session.listening("sleep"));
        }
        session.type("\x03");
        EXPECT_EQ(session.result(), "interrupted by 2 | terminal ours, echo on");
    }
}

// Ctrl-Z at the question of a job that a shell of the command with job control gave the terminal to
// suspends the run, and the shell's fg resumes it. Which goes first after the key, the shell seeing its
// job stop or the run's suspension, is the scheduler's choice: the shell, when first, took the job for
// stopped and went on, as in any terminal; else the job goes on at its question, with the terminal. The
// second case has the run's suspension go first: the shell is held stopped until the run goes on.
TEST_F(CommandTerminalTest, CtrlZAtAJobOfACommandsShellSuspendsTheRun) {
    const std::string ask = dir.file("ask"), jobs = dir.file("jobs"), shell = dir.file("shell.pid");
    testsupport::writeFile(ask, "printf 'Answer: ' >/dev/tty; read answer </dev/tty\n");
    testsupport::writeFile(jobs, "set -m\necho $$ > " + shell + "\nsh " + ask +
                                     "\necho \"went on after $?\"\nsleep 1\necho \"slept $?\"\n");
    const std::string wentOn = "\nslept 0\n | terminal ours, echo on";
    for (const bool shellHeld : {false, true}) {
        SCOPED_TRACE(shellHeld ? "the run suspended first" : "as the scheduler has it");
        Progress::reset();
        TerminalSession session(
            dir, [&jobs] { return runCommand("sh " + jobs + " 2>/dev/null"); }, Place::shellJob);
        ASSERT_TRUE(session.shows("Answer: "));
        EXPECT_TRUE(session.listening("sh"));
        // Stopped before the key, so that it cannot see its job stop until the run goes on.
        if (shellHeld) {
            ASSERT_TRUE(heldStopped(std::stoi(readFile(shell))));
        }
        session.type("\x1a");
        ASSERT_TRUE(session.stopped());
        EXPECT_EQ(testsupport::processState(session.installer()), 'T');
        session.resume();
        // Read by the job when it goes on at its question; else left unread.
        session.type("yes\n");
        if (shellHeld)
            EXPECT_EQ(session.result(), "output went on after 0" + wentOn);
        else
            EXPECT_THAT(session.result(),
                        AnyOf("output went on after 148" + wentOn, "output went on after 0" + wentOn));
    }
}

// Started with Ctrl-Z ignored, the run cannot be suspended: a process of a command that takes SIGTSTP by
// its default (set back so) and is stopped by it goes on, sent the signal by itself, by its group, or by the
// terminal as Ctrl-Z is typed at its question; and the run, which ignores it, goes on with it.
TEST_F(CommandTerminalTest, CommandStoppedByCtrlZGoesOnWhereTheRunIgnoresIt) {
    const std::string byDefault = "perl -e '$SIG{TSTP} = q(DEFAULT); ";
    struct Case {
        const char* what;
        std::string command;
        // Typed at its question before the answer, when it asks.
        std::optional<std::string> typedFirst;
        std::string result;
    };
    const Case cases[] = {
        {"stopped by itself", byDefault + "kill q(TSTP), $$; print qq(went on\\n)'", std::nullopt,
         "output went on\n"},
        {"its group stopped by it as it holds the terminal",
         prompt + "; " + byDefault + "kill q(TSTP), 0; print qq(went on\\n)'", "",
         "output got yes\nwent on\n"},
        {"Ctrl-Z typed at its question",
         byDefault + "open(my $tty, q(+<), q(/dev/tty)); $tty->autoflush(1); print $tty q(Answer: ); "
                     "print qq(got ), scalar <$tty>'",
         "\x1a", "output got yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalSession session(
            dir,
            [&c] {
                signal(SIGTSTP, SIG_IGN);
                return runCommand(c.command);
            },
            Place::shellJob);
        if (c.typedFirst) {
            ASSERT_TRUE(session.shows("Answer: "));
            ASSERT_TRUE(session.listening());
            session.type(*c.typedFirst);
            session.type("yes\n");
        }
        EXPECT_EQ(session.result(), c.result + " | terminal ours, echo on");
    }
}

void onOtherStop(int) {}
void onNewerStop(int) {}

// How SIGTSTP is handled now.
std::string stopHandling() {
    struct sigaction current;
    sigaction(SIGTSTP, nullptr, &current);
    if (current.sa_handler == SIG_DFL)
        return "default";
    if (current.sa_handler == SIG_IGN)
        return "ignored";
    const std::string cutShort = current.sa_flags & SA_RESTART ? "" : ", cutting calls short";
    if (current.sa_handler == onNewerStop)
        return "newer's" + cutShort;
    return (current.sa_handler == onOtherStop ? "other's" : "commands'") + cutShort;
}

#if defined(__x86_64__)
constexpr uint32_t thisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t thisArchitecture = AUDIT_ARCH_AARCH64;
#endif

// Has the kernel hold each call of this thread that sets or asks how SIGTSTP is handled, at its start,
// until the listener returned lets it go on: a seccomp filter of this thread alone. -errno when refused.
int holdStopHandlingCalls() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, thisArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 0, 3),
        // The signal number: the low half of the first argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGTSTP, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -errno;
    const long listener =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    return listener >= 0 ? int(listener) : -errno;
}

// Lets each call that the listener holds go on, first calling `meanwhile` with the number of the call,
// from 1, until the thread that made them has ended. False when no call came in time.
bool letHeldCallsGoOn(int listener, const std::function<void(int)>& meanwhile) {
    const testsupport::Deadline deadline(std::chrono::seconds(30));
    for (int number = 1;;) {
        pollfd held{listener, POLLIN, 0};
        const int ready = poll(&held, 1, int(deadline.left().count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (!(held.revents & POLLIN))
            return true;
        seccomp_notif call{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
            continue;
        meanwhile(number++);
        seccomp_notif_resp goOn{};
        goOn.id = call.id;
        goOn.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &goOn);
    }
}

// Another part of the installer (the console's password prompt) catches Ctrl-Z for a time while a command
// runs on another thread, from before the command starts or after, until before it ends or after: the
// handler of the newest catch is in place while that is held, and once both have let go, Ctrl-Z is handled
// as before them. An ignored one stays ignored throughout.
TEST_F(CommandTerminalTest, CtrlZIsHandledAsBeforeOnceACommandAndAnotherCatchHaveLetGoInAnyOrder) {
    struct Case {
        // O: the other part catches Ctrl-Z, o: it lets go; C: a command starts, c: it ends.
        const char* steps;
        bool ignored;
        const char* handling;
    };
    const Case cases[] = {
        {"OCoc", false, "default > other's > commands' > commands' > default"},
        {"OCco", false, "default > other's > commands' > other's > default"},
        {"COoc", false, "default > commands' > other's > commands' > default"},
        {"COco", false, "default > commands' > other's > other's > default"},
        {"OCoc", true, "ignored > ignored > ignored > ignored > ignored"},
        {"COco", true, "ignored > ignored > ignored > ignored > ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.steps) + (c.ignored ? ", ignored" : ""));
        const WaitingCommand waiting(dir);
        TerminalSession session(
            dir,
            [&] {
                if (c.ignored)
                    signal(SIGTSTP, SIG_IGN);
                std::string handling = stopHandling();
                std::optional<TerminalStop::Catch> other;
                std::thread command;
                for (const char* step = c.steps; *step; ++step) {
                    if (*step == 'O') {
                        other.emplace(onOtherStop);
                    } else if (*step == 'o') {
                        other.reset();
                    } else if (*step == 'C') {
                        command = std::thread([&waiting] { runCommand(waiting.command()); });
                        if (!testsupport::waitUntil(
                                [&] {
                                    return waiting.runs() && (c.ignored || stopHandling() == "commands'");
                                },
                                "the command to start"))
                            handling += " > the command did not start";
                    } else {
                        waiting.end();
                        command.join();
                    }
                    handling += " > " + stopHandling();
                }
                return handling;
            },
            Place::none);
        EXPECT_EQ(session.result(), std::string(c.handling) + " | no terminal");
    }
}

// Ctrl-Z stops the installer, its shell's fg has it go on, and it puts back how Ctrl-Z was handled
// then, while another thread takes or lets go a catch: the newest catch's handler is in place afterwards,
// restarting the calls it interrupts or not as that catch has it, or the handling from before them all
// once none is held. The kernel holds the stopping thread's call that
// puts the handler back, and the catch changes while it is held.
TEST_F(CommandTerminalTest, StopPutsBackTheNewestCatchsHandlerWhenCatchesChangeMeanwhile) {
    struct Case {
        // Held before the stop: O the other part's catch, N a newer one. Meanwhile: N taken, or C, a catch
        // with the other part's handler that cuts the calls it interrupts short; n or o let go.
        const char* held;
        char meanwhile;
        const char* handling;
    };
    const Case cases[] = {
        {"O", 'N', "newer's"},
        {"O", 'C', "other's, cutting calls short"},
        {"ON", 'n', "other's"},
        {"O", 'o', "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + ", then " + c.meanwhile);
        TerminalSession session(
            dir,
            [&c] {
                std::optional<TerminalStop::Catch> other, newer;
                other.emplace(onOtherStop);
                if (std::string(c.held) == "ON")
                    newer.emplace(onNewerStop);
                std::promise<int> listening;
                std::thread stopper([&listening] {
                    const int listener = holdStopHandlingCalls();
                    listening.set_value(listener);
                    if (listener >= 0)
                        TerminalStop::stopInstaller(SIGTSTP);
                });
                const int listener = listening.get_future().get();
                if (listener < 0) {
                    stopper.join();
                    return std::string("the kernel refused the filter: ") + strerror(-listener);
                }
                // The stop sets the default handling (call 1), stops, and then puts the handler back.
                const bool heard = letHeldCallsGoOn(listener, [&](int call) {
                    if (call != 2)
                        return;
                    if (c.meanwhile == 'N')
                        newer.emplace(onNewerStop);
                    else if (c.meanwhile == 'C')
                        newer.emplace(onOtherStop, TerminalStop::CutShort::fails);
                    else if (c.meanwhile == 'n')
                        newer.reset();
                    else
                        other.reset();
                });
                // Closed, it lets a call still held fail.
                close(listener);
                stopper.join();
                return heard ? stopHandling() : "no call held in time";
            },
            Place::shellJob);
        ASSERT_TRUE(session.stopped());
        session.resume();
        EXPECT_EQ(session.result(), std::string(c.handling) + " | terminal ours, echo on");
    }
}

// A SIGINT that a process of the command sends, no key typed, is no Ctrl-C: the command takes it as it
// would anywhere, and the run goes on as the command ends.
TEST_F(CommandTerminalTest, SigintThatACommandSendsDoesNotInterruptTheRun) {
    const std::string lent = "stty -echo </dev/tty; printf \"Answer: \" >/dev/tty; ";
    struct Case {
        const char* what;
        std::string command;
        std::string result;
    };
    const Case cases[] = {
        {"timeout(1) ends a helper's question by it",
         "timeout -s INT 1 sh -c '" + lent + "read answer </dev/tty'; echo timed out $?",
         "output timed out 124\n | terminal ours, echo on"},
        {"sent to the command's own group, which goes on",
         "trap 'echo trapped' INT; " + lent + "kill -INT 0; echo went on",
         "output trapped\nwent on\n | terminal ours, echo on"},
        {"sent to the command's own group, which it ends", lent + "kill -INT 0",
         "error The executed process was terminated because of unhandled signal received from the system. "
         "Full command was: " +
             lent + "kill -INT 0\n | terminal ours, echo on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Progress::reset();
        TerminalSession session(dir, [&c] { return runCommand(c.command); });
        ASSERT_TRUE(session.shows("Answer: "));
        EXPECT_EQ(session.result(), c.result);
    }
}

// Ctrl-Z at a command that holds the terminal, its echo off, suspends the whole run: the installer stops,
// and so does every command, whichever thread runs it; the shell gets the terminal with the settings it
// had before the command. The shell's fg has them go on, the terminal lent again to the command that held
// it, with the command's settings.
TEST_F(CommandTerminalTest, CtrlZSuspendsTheCommandsOfEveryThreadWithTheInstaller) {
    const WaitingCommand other(dir);
    TerminalSession session(
        dir,
        [&other] {
            std::string second;
            std::thread thread([&] { second = runCommand(other.command() + "; echo went on"); });
            const std::string first = runCommand("stty -echo </dev/tty; " + prompt);
            thread.join();
            return first + " + " + second;
        },
        Place::shellJob);
    ASSERT_TRUE(session.shows("Answer: "));
    ASSERT_TRUE(session.lent());
    ASSERT_TRUE(other.started());

    session.type("\x1a");
    ASSERT_TRUE(session.stopped());
    EXPECT_TRUE(allStopped(session.pid()));
    EXPECT_TRUE(session.echoes());
    other.end();
    session.resume();
    ASSERT_TRUE(session.lent());
    EXPECT_TRUE(testsupport::waitUntil([&session] { return !session.echoes(); }, "the command's settings"));
    session.type("yes\n");
    EXPECT_EQ(session.result(), "output got yes\n + output went on\n | terminal ours, echo on");
}

// A command forked just as Ctrl-Z comes, still in the installer's process group with the installer's
// handling of the signal (another command runs, so the installer catches it), is suspended with the run.
TEST_F(CommandTerminalTest, CtrlZSuspendsACommandForkedAsItComes) {
    const std::string forked = dir.file("forked.pid");
    const WaitingCommand other(dir);
    TerminalSession session(
        dir,
        [&] {
            std::string second;
            std::thread thread([&] { second = runCommand(other.command()); });
            if (!other.started())
                return std::string("the other command did not run");
            CommandTerminal::Start start;
            const pid_t child = fork();
            if (child == 0)
                for (;;)
                    pause();
            CommandTerminal terminal(start, child, "child");
            testsupport::writeFile(forked, std::to_string(child));
            while (!other.endAsked()) {
                terminal.watch();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            terminal.ended(status);
            thread.join();
            return second;
        },
        Place::shellJob);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !readFile(forked).empty(); }, "the command to be forked"));
    session.type("\x1a");
    ASSERT_TRUE(session.stopped());
    EXPECT_TRUE(allStopped(session.pid()));
    other.end();
    session.resume();
    EXPECT_EQ(session.result(), "output  | terminal ours, echo on");
}

// The installer stopped while a command that asks with its echo off holds the terminal, and its shell's
// fg has it go on: the command gets the terminal again, with its settings. Stopped from elsewhere
// (SIGSTOP), or by Ctrl-Z and then let go on in the background (bg), where the command's question stops
// the run again, as a job that reads its terminal in the background, until fg.
TEST_F(CommandTerminalTest, CommandGetsTheTerminalAgainWhenTheShellBringsTheRunToTheForeground) {
    struct Case {
        const char* what;
        bool fromElsewhere;
        bool thenInBackground;
    };
    const Case cases[] = {
        {"stopped from elsewhere", true, false},
        {"Ctrl-Z", false, false},
        {"Ctrl-Z, then bg", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Progress::reset();
        TerminalSession session(
            dir, [] { return runCommand("stty -echo </dev/tty; " + prompt); }, Place::shellJob);
        ASSERT_TRUE(session.shows("Answer: "));
        ASSERT_TRUE(session.lent());
        const pid_t installer = session.installer();
        ASSERT_GT(installer, 0);
        if (c.fromElsewhere)
            kill(installer, SIGSTOP);
        else
            session.type("\x1a");
        ASSERT_TRUE(session.stopped());
        if (c.thenInBackground) {
            session.resumeInBackground();
            ASSERT_TRUE(session.stopped());
            EXPECT_EQ(testsupport::processState(installer), 'T');
            EXPECT_TRUE(session.echoes());
        }
        session.resume();
        EXPECT_TRUE(session.lent());
        EXPECT_TRUE(
            testsupport::waitUntil([&session] { return !session.echoes(); }, "the command's settings"));
        session.type("yes\n");
        EXPECT_EQ(session.result(), "output got yes\n | terminal ours, echo on");
    }
}

// In the background of its terminal, or without one, the installer cannot give a command the terminal:
// the command is ended, and the log says why.
TEST_F(CommandTerminalTest, CommandStoppedForATerminalTheInstallerCannotGiveIsEnded) {
    const std::string stops = "kill -TTIN $$; echo never";
    struct Case {
        const char* what;
        Place place;
        std::string (*run)(const std::string&);
        std::string command;
        std::string result;
    };
    const std::string killed =
        "error The executed process was terminated because of unhandled signal received from the system. "
        "Full command was: ";
    const Case cases[] = {
        {"in the background", Place::background, runCommand, prompt,
         killed + prompt + "\n | terminal not ours, echo on"},
        {"in the background, read as a stream", Place::background, readCommand, prompt,
         "error Error 127 in execution of printf\n | terminal not ours, echo on"},
        {"without a terminal", Place::none, runCommand, stops, killed + stops + "\n | no terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalSession session(
            dir, [&c] { return c.run(c.command); }, c.place);
        EXPECT_EQ(session.result(), c.result);
        EXPECT_THAT(logText(), HasSubstr("The external command '" + exec::command_name(c.command) +
                                         "' stopped to use the terminal, which Moxel Installer cannot give "
                                         "it: Moxel Installer does not run in the foreground of a terminal. "
                                         "The command was ended. Full command was: " +
                                         c.command));
    }
}

// Two commands at once on threads that both read the terminal: it goes to one of them, then to the
// other. A cancel while one holds the terminal and the other waits for it, stopped, ends both.
TEST_F(CommandTerminalTest, CommandsOnThreadsTakeTheTerminalInTurn) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "answered");
        Progress::reset();
        TerminalSession session(dir, [] {
            std::string second;
            std::thread other([&second] { second = runCommand(prompt); });
            const std::string first = runCommand(prompt);
            other.join();
            return first + " + " + second;
        });
        // Both commands have asked: one holds the terminal, the other waits for it, stopped.
        ASSERT_TRUE(session.shows("Answer: "));
        ASSERT_TRUE(session.shows("Answer: "));
        ASSERT_TRUE(session.lent());
        ASSERT_TRUE(testsupport::waitUntil(
            [&session] {
                for (const pid_t process : testsupport::descendantsOf(session.pid()))
                    if (testsupport::processState(process) == 'T')
                        return true;
                return false;
            },
            "the other command to stop for the terminal"));
        if (cancel) {
            kill(session.pid(), SIGTERM);
            // The run ends by the cancel on one thread; the command of the other ends too.
            const std::string result = session.result();
            EXPECT_THAT(result, HasSubstr("interrupted by 15"));
            EXPECT_THAT(result, EndsWith(" | terminal ours, echo on"));
            continue;
        }
        session.type("yes\nyes\n");
        EXPECT_EQ(session.result(), "output got yes\n + output got yes\n | terminal ours, echo on");
    }
}

} // namespace
