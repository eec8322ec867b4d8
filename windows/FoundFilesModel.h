// The found files of one results window: plain row structs, texts made on demand.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "uMeanMFT.h"

class TFileTypes;

// One found deleted file. Drive, attribute text and type are indexes into the
// model's tables, so a row costs its name and a few numbers. Record and Sector are what
// the row shows; what a restore reads is the key (TFoundFilesModel::Key) and the volume.
struct TFoundRow {
    QString Name;
    int64_t Sector = 0;
    int64_t Size = 0;
    uint64_t DeletedTime = 0;  // Windows file time, UTC
    uint32_t Record = 0;
    uint16_t Drive = 0;
    uint16_t Attr = 0;
    uint16_t Type = 0;         // image index of the file type
    uint16_t Owner = 0;        // index of the live file now holding some clusters; 0 none
    uint32_t Folder = 0;       // index of its folder text
    uint32_t Recycled = 0;     // a Recycle Bin file: index of its $R name and original path; 0 none
    uint32_t KeyAt = 0;        // a key other than {Mft, Record, Sector}: its index in the key table; 0 none
    int16_t Volume = -1;       // the scan controller's index of the volume it was found on; -1 none
    int8_t Recoverable = -1;   // percent of the clusters still free; -1 unknown
    zr::TRecordDamage Damage = zr::TRecordDamage::None;  // listed from a damaged record
    bool HasTime = false;
    bool Checked = false;
    bool NameLost = false;     // listed as "record-N": none of its records holds a name
    // Found by its content: its date is the time the file stores of itself.
    zr::TCarvedState Carved = zr::TCarvedState::None;
};

// A found file on its way from the worker to the model: the name already in its final
// form, the drive caption shared by all rows of a drive.
struct TPendingRow {
    zr::TFoundKey Key;
    int Volume = -1;        // the scan controller's index of the volume; -1 none
    QString Name;
    QString DriveCaption;
    std::u16string Extension;
    std::u16string AttrText;
    QString OverwrittenBy;
    QString Folder;         // shown: a Recycle Bin file's original folder
    QString RecordName;     // a Recycle Bin file: its $R name (Name is the original one)
    QString OriginalPath;   // a Recycle Bin file: the path its $I record holds
    int64_t Sector = 0;
    int64_t Size = 0;
    uint64_t DeletedTime = 0;
    uint32_t Record = 0;
    int32_t Recoverable = -1;
    zr::TRecordDamage Damage = zr::TRecordDamage::None;
    bool HasTime = false;
    bool IsSystemDrive = false;
    bool NameLost = false;
    bool RecycleInfo = false;  // a Recycle Bin $I record: its type is that, whatever its extension
    zr::TCarvedState Carved = zr::TCarvedState::None;
    QString CarvedReason;
};

// A found file as a pending row of a volume (the scan controller's index, -1 none); the
// drive caption is passed in so that callers can share one string among the rows of a drive.
TPendingRow PendingRowOf(const zr::TFoundFile& file, QString driveCaption, int volume);
QString QStr(const std::u16string& s);

class TFoundFilesModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // The eleven row columns, the recoverable share (shown after the size) and the folder
    // (shown after the name).
    enum Column { colFixed, colCheck, colDrive, colName, colRecord, colSector, colDeleted, colSize, colAttr, colExt,
                  colFriendlyName, colRecoverable, colFolder, ColumnCount };

    explicit TFoundFilesModel(TFileTypes& types, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

    // Appends a run of rows with one insertion; the type lookup runs here (window thread).
    void AddFoundRows(std::vector<TPendingRow>& rows);
    void AddFoundFiles(const std::vector<zr::TFoundFile>& files, int volume = -1);
    void Clear();

    const TFoundRow& Row(int row) const { return fRows[size_t(row)]; }
    int Count() const { return int(fRows.size()); }
    QString CellText(int row, int column) const;
    const QString& DriveCaption(int row) const { return fDrives[fRows[size_t(row)].Drive]; }
    // How the row's file is read back, and the scan controller's index of its volume (-1 none).
    zr::TFoundKey Key(int row) const;
    int Volume(int row) const { return fRows[size_t(row)].Volume; }
    bool IsSystemDrive(int row) const { return fDriveIsSystem[fRows[size_t(row)].Drive]; }
    // The live file holding some of the row's clusters; empty when none is known.
    const QString& OverwrittenBy(int row) const { return fOwners[fRows[size_t(row)].Owner]; }
    // The folder shown: where the file was on the volume, or a Recycle Bin file's original folder.
    const QString& Folder(int row) const { return fFolders[fRows[size_t(row)].Folder]; }
    // A Recycle Bin file's $R name and original path; empty for other files.
    const QString& RecordName(int row) const { return fRecycled[fRows[size_t(row)].Recycled].RecordName; }
    const QString& OriginalPath(int row) const { return fRecycled[fRows[size_t(row)].Recycled].OriginalPath; }

    // Rows whose clusters are not all free are drawn in this colour (the theme's).
    void SetWarningColor(const QColor& color) { fWarningColor = color; }
    // The tooltip of a row with a known owner: %1 is the owner's name.
    void SetOwnerTip(const QString& text) { fOwnerTip = text; }
    // The tooltip of a row listed from a damaged record, one text per kind of damage.
    void SetDamageTip(zr::TRecordDamage damage, const QString& text) { fDamageTips[size_t(damage)] = text; }
    // The tooltip of a row whose name is lost.
    void SetNameLostTip(const QString& text) { fNameLostTip = text; }
    // The tooltip of the date of a file found by its content, which is the file's own.
    void SetTimeInFileTip(const QString& text) { fTimeInFileTip = text; }
    // The tooltip of a file found by its content that is cut short: %1 is why.
    void SetIncompleteTip(const QString& text) { fIncompleteTip = text; }
    // Why a file found by its content is incomplete, as the search said; empty for others.
    const QString& CarvedReason(int row) const;
    // The type name of a Recycle Bin $I record; set before rows come.
    void SetRecycleInfoType(const QString& text) { fRecycleInfoType = text; }
    zr::TRecordDamage Damage(int row) const { return fRows[size_t(row)].Damage; }

    // Sets the check box of the given rows (all when rows is null), with one change signal.
    void SetChecked(const std::vector<int>* rows, bool checked);
    // Reorders the rows themselves (stable: ties keep their order); persistent indexes follow their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    bool AnyChecked() const;
    // Heap bytes the rows hold: the structs and their name texts.
    size_t RowBytes() const;

    // Date column text: short date and long time of the user's locale, the date alone at midnight.
    QString DateText(uint64_t fileTime) const;
    // The same for a calendar time (UTC, no zone conversion).
    QString DateText(const QDateTime& utc) const;

private:
    uint16_t Intern(QStringList& table, QHash<QString, uint16_t>& index, const QString& text);
    uint32_t FolderIndex(const QString& text);
    uint16_t AttrIndex(const std::u16string& text);
    uint16_t TypeIndex(const std::u16string& extension, bool recycleInfo);
    std::vector<uint32_t> SortedOrder(int column, Qt::SortOrder order) const;

    TFileTypes& fTypes;
    std::deque<TFoundRow> fRows;  // grows without moving a million rows at once
    QStringList fDrives;
    std::vector<bool> fDriveIsSystem;
    QHash<QString, uint16_t> fDriveIndex;
    QStringList fAttrs;
    QHash<QString, uint16_t> fAttrIndex;
    std::unordered_map<std::u16string, uint16_t> fAttrByText, fTypeByExt;  // no QString per row
    std::unordered_map<std::u16string, uint16_t> fRecycleInfoTypeByExt;
    QStringList fOwners{QString()};
    QHash<QString, uint16_t> fOwnerIndex;
    std::vector<QString> fFolders{QString()};  // rows of one folder share its text
    QHash<QString, uint32_t> fFolderIndex;
    struct TRecycled {
        QString RecordName, OriginalPath;
    };
    std::vector<TRecycled> fRecycled{TRecycled{}};
    std::vector<zr::TFoundKey> fKeys{zr::TFoundKey{}};  // [0] unused: KeyAt 0 is the shown record's key
    // Parallel to fKeys: the index of the reason text of a file found by its content.
    std::vector<uint16_t> fKeyReasons{0};
    QStringList fReasons{QString()};
    QHash<QString, uint16_t> fReasonIndex;
    QString fTimeInFileTip, fIncompleteTip;
    QColor fWarningColor;
    QString fOwnerTip;
    std::array<QString, 4> fDamageTips;
    QString fNameLostTip;
    QString fRecycleInfoType = QStringLiteral("Recycle Bin record");
    QString fHeaders[ColumnCount];
    QString fDateFormat, fTimeFormat;
};

// The row filter on the file name. Sorting is the source model's (numbers by value,
// texts ignoring case): the proxy's own sort is far too slow for a million rows.
class TFoundFilesProxy final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using TRowFilter = std::function<bool(const QString& name)>;
    explicit TFoundFilesProxy(QObject* parent = nullptr);
    // Null switches the filter off.
    void SetRowFilter(TRowFilter filter);
    bool FilterOn() const { return bool(fFilter); }
    // Sorts the source model; the proxy keeps no sort column of its own.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    TRowFilter fFilter;
};
