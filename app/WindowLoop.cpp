#include "WindowLoop.h"

#include <memory>

#include "DataResInfo.h"
#include "ZaruRedovezu_Results.h"
#include "ZaruRedovezu_FirstForm.h"

TfmZaruRedovezu1* fmZaruRedovezu1 = nullptr;
TfmZaruRedovezuResults* fmZaruRedovezuResults = nullptr;

void RunResultsWindow(TDataModResInfo& controller) {
    auto results = std::make_unique<TfmZaruRedovezuResults>();
    fmZaruRedovezuResults = results.get();
    controller.ScanWindow = results.get();
    controller.Start();  // the begin handler has run: the user first sees the scan
    results->exec();
    // The close paths have stopped and joined the worker; the window may go.
    results.reset();
    fmZaruRedovezuResults = nullptr;
    controller.ScanWindow = nullptr;
}

TWindowLoopParts DefaultWindowLoopParts(const QStringList& extraVolumes) {
    TWindowLoopParts parts;
    parts.MakeController = [] { return std::make_unique<TDataModResInfo>(); };
    // Images added in one cycle are offered in every later one, as those of the command line.
    auto volumes = std::make_shared<QStringList>(extraVolumes);
    parts.RunDriveWindow = [volumes](TDataModResInfo&) {
        auto drives = std::make_unique<TfmZaruRedovezu1>();
        fmZaruRedovezu1 = drives.get();
        drives->SetExtraVolumes(*volumes);
        drives->exec();
        for (const QString& path : drives->AddedImages)
            if (!volumes->contains(path)) *volumes << path;
        drives.reset();
        fmZaruRedovezu1 = nullptr;
    };
    parts.RunResultsWindow = RunResultsWindow;
    return parts;
}

int RunWindowLoop(const TWindowLoopParts& parts) {
    int cycles = 0;
    for (;;) {
        ++cycles;
        std::unique_ptr<TDataModResInfo> controller = parts.MakeController();
        DataModResInfo = controller.get();
        parts.RunDriveWindow(*controller);
        if (controller->isSecondWindowShowNeeded) parts.RunResultsWindow(*controller);
        const bool again = controller->is_back;
        controller.reset();
        DataModResInfo = nullptr;
        if (!again) return cycles;
    }
}

QWidget* DriveWindowWidget() { return fmZaruRedovezu1; }
