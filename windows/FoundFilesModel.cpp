#include "FoundFilesModel.h"

#include <QDateTime>
#include <QLocale>

#include "FileTypes.h"

namespace {

QString QStr(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

// Windows file time (100 ns since 1601) to UTC.
QDateTime FromFileTime(uint64_t ft) {
    constexpr int64_t kEpochDiff = 116444736000000000LL;  // 1601 -> 1970 in ticks
    const int64_t ms = (int64_t(ft) - kEpochDiff) / 10000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The locale's long time format names the time zone; the column's time has none.
QString TimeFormatWithoutZone(QString f) {
    f.remove(QLatin1Char('t'));
    return f.simplified();
}

}  // namespace

TFoundFilesModel::TFoundFilesModel(TFileTypes& types, QObject* parent)
    : QAbstractTableModel(parent),
      fTypes(types),
      fHeaders{{}, {}, QStringLiteral("drive"), QStringLiteral("filename"), QStringLiteral("#"),
               QStringLiteral("sector"), QStringLiteral("deleted"), QStringLiteral("size"), QStringLiteral("attr"),
               QStringLiteral("type"), QStringLiteral("FriendlyName")} {
    const QLocale locale;
    fDateFormat = locale.dateFormat(QLocale::ShortFormat);
    fTimeFormat = TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
}

int TFoundFilesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(fRows.size()); }
int TFoundFilesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString TFoundFilesModel::DateText(const QDateTime& utc) const {
    const QLocale locale;
    QString text = locale.toString(utc.date(), fDateFormat);
    const QTime t = utc.time();
    if (t.hour() || t.minute() || t.second()) text += QLatin1Char(' ') + locale.toString(t, fTimeFormat);
    return text;
}

QString TFoundFilesModel::DateText(uint64_t fileTime) const { return DateText(FromFileTime(fileTime)); }

QString TFoundFilesModel::CellText(int row, int column) const {
    const TFoundRow& r = fRows[size_t(row)];
    switch (column) {
    case colDrive: return fDrives[r.Drive];
    case colName: return r.Name;
    case colRecord: return QString::number(r.Record);
    case colSector: return QString::number(r.Sector);
    case colDeleted: return r.HasTime ? DateText(r.DeletedTime) : QString();
    case colSize: return QString::number(r.Size);
    case colAttr: return fAttrs[r.Attr];
    case colExt: return fTypes.Extension(r.Type);
    case colFriendlyName: return fTypes.FriendlyName(r.Type);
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
        if (c == colDrive) return fTypes.Image(fDriveIsSystem[r.Drive] ? 1 : 0);
        if (c == colName) return fTypes.Image(r.Type);
        return {};
    case Qt::TextAlignmentRole:
        if (c == colRecord || c == colSector || c == colSize) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

bool TFoundFilesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != colCheck || role != Qt::CheckStateRole) return false;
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
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return fHeaders[section];
    return {};
}

bool TFoundFilesModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return false;
    fHeaders[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

uint16_t TFoundFilesModel::Intern(QStringList& table, QHash<QString, uint16_t>& index, const QString& text) {
    auto it = index.constFind(text);
    if (it != index.constEnd()) return *it;
    // More distinct texts than an index holds share the last slot's text.
    if (table.size() >= 0xFFFF) return uint16_t(table.size() - 1);
    const auto i = uint16_t(table.size());
    table.push_back(text);
    index.insert(text, i);
    return i;
}

uint16_t TFoundFilesModel::AttrIndex(const std::u16string& text) {
    auto it = fAttrByText.find(text);
    if (it != fAttrByText.end()) return it->second;
    const uint16_t i = Intern(fAttrs, fAttrIndex, QStr(text));
    fAttrByText.emplace(text, i);
    return i;
}

uint16_t TFoundFilesModel::TypeIndex(const std::u16string& extension) {
    auto it = fTypeByExt.find(extension);
    if (it != fTypeByExt.end()) return it->second;
    const auto i = uint16_t(std::min(fTypes.GetExtIndex(QStr(extension)), 0xFFFF));
    fTypeByExt.emplace(extension, i);
    return i;
}

void TFoundFilesModel::AddFoundRows(std::vector<TPendingRow>& rows) {
    if (rows.empty()) return;
    const int first = int(fRows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    uint16_t driveIndex = 0;
    bool haveDrive = false;
    QString lastDrive;
    for (TPendingRow& p : rows) {
        if (!haveDrive || p.DriveCaption != lastDrive) {
            const qsizetype before = fDrives.size();
            driveIndex = Intern(fDrives, fDriveIndex, p.DriveCaption);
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
        r.Type = TypeIndex(p.Extension);
        fRows.push_back(std::move(r));
    }
    endInsertRows();
}

void TFoundFilesModel::AddFoundFiles(const std::vector<zr::TFoundFile>& files) {
    std::vector<TPendingRow> rows;
    rows.reserve(files.size());
    for (const zr::TFoundFile& f : files) {
        TPendingRow p;
        p.Name = QStr(f.FileName);
        p.DriveCaption = QStr(f.DriveCaption);
        p.Extension = f.Extension;
        p.AttrText = f.AttrText;
        p.Sector = f.Sector;
        p.Size = f.Size;
        p.DeletedTime = f.DeletedTime;
        p.Record = f.RecordNumber;
        p.HasTime = f.HasDeletedTime;
        p.IsSystemDrive = f.IsSystemDrive;
        rows.push_back(std::move(p));
    }
    AddFoundRows(rows);
}

void TFoundFilesModel::Clear() {
    beginResetModel();
    fRows.clear();
    fRows.shrink_to_fit();
    endResetModel();
}

void TFoundFilesModel::SetChecked(const std::vector<int>* rows, bool checked) {
    if (fRows.empty()) return;
    if (rows) {
        for (int r : *rows) fRows[size_t(r)].Checked = checked;
    } else {
        for (TFoundRow& r : fRows) r.Checked = checked;
    }
    emit dataChanged(index(0, colCheck), index(int(fRows.size()) - 1, colCheck), {Qt::CheckStateRole});
}

size_t TFoundFilesModel::RowBytes() const {
    size_t bytes = fRows.size() * sizeof(TFoundRow);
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
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(false);
}

void TFoundFilesProxy::SetRowFilter(TRowFilter filter) {
    fFilter = std::move(filter);
    invalidateRowsFilter();
}

bool TFoundFilesProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (!fFilter) return true;
    const auto* m = static_cast<const TFoundFilesModel*>(sourceModel());
    return fFilter(m->Row(sourceRow).Name.trimmed());
}

void TFoundFilesProxy::sort(int column, Qt::SortOrder order) {
    const auto* m = static_cast<const TFoundFilesModel*>(sourceModel());
    const bool text = column == TFoundFilesModel::colDrive || column == TFoundFilesModel::colName ||
                      column == TFoundFilesModel::colAttr || column == TFoundFilesModel::colExt ||
                      column == TFoundFilesModel::colFriendlyName;
    // Folding each text once is far cheaper than folding both sides of every comparison.
    if (m && text) {
        fKeys.reserve(size_t(m->Count()));
        for (int r = 0; r < m->Count(); ++r)
            fKeys.push_back(column == TFoundFilesModel::colName ? m->Row(r).Name.toCaseFolded()
                                                                : m->CellText(r, column).toCaseFolded());
    }
    QSortFilterProxyModel::sort(column, order);
    fKeys.clear();
    fKeys.shrink_to_fit();
}

bool TFoundFilesProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (!fKeys.empty()) return fKeys[size_t(left.row())] < fKeys[size_t(right.row())];
    const auto* m = static_cast<const TFoundFilesModel*>(sourceModel());
    const TFoundRow& a = m->Row(left.row());
    const TFoundRow& b = m->Row(right.row());
    auto text = [](const QString& x, const QString& y) { return x.compare(y, Qt::CaseInsensitive) < 0; };
    switch (left.column()) {
    case TFoundFilesModel::colCheck: return a.Checked < b.Checked;
    case TFoundFilesModel::colDrive: return text(m->DriveCaption(left.row()), m->DriveCaption(right.row()));
    case TFoundFilesModel::colName: return text(a.Name, b.Name);
    case TFoundFilesModel::colRecord: return a.Record < b.Record;
    case TFoundFilesModel::colSector: return a.Sector < b.Sector;
    case TFoundFilesModel::colDeleted:
        if (a.HasTime != b.HasTime) return b.HasTime;
        return a.DeletedTime < b.DeletedTime;
    case TFoundFilesModel::colSize: return a.Size < b.Size;
    default:
        return text(m->CellText(left.row(), left.column()), m->CellText(right.row(), right.column()));
    }
}
