// Terminal facts the command line needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {
bool StderrIsTerminal();
bool StdinIsTerminal();  // someone is there to answer a password prompt
bool StdoutIsTerminal();
// Standard output takes bytes as they are (Windows would turn \n into \r\n).
void BinaryStdout();
int TerminalColumns();  // of stderr; 80 when unknown
// The program's arguments in UTF-8 (on Windows read again as UTF-16, not in the ANSI code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Makes the console show the UTF-8 the program prints.
void PrepareConsole();
// From now on Ctrl-C (SIGINT) and SIGTERM only set a flag that Interrupted() reads, so that
// the program stops where it can clean up; a second one ends the program at once.
void CatchInterrupts();
// The number of the signal that asked the program to stop (2 for Ctrl-C), 0 when none did.
int Interrupted();
// An interrupt from now on also sets flag (a scan's stop) at once, and one that came
// before sets it now; nullptr forgets it. The flag must outlive the call that clears it.
void StopOnInterrupt(std::atomic<bool>* flag);
// How to get read access to a device, when the system's error number says it was refused;
// empty for any other error.
std::string DeviceAccessHint(int32_t code);
}  // namespace zr
