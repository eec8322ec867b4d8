// The deep scan from the windows, offscreen, on real volumes made at test time by
// tests/deep/make_deep_volumes.py (root, FUSE): a quick-formatted FAT32 card and an NTFS
// volume whose deleted files lost their records. Every deleted file whose clusters are
// still free comes back byte for byte through the results window's Restore button, once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <set>

#include "DriveSource.h"
#include "ZaruRedovezu_Msg.h"
#include "ZaruRedovezu_Results.h"
#include "support/ResultsCycle.h"

namespace {

const QStringList kImages = {QStringLiteral("fat32-formatted"), QStringLiteral("ntfs-reused")};

// The two volumes and their manifests, made once for the suite.
struct DeepVolumes {
    QTemporaryDir dir;
    QString log;  // the maker's output when it failed
    bool ok = false;

    DeepVolumes() {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("python3"),
                QStringList{QStringLiteral(ZR_SOURCE_DIR "/tests/deep/make_deep_volumes.py"), dir.path()} + kImages);
        ok = p.waitForFinished(results_test::kLongWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        log = p.errorString() + QLatin1Char('\n') + QString::fromUtf8(p.readAll());
    }
    QString Image(const QString& name) const { return dir.filePath(name + QStringLiteral(".img")); }
};

const DeepVolumes& Volumes() {
    static const DeepVolumes v;
    return v;
}

struct TManifestFile {
    QString name, expect;
    QByteArray sha;
    bool free = false;
};

std::vector<TManifestFile> Manifest(const QString& json) {
    QFile f(json);
    std::vector<TManifestFile> files;
    if (!f.open(QIODevice::ReadOnly)) return files;
    for (const QJsonValue v : QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = v.toObject();
        files.push_back({o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("expect")).toString(),
                         o.value(QStringLiteral("sha256")).toString().toLatin1(), o.value(QStringLiteral("free")).toBool()});
    }
    return files;
}

QByteArray Sha256(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex() : QByteArray();
}

// A restored file as the results window listed it.
struct TRestored {
    QString row, path;
    QByteArray sha;
    bool carved = false;
};

TEST(DeepWindow, EveryFileWhoseClustersAreFreeComesBackOnceByteForByte) {
    const DeepVolumes& volumes = Volumes();
    ASSERT_TRUE(volumes.ok) << "the deep volumes could not be made (needs root and FUSE):\n" << volumes.log.toStdString();

    // The images as the drive window adds them.
    Cycle c;
    std::map<QString, QString> imageOf;  // drive short form -> image name
    for (const QString& name : kImages) {
        bool ntfs = false, readable = false;
        const std::vector<TDriveInfo> drives = ProbeImageVolumes(volumes.Image(name), ntfs, readable);
        ASSERT_TRUE(readable) << name.toStdString();
        ASSERT_EQ(drives.size(), 1u) << name.toStdString();
        EXPECT_EQ(ntfs, name == QStringLiteral("ntfs-reused"));
        const TDriveInfo& d = drives.front();
        c.controller->DisksMassive << d.Short;
        c.controller->DisksCaptionsMassive << QStringLiteral(" ") + d.Label + QStringLiteral(" (") + d.Short + QStringLiteral(")");
        c.controller->DriveInfos[d.Short] = d;
        imageOf[d.Short] = name;
    }
    c.controller->DeepScan = true;
    TfmZaruRedovezuResults& w = *c.window;
    QTemporaryDir target;
    int dialogs = 0;
    w.SelectDir.Run = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++dialogs;
        return target.path();
    };
    w.FolderOpener = [](const QString&) {};
    ASSERT_TRUE(c.Scan()) << "the scan did not end";
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(c.controller->LoadFailureText, QString());
    EXPECT_EQ(c.controller->WorkerErrorText, QString());
    ASSERT_GT(w.Proxy->rowCount(), 0);

    // Every row checked from the header box, restored by the button; the completion
    // window is read and closed, and any other message too, which should not come.
    w.SetHeaderChecked(true);
    w.GridListOfFilesClickCell(0, TFoundFilesModel::colCheck);
    int shown = 0;
    QStringList notRestored, messages;
    QTimer modal;
    QObject::connect(&modal, &QTimer::timeout, [&] {
        QWidget* active = QApplication::activeModalWidget();
        if (auto* m = qobject_cast<TfmMsg*>(active)) {
            ++shown;
            for (int i = 0; i < m->lbNotRestored->count(); ++i) notRestored << m->lbNotRestored->item(i)->text();
            m->btOK->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(active)) {
            messages << box->text();
            box->accept();
        }
    });
    modal.start(5);
    w.btRestore->click();
    EXPECT_EQ(messages, QStringList());
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(notRestored, QStringList());

    // Each file written goes to the image its row was found on.
    const std::vector<TRestoreRow> rows = static_cast<const IRestoreWindow&>(w).CheckedShownRows();
    const std::vector<TRestoreOutcome>& outcomes = c.controller->LastRestore;
    ASSERT_EQ(rows.size(), size_t(w.Proxy->rowCount()));
    ASSERT_EQ(outcomes.size(), rows.size());
    std::map<QString, std::vector<TRestored>> restored;  // image name -> its files
    std::set<QString> written;
    for (size_t i = 0; i < rows.size(); ++i) {
        QString image = QStringLiteral("no volume");
        const zr::TMFTClass* engine = c.controller->EngineAt(rows[i].Volume);
        for (const auto& [drive, name] : imageOf)
            if (engine && engine == c.controller->Engine(drive)) image = name;
        const QString path = QString::fromStdString(outcomes[i].Report.Path);
        EXPECT_TRUE(outcomes[i].Whole()) << rows[i].FileName.toStdString() << ": " << outcomes[i].Report.Message;
        EXPECT_TRUE(written.insert(path).second) << path.toStdString() << " written twice";
        restored[image].push_back(
            {rows[i].FileName, path, Sha256(path), rows[i].Key.Source == zr::TFoundSource::Carved});
    }
    // Nothing in the folder but the files the restore says it wrote.
    std::set<QString> inFolder;
    for (const QString& f : QDir(target.path()).entryList(QDir::Files | QDir::Hidden))
        inFolder.insert(QDir(target.path()).filePath(f));
    EXPECT_EQ(inFolder, written);
    EXPECT_EQ(restored.count(QStringLiteral("no volume")), 0u);

    for (const QString& name : kImages) {
        SCOPED_TRACE(name.toStdString());
        const std::vector<TManifestFile> manifest = Manifest(volumes.dir.filePath(name + QStringLiteral(".json")));
        ASSERT_FALSE(manifest.empty());
        std::vector<TRestored>& files = restored[name];
        std::set<QByteArray> placed;
        for (const TManifestFile& m : manifest) {
            placed.insert(m.sha);
            if (!m.free) continue;
            // By its content, or by its record when that is intact: once either way.
            QStringList as;
            for (const TRestored& r : files)
                if (r.sha == m.sha) as << r.row + (r.carved ? QStringLiteral(" (by content)") : QStringLiteral(" (by record)"));
            EXPECT_EQ(as.size(), 1) << m.name.toStdString() << " (" << m.expect.toStdString() << ") came back as ["
                                    << as.join(QStringLiteral(", ")).toStdString() << "]";
        }
        for (const TRestored& r : files)
            EXPECT_TRUE(placed.count(r.sha)) << r.row.toStdString() << " (" << r.path.toStdString()
                                             << ") is none of the files put on the volume";
    }
}

}  // namespace
