// Terminal facts the command line needs.
#pragma once

#include <string>
#include <vector>

namespace zr {
bool StderrIsTerminal();
int TerminalColumns();  // of stderr; 80 when unknown
// The program's arguments in UTF-8 (on Windows read again as UTF-16, not in the ANSI code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Makes the console show the UTF-8 the program prints.
void PrepareConsole();
}  // namespace zr
