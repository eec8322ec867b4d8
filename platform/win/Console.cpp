/*
 * Notes console control events for the program to poll, and wraps the console's settings and the
 * command line as UTF-8. Windows calls the control handler on a thread of its own, so it shares
 * only atomics with the rest: the event as a signal number and a pointer to the caller's stop
 * flag. CatchInterrupts must run before events are noted.
 */
#include "Console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <shellapi.h>

#include <atomic>
#include <csignal>

#include "WinText.h"

namespace zr {

bool StdinIsTerminal() {
    DWORD mode = 0;
    // The call succeeds only for a console handle; with a file or pipe it fails, which is the
    // answer wanted.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

namespace {

std::atomic<int> gInterrupt{0};
std::atomic<std::atomic<bool>*> gStop{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (std::atomic<bool>* stop = gStop.load()) stop->store(true);
    // A second one goes to the system's own handler, which ends the program.
    return gInterrupt.exchange(event == CTRL_CLOSE_EVENT ? SIGTERM : SIGINT) == 0;
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int Interrupted() { return gInterrupt.load(); }

void StopOnInterrupt(std::atomic<bool>* flag) {
    gStop.store(flag);
    // Catches up on an event that came before the flag was registered. Clear the pointer with null
    // before the flag is destroyed.
    if (flag && gInterrupt.load() != 0) flag->store(true);
}

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// In text mode the C library would write each "\n" as "\r\n" and so alter binary data.
void BinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both edges are inclusive: Left 0 and Right 119 make 120 columns. The visible window
        // counts, as the buffer behind it may be wider.
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 80;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    // argv comes in the ANSI code page and may have lost characters, so the UTF-16 command line is
    // split anew. The result is a single block, freed by one LocalFree.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Utf8(std::wstring(wide[i])));
    LocalFree(wide);
    return args;
}

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

std::string DeviceAccessHint(int32_t code) {
    if (code != ERROR_ACCESS_DENIED) return {};
    return "  Reading a drive needs an administrator: open the command prompt with \"Run as\n"
           "  administrator\" and run zaruredovezu-cli there.\n";
}

}  // namespace zr
