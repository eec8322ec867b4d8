// The formats of each family, gathered by Formats() in Carve.cpp.
//
// How each finds its end, and what its status rests on:
//   JPEG      marker segments, then each scan's data to the next marker, to the outer
//             EOI (camera MPF files: to the end of the last picture listed). Complete.
//             Two pieces: rejoined where the data stays valid and restart markers keep
//             their cycle across the join.
//   PNG       chunks to IEND, every CRC-32 checked: Ok. Two pieces: rejoined where the
//             failing chunk's CRC comes out right.
//   GIF       blocks and sub-blocks to the trailer. Complete.
//   BMP       the header's size, checked against the pixel rows. Complete.
//   TIFF      (and CR2, NEF, ARW, DNG) the furthest IFD, strip, tile or value any IFD
//             points at. Complete.
//   WebP/RIFF the RIFF size, with the chunks filling it exactly (AVI's AVIX lists after
//             it). Complete.
//   HEIF/MP4  top-level boxes to the last one; the header box's children fill it.
//             Complete. A last box of size 0 ("to the end") has no end of its own: cut
//             at the limit, Incomplete.
//   MP3       no end of its own: frames while their headers are valid and agree, then
//             APE and ID3v1 tags. Complete.
//   FLAC      each frame's subframes walked to its end, its CRC-8 and CRC-16 checked,
//             to the sample count STREAMINFO gives (or the last frame): Ok.
//   Ogg       pages, every CRC checked, to the page that ends the last stream: Ok.
//   Matroska  the Segment's size, its children filling it; an unknown size walks the
//             clusters to the first element that belongs to none. Complete.
// Anything that reaches past the searched space or MaxFileBytes is cut there, Incomplete.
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
