/*
 * Holds the found files as compact rows and shows them as a sortable, checkable table for Qt
 * views. Scan results become pending rows, which AddFoundRows appends; texts that repeat are
 * stored once in side tables, and a row keeps only their indexes. CellText and data turn those
 * indexes back into text, icons, tooltips and colours when a view asks. A sort first computes an
 * order without touching the rows, then moves the rows themselves to match and carries persistent
 * indexes along. The proxy on top only filters by name and passes sort requests down, so its order
 * is that of the rows.
 */
#include "FoundFilesModel.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <numeric>

#include "FileTypes.h"

namespace {

// Windows file time (100 ns since 1601) to UTC.
QDateTime FromFileTime(uint64_t ft) {
    // Ten thousand ticks make a millisecond, and what is left below that is dropped: a file time
    // of 116444736010000000 gives 1000 ms, one second after the start of 1970.
    constexpr int64_t kEpochDiff = 116444736000000000LL;  // 1601 -> 1970 in ticks
    const int64_t ms = (int64_t(ft) - kEpochDiff) / 10000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The locale's long time format names the time zone; the column's time has none.
QString TimeFormatWithoutZone(QString f) {
    // In a Qt time format "t" is the zone letter; simplified() then drops the space it leaves, so
    // "h:mm:ss t" becomes "h:mm:ss".
    f.remove(QLatin1Char('t'));
    return f.simplified();
}

// A row's place in a sort: two words compared in turn. For names they hold eight
// UTF-16 units of the folded name from some offset on, Len its length.
struct TSortItem {
    uint64_t Key = 0;
    uint64_t Tie = 0;
    // The row's index before the sort. It stays with the item while items move, so SortNames can
    // find the folded name again.
    uint32_t Row = 0;
    uint32_t Len = 0;
};

// Units past the end count as zeros, which sorts a shorter text first, as a full
// comparison would; texts alike but for trailing zeros are told apart by length.
void PackUnits(const QString& s, qsizetype offset, TSortItem& item) {
    // Cleared first because the units are ORed in and SortNames packs the same item again at later
    // offsets. The first unit goes to the highest bits, so comparing integers compares texts: "ab"
    // at offset 0 gives Key 0x0061006200000000 and Tie 0.
    item.Key = item.Tie = 0;
    const QChar* p = s.constData();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < 8; ++i) {
        const uint64_t unit = offset + i < n ? p[offset + i].unicode() : 0;
        (i < 4 ? item.Key : item.Tie) |= unit << (16 * (3 - i % 4));
    }
}

bool KeyLess(const TSortItem& a, const TSortItem& b) { return a.Key != b.Key ? a.Key < b.Key : a.Tie < b.Tie; }
bool KeyEqual(const TSortItem& a, const TSortItem& b) { return a.Key == b.Key && a.Tie == b.Tie; }

// Orders names by their folded texts exactly as QString's operator< would, eight units
// at a time: a run that still ties is sorted again on its next eight units, so no
// comparison ever walks a text.
void SortNames(std::vector<TSortItem>& items, const std::vector<QString>& folded, bool descending) {
    // Descending order swaps the arguments instead of reversing the result, so rows that tie keep
    // their current order in both directions.
    auto less = [descending](const TSortItem& a, const TSortItem& b) { return descending ? KeyLess(b, a) : KeyLess(a, b); };
    auto shorter = [descending](const TSortItem& a, const TSortItem& b) { return descending ? b.Len < a.Len : a.Len < b.Len; };
    struct TRun {
        size_t Begin, End;
        qsizetype Offset;
    };
    // Ranges of items still to be sorted, with the offset of the units to compare. The ranges on
    // the stack never overlap, so the order in which they are taken does not matter.
    std::vector<TRun> runs{{0, items.size(), 0}};
    while (!runs.empty()) {
        const TRun run = runs.back();
        runs.pop_back();
        const auto first = items.begin() + ptrdiff_t(run.Begin), last = items.begin() + ptrdiff_t(run.End);
        // For offset 0 the caller has already packed the first eight units; only later rounds pack
        // here.
        if (run.Offset > 0)
            for (auto it = first; it != last; ++it) PackUnits(folded[it->Row], run.Offset, *it);
        std::stable_sort(first, last, less);
        for (size_t i = run.Begin; i < run.End;) {
            size_t j = i + 1;
            // Tells whether a name in the tied group has units beyond the eight just compared.
            // "report_a1" and "report_a2" tie on "report_a"; their length 9 exceeds 0 + 8, so the
            // group goes back on the stack with offset 8, where "1" and "2" decide.
            bool longer = items[i].Len > run.Offset + 8;
            for (; j < run.End && KeyEqual(items[j], items[i]); ++j) longer |= items[j].Len > run.Offset + 8;
            if (j - i > 1) {
                // A group is pushed only while one of its names reaches past the compared units,
                // and the offset grows by eight each time, so the loop ends. Otherwise all units
                // have been seen and only the length can still differ.
                if (longer)
                    runs.push_back({i, j, run.Offset + 8});
                else
                    std::stable_sort(items.begin() + ptrdiff_t(i), items.begin() + ptrdiff_t(j), shorter);
            }
            i = j;
        }
    }
}

// Flipping the sign bit makes unsigned comparison follow signed order: -1 becomes
// 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so -1 sorts first.
uint64_t Ordered(int64_t v) { return uint64_t(v) ^ (uint64_t(1) << 63); }

}  // namespace

TFoundFilesModel::TFoundFilesModel(TFileTypes& types, QObject* parent)
    : QAbstractTableModel(parent),
      fTypes(types),
      fHeaders{{}, {}, QStringLiteral("drive"), QStringLiteral("filename"), QStringLiteral("#"),
               QStringLiteral("sector"), QStringLiteral("deleted"), QStringLiteral("size"), QStringLiteral("attr"),
               QStringLiteral("type"), QStringLiteral("FriendlyName"), QStringLiteral("Recoverable"),
               QStringLiteral("Folder")} {
    // The formats are read once and kept, so a change of the default locale's formats after
    // construction does not reach DateText.
    const QLocale locale;
    fDateFormat = locale.dateFormat(QLocale::ShortFormat);
    fTimeFormat = TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
}

// A table has no children, so a valid parent must report zero rows and columns, or views would
// treat cells as branches.
int TFoundFilesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(fRows.size()); }
int TFoundFilesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString TFoundFilesModel::DateText(const QDateTime& utc) const {
    const QLocale locale;
    QString text = locale.toString(utc.date(), fDateFormat);
    const QTime t = utc.time();
    // A time of exactly midnight is left out and the date stands alone; milliseconds do not count
    // here.
    if (t.hour() || t.minute() || t.second()) text += QLatin1Char(' ') + locale.toString(t, fTimeFormat);
    return text;
}

QString TFoundFilesModel::DateText(uint64_t fileTime) const { return DateText(FromFileTime(fileTime)); }

zr::TFoundKey TFoundFilesModel::Key(int row) const {
    const TFoundRow& r = fRows[size_t(row)];
    // KeyAt 0 means the row has no entry in fKeys, because AddFoundRows found its key equal to the
    // one built here from record and sector. Both places must build it the same way.
    return r.KeyAt ? fKeys[r.KeyAt] : zr::TFoundKey{zr::TFoundSource::Mft, r.Record, r.Sector};
}

const QString& TFoundFilesModel::CarvedReason(int row) const {
    const TFoundRow& r = fRows[size_t(row)];
    // fKeyReasons runs parallel to fKeys, and reason index 0 stands for no reason. The reference
    // points into fReasons, so do not hold it across an insertion of rows.
    return fReasons[r.KeyAt ? fKeyReasons[r.KeyAt] : 0];
}

QString TFoundFilesModel::CellText(int row, int column) const {
    // The row is not checked here; callers must pass one that exists, as data does after its own
    // test.
    const TFoundRow& r = fRows[size_t(row)];
    switch (column) {
    case colDrive: return fDrives[r.Drive];
    case colName: return r.Name;
    // A carved row shows an empty cell instead of a record number.
    case colRecord: return r.Carved == zr::TCarvedState::None ? QString::number(r.Record) : QString();
    case colSector: return QString::number(r.Sector);
    case colDeleted: return r.HasTime ? DateText(r.DeletedTime) : QString();
    case colSize: return QString::number(r.Size);
    case colAttr: return fAttrs[r.Attr];
    case colExt: return fTypes.Extension(r.Type);
    case colFriendlyName: return fTypes.FriendlyName(r.Type);
    // A negative share means unknown and shows as "?", while 0 is a real result and shows as "0%".
    case colRecoverable: return r.Recoverable < 0 ? QStringLiteral("?") : QString::number(r.Recoverable) + QLatin1Char('%');
    case colFolder: return fFolders[r.Folder];
    default: return {};
    }
}

QVariant TFoundFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(fRows.size())) return {};
    const TFoundRow& r = fRows[size_t(index.row())];
    const int c = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return c == colCheck ? QVariant() : QVariant(CellText(index.row(), c));
    case Qt::CheckStateRole:
        return c == colCheck ? QVariant(r.Checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::DecorationRole:
        // Images 0 and 1 serve the drive column, 1 marking a system drive. fDriveIsSystem is
        // indexed like fDrives.
        if (c == colDrive) return fTypes.Image(fDriveIsSystem[r.Drive] ? 1 : 0);
        if (c == colName) return fTypes.Image(r.Type);
        return {};
    case Qt::ToolTipRole: {
        // Captions and names are cut in the middle when the room is short; a row whose
        // clusters another file holds names that file.
        QString tip = c == colDrive || c == colName || c == colFolder ? CellText(index.row(), c) : QString();
        // A Recycle Bin file shows its original name; the name it has on the volume is here.
        if (c == colName && r.Recycled) tip += QLatin1Char('\n') + fRecycled[r.Recycled].RecordName;
        // replace() changes its string in place, so it works on a copy and the member keeps its
        // "%1" for the next row. This part and those below put a line break in front only when the
        // tip already has text.
        if (r.Owner)
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) +
                   QString(fOwnerTip).replace(QLatin1String("%1"), fOwners[r.Owner]);
        if (r.Damage != zr::TRecordDamage::None)
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + fDamageTips[size_t(r.Damage)];
        if (r.NameLost && !fNameLostTip.isEmpty()) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + fNameLostTip;
        if (c == colDeleted && r.Carved != zr::TCarvedState::None && r.HasTime)
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + fTimeInFileTip;
        if (r.Carved == zr::TCarvedState::Incomplete)
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) +
                   QString(fIncompleteTip).replace(QLatin1String("%1"), CarvedReason(index.row()));
        // An empty variant tells the view that there is no tooltip.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::AccessibleTextRole:
        // A screen reader names a row's check box by the file it checks.
        return c == colCheck ? QVariant(r.Name) : QVariant(CellText(index.row(), c));
    case Qt::TextAlignmentRole:
        if (c == colRecord || c == colSector || c == colSize || c == colRecoverable)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ForegroundRole:
        // A share of 99 is coloured; 100 and the unknown -1 are not, unless damage or an
        // incomplete carved file calls for it. While no valid warning colour is set, the view's
        // own text colour stays.
        if (((r.Recoverable >= 0 && r.Recoverable < 100) || r.Damage != zr::TRecordDamage::None ||
             r.Carved == zr::TCarvedState::Incomplete) &&
            fWarningColor.isValid())
            return fWarningColor;
        return {};
    default:
        return {};
    }
}

bool TFoundFilesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != colCheck || role != Qt::CheckStateRole) return false;
    // Anything but a full check, a partial one included, counts as unchecked.
    fRows[size_t(index.row())].Checked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TFoundFilesModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == colCheck) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TFoundFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only column headers have text; vertical row headers get nothing.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    // The tooltip: a header narrowed to its column's figures is whole there.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return fHeaders[section];
    return {};
}

bool TFoundFilesModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return false;
    // headerData serves the tooltip from the same text, so this changes both.
    fHeaders[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

uint16_t TFoundFilesModel::Intern(QStringList& table, QHash<QString, uint16_t>& index, const QString& text) {
    // The lookup comes before the size limit, so texts stored earlier still get their own index
    // when the table is full.
    auto it = index.constFind(text);
    if (it != index.constEnd()) return *it;
    // More distinct texts than an index holds share the last slot's text.
    if (table.size() >= 0xFFFF) return uint16_t(table.size() - 1);
    // The table holds at most 65535 entries, so the highest index is 65534 and the cast loses
    // nothing. Table and hash must grow together, since the hash stores positions in the table.
    const auto i = uint16_t(table.size());
    table.push_back(text);
    index.insert(text, i);
    return i;
}

uint32_t TFoundFilesModel::FolderIndex(const QString& text) {
    auto it = fFolderIndex.constFind(text);
    if (it != fFolderIndex.constEnd()) return *it;
    // Folder indexes have 32 bits and no shared last slot, unlike those from Intern.
    const auto i = uint32_t(fFolders.size());
    fFolders.push_back(text);
    fFolderIndex.insert(text, i);
    return i;
}

uint16_t TFoundFilesModel::AttrIndex(const std::u16string& text) {
    // This first lookup uses the scanner's own string type, so a text seen before needs no
    // conversion to QString.
    auto it = fAttrByText.find(text);
    if (it != fAttrByText.end()) return it->second;
    const uint16_t i = Intern(fAttrs, fAttrIndex, QStr(text));
    fAttrByText.emplace(text, i);
    return i;
}

uint16_t TFoundFilesModel::TypeIndex(const std::u16string& extension, bool recycleInfo) {
    // The same extension can lead to two types, one by name for recycle info files and one by
    // extension, so each kind has its own cache.
    auto& byExt = recycleInfo ? fRecycleInfoTypeByExt : fTypeByExt;
    auto it = byExt.find(extension);
    if (it != byExt.end()) return it->second;
    const int index = recycleInfo ? fTypes.GetNamedIndex(QStr(extension), fRecycleInfoType)
                                  : fTypes.GetExtIndex(QStr(extension));
    const auto i = uint16_t(std::min(index, 0xFFFF));
    byExt.emplace(extension, i);
    return i;
}

void TFoundFilesModel::AddFoundRows(std::vector<TPendingRow>& rows) {
    // With no rows the last index passed to beginInsertRows would lie before the first, which Qt
    // does not allow.
    if (rows.empty()) return;
    const int first = int(fRows.size());
    // The range is inclusive: three rows added to ten are announced as 10 to 12. Exactly that many
    // must be appended before endInsertRows.
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    uint16_t driveIndex = 0;
    bool haveDrive = false;
    QString lastDrive;
    for (TPendingRow& p : rows) {
        // Neighbouring rows with the same caption reuse the index without a hash lookup. haveDrive
        // is needed because a first caption that is empty would equal the initial lastDrive and
        // never be looked up.
        if (!haveDrive || p.DriveCaption != lastDrive) {
            const qsizetype before = fDrives.size();
            driveIndex = Intern(fDrives, fDriveIndex, p.DriveCaption);
            // One flag per new table entry keeps fDriveIsSystem in step with fDrives. For a
            // caption already known, the flag of its first row stays.
            if (fDrives.size() != before) fDriveIsSystem.push_back(p.IsSystemDrive);
            lastDrive = p.DriveCaption;
            haveDrive = true;
        }
        TFoundRow r;
        r.Name = std::move(p.Name);
        r.Record = p.Record;
        r.Sector = p.Sector;
        r.Size = p.Size;
        r.DeletedTime = p.DeletedTime;
        r.HasTime = p.HasTime;
        r.Drive = driveIndex;
        r.Attr = AttrIndex(p.AttrText);
        r.Type = TypeIndex(p.Extension, p.RecycleInfo);
        // The clamp keeps the value within int8_t: -1 for unknown, otherwise 0 to 100.
        r.Recoverable = int8_t(std::clamp(p.Recoverable, -1, 100));
        if (!p.OverwrittenBy.isEmpty()) r.Owner = Intern(fOwners, fOwnerIndex, p.OverwrittenBy);
        r.Folder = FolderIndex(p.Folder);
        if (!p.OriginalPath.isEmpty()) {
            // The index is taken before the push, so it names the new entry. Slot 0 is a
            // placeholder, which lets data read 0 as "not recycled".
            r.Recycled = uint32_t(fRecycled.size());
            fRecycled.push_back({std::move(p.RecordName), std::move(p.OriginalPath)});
        }
        r.Damage = p.Damage;
        r.NameLost = p.NameLost;
        r.Carved = p.Carved;
        // A volume index beyond the row's room names no volume rather than another one.
        r.Volume = p.Volume >= 0 && p.Volume <= INT16_MAX ? int16_t(p.Volume) : int16_t(-1);
        // Every record the scanner lists has the key its columns show: no table entry.
        if (p.Key != zr::TFoundKey{zr::TFoundSource::Mft, p.Record, p.Sector}) {
            r.KeyAt = uint32_t(fKeys.size());
            // Both tables get one entry per stored key, even without a reason, since KeyAt indexes
            // both.
            fKeys.push_back(p.Key);
            fKeyReasons.push_back(p.CarvedReason.isEmpty() ? 0 : Intern(fReasons, fReasonIndex, p.CarvedReason));
        }
        fRows.push_back(std::move(r));
    }
    endInsertRows();
}

// The length is passed along, so a zero unit inside a name does not cut it short.
QString QStr(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

TPendingRow PendingRowOf(const zr::TFoundFile& f, QString driveCaption, int volume) {
    TPendingRow p;
    p.Key = f.Key;
    p.Volume = volume;
    p.Name = QStr(f.FileName);
    p.DriveCaption = std::move(driveCaption);
    p.Extension = f.Extension;
    p.AttrText = f.AttrText;
    p.Sector = f.Sector;
    p.Size = f.Size;
    p.DeletedTime = f.DeletedTime;
    p.Record = f.RecordNumber;
    p.HasTime = f.HasDeletedTime;
    p.IsSystemDrive = f.IsSystemDrive;
    p.Recoverable = f.Recoverable;
    if (!f.OverwrittenBy.empty()) p.OverwrittenBy = QStr(f.OverwrittenBy);
    if (f.OriginalPath.empty()) {
        p.Folder = QStr(f.Folder);
    } else {
        // The name on the volume must move to RecordName before Name takes the original one; in
        // the other order it would be lost.
        p.RecordName = std::move(p.Name);
        p.Name = QStr(zr::SplitOriginalPath(f.OriginalPath).Name);
        p.Folder = QStr(zr::OriginalFolder(f.OriginalPath));
        p.OriginalPath = QStr(f.OriginalPath);
    }
    p.Damage = f.Damage;
    p.NameLost = f.NameLost;
    p.RecycleInfo = f.RecycleInfo;
    p.Carved = f.Carved;
    if (!f.CarvedReason.empty()) p.CarvedReason = QString::fromStdString(f.CarvedReason);
    return p;
}

void TFoundFilesModel::AddFoundFiles(const std::vector<zr::TFoundFile>& files, int volume) {
    std::vector<TPendingRow> rows;
    rows.reserve(files.size());
    for (const zr::TFoundFile& f : files) rows.push_back(PendingRowOf(f, QStr(f.DriveCaption), volume));
    AddFoundRows(rows);
}

void TFoundFilesModel::Clear() {
    beginResetModel();
    fRows.clear();
    // Asks for the memory back as well, since clear() alone keeps the capacity of the largest
    // scan.
    fRows.shrink_to_fit();
    // Each of these tables restarts with one placeholder, so a stored index of 0 can mean "none"
    // for recycled names and keys. The drive, attribute, owner, type and reason tables are kept,
    // so the indexes cached for their texts stay valid for the next scan.
    fFolders.assign(1, QString());
    fFolderIndex.clear();
    fRecycled.assign(1, TRecycled{});
    fKeys.assign(1, zr::TFoundKey{});
    fKeyReasons.assign(1, 0);
    endResetModel();
}

void TFoundFilesModel::SetChecked(const std::vector<int>* rows, bool checked) {
    if (fRows.empty()) return;
    // A null list means every row. The numbers are rows of this model, not of the proxy, and must
    // exist.
    if (rows) {
        for (int r : *rows) fRows[size_t(r)].Checked = checked;
    } else {
        for (TFoundRow& r : fRows) r.Checked = checked;
    }
    // One signal spans the whole column from first to last row, however few rows changed. The
    // early return above guarantees that both corners exist.
    emit dataChanged(index(0, colCheck), index(int(fRows.size()) - 1, colCheck), {Qt::CheckStateRole});
}

std::vector<uint32_t> TFoundFilesModel::SortedOrder(int column, Qt::SortOrder order) const {
    // The result maps each new place to the row's present place; nothing in the model changes
    // here.
    const size_t n = fRows.size();
    std::vector<TSortItem> items(n);
    std::vector<QString> folded;  // names, by row
    const bool table =
        column == colDrive || column == colAttr || column == colExt || column == colFriendlyName || column == colFolder;
    auto tableIndex = [column](const TFoundRow& r) -> uint32_t {
        return column == colDrive ? r.Drive : column == colAttr ? r.Attr : column == colFolder ? r.Folder : r.Type;
    };
    // A table's texts are few: rank them once, then rows sort by rank.
    std::vector<uint32_t> rank;
    if (table) {
        // Only entries that some row uses are fetched, folded and ranked. The vector grows to the
        // highest index met, so the table's own size is not needed.
        std::vector<bool> used;
        for (const TFoundRow& r : fRows) {
            const uint32_t i = tableIndex(r);
            if (i >= used.size()) used.resize(size_t(i) + 1);
            used[i] = true;
        }
        std::vector<QString> texts(used.size());
        std::vector<uint32_t> byText;
        for (uint32_t i = 0; i < used.size(); ++i) {
            if (!used[i]) continue;
            const QString& t = column == colDrive    ? fDrives[qsizetype(i)]
                               : column == colAttr   ? fAttrs[qsizetype(i)]
                               : column == colFolder ? fFolders[i]
                               : column == colExt  ? fTypes.Extension(int(i))
                                                   : fTypes.FriendlyName(int(i));
            texts[i] = t.toCaseFolded();
            byText.push_back(i);
        }
        // An unstable sort is enough, because entries with equal folded texts get the same rank
        // below.
        std::sort(byText.begin(), byText.end(), [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
        // The rank rises only where the text changes: "a", "b", "b", "c" get 0, 1, 1, 2. Entries
        // that differ only in case thus tie, and their rows keep their order.
        rank.assign(texts.size(), 0);
        for (size_t k = 1; k < byText.size(); ++k)
            rank[byText[k]] = rank[byText[k - 1]] + (texts[byText[k - 1]] < texts[byText[k]] ? 1 : 0);
    }
    if (column == colName) folded.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const TFoundRow& r = fRows[i];
        TSortItem& it = items[i];
        it.Row = uint32_t(i);
        switch (column) {
        case colCheck: it.Key = r.Checked; break;
        case colName:
            // Names are pushed in row order, so folded[i] belongs to row i, which SortNames relies
            // on when it looks them up by Row.
            folded.push_back(r.Name.toCaseFolded());
            // The length of the folded text, not of the name shown, because the folded text is
            // what PackUnits walks.
            it.Len = uint32_t(folded.back().size());
            PackUnits(folded.back(), 0, it);
            break;
        case colRecord: it.Key = r.Record; break;
        case colSector: it.Key = Ordered(r.Sector); break;
        case colDeleted:
            // Rows without a time have Key 0 and come first in ascending order; the time itself
            // decides only among rows alike in this.
            it.Key = r.HasTime;
            it.Tie = r.DeletedTime;
            break;
        case colSize: it.Key = Ordered(r.Size); break;
        // Unknown shares (-1) sort below 0%.
        case colRecoverable: it.Key = Ordered(r.Recoverable); break;
        default:
            if (table) it.Key = rank[tableIndex(r)];
            break;
        }
    }
    const bool descending = order == Qt::DescendingOrder;
    if (column == colName)
        SortNames(items, folded, descending);
    else if (descending)
        std::stable_sort(items.begin(), items.end(), [](const TSortItem& a, const TSortItem& b) { return KeyLess(b, a); });
    else
        std::stable_sort(items.begin(), items.end(), KeyLess);
    std::vector<uint32_t> result(n);
    for (size_t i = 0; i < n; ++i) result[i] = items[i].Row;
    return result;
}

void TFoundFilesModel::sort(int column, Qt::SortOrder order) {
    const size_t n = fRows.size();
    // Fewer than two rows cannot change places, so no layout signals are sent.
    if (n < 2 || column < 0 || column >= ColumnCount) return;
    std::vector<uint32_t> from = SortedOrder(column, order);  // new place -> old place
    // Must come before the persistent indexes are read, because proxies and views may create
    // theirs in answer to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    if (!before.isEmpty()) {
        // The inverse of from, as an index knows its old row and needs the new one: from {2, 0, 1}
        // gives to {1, 2, 0}.
        std::vector<uint32_t> to(n);
        for (size_t i = 0; i < n; ++i) to[from[i]] = uint32_t(i);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& i : before) after.push_back(index(int(to[size_t(i.row())]), i.column()));
        changePersistentIndexList(before, after);
    }
    // Permute in place, cycle by cycle: no second copy of a million rows.
    constexpr uint32_t kDone = UINT32_MAX;
    // With rows A B C and from {2, 0, 1}, A is held, C moves to place 0, B to place 2, and A fills
    // place 1, giving C A B.
    for (size_t start = 0; start < n; ++start) {
        // Skips rows already placed by an earlier cycle and rows that stay where they are. kDone
        // cannot be mistaken for a place, as row numbers must fit an int.
        if (from[start] == kDone || from[start] == start) continue;
        TFoundRow held = std::move(fRows[start]);
        size_t at = start;
        while (from[at] != start) {
            // The source place is read before the entry is overwritten with kDone; it leads to the
            // next gap.
            const size_t next = from[at];
            fRows[at] = std::move(fRows[next]);
            from[at] = kDone;
            at = next;
        }
        fRows[at] = std::move(held);
        from[at] = kDone;
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// An estimate that leaves out the small shared tables, such as drives, attributes and owners.
size_t TFoundFilesModel::RowBytes() const {
    size_t bytes = fRows.size() * sizeof(TFoundRow);
    for (const QString& folder : fFolders) bytes += size_t(folder.capacity()) * sizeof(char16_t);
    for (const TRecycled& r : fRecycled)
        bytes += size_t(r.RecordName.capacity() + r.OriginalPath.capacity()) * sizeof(char16_t);
    bytes += fKeys.capacity() * sizeof(zr::TFoundKey) + fKeyReasons.capacity() * sizeof(uint16_t);
    // Each name that is not empty counts with its array header and terminating zero on top of its
    // characters.
    for (const TFoundRow& r : fRows)
        if (!r.Name.isEmpty()) bytes += sizeof(QArrayData) + size_t(r.Name.capacity() + 1) * sizeof(char16_t);
    return bytes;
}

bool TFoundFilesModel::AnyChecked() const {
    for (const TFoundRow& r : fRows)
        if (r.Checked) return true;
    return false;
}

// ---------------------------------------------------------------- proxy

TFoundFilesProxy::TFoundFilesProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // A check box click sends dataChanged; with this off the proxy does not sort or filter again
    // in response.
    setDynamicSortFilter(false);
}

void TFoundFilesProxy::SetRowFilter(TRowFilter filter) {
    fFilter = std::move(filter);
    // Runs filterAcceptsRow again for the rows, so the new filter must already be stored.
    invalidateRowsFilter();
}

bool TFoundFilesProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (!fFilter) return true;
    // The cast is unchecked: the source must be a TFoundFilesModel itself, not another proxy.
    const auto* m = static_cast<const TFoundFilesModel*>(sourceModel());
    return fFilter(m->Row(sourceRow).Name.trimmed());
}

void TFoundFilesProxy::sort(int column, Qt::SortOrder order) {
    // The base class sort is not called, so the proxy keeps the source order and filtering does
    // not disturb it. The rows move in the model itself, so row numbers kept outside it, other
    // than persistent indexes, are stale afterwards.
    if (sourceModel()) sourceModel()->sort(column, order);
}
