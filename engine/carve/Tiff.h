// The TIFF structure: a file of its own, the camera raws built on it, and the EXIF block
// of a JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CarveReader.h"

namespace zr::carve {

struct TTiffInfo {
    bool Valid = false;      // a header and a first IFD that read as TIFF
    bool HasImage = false;   // strips, tiles or an embedded JPEG somewhere
    bool Truncated = false;  // something it points at lies past what can be read
    int64_t End = 0;         // past the last IFD or data any IFD points at
    uint32_t Width = 0, Height = 0;  // the largest image it holds
    std::string Make, Model;
    std::optional<int64_t> Time;  // DateTimeOriginal, else DateTime
    bool Dng = false;             // has a DNGVersion tag
};

// Reads the TIFF structure whose header is at base; offsets in it are from base.
TTiffInfo ParseTiff(TReader& r, int64_t base);

// "Make Model", without the make twice when the model already starts with it.
std::string CameraName(const std::string& make, const std::string& model);

}  // namespace zr::carve
