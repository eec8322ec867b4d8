// One cycle of the window loop for window tests: a controller and its results window,
// and the real NTFS volume that the scans read, built once per test process (root, FUSE).
#pragma once

#include <QObject>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "DataResInfo.h"
#include "ZaruRedovezu_Results.h"

namespace results_test {

namespace fs = std::filesystem;

constexpr int kLongWaitMs = 300000;  // a limit for hung scans, not a measurement

// ---------------------------------------------------------------- real volume

struct TestVolume {
    std::string image;  // empty when it could not be built
    std::string log;
};

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("zr-results-" + std::to_string(getpid()));
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Builds a volume with make-test-volume.sh and the given options, once per process.
inline TestVolume BuildVolume(const fs::path& dir, const QStringList& options) {
    TestVolume t;
    fs::remove_all(dir);
    fs::create_directories(dir);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"),
            QStringList{QStringLiteral(ZR_SOURCE_DIR "/scripts/make-test-volume.sh"), QString::fromStdString(dir.string())} +
                options);
    p.waitForFinished(-1);
    t.log = p.readAll().toStdString();
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) t.image = (dir / "volume.img").string();
    return t;
}

inline const TestVolume& Volume() {
    static const TempDir temp;
    static const TestVolume v = BuildVolume(temp.path, {});
    return v;
}

// A full volume with a deleted file half of whose clusters a live file took (--overwrite).
inline const TestVolume& OverwrittenVolume() {
    static const TempDir temp{fs::temp_directory_path() / ("zr-results-overwritten-" + std::to_string(getpid()))};
    static const TestVolume v = BuildVolume(temp.path, {QStringLiteral("--overwrite"), QStringLiteral("--size-mb"),
                                                        QStringLiteral("8")});
    return v;
}

// Deleted files in folders, one of them from an emptied Recycle Bin (--folders).
inline const TestVolume& FolderVolume() {
    static const TempDir temp{fs::temp_directory_path() / ("zr-results-folders-" + std::to_string(getpid()))};
    static const TestVolume v = BuildVolume(temp.path, {QStringLiteral("--folders"), QStringLiteral("--size-mb"),
                                                        QStringLiteral("16")});
    return v;
}

}  // namespace results_test

#define REQUIRE_VOLUME()                                 \
    const std::string image = results_test::Volume().image; \
    ASSERT_FALSE(image.empty()) << "no test volume (needs root and FUSE): " << results_test::Volume().log;

namespace results_test {

// A controller and its results window, as one cycle of the window loop holds them.
struct Cycle {
    std::unique_ptr<TDataModResInfo> controller = std::make_unique<TDataModResInfo>();
    std::unique_ptr<TfmZaruRedovezuResults> window;
    int finished = 0;

    Cycle() {
        DataModResInfo = controller.get();
        window = std::make_unique<TfmZaruRedovezuResults>();
        controller->ScanWindow = window.get();
        QObject::connect(controller.get(), &TDataModResInfo::ScanFinished, [this] { ++finished; });
    }
    ~Cycle() {
        window.reset();
        controller.reset();
        DataModResInfo = nullptr;
    }
    void AddDrive(const QString& path, const QString& label) {
        controller->DisksMassive << path;
        controller->DisksCaptionsMassive << QStringLiteral(" ") + label + QStringLiteral(" (") + path + QStringLiteral(")");
        TDriveInfo d;
        d.Short = path;
        d.DevicePath = path;
        d.FileSystem = QStringLiteral("NTFS");
        controller->DriveInfos[path] = d;
    }
    bool Scan() {
        controller->Start();
        return QTest::qWaitFor([this] { return finished > 0; }, kLongWaitMs);
    }
    std::multiset<uint32_t> Records() const {
        std::multiset<uint32_t> r;
        for (int i = 0; i < window->Model->Count(); ++i) r.insert(window->Model->Row(i).Record);
        return r;
    }
};

}  // namespace results_test

using results_test::Cycle;
using results_test::kLongWaitMs;
using results_test::Volume;
