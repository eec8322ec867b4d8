// Terminal facts the command line needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {
bool StderrIsTerminal();
bool StdinIsTerminal();  // someone is there to answer a password prompt
int TerminalColumns();  // of stderr; 80 when unknown
// The program's arguments in UTF-8 (on Windows read again as UTF-16, not in the ANSI code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Makes the console show the UTF-8 the program prints.
void PrepareConsole();
// How to get read access to a device, when the system's error number says it was refused;
// empty for any other error.
std::string DeviceAccessHint(int32_t code);
}  // namespace zr
