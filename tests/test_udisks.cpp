// The window's side of reading a device through UDisks2, run by tests/udisks/udisks-test.sh
// as an unprivileged user against the real daemons (not by ctest: it needs them).
// ZR_UDISKS_DEVICE: the device; ZR_UDISKS_OUT: the folder to restore into, or empty when
// polkit is to refuse.
#include <gtest/gtest.h>

#include <QLabel>

#include "DeviceOpener.h"
#include "DriveSource.h"
#include "QuorvaneSuite.h"
#include "UDisksOpener.h"
#include "support/ResultsCycle.h"

namespace {

QString Env(const char* name) { return qEnvironmentVariable(name); }

TEST(UDisks, TheControllerReadsADeviceThisUserMayNotOpen) {
    const QString device = Env("ZR_UDISKS_DEVICE");
    const QString out = Env("ZR_UDISKS_OUT");
    ASSERT_FALSE(device.isEmpty()) << "run by tests/udisks/udisks-test.sh";
    ASSERT_FALSE(zr::CanReadDirectly(device.toStdString())) << "the test user can open " << device.toStdString();
    const std::unique_ptr<zr::IDeviceOpener> opener = MakeUDisksOpener();
    zr::SetDeviceOpener(opener.get());

    // The drive list marks the device: reading it will ask.
    bool listed = false;
    for (const TDriveInfo& d : TSystemDriveSource().Drives())
        if (d.Short == device) {
            listed = true;
            EXPECT_TRUE(d.AsksPermission);
        }
    EXPECT_TRUE(listed) << device.toStdString() << " is not among this machine's drives";

    Cycle c;
    c.AddDrive(device, "Test");
    ASSERT_TRUE(c.Scan());
    TfmZaruRedovezuResults& w = *c.window;
    if (out.isEmpty()) {
        // Refused: the volume stays unscanned and the status line says why.
        EXPECT_EQ(w.Model->Count(), 0);
        EXPECT_EQ(c.controller->LoadFailureText, suite::ReplaceFirst(suite::Lng("DeviceNoAccess"), device));
        EXPECT_TRUE(w.lbRecoveryStatus->text().contains(c.controller->LoadFailureText));
        zr::SetDeviceOpener(nullptr);
        return;
    }
    ASSERT_GT(w.Model->Count(), 0) << c.controller->LoadFailureText.toStdString();
    w.Model->SetChecked(nullptr, true);
    w.SelectedDir = out;
    c.controller->RestoreWindow = &w;
    c.controller->RecoverySelected();
    ASSERT_EQ(int(c.controller->LastRestore.size()), w.Model->Count());
    for (const TRestoreOutcome& o : c.controller->LastRestore) EXPECT_TRUE(o.Whole()) << o.FileName.toStdString();
    zr::SetDeviceOpener(nullptr);
}

}  // namespace
