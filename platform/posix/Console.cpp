#include "Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zr {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareConsole() {}

}  // namespace zr
