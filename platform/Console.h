// Terminal facts the command line needs.
#pragma once

namespace zr {
bool StderrIsTerminal();
int TerminalColumns();  // of stderr; 80 when unknown
}  // namespace zr
