/*
 * Turns SIGINT and SIGTERM into values the program can poll, and answers questions about its
 * terminal. The signal handler and the ordinary code share two lock-free atomics: the last
 * signal's number and a pointer to a stop flag owned by the caller. CatchInterrupts must run
 * before a signal is noted; StopOnInterrupt may come before or after it.
 */
#include "Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace zr {

namespace {

std::atomic<int> gInterrupt{0};
std::atomic<std::atomic<bool>*> gStop{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read and written in a signal handler");

void OnInterrupt(int signal) {
    if (std::atomic<bool>* stop = gStop.load()) stop->store(true);
    // exchange returns the number before: the first signal finds 0 and is only noted. A second, of
    // either kind, gets the default action back and is raised again; being blocked while its
    // handler runs, it ends the program on return.
    if (gInterrupt.exchange(signal) != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

}  // namespace

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // reads and writes go on; the flag is looked at between blocks
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int Interrupted() { return gInterrupt.load(); }

void StopOnInterrupt(std::atomic<bool>* flag) {
    gStop.store(flag);
    // A signal that came before the flag was registered had nothing to set, so it is passed on
    // here. The pointer is stored first so that no signal falls between the two steps. Pass null
    // before the flag is destroyed.
    if (flag && gInterrupt.load() != 0) flag->store(true);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
void BinaryStdout() {}

int TerminalColumns() {
    struct winsize ws {};
    // Standard error is asked, so the width is still found when standard output goes to a file or
    // pipe.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareConsole() {}

std::string DeviceAccessHint(int32_t code) {
    if (code != EACCES && code != EPERM) return {};
    return "  Reading a device needs permission: on a desktop, --udisks asks for it through UDisks2 and\n"
           "  polkit; on a server without them, run as root, or as a member of the 'disk' group\n"
           "  (sudo usermod -aG disk $USER, then log in again), which may read and write every disk.\n";
}

}  // namespace zr
