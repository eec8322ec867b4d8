// The formats of each family, gathered by Formats() in Carve.cpp.
#pragma once

#include <vector>

#include "Carve.h"

namespace zr::carve {

std::vector<TFormat> PictureFormats();  // Pictures.cpp
std::vector<TFormat> MediaFormats();    // Media.cpp

// Formats with files of their own.
TFormat JpegFormat();  // Jpeg.cpp
TFormat PngFormat();   // Png.cpp
TFormat TiffFormat();  // Tiff.cpp: TIFF and the camera raws built on it
TFormat WebpFormat();  // Riff.cpp: the RIFF picture
TFormat RiffFormat();  // Riff.cpp: AVI and WAV
TFormat HeifFormat();  // IsoMedia.cpp: the ISO family's pictures (HEIC, AVIF, CR3)
TFormat IsoFormat();   // IsoMedia.cpp: MP4, MOV, M4A, 3GP
TFormat FlacFormat();  // Flac.cpp
TFormat OggFormat();   // Ogg.cpp

}  // namespace zr::carve
