// Class registrations as the windows use them: the text of ClassRegistry.h and the small
// icons the registrations point at.
#pragma once

#include <QIcon>
#include <memory>

#include "ClassRegistry.h"

namespace filetypes {

class IDesktopClassRegistry : public IClassRegistry {
public:
    // One small icon of a file: index 0 and above count icons, a negative index names an
    // icon resource. A null icon when there is none.
    virtual QIcon ExtractSmallIcon(const std::u16string& file, int index) const = 0;
};

// The registrations of the platform the program runs on; one shared instance. Needs a
// QGuiApplication for its icons.
std::shared_ptr<const IDesktopClassRegistry> PlatformClassRegistry();

}  // namespace filetypes
