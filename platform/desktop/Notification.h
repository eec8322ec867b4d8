// A desktop notification: a short message the desktop shows outside the program's
// windows. Best effort: where the desktop offers none, nothing happens.
#pragma once

#include <string>

void NotifyDesktop(const std::string& title, const std::string& body);
