// Pictures, sound and film found by their content: real files made by ImageMagick,
// libjpeg, exiftool, ffmpeg and Python, carved out of junk, cut short, damaged, and
// split in two pieces around other clusters.
#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "carve/Carve.h"
#include "support/MadeSamples.h"

namespace {

namespace fs = std::filesystem;
using namespace zr::carve;
using TFile = std::vector<uint8_t>;

// Every sample, made once for the whole suite, by as few runs of the tools as can make
// them. Plasma pictures are seeded, so the same bytes come out every run (but for PNG's
// tIME chunk).
const char* kMakeSamples = R"SH(
set -e
export MAGICK_THREAD_LIMIT=1
convert -seed 7 -size 320x240 plasma: -depth 8 -write a.png -write a.jpg -write a.gif -write a.bmp \
    -write bmp3:v3.bmp -write a.tif -write a.webp -write a.heic -write ppm:plasma.ppm -interlace Plane progressive.jpg
cjpeg -restart 1 plasma.ppm >restart.jpg
convert -seed 8 -size 100x80 plasma: thumb.jpg
cp a.jpg exif.jpg
exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS 5D" "-DateTimeOriginal=2021:06:15 10:20:30" \
    "-ThumbnailImage<=thumb.jpg" exif.jpg
python3 -c "
import math, wave
w = wave.open('a.wav', 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b''.join(int(8000 * math.sin(i / 5)).to_bytes(2, 'little', signed=True) for i in range(4001)))
w.close()"
# One run of ffmpeg for all the sound and film: two outputs go to pipes, which cannot
# seek back, as a live recording's cannot.
ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=10:duration=0.5 -f lavfi -i sine=duration=0.5 \
    -f lavfi -i "anoisesrc=d=0.5:c=pink:a=0.3" -filter_complex "[2:a][1:a]amerge=inputs=2[stereo]" \
    -map 0:v -c:v mjpeg a.avi \
    -map 0:v -map 1:a -c:v mpeg4 -c:a aac -metadata creation_time=2020-01-02T03:04:05Z a.mp4 \
    -map 0:v -c:v mpeg4 -movflags +faststart faststart.mp4 \
    -map 0:v -c:v mpeg4 a.mov \
    -map 1:a -c:a aac a.m4a \
    -map 0:v -c:v mpeg4 -s 176x144 a.3gp \
    -map 0:v -frames:v 3 -s 90x60 anim.gif \
    -map 1:a -c:a libmp3lame a.mp3 \
    -map 1:a -c:a libmp3lame -id3v2_version 0 -write_id3v1 1 -metadata title=t v1tag.mp3 \
    -map "[stereo]" -c:a flac a.flac \
    -map 1:a -c:a flac -f flac pipe:3 \
    -map 1:a -c:a libvorbis a.ogg \
    -map 1:a -c:a libopus a.opus \
    -map 0:v -c:v mpeg4 a.mkv \
    -map 0:v -c:v libvpx a.webm \
    -map 0:v -c:v mpeg4 -f matroska pipe:4 3>unsized.flac 4>live.mkv
)SH";

struct TSample {
    const char* File;
    const char* Format;  // the registry's name
    const char* Ext;
    TCarveStatus Status;
    uint32_t Width = 0, Height = 0;
};

const TSample kSamples[] = {
    {"a.png", "PNG", "png", TCarveStatus::Ok, 320, 240},
    {"a.jpg", "JPEG", "jpg", TCarveStatus::Complete, 320, 240},
    {"progressive.jpg", "JPEG", "jpg", TCarveStatus::Complete, 320, 240},
    {"restart.jpg", "JPEG", "jpg", TCarveStatus::Complete, 320, 240},
    {"exif.jpg", "JPEG", "jpg", TCarveStatus::Complete, 320, 240},
    {"a.gif", "GIF", "gif", TCarveStatus::Complete, 320, 240},
    {"anim.gif", "GIF", "gif", TCarveStatus::Complete, 90, 60},
    {"a.bmp", "BMP", "bmp", TCarveStatus::Complete, 320, 240},
    {"v3.bmp", "BMP", "bmp", TCarveStatus::Complete, 320, 240},
    {"a.tif", "TIFF", "tif", TCarveStatus::Complete, 320, 240},
    {"a.webp", "WebP", "webp", TCarveStatus::Complete, 320, 240},
    {"a.heic", "HEIF", "heic", TCarveStatus::Complete, 320, 240},
    {"a.wav", "RIFF", "wav", TCarveStatus::Complete},
    {"a.avi", "RIFF", "avi", TCarveStatus::Complete},
    {"a.mp4", "MP4", "mp4", TCarveStatus::Complete},
    {"faststart.mp4", "MP4", "mp4", TCarveStatus::Complete},
    {"a.mov", "MP4", "mov", TCarveStatus::Complete},
    {"a.m4a", "MP4", "m4a", TCarveStatus::Complete},
    {"a.3gp", "MP4", "3gp", TCarveStatus::Complete},
    {"a.mp3", "MP3", "mp3", TCarveStatus::Complete},
    {"v1tag.mp3", "MP3", "mp3", TCarveStatus::Complete},
    {"a.flac", "FLAC", "flac", TCarveStatus::Ok},
    {"unsized.flac", "FLAC", "flac", TCarveStatus::Ok},
    {"a.ogg", "OGG", "ogg", TCarveStatus::Ok},
    {"a.opus", "OGG", "opus", TCarveStatus::Ok},
    {"a.mkv", "Matroska", "mkv", TCarveStatus::Complete},
    {"a.webm", "Matroska", "webm", TCarveStatus::Complete},
    {"live.mkv", "Matroska", "mkv", TCarveStatus::Complete},
};

constexpr int64_t kCluster = 4096;

TFile Junk(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    TFile j(n);
    for (auto& b : j) b = uint8_t(rng());
    return j;
}

TFile Cat(std::initializer_list<TFile> parts) {
    TFile all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TFile Slice(const TFile& f, size_t from, size_t to) { return TFile(f.begin() + ptrdiff_t(from), f.begin() + ptrdiff_t(to)); }

// The result of the first format that takes the bytes at start, and its name.
std::pair<std::string, TCarved> CarveAt(const TFile& bytes, int64_t start, const TCarveLimits& limits = {}) {
    TMemorySource src{zr::TBytes(bytes)};
    for (const auto& f : Formats()) {
        const size_t head = std::min(f.MinHead, bytes.size() - size_t(start));
        if (!f.Starts(zr::TBytes(bytes).subspan(size_t(start), head))) continue;
        TCarved c = f.Carve(src, start, limits);
        if (c.Status != TCarveStatus::NotThis) return {f.Name, c};
    }
    return {"", TCarved{}};
}

class CarveMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fSamples = std::make_unique<zr::test::MadeSamples>("zr-carve-media", kMakeSamples); }
    static void TearDownTestSuite() { fSamples.reset(); }
    void SetUp() override { ASSERT_TRUE(fSamples->Made()) << fSamples->Why(); }
    static TFile Sample(const std::string& name) { return fSamples->Sample(name); }

    static inline std::unique_ptr<zr::test::MadeSamples> fSamples;
};

TEST_F(CarveMedia, EachFormatOutOfJunkToItsExactEnd) {
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.File);
        const TFile file = Sample(s.File);
        const TFile disk = Cat({Junk(kCluster, 1), file, Junk(5000, 2)});
        const auto [format, c] = CarveAt(disk, kCluster);
        EXPECT_EQ(format, s.Format);
        EXPECT_EQ(c.Status, s.Status) << c.Reason;
        EXPECT_EQ(c.Length, int64_t(file.size()));
        EXPECT_EQ(c.Ext, s.Ext);
        EXPECT_EQ(c.Width, s.Width);
        EXPECT_EQ(c.Height, s.Height);
        EXPECT_TRUE(c.Pieces.empty());
    }
}

TEST_F(CarveMedia, CutShortByTheEndOfTheSpaceIsIncomplete) {
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.File);
        const TFile file = Sample(s.File);
        const size_t cut = file.size() * 3 / 5;
        const TFile disk = Cat({Junk(kCluster, 3), Slice(file, 0, cut)});
        const auto [format, c] = CarveAt(disk, kCluster);
        EXPECT_EQ(format, s.Format);
        EXPECT_EQ(c.Status, TCarveStatus::Incomplete);
        EXPECT_EQ(c.Length, int64_t(cut));
        EXPECT_FALSE(c.Reason.empty());
    }
}

TEST_F(CarveMedia, LongerThanTheCapIsIncomplete) {
    const TFile file = Sample("a.flac");
    TCarveLimits limits;
    limits.MaxFileBytes = int64_t(file.size()) / 2;
    const auto [format, c] = CarveAt(Cat({file, Junk(5000, 4)}), 0, limits);
    EXPECT_EQ(c.Status, TCarveStatus::Incomplete);
    EXPECT_EQ(c.Length, limits.MaxFileBytes);
    EXPECT_NE(c.Reason.find("largest"), std::string::npos) << c.Reason;
}

// Offset of the n-th occurrence of pattern, from from.
size_t Find(const TFile& f, std::initializer_list<uint8_t> pattern, size_t from = 0, int n = 1) {
    for (size_t i = from; i + pattern.size() <= f.size(); ++i)
        if (std::equal(pattern.begin(), pattern.end(), f.begin() + ptrdiff_t(i)) && --n == 0) return i;
    ADD_FAILURE() << "pattern not found";
    return 0;
}

TEST_F(CarveMedia, DamageIsNeverOk) {
    struct TCase {
        const char* File;
        std::function<void(TFile&)> Damage;
        bool NotThis;  // else listed, but Incomplete
    };
    const TCase cases[] = {
        // A byte of picture data: the IDAT chunk's CRC fails.
        {"a.png", [](TFile& f) { f[Find(f, {'I', 'D', 'A', 'T'}) + 100] ^= 0x40; }, false},
        // A restart marker out of its cycle.
        {"restart.jpg", [](TFile& f) { f[Find(f, {0xFF, 0xD3}) + 1] = 0xD5; }, false},
        // A restart marker outside a scan, before the frame: markers out of order.
        {"a.jpg", [](TFile& f) { f[Find(f, {0xFF, 0xDB}) + 1] = 0xD0; }, true},
        // A scan before its frame header.
        {"a.jpg", [](TFile& f) { f[Find(f, {0xFF, 0xC0}) + 1] = 0xDA; }, true},
        // A page of sound: its CRC fails.
        {"a.ogg", [](TFile& f) { f[Find(f, {'O', 'g', 'g', 'S'}, 0, 3) + 40] ^= 1; }, false},
        // A frame's CRC-16 fails.
        {"a.flac", [](TFile& f) { f[Find(f, {0xFF, 0xF8}, 0, 3) + 30] ^= 1; }, false},
        // The trailer is gone.
        {"a.gif", [](TFile& f) { f.back() = 0x00; }, false},
        // A file size the pixel rows do not fill.
        {"a.bmp", [](TFile& f) { f[3] ^= 0x10; }, true},
        // An IFD of no entries.
        {"a.tif", [](TFile& f) {
             const size_t ifd = f[4] | f[5] << 8 | f[6] << 16 | size_t(f[7]) << 24;
             f[ifd] = f[ifd + 1] = 0;
         }, true},
        // A chunk inside the RIFF list reaching past it.
        {"a.wav", [](TFile& f) { f[Find(f, {'f', 'm', 't', ' '}) + 5] = 0x40; }, true},
        {"a.webp", [](TFile& f) { f[17] += 1; }, true},
        // The picture's properties overrun their box: nothing after the file type is whole.
        {"a.heic", [](TFile& f) { f[Find(f, {'i', 'p', 'c', 'o'}) - 1] += 1; }, true},
        // A box inside the movie header one word too long.
        {"a.mp4", [](TFile& f) { f[Find(f, {'m', 'v', 'h', 'd'}) - 1] += 4; }, false},
        // The segment's children do not fill it.
        {"a.mkv", [](TFile& f) { f[Find(f, {0x18, 0x53, 0x80, 0x67}) + 11] += 3; }, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.File);
        TFile file = Sample(k.File);
        k.Damage(file);
        const auto [format, c] = CarveAt(Cat({Junk(kCluster, 5), file, Junk(kCluster, 6)}), kCluster);
        if (k.NotThis) {
            EXPECT_EQ(c.Status, TCarveStatus::NotThis) << format << " " << c.Length;
        } else {
            EXPECT_EQ(c.Status, TCarveStatus::Incomplete) << c.Reason;
            EXPECT_FALSE(c.Reason.empty());
            EXPECT_LE(c.Length, int64_t(file.size()));
        }
    }
}

// MP3 frames carry no check: a broken frame header ends the file there.
TEST_F(CarveMedia, Mp3EndsAtABrokenFrame) {
    TFile file = Sample("a.mp3");
    const size_t first = Find(file, {0xFF, 0xFB});
    const size_t third = Find(file, {0xFF, 0xFB}, first + 1, 2);
    file[third] = 0;
    const auto [format, c] = CarveAt(Cat({file, Junk(100, 7)}), 0);
    EXPECT_EQ(format, "MP3");
    EXPECT_EQ(c.Length, int64_t(third));
}

TEST_F(CarveMedia, ExifGivesCameraAndTimeAndTheThumbnailIsSteppedOver) {
    const TFile file = Sample("exif.jpg");
    const TFile thumb = Sample("thumb.jpg");
    const auto [format, c] = CarveAt(Cat({file, Junk(3000, 8)}), 0);
    EXPECT_EQ(c.Length, int64_t(file.size()));
    EXPECT_EQ(c.Camera, "Canon EOS 5D");
    ASSERT_TRUE(c.Time.has_value());
    EXPECT_EQ(*c.Time, 1623752430);  // 2021-06-15 10:20:30
    // The thumbnail inside is a JPEG of its own, which ends where it ends.
    const size_t inner = Find(file, {0xFF, 0xD8, 0xFF}, 2);
    const auto [innerFormat, t] = CarveAt(file, int64_t(inner));
    EXPECT_EQ(t.Status, TCarveStatus::Complete);
    EXPECT_EQ(t.Length, int64_t(thumb.size()));
    EXPECT_EQ(t.Width, 100u);
}

// A camera's multi-picture file: the first JPEG lists a second (a large preview) that
// follows its EOI, in an MPF segment after APP0.
TFile MakeMpf(const TFile& first, const TFile& second, uint32_t shiftSecond = 0) {
    const size_t at = 4 + size_t(first[4] << 8 | first[5]);
    constexpr size_t kSegment = 2 + 2 + 4 + 8 + 18 + 32;  // marker, length, "MPF\0", TIFF header, IFD, entries
    const size_t base = at + 8;                           // where the MPF offsets count from
    const uint32_t firstSize = uint32_t(first.size() + kSegment);
    const uint32_t secondAt = uint32_t(firstSize - base) + shiftSecond;
    const auto le32 = [](uint32_t v) { return TFile{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    const TFile seg = Cat({{0xFF, 0xE2, 0, uint8_t(kSegment - 2), 'M', 'P', 'F', 0},
                           {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x02, 0xB0, 7, 0, 32, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0},
                           le32(0x20030000), le32(firstSize), le32(0), {0, 0, 0, 0},
                           le32(0x00010002), le32(uint32_t(second.size())), le32(secondAt), {0, 0, 0, 0}});
    return Cat({Slice(first, 0, at), seg, Slice(first, at, first.size()), second});
}

TEST_F(CarveMedia, MultiPictureFileEndsWithItsLastPicture) {
    const TFile first = Sample("a.jpg"), second = Sample("progressive.jpg");
    const TFile mpf = MakeMpf(first, second);
    const size_t firstEnd = mpf.size() - second.size();
    {
        const auto [format, c] = CarveAt(Cat({mpf, Junk(2000, 15)}), 0);
        EXPECT_EQ(c.Status, TCarveStatus::Complete);
        EXPECT_EQ(c.Length, int64_t(mpf.size()));
    }
    {
        const auto [format, c] = CarveAt(Slice(mpf, 0, mpf.size() - 100), 0);
        EXPECT_EQ(c.Status, TCarveStatus::Incomplete);
    }
    {
        // The listed picture is not where the index says: the file ends with the first.
        const auto [format, c] = CarveAt(Cat({MakeMpf(first, second, 64), Junk(2000, 16)}), 0);
        EXPECT_EQ(c.Status, TCarveStatus::Complete);
        EXPECT_EQ(c.Length, int64_t(firstEnd));
    }
}

TEST_F(CarveMedia, MovieHeaderGivesTheTime) {
    const auto [format, c] = CarveAt(Sample("a.mp4"), 0);
    ASSERT_TRUE(c.Time.has_value());
    EXPECT_EQ(*c.Time, 1577934245);  // 2020-01-02 03:04:05
}

TFile Be32(uint64_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
TFile Box(const char* type, const TFile& body) {
    return Cat({Be32(8 + body.size()), TFile(type, type + 4), body});
}
// A box with a 64-bit size.
TFile LargeBox(const char* type, const TFile& body) {
    const uint64_t size = 16 + body.size();
    return Cat({Be32(1), TFile(type, type + 4), Be32(size >> 32), Be32(size & 0xFFFFFFFF), body});
}

TEST(CarveIso, BoxesAddUpWhateverTheirOrderAndSizeWidth) {
    // QuickTime puts a "meta" without version and flags in the movie header; the movie
    // header of version 1 has 64-bit times (2020-01-02 03:04:05 since 1904).
    const uint64_t created = 1577934245 + 2082844800ull;
    const TFile mvhd = Box("mvhd", Cat({{1, 0, 0, 0}, Be32(created >> 32), Be32(created & 0xFFFFFFFF), TFile(96, 0)}));
    const TFile meta = Box("meta", Box("hdlr", TFile(25, 0)));
    const TFile movie = Cat({Box("ftyp", Cat({TFile{'q', 't', ' ', ' '}, Be32(0), TFile{'q', 't', ' ', ' '}})),
                             Box("wide", {}), LargeBox("mdat", Junk(3000, 17)), Box("moov", Cat({mvhd, meta}))});
    const auto [format, c] = CarveAt(Cat({movie, Junk(500, 18)}), 0);
    EXPECT_EQ(format, "MP4");
    EXPECT_EQ(c.Status, TCarveStatus::Complete) << c.Reason;
    EXPECT_EQ(c.Length, int64_t(movie.size()));
    EXPECT_EQ(c.Ext, "mov");
    ASSERT_TRUE(c.Time.has_value());
    EXPECT_EQ(*c.Time, 1577934245);

    // A last box of size 0 runs to the end, which nothing tells: cut at the limit.
    const TFile open = Cat({Box("ftyp", Cat({TFile{'i', 's', 'o', 'm'}, Be32(0)})), Box("moov", mvhd), Be32(0),
                            TFile{'m', 'd', 'a', 't'}, Junk(2000, 19)});
    const auto [f2, o] = CarveAt(open, 0);
    EXPECT_EQ(o.Status, TCarveStatus::Incomplete);
    EXPECT_EQ(o.Length, int64_t(open.size()));
}

// A picture whose first piece ends at a cluster boundary, with other clusters between
// it and the rest.
struct TSplit {
    const char* File;
    int64_t CutCluster;
    int64_t GapClusters;
    int JunkKind;  // 0 random, 1 zeros, 2 text
};

TFile GapJunk(int kind, size_t n) {
    if (kind == 0) return Junk(n, 9);
    if (kind == 1) return TFile(n, 0);
    TFile t;
    const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\r\n";
    while (t.size() < n) t.insert(t.end(), line.begin(), line.end());
    t.resize(n);
    return t;
}

TEST_F(CarveMedia, TwoPiecesRejoinAcrossTheGap) {
    const TSplit cases[] = {
        {"a.png", 5, 3, 0},       {"a.png", 2, 1, 1},       {"a.png", 9, 7, 2},
        {"restart.jpg", 1, 2, 0}, {"restart.jpg", 2, 5, 2}, {"a.jpg", 4, 2, 0},
        {"a.jpg", 6, 1, 1},       {"a.jpg", 3, 4, 2},       {"progressive.jpg", 5, 3, 0},
    };
    TCarveLimits limits;
    limits.MaxGapBytes = 16 * kCluster;
    limits.ClusterBytes = kCluster;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.File) + " cut at cluster " + std::to_string(k.CutCluster));
        const TFile file = Sample(k.File);
        const size_t cut = size_t(k.CutCluster * kCluster);
        ASSERT_LT(cut, file.size());
        const TFile disk = Cat({Junk(kCluster, 10), Slice(file, 0, cut), GapJunk(k.JunkKind, size_t(k.GapClusters * kCluster)),
                                Slice(file, cut, file.size()), Junk(3000, 11)});
        const bool png = k.File[0] == 'a' && k.File[2] == 'p';
        const auto [format, c] = CarveAt(disk, kCluster, limits);
        EXPECT_EQ(c.Status, png ? TCarveStatus::Ok : TCarveStatus::Complete) << c.Reason;
        EXPECT_EQ(c.Length, int64_t(file.size()));
        const int64_t second = int64_t(cut) + k.GapClusters * kCluster;
        EXPECT_EQ(c.Pieces, (std::vector<TPiece>{{0, int64_t(cut)}, {second, int64_t(file.size() - cut)}}));

        // Without the search the first piece alone is listed, as cut short.
        const auto [f2, alone] = CarveAt(disk, kCluster);
        EXPECT_EQ(alone.Status, TCarveStatus::Incomplete);
        EXPECT_TRUE(alone.Pieces.empty());
    }
}

TEST_F(CarveMedia, SecondPieceBeyondTheWidestGapIsNotFound) {
    const TFile file = Sample("a.png");
    TCarveLimits limits;
    limits.MaxGapBytes = 2 * kCluster;
    const size_t cut = 3 * kCluster;
    const TFile disk = Cat({Slice(file, 0, cut), Junk(4 * kCluster, 12), Slice(file, cut, file.size())});
    const auto [format, c] = CarveAt(disk, 0, limits);
    EXPECT_EQ(c.Status, TCarveStatus::Incomplete);
    EXPECT_TRUE(c.Pieces.empty());
}

// ---------------------------------------------------------------- raws

// A small TIFF as cameras write them: IFD0 with the make, model, one strip and an EXIF
// IFD with the time taken. Make and model must be longer than 3 characters: shorter
// values would sit inside their entries.
TFile MakeRaw(bool little, const std::string& make, const std::string& model, bool canonHeader, bool dng) {
    TFile f;
    const auto u16 = [&](uint32_t v) {
        if (little)
            f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            f.insert(f.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    const auto u32 = [&](uint32_t v) {
        if (little)
            f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        else
            f.insert(f.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    const std::string when = "2019:12:31 23:59:58";
    const uint32_t entries = dng ? 8 : 7;
    const uint32_t ifd0 = 16, strings = ifd0 + 2 + entries * 12 + 4;
    const uint32_t makeAt = strings, modelAt = makeAt + uint32_t(make.size()) + 1;
    const uint32_t exifAt = (modelAt + uint32_t(model.size()) + 1 + 1) & ~1u;
    const uint32_t whenAt = exifAt + 2 + 12 + 4, stripAt = whenAt + 20, stripLen = 64 * 48 * 2;
    f.insert(f.end(), little ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
    u16(42);
    u32(ifd0);
    if (canonHeader)
        f.insert(f.end(), {'C', 'R', 2, 0, 0, 0, 0, 0});
    else
        f.resize(16);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    u16(entries);
    entry(256, 3, 1, 64);
    entry(257, 3, 1, 48);
    entry(271, 2, uint32_t(make.size()) + 1, makeAt);
    entry(272, 2, uint32_t(model.size()) + 1, modelAt);
    entry(273, 4, 1, stripAt);
    entry(279, 4, 1, stripLen);
    entry(34665, 4, 1, exifAt);
    if (dng) {
        u16(50706);
        u16(1);
        u32(4);
        f.insert(f.end(), {1, 4, 0, 0});
    }
    u32(0);
    f.insert(f.end(), make.begin(), make.end());
    f.push_back(0);
    f.insert(f.end(), model.begin(), model.end());
    f.push_back(0);
    f.resize(exifAt);
    u16(1);
    entry(36867, 2, 20, whenAt);
    u32(0);
    f.insert(f.end(), when.begin(), when.end());
    f.push_back(0);
    for (uint32_t i = 0; i < stripLen; ++i) f.push_back(uint8_t(i * 7));
    return f;
}

TEST(CarveRaws, TiffBasedRawsAreToldApartByContent) {
    struct TCase {
        bool Little;
        const char* Make;
        const char* Model;
        bool Canon, Dng;
        const char* Ext;
        const char* Camera;
    };
    const TCase cases[] = {
        {true, "Canon", "Canon EOS 5D Mark III", true, false, "cr2", "Canon EOS 5D Mark III"},
        {false, "NIKON CORPORATION", "NIKON D750", false, false, "nef", "NIKON D750"},
        {true, "SONY", "ILCE-7M3", false, false, "arw", "SONY ILCE-7M3"},
        {true, "Leica Camera AG", "M10 Monochrom", false, true, "dng", "Leica Camera AG M10 Monochrom"},
        {false, "Hasselblad", "X1D II 50C", false, false, "tif", "Hasselblad X1D II 50C"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Ext);
        const TFile raw = MakeRaw(k.Little, k.Make, k.Model, k.Canon, k.Dng);
        const auto [format, c] = CarveAt(Cat({Junk(512, 13), raw, Junk(700, 14)}), 512);
        EXPECT_EQ(format, "TIFF");
        EXPECT_EQ(c.Status, TCarveStatus::Complete);
        EXPECT_EQ(c.Length, int64_t(raw.size()));
        EXPECT_EQ(c.Ext, k.Ext);
        EXPECT_EQ(c.Camera, k.Camera);
        EXPECT_EQ(c.Width, 64u);
        EXPECT_EQ(c.Height, 48u);
        ASSERT_TRUE(c.Time.has_value());
        EXPECT_EQ(*c.Time, 1577836798);  // 2019-12-31 23:59:58
    }
}

TEST(CarveRaws, IfdChainThatLoopsEnds) {
    TFile raw = MakeRaw(true, "SONY", "X", false, false);
    // IFD0's next-IFD field pointing back at IFD0.
    const size_t next = 16 + 2 + 7 * 12;
    raw[next] = 16;
    const auto [format, c] = CarveAt(raw, 0);
    EXPECT_EQ(c.Status, TCarveStatus::Complete);
    EXPECT_EQ(c.Length, int64_t(raw.size()));
}

}  // namespace
