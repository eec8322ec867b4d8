/*
 * Builds a key from the user id and the display name, for use where other characters could do
 * harm.
 */
#include "Session.h"

#include <unistd.h>

#include <cstdlib>

std::string UserSessionKey() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) display = std::getenv("DISPLAY");
    std::string place = display && *display ? display : "console";
    for (char& c : place) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        // User 1000 on display ":0" gets "1000-_0".
        if (!plain) c = '_';
    }
    return std::to_string(getuid()) + "-" + place;
}
