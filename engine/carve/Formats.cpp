// The table of formats: every format the search by content knows, what its files start
// with, and the two functions (in the format's own file) that test a start and find the end.
// A new format is its file and one row here; the search, the type of a nameless file and
// the preview's guess all read this table.
//
// How each finds its end, and what its status rests on:
//   JPEG      marker segments, then each scan's data to the next marker, to the outer
//             EOI (camera MPF files: to the end of the last picture listed). Complete.
//             In pieces: rejoined where the data stays valid and restart markers keep
//             their cycle across the join.
//   PNG       chunks to IEND, every CRC-32 checked: Ok. In pieces: rejoined where the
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
//   FLAC      each frame's subframes walked to its end, its CRC-8 and CRC-16 checked,
//             to the sample count STREAMINFO gives (or the last frame): Ok.
//   Ogg       pages, every CRC checked, to the page that ends the last stream: Ok.
//   Matroska  the Segment's size, its children filling it; an unknown size walks the
//             clusters to the first element that belongs to none. Complete.
//   MP3       no end of its own: frames while their headers are valid and agree, then
//             APE and ID3v1 tags. Complete.
//   PDF       every cross-reference lands on its object, every object ends before the
//             next, every Flate stream inflates: Ok (Complete when encrypted).
//   ZIP       (Office Open XML, OpenDocument, EPUB, JAR told apart) every member's CRC-32,
//             the central directory against the local headers, the end records: Ok. In
//             pieces: the central directory lies wholly in the last.
//   OLE2      sector chains consistent. Complete.
//   RTF       braces. Complete.
//   7z        start and end header CRCs: Ok. RAR: every header's CRC, stored members'
//             data CRCs: Ok. gzip: CRC-32 and length of each member: Ok.
//   SQLite    the header's page count. Complete. PST: header CRCs and the allocation
//             map pages. Complete.
//   ICO       the directory's furthest image, each a PNG or a bitmap header. Complete.
// Anything that reaches past the searched space or MaxFileBytes is cut there, Incomplete.
#include "CarveReader.h"

namespace zr::carve {

#define ZR_STARTS(name) bool name##Starts(TBytes head);
#define ZR_CARVES(name) TCarved name##Carve(ICarveSource& src, int64_t start, const TCarveLimits& limits);
#define ZR_FORMAT(name) ZR_STARTS(name) ZR_CARVES(name)
ZR_FORMAT(Jpeg)
ZR_FORMAT(Png)
ZR_FORMAT(Gif)
ZR_FORMAT(Bmp)
ZR_FORMAT(Tiff)
ZR_STARTS(Webp)
ZR_STARTS(Heif)
ZR_FORMAT(Riff)
ZR_FORMAT(Iso)
ZR_FORMAT(Flac)
ZR_FORMAT(Ogg)
ZR_FORMAT(Mkv)
ZR_FORMAT(Mp3)
ZR_FORMAT(Pdf)
ZR_FORMAT(Zip)
ZR_FORMAT(Ole2)
ZR_FORMAT(Rtf)
ZR_FORMAT(SevenZip)
ZR_FORMAT(Rar)
ZR_FORMAT(Gzip)
ZR_FORMAT(Sqlite)
ZR_FORMAT(Pst)
ZR_FORMAT(Ico)
#undef ZR_FORMAT
#undef ZR_CARVES
#undef ZR_STARTS

namespace {

using namespace std::string_view_literals;

// A field read past the bytes a format expected means it is not one after all.
template <TCarved (*Carve)(ICarveSource&, int64_t, const TCarveLimits&)>
TCarved Guarded(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    try {
        return Carve(src, start, limits);
    } catch (const ERangeError&) {
        return NotThis();
    }
}

TSignature At(uint16_t offset, std::string_view bytes, const char* ext = nullptr) { return {{{offset, bytes}}, ext}; }
TSignature Riff(std::string_view form, const char* ext = nullptr) { return {{{0, "RIFF"sv}, {8, form}}, ext}; }
// An ISO base media file whose ftyp box names this major brand.
TSignature Brand(std::string_view ftypBrand, const char* ext = nullptr) { return At(4, ftypBrand, ext); }

// Told by their signature alone, for the type of a nameless file: nothing to carve.
bool NeverStarts(TBytes) { return false; }

}  // namespace

const std::vector<TFormat>& Formats() {
    // The order is the order starts are tried in (a bare MP3 frame header is the weakest
    // start of all), and a found file's format number: new formats go at the end.
    static const std::vector<TFormat> all = {
        {"JPEG", TKind::Pictures, {At(0, "\xFF\xD8\xFF"sv)}, {}, {"jpg", "jpeg"}, JpegStarts, 4, Guarded<JpegCarve>},
        {"PNG", TKind::Pictures, {At(0, "\x89PNG\r\n\x1A\n"sv)}, {}, {"png"}, PngStarts, 8, Guarded<PngCarve>},
        {"GIF", TKind::Pictures, {At(0, "GIF87a"sv), At(0, "GIF89a"sv)}, {}, {"gif"}, GifStarts, 13, Guarded<GifCarve>},
        {"BMP", TKind::Pictures, {At(0, "BM"sv)}, {}, {"bmp"}, BmpStarts, 30, Guarded<BmpCarve>},
        {"TIFF", TKind::Pictures, {At(0, "II*\0"sv), At(0, "MM\0*"sv)}, {},
         {"tif", "tiff", "cr2", "nef", "arw", "dng"}, TiffStarts, 8, Guarded<TiffCarve>},
        {"WebP", TKind::Pictures, {Riff("WEBP"sv)}, {}, {"webp"}, WebpStarts, 12, Guarded<RiffCarve>},
        {"HEIF", TKind::Pictures,
         {Brand("ftypheic"sv), Brand("ftypheix"sv), Brand("ftypheim"sv), Brand("ftypheis"sv), Brand("ftyphevc"sv),
          Brand("ftyphevx"sv), Brand("ftypmif1"sv), Brand("ftypmsf1"sv), Brand("ftypavif"sv, "avif"),
          Brand("ftypavis"sv, "avif"), Brand("ftypcrx "sv, "cr3")},
         {},
         {"heic", "avif", "cr3"},
         HeifStarts,
         12,
         Guarded<IsoCarve>},
        {"RIFF", TKind::AudioVideo, {Riff("AVI "sv), Riff("WAVE"sv, "wav")}, {}, {"avi", "wav"}, RiffStarts, 12,
         Guarded<RiffCarve>},
        {"MP4", TKind::AudioVideo, {Brand("ftypqt  "sv, "mov"), At(4, "ftyp"sv)}, {},
         {"mp4", "mov", "m4a", "m4b", "m4v", "3gp", "3g2"}, IsoStarts, 12, Guarded<IsoCarve>},
        {"FLAC", TKind::AudioVideo, {At(0, "fLaC"sv)}, {}, {"flac"}, FlacStarts, 8, Guarded<FlacCarve>},
        {"OGG", TKind::AudioVideo, {At(0, "OggS"sv)}, {}, {"ogg", "oga", "opus"}, OggStarts, 6, Guarded<OggCarve>},
        {"Matroska", TKind::AudioVideo, {At(0, "\x1A\x45\xDF\xA3"sv)}, {}, {"mkv", "webm"}, MkvStarts, 4,
         Guarded<MkvCarve>},
        // Frames have no fixed bytes past their sync byte.
        {"MP3", TKind::AudioVideo, {At(0, "ID3"sv)}, "\xFF"sv, {"mp3"}, Mp3Starts, 10, Guarded<Mp3Carve>},
        {"PDF", TKind::Documents, {At(0, "%PDF-"sv)}, {}, {"pdf"}, PdfStarts, 8, Guarded<PdfCarve>},
        {"ZIP", TKind::Documents, {At(0, "PK\3\4"sv)}, {},
         {"zip", "docx", "docm", "xlsx", "xlsm", "pptx", "pptm", "vsdx", "xps", "odt", "ods", "odp", "odg", "epub",
          "jar", "apk"},
         ZipStarts, 30, Guarded<ZipCarve>},
        {"OLE2", TKind::Documents, {At(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "")}, {},
         {"ole", "doc", "xls", "ppt", "vsd", "msg"}, Ole2Starts, 512, Guarded<Ole2Carve>},
        {"RTF", TKind::Documents, {At(0, "{\\rtf"sv)}, {}, {"rtf"}, RtfStarts, 6, Guarded<RtfCarve>},
        {"7z", TKind::Archives, {At(0, "7z\xBC\xAF\x27\x1C"sv)}, {}, {"7z"}, SevenZipStarts, 32,
         Guarded<SevenZipCarve>},
        {"RAR", TKind::Archives, {At(0, "Rar!\x1A\x07"sv)}, {}, {"rar"}, RarStarts, 8, Guarded<RarCarve>},
        {"gzip", TKind::Archives, {At(0, "\x1F\x8B\x08"sv)}, {}, {"gz"}, GzipStarts, 10, Guarded<GzipCarve>},
        {"SQLite", TKind::Databases, {At(0, "SQLite format 3\0"sv)}, {}, {"sqlite"}, SqliteStarts, 100,
         Guarded<SqliteCarve>},
        {"PST", TKind::Databases, {At(0, "!BDN"sv)}, {}, {"pst"}, PstStarts, 564, Guarded<PstCarve>},
        {"ICO", TKind::Pictures, {At(0, "\0\0\1\0"sv), At(0, "\0\0\2\0"sv, "cur")}, {}, {"ico", "cur"}, IcoStarts, 22,
         Guarded<IcoCarve>},
        {"XML", TKind::Documents, {At(0, "<?xml"sv)}, {}, {"xml"}, NeverStarts, 0, nullptr},
        {"EXE", TKind::Archives, {At(0, "MZ"sv)}, {}, {"exe"}, NeverStarts, 0, nullptr},
    };
    return all;
}

}  // namespace zr::carve
