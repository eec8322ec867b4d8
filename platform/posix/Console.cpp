#include "Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zr {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareConsole() {}

std::string DeviceAccessHint(int32_t code) {
    if (code != EACCES && code != EPERM) return {};
    return "  Reading a device needs read access to it: run as root (sudo zaruredovezu-cli ...), or add\n"
           "  your user to the 'disk' group (sudo usermod -aG disk $USER) and log in again.\n";
}

}  // namespace zr
