// The file-type table of a results window and its image list: images 0 and 1 are the
// drive pictures (other drive, system drive), image i + 2 belongs to table entry i. Names and
// icons come from the platform's class registrations; whatever is missing takes the "File"
// form of the name and the fallback icon.
#pragma once

#include <QIcon>
#include <QString>
#include <memory>
#include <vector>

#include "DesktopClassRegistry.h"

class TFileTypes {
public:
    // The drive pictures take images 0 and 1.
    TFileTypes(const QIcon& otherDrive, const QIcon& systemDrive,
               std::shared_ptr<const filetypes::IDesktopClassRegistry> registry = filetypes::PlatformClassRegistry());

    // Image index of an extension ("." + text, or empty); case-sensitive, first use appends
    // the entry and exactly one image.
    int GetExtIndex(const QString& extention);
    // An entry of the extension whose type name is given, not registered: a file that is
    // not what its extension says (a Recycle Bin record named like the file it stands for).
    // Its image is the fallback icon.
    int GetNamedIndex(const QString& extention, const QString& friendlyName);
    // The registered type name, else "File \".ext\"" in the user's language; empty for an
    // empty extension.
    QString GetFriednlyName(const QString& extention) const;

    const QIcon& Image(int index) const;
    int ImageCount() const { return int(fImages.size()); }
    // The table entry behind an image index (the extension text) and its type name.
    const QString& Extension(int index) const;
    const QString& FriendlyName(int index) const;
    int TypeCount() const { return int(fTypes.size()); }

    // The small icon of an icon location ("file,index"); null when there is none or the
    // index is not a number.
    QIcon GetAssociatedIcon(const QString& FileName) const;

    // The "NoneIcon" picture of the data folder; a blank 16x16 when it is missing.
    static QIcon NoneIcon();

private:
    void AddAssocIconToList(const QString& extention);
    void QVExtractSmallIcon(const QString& filename);
    void QVExtractNoneIcon();

    std::shared_ptr<const filetypes::IDesktopClassRegistry> fRegistry;
    std::vector<QString> fTypes;          // FileTypes
    std::vector<QString> fFriendlyNames;  // the name of each entry, looked up once
    std::vector<bool> fNamed;             // the entry's name was given, not looked up
    std::vector<QIcon> fImages;           // imgsFiles16x16
    QString fFileWord;
};
