// Progress shown on the program's task bar button or dock icon, where the desktop
// offers one; elsewhere it shows nothing and fails never.
#pragma once

#include <memory>

class ITaskbarProgress {
public:
    virtual ~ITaskbarProgress() = default;
    // percent is clamped to 0..100; visible false takes the bar away.
    virtual void Update(int percent, bool visible) = 0;
};

// The desktop's own, as this build's platform provides it.
std::unique_ptr<ITaskbarProgress> MakeTaskbarProgress();
