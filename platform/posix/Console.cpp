#include "Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zr {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

int TerminalColumns() {
    struct winsize ws {};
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
