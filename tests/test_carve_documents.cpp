// Carving documents, archives and databases: files made by their own tools or written out
// by their published layouts (tests/carve_documents.py, run at build time) are found inside
// other bytes to their last byte; cut short they are incomplete; with another file's bytes
// inside they are never taken as checked; a ZIP in two pieces is put back together.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "carve/Carve.h"

using namespace zr;
using namespace zr::carve;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kCluster = 4096;

// A file that can't be opened gives an empty vector, not an error, since the iterators of a failed
// stream yield nothing; Missing builds on that.
Bytes Load(const std::string& name) {
    std::ifstream f(std::filesystem::path(ZR_CARVE_FILES) / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in each
// run and a failure can be repeated.
Bytes Junk(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& c : b) c = uint8_t(rng());
    return b;
}

// Takes views, not copies: temporaries such as Junk(...) in the braces live until the caller's
// full expression ends, long enough for the copying here.
Bytes Join(std::initializer_list<TBytes> parts) {
    Bytes out;
    for (const TBytes p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const TFormat& Format(const std::string& name) {
    for (const TFormat& f : Formats())
        if (name == f.Name) return f;
    throw std::runtime_error("no format " + name);
}

// Carves the candidate at start of space, after checking that the format claims its head.
TCarved CarveAt(const std::string& format, const Bytes& space, int64_t start, TCarveLimits limits = {}) {
    const TFormat& f = Format(format);
    // The head stops at the end of the space, so a candidate with fewer than MinHead bytes left
    // gives a shorter view. start must not exceed space.size(), or the unsigned subtraction wraps.
    const TBytes head = TBytes(space).subspan(size_t(start), std::min(f.MinHead, space.size() - size_t(start)));
    // EXPECT, since a fatal ASSERT can't be used in a function that returns a value; the carve
    // therefore runs even when the claim fails.
    EXPECT_TRUE(f.Starts(head)) << format << " does not claim its own file's head";
    TMemorySource src{TBytes(space)};
    return f.Carve(src, start, limits);
}

// What carving an undamaged file must report. The damage test also reads Status, to choose how
// strict to be. An empty Title or a nullopt Time means that none may be reported, not that it goes
// unchecked.
struct TCase {
    const char* File;
    const char* Format;
    TCarveStatus Status;
    const char* Ext;
    const char* Title;
    std::optional<int64_t> Time;
};

// Shared by the whole-file, cut-short and damage tests. The damage test finds its row by File, so
// names must stay unique and a file damaged there needs a row here.
const TCase kCases[] = {
    {"classic.pdf", "PDF", TCarveStatus::Ok, "pdf", "Carved \u00e9t\u00e9 report", 1680667628},
    {"updated.pdf", "PDF", TCarveStatus::Ok, "pdf", "Revised title", 1704067200},
    {"modern.pdf", "PDF", TCarveStatus::Ok, "pdf", "Carved \u00e9t\u00e9 report", 1680667628},
    {"sloppy.pdf", "PDF", TCarveStatus::Ok, "pdf", "Carved \u00e9t\u00e9 report", 1680667628},
    {"report.docx", "ZIP", TCarveStatus::Ok, "docx", "Quarterly & Annual Report", 1680674828},
    {"sheet.xlsx", "ZIP", TCarveStatus::Ok, "xlsx", "Quarterly & Annual Report", 1680674828},
    {"slides.pptx", "ZIP", TCarveStatus::Ok, "pptx", "Quarterly & Annual Report", 1680674828},
    {"minutes.odt", "ZIP", TCarveStatus::Ok, "odt", "Minutes of the Meeting", 1641092645},
    {"table.ods", "ZIP", TCarveStatus::Ok, "ods", "", std::nullopt},
    {"book.epub", "ZIP", TCarveStatus::Ok, "epub", "A Book of Clusters", std::nullopt},
    {"tool.jar", "ZIP", TCarveStatus::Ok, "jar", "", std::nullopt},
    {"app.apk", "ZIP", TCarveStatus::Ok, "apk", "", std::nullopt},
    {"stored.zip", "ZIP", TCarveStatus::Ok, "zip", "", std::nullopt},
    {"streamed.zip", "ZIP", TCarveStatus::Ok, "zip", "", std::nullopt},
    {"streamed-stored.zip", "ZIP", TCarveStatus::Ok, "zip", "", std::nullopt},
    {"large.zip", "ZIP", TCarveStatus::Ok, "zip", "", std::nullopt},
    {"bzip2-streamed.zip", "ZIP", TCarveStatus::Complete, "zip", "", std::nullopt},
    {"letter.doc", "OLE2", TCarveStatus::Complete, "doc", "Caf\u00e9 letter", 1680674828},
    {"budget.xls", "OLE2", TCarveStatus::Complete, "xls", "", std::nullopt},
    {"big-sectors.xls", "OLE2", TCarveStatus::Complete, "xls", "Ledger", 1680674828},
    {"deck.ppt", "OLE2", TCarveStatus::Complete, "ppt", "", std::nullopt},
    {"mail.msg", "OLE2", TCarveStatus::Complete, "msg", "Lunch on Friday", std::nullopt},
    {"plain.rtf", "RTF", TCarveStatus::Complete, "rtf", "", std::nullopt},
    {"pack.7z", "7z", TCarveStatus::Ok, "7z", "", std::nullopt},
    {"old.rar", "RAR", TCarveStatus::Ok, "rar", "", std::nullopt},
    {"new.rar", "RAR", TCarveStatus::Ok, "rar", "", std::nullopt},
    {"notes.txt.gz", "gzip", TCarveStatus::Ok, "gz", "", std::nullopt},
    {"joined.gz", "gzip", TCarveStatus::Ok, "gz", "", std::nullopt},
    {"store.sqlite", "SQLite", TCarveStatus::Complete, "sqlite", "", std::nullopt},
    {"mail.pst", "PST", TCarveStatus::Complete, "pst", "", std::nullopt},
};

// The 7z file exists only where 7z is installed.
bool Missing(const TCase& c, const Bytes& file) {
    // An empty file is skipped either way, which keeps callers from computing file.size() - 8 on
    // zero. For a name other than pack.7z the EXPECT still fails the test.
    if (!file.empty()) return false;
    EXPECT_STREQ(c.File, "pack.7z") << "the fixture was not made";
    return true;
}

TEST(CarveDocuments, FindsEachFileInsideOtherBytesToItsLastByte) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.File);
        const Bytes file = Load(c.File);
        if (Missing(c, file)) continue;
        // The start at 8192 exposes offsets counted from the space instead of the file, and the
        // junk behind means that the end has to come from the file's own structure.
        const Bytes space = Join({Junk(2 * kCluster, 1), file, Junk(3 * kCluster, 2)});
        const TCarved r = CarveAt(c.Format, space, 2 * kCluster);
        EXPECT_EQ(r.Status, c.Status) << r.Reason;
        EXPECT_EQ(r.Length, int64_t(file.size())) << r.Reason;
        EXPECT_EQ(r.Ext, c.Ext);
        EXPECT_EQ(r.Title, c.Title);
        EXPECT_EQ(r.Time, c.Time);
        EXPECT_TRUE(r.Pieces.empty());
    }
}

TEST(CarveDocuments, FileCutShortByTheEndOfTheSpaceIsIncomplete) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.File);
        const Bytes file = Load(c.File);
        if (Missing(c, file)) continue;
        // A file of 9000 bytes is kept to 6000 and to 8992, so one cut loses a large part and the
        // other just the tail. Nothing follows the cut.
        for (const size_t keep : {file.size() * 2 / 3, file.size() - 8}) {
            const Bytes space = Join({Junk(kCluster, 3), TBytes(file).first(keep)});
            const TCarved r = CarveAt(c.Format, space, kCluster);
            EXPECT_EQ(r.Status, TCarveStatus::Incomplete) << keep << " bytes kept: " << r.Reason;
            EXPECT_LE(r.Length, int64_t(keep));
            EXPECT_FALSE(r.Reason.empty());
        }
    }
}

// Damage where each format's checks look: never Ok, and for the formats that can only be
// whole by their structure, not even that.
TEST(CarveDocuments, FileWithOtherBytesInsideIsNeverTakenAsChecked) {
    struct TDamage {
        const char* File;
        int64_t At;   // from the start; negative: from the end
        bool Cluster; // a whole cluster of other bytes, else one byte changed
    };
    const TDamage kDamage[] = {
        {"classic.pdf", 4 * kCluster, true},   {"modern.pdf", 5 * kCluster, true},
        {"updated.pdf", -8, false},            {"report.docx", 3 * kCluster, true},
        {"sheet.xlsx", 300, false},            {"minutes.odt", 700, false},
        {"book.epub", 1000, false},            {"stored.zip", 6 * kCluster, true},
        {"streamed.zip", 2 * kCluster, true},  {"large.zip", 5000, false},
        {"streamed-stored.zip", 9000, false},   {"bzip2-streamed.zip", -30, false},
        {"notes.txt.gz", kCluster, true},      {"joined.gz", -3, false},
        {"old.rar", kCluster, true},           {"new.rar", 2 * kCluster, true},
        {"pack.7z", -2, false},                {"letter.doc", -500, false},
        {"plain.rtf", 2 * kCluster, true},     {"store.sqlite", 100, false},
        {"mail.pst", 100, false},              {"mail.pst", 0x4400 + 20, false},
    };
    for (const TDamage& d : kDamage) {
        SCOPED_TRACE(std::string(d.File) + " at " + std::to_string(d.At));
        const TCase& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                       [&](const TCase& k) { return std::string(k.File) == d.File; });
        Bytes file = Load(d.File);
        if (Missing(c, file)) continue;
        // A negative At counts back from the end: -8 in a file of 10000 bytes gives 9992. If it
        // reached before the start, the cast would wrap to a huge value and the ASSERT below would
        // stop the test.
        const size_t at = size_t(d.At >= 0 ? d.At : int64_t(file.size()) + d.At);
        ASSERT_LT(at, file.size());
        if (d.Cluster) {
            const Bytes other = Junk(size_t(kCluster), 7);
            // Overwrites in place, so the length stays the same; near the end the copy is cut to
            // what is left, 1520 bytes for a file of 22000 damaged at 20480.
            std::copy_n(other.begin(), std::min(other.size(), file.size() - at), file.begin() + ptrdiff_t(at));
        } else {
            // XOR with a nonzero value changes the byte whatever it was; storing a constant might
            // leave it as it is.
            file[at] ^= 0x5A;
        }
        const Bytes space = Join({Junk(kCluster, 4), file, Junk(2 * kCluster, 5)});
        const TCarved r = CarveAt(c.Format, space, kCluster);
        EXPECT_NE(r.Status, TCarveStatus::Ok) << r.Reason;
        // A damaged file whose best was Ok may still come out Complete, but where Complete was the
        // best, that must be denied too.
        if (c.Status == TCarveStatus::Complete) {
            EXPECT_NE(r.Status, TCarveStatus::Complete) << r.Reason;
        }
    }
}

// Each format's first bytes followed by other bytes: nothing is listed.
TEST(CarveDocuments, ChanceMatchOfASignatureIsNotAFile) {
    struct TFalse {
        const char* Format;
        Bytes Head;
    };
    const Bytes zipHead = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 4, 0, 0, 0, 'a', '.', 'b', 'c'};
    const TFalse kFalse[] = {
        {"PDF", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}},
        {"ZIP", zipHead},
        {"OLE2", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
        {"RTF", {'{', '\\', 'r', 't', 'f', '1', ' '}},
        {"7z", {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}},
        {"RAR", {'R', 'a', 'r', '!', 0x1A, 7, 0}},
        {"RAR", {'R', 'a', 'r', '!', 0x1A, 7, 1, 0}},
        {"gzip", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}},
        {"SQLite", {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0}},
        {"PST", {'!', 'B', 'D', 'N', 1, 2, 3, 4, 'S', 'M', 23, 0}},
    };
    for (const TFalse& f : kFalse) {
        SCOPED_TRACE(f.Format);
        for (const uint32_t seed : {20u, 21u, 22u}) {
            Bytes space = f.Head;
            const Bytes rest = Junk(4 * size_t(kCluster), seed);
            space.insert(space.end(), rest.begin(), rest.end());
            // OLE2 needs its byte order mark at 28 to be claimed at all.
            if (std::string(f.Format) == "OLE2") {
                // The OLE2 head is 8 bytes, so these two land in the junk; without them the claim
                // check in CarveAt would fail the test.
                space[28] = 0xFE;
                space[29] = 0xFF;
            }
            const TCarved r = CarveAt(f.Format, space, 0);
            // NotThis, not Incomplete: a signature with nothing valid behind it must not be
            // offered as a file cut short, and so it has no length.
            EXPECT_EQ(r.Status, TCarveStatus::NotThis) << r.Reason;
            EXPECT_EQ(r.Length, 0);
        }
    }
}

TEST(CarveDocuments, LaterMembersOfAnArchiveAreNotAnArchiveOfTheirOwn) {
    const Bytes file = Load("report.docx");
    // The second local header: after the first member's header, name and data.
    const size_t second = 30 + LeU16(TBytes(file), 26) + LeU16(TBytes(file), 28) + LeU32(TBytes(file), 18);
    // Guards the offset above, which relies on the compressed size in the first header: a name of
    // 19 bytes, no extra field and 400 bytes of data give 30 + 19 + 0 + 400 = 449. A streamed
    // member has its size behind the data, so a fixture starting with one would stop here.
    ASSERT_EQ(LeU32(TBytes(file), second), 0x04034b50u);
    const TCarved r = CarveAt("ZIP", file, int64_t(second));
    EXPECT_EQ(r.Status, TCarveStatus::NotThis) << r.Reason;
}

// ---------------------------------------------------------------- a ZIP in two pieces

int64_t CentralDirectoryOffset(const Bytes& zip) {
    // The end record takes 22 bytes when the archive has no comment, so the search starts at the
    // last place it can be and steps back; a comment of 10 bytes puts it 10 steps earlier. The
    // archive must hold at least 22 bytes.
    size_t e = zip.size() - 22;
    while (e > 0 && LeU32(TBytes(zip), e) != 0x06054b50) --e;
    return int64_t(LeU32(TBytes(zip), e + 16));
}

TCarveLimits TwoPieceLimits(int64_t maxGap) {
    TCarveLimits l;
    l.MaxGapBytes = maxGap;
    l.ClusterBytes = kCluster;
    return l;
}

TEST(CarveDocuments, ZipInTwoPiecesIsFoundAcrossTheGapAtEveryClusterBoundary) {
    for (const char* name : {"report.docx", "stored.zip", "streamed.zip", "streamed-stored.zip"}) {
        const Bytes file = Load(name);
        const int64_t cd = CentralDirectoryOffset(file);
        ASSERT_GT(cd, kCluster) << name;
        // Breaks go up to the central directory, not into it, so the second piece holds the
        // directory whole. The ASSERT above makes sure that at least one break is tried.
        for (int64_t at = kCluster; at <= cd; at += kCluster) {
            SCOPED_TRACE(std::string(name) + " broken at " + std::to_string(at));
            const int64_t gap = 2 * kCluster;
            const Bytes space = Join({Junk(kCluster, 8), TBytes(file).first(size_t(at)), Junk(size_t(gap), 9),
                                      TBytes(file).subspan(size_t(at)), Junk(kCluster, 10)});
            const TCarved r = CarveAt("ZIP", space, kCluster, TwoPieceLimits(4 * kCluster));
            EXPECT_EQ(r.Status, TCarveStatus::Ok) << r.Reason;
            EXPECT_EQ(r.Length, int64_t(file.size()));
            // Piece offsets count from the start of the file, not of the space, and Length leaves
            // the gap out: broken at 8192 with a gap of 8192, the pieces are {0, 8192} and {16384,
            // size - 8192}.
            EXPECT_EQ(r.Pieces, (std::vector<TPiece>{{0, at}, {at + gap, int64_t(file.size()) - at}}));
        }
    }
}

// Small clusters: the break lies hundreds of boundaries before the stored member's end,
// where its CRC-32 is first seen to differ.
TEST(CarveDocuments, ZipStoredMemberBrokenFarFromItsEndIsFound) {
    const Bytes file = Load("photos.zip");
    TCarveLimits limits;
    limits.ClusterBytes = 512;
    limits.MaxGapBytes = 4096;
    // The division rounds 60000 down to a cluster boundary, 117 * 512 = 59904, so this break too
    // lies between two clusters.
    for (const int64_t at : {int64_t(512), int64_t(2048), int64_t(60000 / 512 * 512)}) {
        SCOPED_TRACE(at);
        const int64_t gap = 1536;
        const Bytes space = Join({TBytes(file).first(size_t(at)), Junk(size_t(gap), 13), TBytes(file).subspan(size_t(at))});
        const TCarved r = CarveAt("ZIP", space, 0, limits);
        EXPECT_EQ(r.Status, TCarveStatus::Ok) << r.Reason;
        EXPECT_EQ(r.Length, int64_t(file.size()));
        EXPECT_EQ(r.Pieces, (std::vector<TPiece>{{0, at}, {at + gap, int64_t(file.size()) - at}}));
    }
}

TEST(CarveDocuments, ZipSecondPieceIsNotTakenFromAnotherArchiveInTheGap) {
    const Bytes file = Load("report.docx"), other = Load("tool.jar");
    const int64_t at = 2 * kCluster;
    // The gap is another archive whole, padded to its clusters.
    Bytes gap = other;
    // Rounds up to whole clusters, 5000 bytes to 8192, so that the document resumes on a boundary.
    // The padded archive must stay within the 4 clusters allowed below, or the right second piece
    // is out of reach.
    gap.resize(size_t((int64_t(other.size()) + kCluster - 1) / kCluster * kCluster), 0);
    const Bytes space = Join({TBytes(file).first(size_t(at)), gap, TBytes(file).subspan(size_t(at))});
    const TCarved r = CarveAt("ZIP", space, 0, TwoPieceLimits(4 * kCluster));
    EXPECT_EQ(r.Status, TCarveStatus::Ok) << r.Reason;
    EXPECT_EQ(r.Ext, "docx");
    EXPECT_EQ(r.Length, int64_t(file.size()));
    EXPECT_EQ(r.Pieces, (std::vector<TPiece>{{0, at}, {at + int64_t(gap.size()), int64_t(file.size()) - at}}));
}

TEST(CarveDocuments, ZipWhoseSecondPieceIsOutOfReachIsIncomplete) {
    const Bytes file = Load("report.docx");
    const int64_t at = 3 * kCluster, gap = 4 * kCluster;
    const Bytes space = Join({TBytes(file).first(size_t(at)), Junk(size_t(gap), 11), TBytes(file).subspan(size_t(at))});
    // With 0 no gap is allowed; the other limit, 12288, is one cluster short of the gap of 16384,
    // so the second piece lies just beyond it.
    for (const int64_t maxGap : {int64_t(0), gap - kCluster}) {
        SCOPED_TRACE(maxGap);
        const TCarved r = CarveAt("ZIP", space, 0, TwoPieceLimits(maxGap));
        EXPECT_EQ(r.Status, TCarveStatus::Incomplete) << r.Reason;
        EXPECT_TRUE(r.Pieces.empty());
        // At least the members before the break; where the break is, nothing says.
        EXPECT_GE(r.Length, 2 * kCluster);
        EXPECT_LT(r.Length, int64_t(space.size()));
    }
}

// ---------------------------------------------------------------- where PDFs end

TEST(CarveDocuments, PdfEndsAtItsOwnEofWhenAnotherPdfFollows) {
    const Bytes first = Load("classic.pdf"), second = Load("modern.pdf");
    Bytes padded = first;
    // Zeros up to the next cluster, where the second PDF starts; neither they nor the second
    // file's ending may count toward the first one's length.
    padded.resize(size_t((int64_t(first.size()) + kCluster - 1) / kCluster * kCluster), 0);
    const Bytes space = Join({padded, second});
    const TCarved r = CarveAt("PDF", space, 0);
    EXPECT_EQ(r.Status, TCarveStatus::Ok) << r.Reason;
    EXPECT_EQ(r.Length, int64_t(first.size()));

    // Cut short, it ends no later than where the next one starts.
    const int64_t keep = 5 * kCluster;
    // The first PDF stops at 20480 and the next head follows directly; the second file's ending
    // must not be taken for the first's.
    const Bytes cut = Join({TBytes(first).first(size_t(keep)), second});
    const TCarved c = CarveAt("PDF", cut, 0);
    EXPECT_EQ(c.Status, TCarveStatus::Incomplete) << c.Reason;
    EXPECT_LE(c.Length, keep);
}

TEST(CarveDocuments, PdfWithAnUpdateCutOffKeepsTheRevisionBefore) {
    const Bytes classic = Load("classic.pdf"), updated = Load("updated.pdf");
    // Makes room for the 40 bytes of update kept below. updated.pdf is taken to begin with the
    // bytes of classic.pdf, which is why the earlier revision ends at classic.size().
    ASSERT_GT(updated.size(), classic.size() + 40);
    // The update's objects begin, but its cross-references are another file's bytes.
    const Bytes space = Join({TBytes(updated).first(classic.size() + 40), Junk(2 * kCluster, 12)});
    const TCarved r = CarveAt("PDF", space, 0);
    // Incomplete although the revision kept is whole, since an update had begun; its 40 bytes are
    // left out of the length.
    EXPECT_EQ(r.Status, TCarveStatus::Incomplete) << r.Reason;
    EXPECT_EQ(r.Length, int64_t(classic.size()));
}

}  // namespace
