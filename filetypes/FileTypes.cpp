/*
 * Hands out one index per file type, under which callers find its icon, extension and friendly
 * name. A lookup searches the known types first and adds a new one only on a miss, taking its
 * texts and icon from the class registry or, for types named by the caller, using that name and a
 * shared blank icon. Indexes 0 and 1 are the two drive icons, so type i has index i + 2. This
 * holds only while each new type adds exactly one entry to each list, images included.
 */
#include "FileTypes.h"

#include <QPixmap>

#include "QuorvaneSuite.h"
#include "RegistryText.h"

using namespace filetypes;

TFileTypes::TFileTypes(const QIcon& otherDrive, const QIcon& systemDrive,
                       std::shared_ptr<const IDesktopClassRegistry> registry)
    : fRegistry(std::move(registry)), fImages{otherDrive, systemDrive}, fFileWord(suite::Lng("File")) {}

int TFileTypes::GetExtIndex(const QString& extention) {
    // Types named by the caller are passed over, so a plain lookup never returns one of their
    // friendly names.
    for (size_t i = 0; i < fTypes.size(); ++i)
        if (fTypes[i] == extention && !fNamed[i]) return int(i) + 2;
    fTypes.push_back(extention);
    fFriendlyNames.push_back(GetFriednlyName(extention));
    fNamed.push_back(false);
    AddAssocIconToList(extention);
    // The new type sits at size - 1 and the offset is 2, hence size + 1: the first type added gets
    // index 2.
    return int(fTypes.size()) + 1;
}

int TFileTypes::GetNamedIndex(const QString& extention, const QString& friendlyName) {
    // Both texts must match, so one extension can have several entries under different friendly
    // names.
    for (size_t i = 0; i < fTypes.size(); ++i)
        if (fNamed[i] && fTypes[i] == extention && fFriendlyNames[i] == friendlyName) return int(i) + 2;
    fTypes.push_back(extention);
    fFriendlyNames.push_back(friendlyName);
    fNamed.push_back(true);
    QVExtractNoneIcon();
    return int(fTypes.size()) + 1;
}

QString TFileTypes::GetFriednlyName(const QString& extention) const {
    return filetypes::GetFriednlyName(*fRegistry, fFileWord, extention);
}

void TFileTypes::AddAssocIconToList(const QString& extention) {
    const QString location = IconLocation(*fRegistry, extention);
    if (location.isEmpty()) return QVExtractNoneIcon();
    QVExtractSmallIcon(location);
}

void TFileTypes::QVExtractSmallIcon(const QString& filename) {
    const QString path = TransferFilePath(*fRegistry, filename);
    const QIcon icon = FileExistsExt(*fRegistry, path) ? GetAssociatedIcon(path) : QIcon();
    // Even a failed extraction has to add an image, or the icons of all later types would shift by
    // one.
    if (icon.isNull()) return QVExtractNoneIcon();
    fImages.push_back(icon);
}

QIcon TFileTypes::GetAssociatedIcon(const QString& FileName) const {
    const IDesktopClassRegistry& reg = *fRegistry;
    QString file = FileName, piece;
    qint16 index = 0;  // the shell's icon index is 16 bits wide
    SplitStr(QLatin1Char(','), file, piece);
    if (FileName.contains(QLatin1Char(','))) {
        QString rest;  // the index ends at a second comma
        SplitStr(QLatin1Char(','), piece, rest);
        const auto n = ToInt(piece);
        if (!n) return {};
        // Values beyond 16 bits wrap: 65535 becomes -1, which names a resource instead of counting
        // icons.
        index = qint16(*n);
    }
    // A program or icon file seen only from the 64-bit side: its type's icon stands in.
    const QString ext = ExtractFileExt(file);
    if ((ext.toUpper() == u".EXE" || ext.toUpper() == u".ICO") && !reg.FileExists(U16(file))) {
        const QString cls = Q(reg.ReadText(U16(ext)).value_or(std::u16string()));
        const QString iconKey = cls + QStringLiteral("\\DefaultIcon");
        if (!cls.isEmpty() && reg.KeyExists(U16(iconKey)))
            file = TransferFilePath(reg, Q(reg.ReadText(U16(iconKey)).value_or(std::u16string())));
        if (file.isEmpty()) return {};
    }
    if (QIcon icon = reg.ExtractSmallIcon(U16(file), index); !icon.isNull()) return icon;
    // The requested icon is missing, so the file's first one is tried; the result may still be
    // null.
    return reg.ExtractSmallIcon(U16(file), 0);
}

const QIcon& TFileTypes::Image(int index) const {
    static const QIcon none;
    return index >= 0 && size_t(index) < fImages.size() ? fImages[size_t(index)] : none;
}

const QString& TFileTypes::Extension(int index) const {
    static const QString empty;
    // The drive indexes 0 and 1 turn negative here and give the empty text.
    const int i = index - 2;
    return i >= 0 && size_t(i) < fTypes.size() ? fTypes[size_t(i)] : empty;
}

const QString& TFileTypes::FriendlyName(int index) const {
    static const QString empty;
    const int i = index - 2;
    return i >= 0 && size_t(i) < fFriendlyNames.size() ? fFriendlyNames[size_t(i)] : empty;
}

QIcon TFileTypes::NoneIcon() {
    // Shared: one decoded picture however many types use it.
    static const QIcon icon = [] {
        QPixmap p(suite::DataFolder() + QStringLiteral("/icons/NoneIcon.png"));
        if (p.isNull()) {
            // A transparent picture keeps the icon non-null when the file cannot be loaded.
            // QPixmap needs a QGuiApplication, so the first call must come after that exists.
            p = QPixmap(16, 16);
            p.fill(Qt::transparent);
        }
        return QIcon(p);
    }();
    return icon;
}

void TFileTypes::QVExtractNoneIcon() { fImages.push_back(NoneIcon()); }
