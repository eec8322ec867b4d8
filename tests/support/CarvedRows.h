// Files found by their content on a raw image, as the search lists them: for window tests
// and benchmarks that lay files into an image themselves.
#pragma once

#include <QString>

#include "Found.h"
#include "uFuncs.h"

namespace results_test {

inline zr::TFoundFile CarvedFile(const QString& name, int64_t offset, int64_t length, const std::u16string& drive) {
    zr::TFoundFile f;
    f.DriveCaption = drive;
    f.FileName = name.toStdU16String();
    f.Extension = zr::ExtractExt(f.FileName);
    f.Size = length;
    f.Key = {zr::TFoundSource::Carved, 0, offset / 512, {{offset, length}}, 1};
    f.Folder = u"<by content>";
    f.Carved = zr::TCarvedState::Ok;
    return f;
}

}  // namespace results_test
