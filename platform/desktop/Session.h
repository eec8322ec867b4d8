// Who and where this program runs: one instance per user and per display or session.
#pragma once

#include <string>

// "<user id>-<display>", the display from $WAYLAND_DISPLAY, else $DISPLAY, else
// "console", in letters, digits, '.', '-' and '_' only.
std::string UserSessionKey();
