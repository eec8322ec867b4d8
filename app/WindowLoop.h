// The window loop: a fresh controller per cycle, the drive selection window, then the
// results window with its scan, until the user leaves without asking for a new scan.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
class TDataModResInfo;
class TfmZaruRedovezu1;
class TfmZaruRedovezuResults;

struct TWindowLoopParts {
    // Step 1: the controller of a cycle.
    std::function<std::unique_ptr<TDataModResInfo>()> MakeController;
    // Step 2: create, show modally and free the drive selection window.
    std::function<void(TDataModResInfo&)> RunDriveWindow;
    // Step 4: create the results window, start the scan, show it modally, free it.
    std::function<void(TDataModResInfo&)> RunResultsWindow;
};

// The real windows; extraVolumes (image files or devices from the command line), and the
// images the user adds, are offered by the drive window in every later cycle.
TWindowLoopParts DefaultWindowLoopParts(const QStringList& extraVolumes);

// Runs cycles until one ends without is_back; returns the number of cycles run.
int RunWindowLoop(const TWindowLoopParts& parts);

// The results side of a cycle: the window, the scan and the modal loop.
void RunResultsWindow(TDataModResInfo& controller);

// The drive selection window while it is shown, else null.
QWidget* DriveWindowWidget();

// The windows of the default parts while they exist, else null.
extern TfmZaruRedovezu1* fmZaruRedovezu1;
extern TfmZaruRedovezuResults* fmZaruRedovezuResults;
