// The file-type table of a results window and its image list: images 0 and 1 are the
// drive pictures (other drive, system drive), image i + 2 belongs to table entry i.
// Until class registrations are read, every type gets the fallback icon and the
// "File" form of its name.
#pragma once

#include <QIcon>
#include <QString>
#include <vector>

class TFileTypes {
public:
    // The drive pictures take images 0 and 1.
    TFileTypes(const QIcon& otherDrive, const QIcon& systemDrive);

    // Image index of an extension ("." + text, or empty); case-sensitive, first use appends.
    int GetExtIndex(const QString& extention);
    // "File \".ext\"" in the user's language; empty for an empty extension.
    QString GetFriednlyName(const QString& extention) const;

    const QIcon& Image(int index) const;
    int ImageCount() const { return int(fImages.size()); }
    // The table entry behind an image index (the extension text) and its type name.
    const QString& Extension(int index) const;
    const QString& FriendlyName(int index) const;
    int TypeCount() const { return int(fTypes.size()); }

    // The "NoneIcon" picture of the data folder; a blank 16x16 when it is missing.
    static QIcon NoneIcon();

private:
    void QVExtractNoneIcon();

    std::vector<QString> fTypes;          // FileTypes
    std::vector<QString> fFriendlyNames;  // the name of each entry, looked up once
    std::vector<QIcon> fImages;           // imgsFiles16x16
    QString fFileWord;
};
