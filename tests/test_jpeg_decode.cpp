// The entropy decoder of JPEGs: real pictures of each coding decode to the MCU count
// their frame gives; a cluster of another picture or of noise in the middle is found,
// with the place to resume before it; the right continuation beats a wrong one; hostile
// headers are refused or broken within bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carve/JpegDecode.h"
#include "support/MadeSamples.h"

namespace {

using namespace zr::carve::jpeg;
using TFile = std::vector<uint8_t>;
constexpr int64_t kCluster = 4096;

const char* kMakeSamples = R"SH(
set -e
export MAGICK_THREAD_LIMIT=1
convert -seed 7 -size 643x481 plasma: -depth 8 ppm:p.ppm
convert -seed 9 -size 643x481 plasma: -depth 8 -write ppm:o.ppm -sampling-factor 2x2 other.jpg
convert p.ppm -sampling-factor 2x2 b420.jpg
convert p.ppm -sampling-factor 1x1 b444.jpg
convert p.ppm -colorspace Gray gray.jpg
convert p.ppm -sampling-factor 2x2 -interlace Plane progressive.jpg
cjpeg -restart 2 p.ppm >restart.jpg
cjpeg p.ppm >standard.jpg
cjpeg o.ppm >other-standard.jpg
)SH";

class JpegDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fSamples = std::make_unique<zr::test::MadeSamples>("jpeg-decode", kMakeSamples); }
    static void TearDownTestSuite() { fSamples.reset(); }
    // The scripts install ImageMagick and cjpeg: samples that cannot be made are a failure.
    void SetUp() override { ASSERT_TRUE(fSamples->Made()) << fSamples->Why(); }
    static TFile Sample(const std::string& name) { return fSamples->Sample(name); }
    static std::unique_ptr<zr::test::MadeSamples> fSamples;
};
std::unique_ptr<zr::test::MadeSamples> JpegDecode::fSamples;

struct TSample {
    const char* File;
    int64_t Mcus;  // over all scans; 0: progressive, counted by the frame
    int64_t McusX, McusY;
};

// 643x481: MCUs of 16x16 for 4:2:0, 8x8 for 4:4:4 and grey; the last ones partly padding.
const TSample kSamples[] = {
    {"b420.jpg", 41 * 31, 41, 31},
    {"b444.jpg", 81 * 61, 81, 61},
    {"gray.jpg", 81 * 61, 81, 61},
    {"restart.jpg", 41 * 31, 41, 31},
    {"progressive.jpg", 0, 41, 31},
};

TEST_F(JpegDecode, RealPicturesDecodeToTheirMcuCount) {
    for (const TSample& s : kSamples) {
        SCOPED_TRACE(s.File);
        const TFile f = Sample(s.File);
        TDecoder d;
        const TDecodeResult r = d.Decode(f, 0);
        ASSERT_EQ(r.How, TDecodeResult::Ok) << r.Reason << " at " << r.At;
        EXPECT_EQ(r.At, int64_t(f.size()));
        ASSERT_NE(d.Frame(), nullptr);
        EXPECT_EQ(d.Frame()->McusX, s.McusX);
        EXPECT_EQ(d.Frame()->McusY, s.McusY);
        if (s.Mcus) {
            EXPECT_EQ(r.Mcus, s.Mcus);
            EXPECT_EQ(r.Scans, 1);
        } else {
            // Each scan of one component counts that component's blocks, without padding.
            EXPECT_GT(r.Scans, 4);
            EXPECT_GT(r.Mcus, s.McusX * s.McusY * 2);
        }
    }
}

// Fed a piece at a time, from where each NeedMore says, the decoder ends where it does on
// the whole file: what it rolls back on running short is all it took.
TEST_F(JpegDecode, PiecewiseFeedingMatchesWholeDecode) {
    for (const char* name : {"b420.jpg", "restart.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(name);
        const TFile f = Sample(name);
        TDecoder whole;
        const TDecodeResult all = whole.Decode(f, 0);
        ASSERT_EQ(all.How, TDecodeResult::Ok) << all.Reason;
        TDecoder d;
        TDecodeResult r;
        int64_t from = 0;
        for (int calls = 0; calls < 10000; ++calls) {
            const size_t n = std::min<size_t>(f.size() - size_t(from), 1000 + size_t(calls % 7) * 111);
            r = d.Decode(zr::carve::jpeg::TBytes(f).subspan(size_t(from), n), from);
            if (r.How != TDecodeResult::NeedMore) break;
            ASSERT_GE(r.At, from);
            from = r.At;
        }
        EXPECT_EQ(r.How, TDecodeResult::Ok) << r.Reason;
        EXPECT_EQ(r.Mcus, all.Mcus);
        EXPECT_EQ(r.At, all.At);
    }
}

TFile Replaced(TFile f, int64_t at, const TFile& with, int64_t from) {
    std::copy_n(with.begin() + from, kCluster, f.begin() + at);
    return f;
}

TFile Noise() {
    std::mt19937 rng(5);
    TFile n(size_t(kCluster) * 40);
    for (uint8_t& b : n) b = uint8_t(rng());
    return n;
}

// A cluster of noise or of another picture's coded data over the middle of a picture:
// found, and the place to resume from lies before it. From there the file's own next
// cluster decodes cleanly and follows the rows above better than the other picture's.
TEST_F(JpegDecode, ForeignClusterIsFoundAndTheRightContinuationWins) {
    const TFile other = Sample("other.jpg");
    const TFile noise = Noise();
    for (const TSample& s : kSamples) {
        const TFile f = Sample(s.File);
        const int64_t at = int64_t(f.size()) / kCluster / 2 * kCluster;
        for (const TFile* foreign : {&other, &noise}) {
            SCOPED_TRACE(std::string(s.File) + (foreign == &noise ? " with noise" : " with another picture"));
            const TFile bad = Replaced(f, at, *foreign, at);
            TDecoder d(kCluster);
            const TDecodeResult r = d.Decode(bad, 0);
            ASSERT_EQ(r.How, TDecodeResult::Broken);
            EXPECT_LE(r.LastGoodUnitEnd, at);
            EXPECT_GT(r.LastGoodUnitEnd, at - kCluster);
            ASSERT_GE(r.At, at);

            const size_t keep = size_t(at - r.LastGoodUnitEnd);
            TFile right(f.begin() + r.LastGoodUnitEnd, f.begin() + at + kCluster);
            TFile wrong(f.begin() + r.LastGoodUnitEnd, f.begin() + at);
            wrong.insert(wrong.end(), other.begin() + at, other.begin() + at + kCluster);
            const TTrial good = d.Trial(r.Checkpoint, right, keep);
            const TTrial worse = d.Trial(r.Checkpoint, wrong, keep);
            EXPECT_TRUE(good.Clean) << good.Reason;
            if (worse.Clean) {
                ASSERT_GT(good.Blocks, 0);
                EXPECT_LT(good.Score, worse.Score);
            }

            // And on from the checkpoint over the rest of the file, to its end.
            ASSERT_TRUE(d.Restore(r.Checkpoint));
            const TDecodeResult rest = d.Decode(zr::carve::jpeg::TBytes(f).subspan(size_t(r.LastGoodUnitEnd)),
                                                r.LastGoodUnitEnd);
            EXPECT_EQ(rest.How, TDecodeResult::Ok) << rest.Reason;
            EXPECT_EQ(rest.At, int64_t(f.size()));
        }
    }
}

// With the standard Huffman tables both pictures share, another picture's cluster mostly
// decodes cleanly: only the DC values tell it. From the state at each unit boundary the
// file's own next cluster follows the rows above better than any cluster of the other.
TEST_F(JpegDecode, DcContinuityPicksTheFilesOwnCluster) {
    const TFile f = Sample("standard.jpg");
    const TFile other = Sample("other-standard.jpg");
    int clean = 0;
    for (int64_t at = kCluster; at + kCluster < int64_t(f.size()); at += 2 * kCluster) {
        SCOPED_TRACE(at);
        // The state at a boundary: decode what lies before it, to NeedMore.
        TDecoder d(kCluster);
        ASSERT_EQ(d.Decode(zr::carve::jpeg::TBytes(f).first(size_t(at)), 0).How, TDecodeResult::NeedMore);
        const TState s = d.State();
        ASSERT_LE(s.C.Pos, at);
        const size_t keep = size_t(at - s.C.Pos);
        const TFile right(f.begin() + s.C.Pos, f.begin() + at + kCluster);
        const TTrial good = d.Trial(s, right, keep);
        ASSERT_TRUE(good.Clean) << good.Reason;
        ASSERT_GT(good.Blocks, 0);
        for (int64_t w = 0; w + kCluster <= int64_t(other.size()); w += 3 * kCluster) {
            TFile wrong(f.begin() + s.C.Pos, f.begin() + at);
            wrong.insert(wrong.end(), other.begin() + w, other.begin() + w + kCluster);
            const TTrial bad = d.Trial(s, wrong, keep);
            if (!bad.Clean) continue;
            ++clean;
            EXPECT_LT(good.Score, bad.Score) << "other's cluster at " << w;
        }
    }
    EXPECT_GT(clean, 0);  // else the scores were never put to the test
}

// Hostile headers and data, built here: each is refused or found broken, quickly and
// without allocating what the header claims.
struct TBuilder {
    TFile B;
    TBuilder() : B(2, 0xFF) { B[1] = 0xD8; }
    TBuilder& Seg(uint8_t code, TFile payload) {
        const size_t len = payload.size() + 2;
        B.insert(B.end(), {0xFF, code, uint8_t(len >> 8), uint8_t(len)});
        B.insert(B.end(), payload.begin(), payload.end());
        return *this;
    }
    TBuilder& Data(TFile d) {
        B.insert(B.end(), d.begin(), d.end());
        return *this;
    }
    TBuilder& Frame(uint8_t code, uint16_t w, uint16_t h, int comps = 1, uint8_t precision = 8) {
        TFile p{precision, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), uint8_t(comps)};
        for (int i = 0; i < comps; ++i) p.insert(p.end(), {uint8_t(i + 1), 0x11, 0});
        return Seg(code, p);
    }
    // One code per table, of length 1: DC difference 0, and the AC symbol given.
    TBuilder& Tables(uint8_t acSymbol = 0x00) {
        TFile p{0x00, 1};
        p.resize(17, 0);
        p.push_back(0);
        p.push_back(0x10);
        p.push_back(1);
        p.resize(p.size() + 15, 0);
        p.push_back(acSymbol);
        return Seg(0xC4, p);
    }
    TBuilder& Scan(TFile tail = {0, 63, 0}, uint8_t tables = 0x00) {
        TFile p{1, 1, tables};
        p.insert(p.end(), tail.begin(), tail.end());
        return Seg(0xDA, p);
    }
    TFile Eoi() {
        TFile f = B;
        f.insert(f.end(), {0xFF, 0xD9});
        return f;
    }
};

TFile HuffCounts(std::vector<std::pair<int, int>> lengths, int symbols) {
    TFile p{0x00};
    p.resize(17, 0);
    for (auto [len, n] : lengths) p[size_t(len)] = uint8_t(n);
    p.resize(17 + size_t(symbols), 0);
    return p;
}

TFile RestartMarkers(int n) {
    TFile f;
    for (int i = 0; i < n; ++i) f.insert(f.end(), {0xFF, uint8_t(0xD0 + i % 8)});
    return f;
}

TFile ManyDcScans(int n) {
    TBuilder b;
    b.Frame(0xC2, 8, 8).Tables();
    for (int i = 0; i < n; ++i) b.Scan({0, 0, 0}).Data({0x7F});
    return b.Eoi();
}

// Bits to bytes as a scan holds them: padded with ones, 0xFF stuffed.
TFile Pack(const std::string& bits) {
    TFile f;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t j = 0; j < 8; ++j) b = uint8_t(b << 1 | (i + j < bits.size() ? bits[i + j] == '1' : 1));
        f.push_back(b);
        if (b == 0xFF) f.push_back(0);
    }
    return f;
}

// 512x512 blocks, a DC scan of one bit a block, then bands of end-of-band runs of 32767
// blocks, first and refining: far more blocks than bits.
TFile EndOfBandRuns(int refinements) {
    TBuilder b;
    b.Frame(0xC2, 4096, 4096).Tables(0xE0);
    b.Scan({0, 0, 0}).Data(TFile(512 * 512 / 8, 0));
    std::string runs;
    for (int i = 0; i < 9; ++i) runs += "0" + std::string(14, '1');
    b.Scan({1, 63, 0x01}).Data(Pack(runs));
    for (int i = 0; i < refinements; ++i) b.Scan({1, 63, 0x10}).Data(Pack(runs));
    return b.Eoi();
}

TFile LongTable() {
    TFile p{0x00};
    p.resize(17, 0);
    p[15] = 200;
    p[16] = 100;
    p.resize(17 + 300, 0);
    return p;
}

struct THostile {
    const char* Name;
    TFile Bytes;
    TDecodeResult::EHow How;
    const char* Reason;  // a part of it
};

TEST(JpegDecodeHostile, RefusedOrBrokenWithinBounds) {
    const THostile cases[] = {
        {"four blocks, each two bits", TBuilder().Frame(0xC0, 16, 16).Tables().Scan().Data({0x00}).Eoi(),
         TDecodeResult::Ok, ""},
        {"cut short", TBuilder().Frame(0xC0, 16, 16).Tables().Scan().B, TDecodeResult::NeedMore, ""},
        {"a progressive frame of 65535x65535", TBuilder().Frame(0xC2, 65535, 65535, 3).Tables().Eoi(),
         TDecodeResult::Refused, "too large"},
        {"a baseline frame of 65535x65535 on a little data",
         TBuilder().Frame(0xC0, 65535, 65535).Tables().Scan().Data(TFile(1000, 0)).Eoi(), TDecodeResult::Broken,
         "runs into a marker"},
        {"more codes than a length has room for", TBuilder().Seg(0xC4, HuffCounts({{1, 3}}, 3)).Eoi(),
         TDecodeResult::Broken, "impossible Huffman table"},
        {"a table where every code is valid", TBuilder().Seg(0xC4, HuffCounts({{1, 2}}, 2)).Eoi(),
         TDecodeResult::Broken, "impossible Huffman table"},
        {"more than 256 symbols", TBuilder().Seg(0xC4, LongTable()).Eoi(), TDecodeResult::Broken, "256"},
        {"endless restart markers",
         TBuilder().Frame(0xC0, 16, 8).Seg(0xDD, {0, 1}).Tables().Scan().Data(RestartMarkers(20000)).Eoi(),
         TDecodeResult::Broken, "runs into a marker"},
        {"restart markers out of turn",
         TBuilder().Frame(0xC0, 24, 8).Seg(0xDD, {0, 1}).Tables().Scan().Data({0x3F, 0xFF, 0xD0, 0x3F, 0xFF, 0xD5, 0x3F}).Eoi(),
         TDecodeResult::Broken, "out of sequence"},
        {"too many scans", ManyDcScans(300), TDecodeResult::Refused, "too many scans"},
        {"end-of-band runs over a large progressive frame", EndOfBandRuns(60), TDecodeResult::Ok, ""},
        {"a block of more than 64 coefficients",
         TBuilder().Frame(0xC0, 8, 8).Tables(0xF0).Scan().Data({0x07}).Eoi(), TDecodeResult::Broken, "64"},
        {"data left over past the MCU count",
         TBuilder().Frame(0xC0, 8, 8).Tables().Scan().Data({0x3F, 0x3F}).Eoi(), TDecodeResult::Broken,
         "MCU count"},
        {"a scan of an undefined table", TBuilder().Frame(0xC0, 8, 8).Tables().Scan({0, 63, 0}, 0x11).Eoi(),
         TDecodeResult::Broken, "undefined Huffman table"},
        {"arithmetic coding", TBuilder().Frame(0xC9, 8, 8).Eoi(), TDecodeResult::Refused, "arithmetic"},
        {"lossless coding", TBuilder().Frame(0xC3, 8, 8).Eoi(), TDecodeResult::Refused, "lossless"},
        {"12-bit baseline", TBuilder().Frame(0xC0, 8, 8, 1, 12).Eoi(), TDecodeResult::Refused, "precision"},
        {"an MCU of more than ten blocks", [] {
             TBuilder b;
             b.Seg(0xC0, {8, 0, 32, 0, 32, 2, 1, 0x44, 0, 2, 0x11, 0});
             b.Tables().Seg(0xDA, {2, 1, 0, 2, 0, 0, 63, 0});
             return b.Eoi();
         }(), TDecodeResult::Broken, "ten blocks"},
    };
    for (const THostile& c : cases) {
        SCOPED_TRACE(c.Name);
        TDecoder d;
        const TDecodeResult r = d.Decode(c.Bytes, 0);
        EXPECT_EQ(r.How, c.How) << r.Reason;
        EXPECT_NE(r.Reason.find(c.Reason), std::string::npos) << r.Reason;
        EXPECT_LE(r.At, int64_t(c.Bytes.size()));
    }
}

}  // namespace
