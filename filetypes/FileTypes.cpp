#include "FileTypes.h"

#include <QFile>
#include <QPixmap>

#include "QuorvaneSuite.h"

TFileTypes::TFileTypes(const QIcon& otherDrive, const QIcon& systemDrive)
    : fImages{otherDrive, systemDrive}, fFileWord(suite::Lng("File")) {}

int TFileTypes::GetExtIndex(const QString& extention) {
    for (size_t i = 0; i < fTypes.size(); ++i)
        if (fTypes[i] == extention) return int(i) + 2;
    fTypes.push_back(extention);
    fFriendlyNames.push_back(GetFriednlyName(extention));
    QVExtractNoneIcon();
    return int(fTypes.size()) + 1;
}

QString TFileTypes::GetFriednlyName(const QString& extention) const {
    if (extention.isEmpty()) return {};
    return fFileWord + QStringLiteral(" \"") + extention + QLatin1Char('"');
}

const QIcon& TFileTypes::Image(int index) const {
    static const QIcon none;
    return index >= 0 && size_t(index) < fImages.size() ? fImages[size_t(index)] : none;
}

const QString& TFileTypes::Extension(int index) const {
    static const QString empty;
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
            p = QPixmap(16, 16);
            p.fill(Qt::transparent);
        }
        return QIcon(p);
    }();
    return icon;
}

void TFileTypes::QVExtractNoneIcon() { fImages.push_back(NoneIcon()); }
