// The carving toolkit without sample files: the table of formats and the start index built
// from it, the type of a nameless file, a file read in three pieces, and hostile free space
// where each start's search for an end must not reach across the whole volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DeepScan.h"
#include "carve/Carve.h"
#include "carve/CarveReader.h"

namespace {

using namespace zr;
using namespace zr::carve;
using Bytes = std::vector<uint8_t>;

Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& c : b) c = uint8_t(rng());
    return b;
}

const TFormat& Named(std::string_view name) {
    for (const TFormat& f : Formats())
        if (name == f.Name) return f;
    throw std::runtime_error("no format " + std::string(name));
}

void PutLe(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Heads each format's start test takes, among them the ones keyed past their first byte
// (MP4 at 4, the RIFF forms at 8) and the one with no fixed bytes (a bare MP3 frame).
TEST(FormatTable, StartIndexOffersEveryFormatWhoseStartTestSaysYes) {
    const Bytes heads[] = {
        Of("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"),
        Of(std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16)),
        Of(std::string("\0\0\0\x18" "ftypisom\0\0\0\0", 16)),
        Of(std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16)),
        Of(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)),
        Of(std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)),
        Of(std::string("MM\0*\0\0\0\x08", 8)),
        Of(std::string("\xFF\xFB\x90\x64\0\0\0\0\0\0", 10)),  // MPEG-1 layer III, 128 kbit/s
        Of(std::string("ID3\x04\0\0\0\0\0\x10", 10)),
        Of("%PDF-1.7\n"),
    };
    for (const Bytes& head : heads) {
        SCOPED_TRACE(std::string(head.begin(), head.begin() + std::ptrdiff_t(std::min<size_t>(6, head.size()))));
        const uint64_t offered = Candidates(head);
        int took = 0;
        for (size_t i = 0; i < Formats().size(); ++i) {
            const TFormat& f = Formats()[i];
            if (!f.Carve || !f.Starts(head)) continue;
            ++took;
            EXPECT_TRUE(offered >> i & 1) << f.Name;
        }
        EXPECT_GT(took, 0) << "no format takes this head: the case tests nothing";
    }
    // Most positions of a disk offer no format at all.
    EXPECT_EQ(std::popcount(Candidates(Of("plain text, nothing else"))), 0);
}

TEST(FormatTable, EveryFormatHasANameAKindAnExtensionAndAWayToBeFound) {
    for (const TFormat& f : Formats()) {
        SCOPED_TRACE(f.Name);
        EXPECT_FALSE(f.Extensions.empty());
        EXPECT_TRUE(!f.Signatures.empty() || !f.FirstBytes.empty());
        for (const TSignature& s : f.Signatures) EXPECT_FALSE(s.Parts.empty() || s.Parts[0].Bytes.empty());
        EXPECT_LE(f.MinHead, 1024u) << "the search keeps no more than this ahead of a start";
    }
}

// Signatures name the type; where the start test has bytes enough it must agree.
TEST(FormatTable, TypeOfContentReadsTheSignaturesAndTheStartTests) {
    const struct {
        Bytes Head;
        std::string_view Ext;
    } cases[] = {
        {Of(std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16)), "heic"},
        {Of(std::string("\0\0\0\x18" "ftypM4A \0\0\0\0", 16)), "mp4"},
        {Of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), ""},  // OLE2: which of its kinds is unknown
        {Of(std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x68\x04\0\0\x16\0\0\0", 22)), "ico"},
        {Of("BMW service report, 2024, as plain text that starts with BM"), ""},
        {Of("<?xml version=\"1.0\"?>"), "xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Head.begin(), c.Head.begin() + 8));
        EXPECT_EQ(TypeOfContent(c.Head).Ext, c.Ext);
    }
    EXPECT_EQ(TypeOfContent(cases[1].Head).Format, &Named("MP4"));
}

// An icon of two images, a bitmap and a PNG, the PNG stored last but listed first.
Bytes Icon() {
    Bytes ico(6 + 2 * 16);
    PutLe(ico, 2, 1, 2);
    PutLe(ico, 4, 2, 2);
    const size_t bmpAt = ico.size(), bmpSize = 40 + 16 * 16 * 4, pngAt = bmpAt + bmpSize, pngSize = 90;
    const struct {
        uint8_t Side;
        size_t Size, At;
    } entries[] = {{32, pngSize, pngAt}, {16, bmpSize, bmpAt}};
    for (size_t i = 0; i < 2; ++i) {
        const size_t e = 6 + i * 16;
        ico[e] = ico[e + 1] = entries[i].Side;
        PutLe(ico, e + 4, 1, 2);
        PutLe(ico, e + 6, 32, 2);
        PutLe(ico, e + 8, entries[i].Size, 4);
        PutLe(ico, e + 12, entries[i].At, 4);
    }
    Bytes bmp = Noise(bmpSize, 7);
    PutLe(bmp, 0, 40, 4);
    Bytes png = Noise(pngSize, 8);
    std::memcpy(png.data(), "\x89PNG\r\n\x1A\n", 8);
    ico.insert(ico.end(), bmp.begin(), bmp.end());
    ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

TEST(FormatTable, IconEndsWithItsFurthestImage) {
    const Bytes ico = Icon();
    Bytes space = Noise(512, 9);
    space.insert(space.end(), ico.begin(), ico.end());
    const Bytes tail = Noise(700, 10);
    space.insert(space.end(), tail.begin(), tail.end());
    const TFormat& f = Named("ICO");
    ASSERT_TRUE(f.Starts(TBytes(space).subspan(512)));
    carve::TMemorySource src{TBytes(space)};
    const TCarved c = f.Carve(src, 512, {});
    EXPECT_EQ(c.Status, TCarveStatus::Complete) << c.Reason;
    EXPECT_EQ(c.Length, int64_t(ico.size()));
    EXPECT_EQ(c.Ext, "ico");
    EXPECT_EQ(c.Width, 32u);

    carve::TMemorySource shorter{TBytes(space).first(512 + ico.size() - 1)};
    EXPECT_EQ(f.Carve(shorter, 512, {}).Status, TCarveStatus::Incomplete);

    // An image that is neither a PNG nor a bitmap: not an icon after all.
    Bytes broken = ico;
    broken[6 + 2 * 16] ^= 0xFF;  // the bitmap header's size
    carve::TMemorySource bad{TBytes(broken)};
    EXPECT_EQ(f.Carve(bad, 0, {}).Status, TCarveStatus::NotThis);
}

// ---------------------------------------------------------------- pieces

// A file of 3000 bytes in three pieces with other bytes between them.
TEST(CarveReader, ReadsAFileInThreePiecesAsOne) {
    const Bytes file = Noise(3000, 1);
    const Bytes other = Noise(700, 2);
    Bytes space;
    space.insert(space.end(), file.begin(), file.begin() + 1000);
    space.insert(space.end(), other.begin(), other.begin() + 500);
    space.insert(space.end(), file.begin() + 1000, file.begin() + 1800);
    space.insert(space.end(), other.begin(), other.begin() + 200);
    space.insert(space.end(), file.begin() + 1800, file.end());
    carve::TMemorySource src{TBytes(space)};
    TReader r(src, 0, TCarveLimits{}, 64);  // small reads: every read meets a piece's end
    r.SetPieces({{0, 1000}, {1500, 800}, {2500, 0}});
    EXPECT_EQ(r.Size(), 3000);
    Bytes back(3000);
    ASSERT_TRUE(r.Read(0, back.data(), back.size()));
    EXPECT_EQ(back, file);
    EXPECT_EQ(r.At(999), file[999]);
    EXPECT_EQ(r.At(1000), file[1000]);
    EXPECT_EQ(r.Crc32(990, 820), Crc32(TBytes(file).subspan(990, 820)));
    EXPECT_EQ(r.PiecesOf(3000), (std::vector<TPiece>{{0, 1000}, {1500, 800}, {2500, 1200}}));
    EXPECT_EQ(r.PiecesOf(1200), (std::vector<TPiece>{{0, 1000}, {1500, 200}}));
    EXPECT_FALSE(r.Has(0, 3001));

    // The source's limit inside the last piece ends the file there.
    carve::TMemorySource shorter{TBytes(space).first(3000)};
    TReader cut(shorter, 0, TCarveLimits{});
    cut.SetPieces({{0, 1000}, {1500, 800}, {2500, 0}});
    EXPECT_EQ(cut.Size(), 2300);
    EXPECT_STREQ(cut.WhyShort(), "cut short by the end of the searched space");
}

// ---------------------------------------------------------------- hostile free space

// The search over a volume in memory; what it read of the device, in bytes.
int64_t SearchedBytes(const Bytes& volume) {
    class TCounting final : public IVolumeDevice {
    public:
        explicit TCounting(const Bytes& v) : fV(v) {}
        int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
            if (offset < 0) return -1;
            if (uint64_t(offset) >= fV.size()) return 0;
            const size_t n = std::min(count, fV.size() - size_t(offset));
            std::memcpy(buffer, fV.data() + offset, n);
            Bytes += int64_t(n);
            return int64_t(n);
        }
        int64_t Size() const override { return int64_t(fV.size()); }
        TSysError LastError() const override { return {}; }
        int64_t Bytes = 0;

    private:
        const std::vector<uint8_t>& fV;
    } device(volume);
    struct TNoRows final : IResultsSink {
        void AddFoundFile(const TFoundFile&) override {}
        void SetProgress(int) override {}
        void SetTaskbarProgress() override {}
        void SetStatusLine(const std::u16string&) override {}
        void SetFoundCounter(const std::u16string&) override {}
    } rows;
    TScanControl control;
    control.Sink = &rows;
    TWholeSpace space{int64_t(volume.size())};
    TDeepOptions options;
    options.SmallPictures = true;
    // Starts at every sector: a volume whose cluster size is unknown.
    SearchByContent(device, 0, space, {0, 512}, options, control);
    return device.Bytes;
}

// A ZIP local header at every sector of noise, that leaves its sizes to a data descriptor
// or says its data runs nearly to the volume's end: no start finds its end, and none may
// read the rest of the volume looking for it.
Bytes ZipHeadersAtEverySector(size_t size, uint16_t method, bool sized = false) {
    Bytes v = Noise(size, 3);
    for (size_t p = 0; p + 31 <= size; p += 512) {
        std::memset(v.data() + p, 0, 30);
        std::memcpy(v.data() + p, "PK\3\4", 4);
        PutLe(v, p + 4, 20, 2);
        PutLe(v, p + 6, 8, 2);  // sizes in a descriptor after the data
        PutLe(v, p + 8, method, 2);
        if (sized) {
            PutLe(v, p + 6, 0, 2);
            PutLe(v, p + 18, size - p - 200, 4);
            PutLe(v, p + 22, size - p - 200, 4);
        }
        PutLe(v, p + 26, 1, 2);
        v[p + 30] = 'a';
    }
    return v;
}

// A JPEG's header, frame and scan at every sector, its picture data running into the next.
Bytes JpegHeadersAtEverySector(size_t size) {
    static const uint8_t kHead[] = {
        0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
        0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00,  // 16x16, one component
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    Bytes v = Noise(size, 4);
    for (uint8_t& b : v)
        if (b == 0xFF) b = 0x7F;  // picture data with no markers in it
    for (size_t p = 0; p + sizeof kHead <= size; p += 512) std::memcpy(v.data() + p, kHead, sizeof kHead);
    return v;
}

TEST(HostileSpace, EndSearchesStayLinearInTheVolume) {
    const struct {
        const char* Name;
        Bytes (*Make)(size_t);
    } cases[] = {
        {"ZIP, stored members with descriptors", [](size_t n) { return ZipHeadersAtEverySector(n, 0); }},
        {"ZIP, deflated members with descriptors", [](size_t n) { return ZipHeadersAtEverySector(n, 8); }},
        {"ZIP, stored members to the volume's end", [](size_t n) { return ZipHeadersAtEverySector(n, 0, true); }},
        {"JPEG headers", JpegHeadersAtEverySector},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Four times the volume costs about four times the reading, a few times the volume:
        // not a read of the rest of it from every start.
        const size_t small = 1 << 20, large = 4 << 20;
        const int64_t a = SearchedBytes(c.Make(small)), b = SearchedBytes(c.Make(large));
        EXPECT_LT(b, 16 * int64_t(large));
        EXPECT_LT(b, 6 * a);
    }
}

}  // namespace
