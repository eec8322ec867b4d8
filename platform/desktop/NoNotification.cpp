// Platforms without a desktop notification this program knows of.
#include "Notification.h"

void NotifyDesktop(const std::string&, const std::string&) {}
