// The preview's parsers of untrusted file content: which text encoding a head is in, the
// text and thumbnail of Office documents, and the length and facts of sound and film.
// Hostile inputs are built here byte by byte (ZIPs with zlib); real documents come from
// python3's zipfile and real media from ffmpeg, made once for the PreviewSamples suite.
#include <gtest/gtest.h>

#include <memory>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Stream.h"
#include "preview/MediaPreview.h"
#include "preview/OfficePreview.h"
#include "preview/PreviewSource.h"
#include "preview/TextPreview.h"
#include "uFuncs.h"
#include "support/MadeSamples.h"

namespace {

namespace fs = std::filesystem;
using namespace zr::preview;
using TFile = std::vector<uint8_t>;

// A plain literal converts to a view that ends at its first NUL. Data holding zeros has to come as
// a string_view with an explicit length, as the case "zeros inside 8-bit text" does.
TFile Bytes(std::string_view s) { return TFile(s.begin(), s.end()); }

// A length past the end gives the whole file, so callers may cut at any number.
TFile Prefix(const TFile& f, size_t n) { return TFile(f.begin(), f.begin() + ptrdiff_t(std::min(n, f.size()))); }

TFile Cat(std::initializer_list<TFile> parts) {
    TFile all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Little-endian, as ZIP, RIFF and Ogg store numbers. Bits above the low 16 are dropped.
void Put16(TFile& f, uint32_t v) {
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
}
// The low half goes first, so 0x04034b50 comes out as the bytes 50 4B 03 04, the "PK" signature of
// a ZIP local header.
void Put32(TFile& f, uint32_t v) {
    Put16(f, v & 0xFFFF);
    Put16(f, v >> 16);
}
void Put64(TFile& f, uint64_t v) {
    Put32(f, uint32_t(v));
    Put32(f, uint32_t(v >> 32));
}
// Big-endian, as FLAC and MP4 store numbers; the wider forms below put the high half first for the
// same reason.
void Be16(TFile& f, uint32_t v) {
    f.push_back(uint8_t(v >> 8));
    f.push_back(uint8_t(v));
}
void Be32(TFile& f, uint32_t v) {
    Be16(f, v >> 16);
    Be16(f, v & 0xFFFF);
}
void Be64(TFile& f, uint64_t v) {
    Be32(f, uint32_t(v >> 32));
    Be32(f, uint32_t(v));
}
// Overwrites four bytes in place, low byte first, without growing the file: at + 4 must not pass
// its end.
void Set32(TFile& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void Set16(TFile& f, size_t at, uint32_t v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

// A whole file, and a source over it that counts what it is asked for.
class TCountingSource final : public zr::IByteSource {
public:
    // size: the file's length; the bytes at each offset of pieces, zeros elsewhere.
    TCountingSource(uint64_t size, std::map<uint64_t, TFile> pieces) : fSize(size), fPieces(std::move(pieces)) {}
    // A whole file is one piece at offset 0, so nothing is filled in with zeros.
    explicit TCountingSource(const TFile& whole) : fSize(whole.size()), fPieces{{0, whole}} {}
    uint64_t Size() const override { return fSize; }
    // Zeros the buffer, then copies from each piece the part that overlaps the request. For a
    // piece of 10 bytes at 100 and a read of 20 at 105, from is 105 and to is 110: five bytes are
    // taken from the piece's sixth byte on and put at the buffer's start. A read at or past the
    // end returns an empty result; one that crosses the end is shortened.
    zr::TReadResult Read(uint64_t offset, uint8_t* buffer, size_t count) override {
        if (offset >= fSize) return {};
        const size_t n = size_t(std::min<uint64_t>(count, fSize - offset));
        std::memset(buffer, 0, n);
        for (const auto& [at, bytes] : fPieces) {
            const uint64_t from = std::max(at, offset), to = std::min<uint64_t>(at + bytes.size(), offset + n);
            if (from < to) std::memcpy(buffer + (from - offset), bytes.data() + (from - at), size_t(to - from));
        }
        Read_ += n;
        return {n, {}};
    }
    // Reports everything from the offset to the end as one extent.
    zr::TExtent ExtentAt(uint64_t offset) override { return {fSize - offset, false}; }
    // Bytes handed out, counted after shortening at the end of the file. Tests set it back to 0
    // after reading a head, so that just the parser's own reads count.
    uint64_t Read_ = 0;

private:
    uint64_t fSize;
    std::map<uint64_t, TFile> fPieces;
};

// ---------------------------------------------------------------- text

TFile Utf16(std::u16string_view s, bool little, bool bom) {
    TFile f;
    // The byte order selects the writing function, so the mark 0xFEFF becomes FF FE in
    // little-endian and FE FF in big-endian. Units are written unchecked, which lets the cases
    // include lone surrogates.
    if (bom) (little ? Put16 : Be16)(f, 0xFEFF);
    for (const char16_t c : s) (little ? Put16 : Be16)(f, c);
    return f;
}

TEST(PreviewText, EncodingsAndWhatIsNotText) {
    struct TCase {
        const char* Name;
        TFile Head;
        TEncoding Encoding;
        size_t Bom;
        std::u16string Text;
    };
    // The Cyrillic letters and the dash have high bytes other than zero, so the UTF-16 cases
    // without a mark cannot be recognised by a zero in every second byte alone.
    const std::u16string mixed = u"Hello, \u043C\u0438\u0440 \u2014 caf\u00E9\r\n\tend";
    // Holds characters of two, three and four bytes; the last one becomes a surrogate pair in the
    // expected UTF-16 text.
    const TFile utf8 = Bytes("na\xC3\xAF" "ve \xE2\x80\x94 \xF0\x9F\x98\x80!");
    // Neighbouring cases mark the borders. An unfinished character at the end still counts as
    // UTF-8 when a complete one, the euro sign, came before it, but "caf" and a single E9 is
    // Latin-1. A mark settles the encoding even over bad bytes, which then become U+FFFD; the same
    // kind of fault without a mark gives Latin-1 or binary. The bytes 93 and 94 must come out as
    // curly quotes, as in Windows-1252, not as control characters.
    const TCase cases[] = {
        {"ASCII", Bytes("plain text\nline two\f"), TEncoding::Utf8, 0, u"plain text\nline two\f"},
        {"empty", {}, TEncoding::Utf8, 0, u""},
        {"UTF-8", utf8, TEncoding::Utf8, 0, u"na\u00EFve \u2014 \U0001F600!"},
        {"UTF-8 with its mark", Cat({{0xEF, 0xBB, 0xBF}, utf8}), TEncoding::Utf8, 3, u"na\u00EFve \u2014 \U0001F600!"},
        {"UTF-8 mark over bad bytes", Bytes("\xEF\xBB\xBFok\xFF\x01"), TEncoding::Utf8, 3, u"ok\uFFFD\uFFFD"},
        {"UTF-8 cut inside a character", Bytes("\xE2\x82\xAC" "5 and \xE2\x82"), TEncoding::Utf8, 0, u"\u20AC" "5 and "},
        {"Latin-1 ending in a letter beyond ASCII", Bytes("caf\xE9"), TEncoding::Latin1, 0, u"caf\u00E9"},
        {"UTF-16LE with its mark", Utf16(mixed, true, true), TEncoding::Utf16Le, 2, mixed},
        {"UTF-16BE with its mark", Utf16(mixed, false, true), TEncoding::Utf16Be, 2, mixed},
        {"UTF-16LE without a mark", Utf16(mixed, true, false), TEncoding::Utf16Le, 0, mixed},
        {"UTF-16BE without a mark", Utf16(mixed, false, false), TEncoding::Utf16Be, 0, mixed},
        {"UTF-16LE of odd length", Cat({Utf16(u"odd one", true, false), {'x'}}), TEncoding::Utf16Le, 0, u"odd one"},
        {"UTF-16LE pair cut at the end", Cat({Utf16(u"ab", true, false), {0x3D, 0xD8}}), TEncoding::Utf16Le, 0, u"ab"},
        {"UTF-16LE mark over a lone surrogate", Utf16(u"a\xDC00" "b", true, true), TEncoding::Utf16Le, 2, u"a\uFFFDb"},
        {"UTF-16LE then the zeros past its end", Cat({Utf16(u"tail", true, false), TFile(9, 0)}), TEncoding::Utf16Le, 0,
         u"tail"},
        {"Latin-1", Bytes("caf\xE9 cr\xE8me \x93quoted\x94"), TEncoding::Latin1, 0,
         u"caf\u00E9 cr\u00E8me \u201Cquoted\u201D"},
        {"an overlong UTF-8 form is Latin-1", Bytes("x\xC0\xAF"), TEncoding::Latin1, 0, u"x\u00C0\u00AF"},
        {"text then zeros", Cat({Bytes("short note\n"), TFile(500, 0)}), TEncoding::Utf8, 0, u"short note\n"},
        {"zeros", TFile(4096, 0), TEncoding::Binary, 0, u""},
        {"a control character", Bytes("abc\x01" "def"), TEncoding::Binary, 0, u""},
        {"DEL", Bytes("abc\x7F"), TEncoding::Binary, 0, u""},
        {"zeros inside 8-bit text", Bytes(std::string_view("abc\0\0def\0ghi", 12)), TEncoding::Binary, 0, u""},
        {"small integers, little-endian", {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}, TEncoding::Binary, 0, u""},
        {"UTF-16 without a mark with a lone surrogate", Utf16(u"ab\xDC00" "cd", true, false), TEncoding::Binary, 0,
         u""},
        {"a PNG's start", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'},
         TEncoding::Binary, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTextGuess g = DetectText(c.Head);
        EXPECT_EQ(g.Encoding, c.Encoding) << EncodingName(g.Encoding);
        EXPECT_EQ(g.BomBytes, c.Bom);
        EXPECT_EQ(g.Text, c.Text) << zr::ToUtf8(g.Text);
        // No head here reaches the input limit, so dropping a broken last character or trailing
        // zeros must not be reported as a cut.
        EXPECT_FALSE(g.Cut);
        EXPECT_LE(g.InputBytes, c.Head.size());
    }
}

TEST(PreviewText, ReadsAtMostTheFirst64KiB) {
    // A three-byte character across the 64 KiB mark: cut there, still UTF-8.
    std::string s(kTextInputBytes - 1, 'a');
    s += "\xE2\x82\xAC more";
    const TTextGuess g = DetectText(Bytes(s));
    EXPECT_EQ(g.Encoding, TEncoding::Utf8);
    EXPECT_TRUE(g.Cut);
    // The euro sign's first byte is the last one inside the limit. It is dropped whole rather than
    // turned into a replacement character.
    EXPECT_EQ(g.Text, std::u16string(kTextInputBytes - 1, u'a'));

    const TFile wide = Utf16(std::u16string(kTextInputBytes, u'w'), true, true);
    const TTextGuess w = DetectText(wide);
    EXPECT_EQ(w.Encoding, TEncoding::Utf16Le);
    EXPECT_TRUE(w.Cut);
    // The mark takes two bytes of the limit and each unit two more: with 65536 bytes that leaves
    // 65534 / 2 = 32767 units.
    EXPECT_EQ(w.Text.size(), (kTextInputBytes - 2) / 2);
}

// The names are C strings, so they are compared by their characters; a plain equality check would
// compare pointers.
TEST(PreviewText, EncodingNames) {
    EXPECT_STREQ(EncodingName(TEncoding::Utf8), "UTF-8");
    EXPECT_STREQ(EncodingName(TEncoding::Utf16Le), "UTF-16LE");
    EXPECT_STREQ(EncodingName(TEncoding::Utf16Be), "UTF-16BE");
    EXPECT_STREQ(EncodingName(TEncoding::Latin1), "Latin-1");
    EXPECT_STREQ(EncodingName(TEncoding::Binary), "binary");
}

// ---------------------------------------------------------------- ZIP and Office

std::string Deflate(std::string_view s, int level = 6) {
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream z{};
    // Negative window bits ask for raw deflate data with no zlib header or checksum, which is the
    // form a ZIP member holds.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound covers the worst case, so a single call with Z_FINISH is enough to reach
    // Z_STREAM_END; the string is cut to the real length afterwards.
    std::string out(deflateBound(&z, uLong(s.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = uInt(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Taken over the uncompressed data, as ZIP defines it, so MakeZip passes p.Data and not the packed
// bytes.
uint32_t Crc(std::string_view s) { return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size()))); }

// Deflate chooses between packed data (method 8) and data stored as it is (method 0).
struct TPart {
    std::string Name, Data;
    bool Deflate = true;
};

// A ZIP as the usual writers make it, and where its records lie, for damaging it.
struct TZip {
    TFile Bytes;
    // Offsets of each part's local header and central directory entry, in the order of the parts.
    // Tests add a field's offset to these to damage one field.
    std::vector<size_t> Local, Central;
    // Where the central directory and the end record start. Cutting the file at Directory leaves
    // the local headers and the data alone.
    size_t Directory = 0, End = 0;
};

// Writes each part behind its local header, then the central directory, then the end record. With
// descriptors the CRC and sizes in the local header are zero and follow the data instead, as a
// writer that cannot seek back has to do; the central directory has the true values either way.
TZip MakeZip(const std::vector<TPart>& parts, bool descriptors = false) {
    TZip z;
    TFile& f = z.Bytes;
    struct TDone {
        uint32_t Crc, CSize, USize;
        uint16_t Method;
    };
    std::vector<TDone> done;
    for (const TPart& p : parts) {
        const std::string data = p.Deflate ? Deflate(p.Data) : p.Data;
        const TDone d{Crc(p.Data), uint32_t(data.size()), uint32_t(p.Data.size()), uint16_t(p.Deflate ? 8 : 0)};
        done.push_back(d);
        z.Local.push_back(f.size());
        Put32(f, 0x04034b50);
        Put16(f, 20);
        // Bit 3 of the flags, value 8, says that the CRC and sizes come in a descriptor after the
        // data.
        Put16(f, descriptors ? 8 : 0);
        Put16(f, d.Method);
        Put32(f, 0);  // time and date
        Put32(f, descriptors ? 0 : d.Crc);
        Put32(f, descriptors ? 0 : d.CSize);
        Put32(f, descriptors ? 0 : d.USize);
        Put16(f, uint32_t(p.Name.size()));
        // With no extra field the data begins 30 bytes plus the name's length after the local
        // header; the damage tests compute the position that way.
        Put16(f, 0);
        f.insert(f.end(), p.Name.begin(), p.Name.end());
        f.insert(f.end(), data.begin(), data.end());
        if (descriptors) {
            Put32(f, 0x08074b50);
            Put32(f, d.Crc);
            Put32(f, d.CSize);
            Put32(f, d.USize);
        }
    }
    z.Directory = f.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        z.Central.push_back(f.size());
        Put32(f, 0x02014b50);
        Put16(f, 20);
        Put16(f, 20);
        Put16(f, descriptors ? 8 : 0);
        Put16(f, done[i].Method);
        Put32(f, 0);
        Put32(f, done[i].Crc);
        Put32(f, done[i].CSize);
        Put32(f, done[i].USize);
        Put16(f, uint32_t(parts[i].Name.size()));
        Put16(f, 0);  // extra
        Put16(f, 0);  // comment
        Put16(f, 0);  // disk
        Put16(f, 0);  // internal attributes
        Put32(f, 0);  // external attributes
        // The link from the directory entry back to the local header, which a reader follows to
        // find the data.
        Put32(f, uint32_t(z.Local[i]));
        f.insert(f.end(), parts[i].Name.begin(), parts[i].Name.end());
    }
    // The end record gives the number of entries twice, for this disk at offset 8 and in total at
    // offset 10, then the directory's size and its start.
    z.End = f.size();
    Put32(f, 0x06054b50);
    Put32(f, 0);
    Put16(f, uint32_t(parts.size()));
    Put16(f, uint32_t(parts.size()));
    Put32(f, uint32_t(z.End - z.Directory));
    Put32(f, uint32_t(z.Directory));
    Put16(f, 0);
    return z;
}

// Each paragraph holds something an extractor can get wrong: a tab stop definition that is no tab,
// a field instruction, deleted text, an empty paragraph, a commented-out one, ">" inside an
// attribute, CDATA, and a text box given twice, once as the choice and once as the fallback.
const char* kDocumentXml =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:mc="m">
<w:body>
<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>First</w:t></w:r><w:r><w:tab/><w:t xml:space="preserve">A &amp; B &lt;c&gt; &#x263A;&#65;</w:t></w:r></w:p>
<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:t>Line</w:t><w:br/><w:t>break</w:t></w:r></w:p>
<w:p/>
<!-- <w:p><w:r><w:t>commented out</w:t></w:r></w:p> -->
<w:p><w:r><w:t x="a>b"><![CDATA[x<y]]></w:t></w:r></w:p>
<mc:AlternateContent><mc:Choice><w:p><w:r><w:t>in a box</w:t></w:r></w:p></mc:Choice><mc:Fallback><w:p><w:r><w:t>in a box</w:t></w:r></w:p></mc:Fallback></mc:AlternateContent>
<w:p><w:r><w:t>Last</w:t></w:r></w:p>
</w:body></w:document>)";
// Just the visible text remains: the empty paragraph leaves a blank line, and "in a box" appears
// once although the markup has it twice.
const char16_t* kDocumentText = u"First\tA & B <c> \u263AA\nLine\nbreak\n\nx<y\nin a box\nLast";

// The order matters: tests reach the document part as index 1, both in the parts and in the
// recorded ZIP offsets. The thumbnail is stored without deflating.
std::vector<TPart> Docx(std::string document = kDocumentXml) {
    return {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", std::move(document)},
            {"docProps/thumbnail.jpeg", "\xFF\xD8\xFF\xE0 not really a picture \xFF\xD9", false}};
}

TEST(PreviewOffice, TextOfEachKind) {
    struct TCase {
        const char* Name;
        std::vector<TPart> Parts;
        const char* Ext;
        std::u16string Text;
    };
    const std::string slide = R"(<p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree><p:sp><p:txBody>)";
    // The two strings are joined by a line break element, so slideXml("one", "z") must read "one",
    // a newline and "z".
    const auto slideXml = [&](const char* a, const char* b) {
        return slide + "<a:p><a:r><a:t>" + a + "</a:t></a:r><a:br/><a:r><a:t>" + b +
               "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    };
    // The slides are listed as 10, 2, 1 and must come out as 1, 2, 10; sorting the names as text
    // would put 10 before 2. A blank line separates slides. In the workbook the phonetic guide is
    // left out and an empty string keeps its line. In the ODT, runs of blanks and newlines shrink
    // to one space, text:s with a count of 3 gives three, and notes and tracked deletions are
    // dropped.
    const TCase cases[] = {
        {"DOCX", Docx(), "docx", kDocumentText},
        {"XLSX",
         {{"[Content_Types].xml", "<Types/>"},
          {"xl/workbook.xml", "<workbook/>"},
          {"xl/sharedStrings.xml",
           R"(<sst count="3"><si><t>one</t></si><si><r><t>tw</t></r><r><rPr><b/></rPr><t>o</t></r><rPh sb="0" eb="1"><t>guide</t></rPh></si><si><t/></si><si><t>four &quot;4&quot;</t></si></sst>)"}},
         "xlsx",
         u"one\ntwo\n\nfour \"4\""},
        {"XLSX of numbers alone", {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}}, "xlsx", u""},
        {"PPTX, slides in their numbers' order",
         {{"ppt/slides/slide10.xml", slideXml("ten", "x")},
          {"ppt/slides/slide2.xml", slideXml("two", "y")},
          {"ppt/slides/slide1.xml", slideXml("one", "z")},
          {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"}},
         "pptx",
         u"one\nz\n\ntwo\ny\n\nten\nx"},
        {"ODT",
         {{"mimetype", "application/vnd.oasis.opendocument.text", false},
          {"content.xml",
           R"(<office:document-content xmlns:office="o" xmlns:text="t"><office:body><office:text>
  <text:h text:outline-level="1">Title</text:h>
  <text:p>Hello<text:s text:c="3"/>world<text:tab/>x<text:line-break/>y<office:annotation><text:p>a note</text:p></office:annotation></text:p>
  <text:p>   spaced
     out   <text:span>here</text:span></text:p>
  <text:tracked-changes><text:changed-region><text:deletion><text:p>deleted</text:p></text:deletion></text:changed-region></text:tracked-changes>
  <text:p>caf&#233;</text:p>
</office:text></office:body></office:document-content>)"}},
         "odt",
         u"Title\nHello   world\tx\ny\nspaced out here\ncaf\u00E9"},
        {"ODS", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                 {"content.xml", "<table:table-cell><text:p>cell</text:p></table:table-cell>"}},
         "ods", u"cell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TZip z = MakeZip(c.Parts);
        std::string why;
        const std::optional<TOfficeText> t = OfficeText(z.Bytes, why);
        ASSERT_TRUE(t) << why;
        EXPECT_EQ(t->Ext, c.Ext);
        EXPECT_EQ(t->Text, c.Text) << zr::ToUtf8(t->Text);
        EXPECT_FALSE(t->Capped);
        EXPECT_FALSE(t->Damaged);
    }
}

TEST(PreviewOffice, DamagedAndHostileZips) {
    struct TCase {
        const char* Name;
        std::function<TFile()> Make;
        bool Text;               // some text comes out (else nullopt)
        bool Whole = false;      // all of it
        bool Damaged = false;
        const char* Why = "";    // part of the reason, without text
    };
    const TZip plain = MakeZip(Docx());
    const TZip streamed = MakeZip(Docx(), true);
    // First byte of the packed document: 30 bytes of fixed header and the 17 characters of the
    // name follow the local header's start.
    const size_t docData = plain.Local[1] + 30 + std::strlen("word/document.xml");
    // The file with a 16- or 32-bit field set.
    const auto Patched = [&](size_t at, uint32_t value, int bits) {
        // The offset, value and width are captured by copy because the returned function runs
        // after Patched has returned; plain lives as long as the test, so a reference does.
        return [&plain, at, value, bits] {
            TFile f = plain.Bytes;
            (bits == 16 ? Set16 : Set32)(f, at, value);
            return f;
        };
    };
    // Offsets added to Central[1] are fields of a directory entry: 8 flags, 10 method, 16 CRC, 20
    // packed size, 24 unpacked size, 42 local header position. A false unpacked size or CRC still
    // gives the full text, marked as damaged. A false packed size alone leaves it unmarked. An
    // archive without its directory must still be readable from the local headers.
    const TCase cases[] = {
        {"whole", [&] { return plain.Bytes; }, true, true},
        {"cut before the central directory", [&] { return Prefix(plain.Bytes, plain.Directory); }, true, true},
        {"streamed with data descriptors, cut before the directory",
         [&] { return Prefix(streamed.Bytes, streamed.Directory); }, true, true},
        {"cut inside the document part", [&] { return Prefix(plain.Bytes, docData + 200); }, true, false, true},
        {"the part claims 4 GiB", Patched(plain.Central[1] + 24, 0xFFFFFFF0, 32), true, true, true},
        {"the part's stored size reaches past the end", Patched(plain.Central[1] + 20, 0x7FFFFFF0, 32), true, true},
        {"a wrong CRC-32", Patched(plain.Central[1] + 16, 0x12345678, 32), true, true, true},
        {"a self-extractor's program before the ZIP", [&] { return Cat({TFile(3000, 'M'), plain.Bytes}); }, true, true},
        {"an end record counting other members", Patched(plain.End + 10, 7, 16), true, true},
        {"the directory points past the end", Patched(plain.Central[1] + 42, 0x7FFFFFF0, 32), false, false, false,
         "local header"},
        {"encrypted", Patched(plain.Central[1] + 8, 1, 16), false, false, false, "encrypted"},
        {"packed with bzip2", Patched(plain.Central[1] + 10, 12, 16), false, false, false, "method 12"},
        {"deflate data that does not inflate",
         [&] {
             TFile f = plain.Bytes;
             // In raw deflate the low three bits of FF announce a last block of the reserved type
             // 3, so inflating fails at the first byte and no text comes out at all.
             std::fill(f.begin() + ptrdiff_t(docData), f.begin() + ptrdiff_t(docData + 8), 0xFF);
             return f;
         },
         false, false, false, "inflate"},
        {"no document part", [&] { return MakeZip({{"readme.txt", "hello"}}).Bytes; }, false, false, false,
         "no document text"},
        {"an empty ZIP", [&] { return MakeZip({}).Bytes; }, false, false, false, "no document text"},
        {"not a ZIP", [&] { return Bytes("just some words in a file, nothing more"); }, false, false, false, "ZIP"},
        {"empty", [&] { return TFile(); }, false, false, false, "short"},
        {"a local header alone", [&] { return Prefix(plain.Bytes, 20); }, false, false, false, "ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFile file = c.Make();
        std::string why;
        const std::optional<TOfficeText> t = OfficeText(file, why);
        ASSERT_EQ(t.has_value(), c.Text) << why;
        if (!t) {
            // The reason is searched for a fragment, so its wording may change around that. It
            // must stay on one line.
            EXPECT_NE(why.find(c.Why), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(t->Ext, "docx");
        // A partly read document may give less text, but what it gives must be the beginning of
        // the true text; rfind at position 0 tests for that prefix.
        if (c.Whole)
            EXPECT_EQ(t->Text, kDocumentText) << zr::ToUtf8(t->Text);
        else
            EXPECT_EQ(std::u16string(kDocumentText).rfind(t->Text, 0), 0u) << zr::ToUtf8(t->Text);
        EXPECT_EQ(t->Damaged, c.Damaged);
        EXPECT_FALSE(t->Capped);
    }
}

TEST(PreviewOffice, CapsOnInflatedXmlAndText) {
    // Markup without text past the cap deflates to little: inflating stops at the cap.
    std::string markup = "<w:document><w:body>";
    while (markup.size() < kOfficeXmlBytes + (1 << 20)) markup += "<w:r><w:rPr><w:b/></w:rPr></w:r>";
    std::vector<TPart> parts = Docx(markup);
    parts[1].Data = markup;
    const TZip bomb = MakeZip(parts);
    // Checks the premise: over 1 MiB of XML beyond the cap has packed into less than 1 MiB, so the
    // file's own size gives no hint of the work inside.
    ASSERT_LT(bomb.Bytes.size(), size_t(1) << 20);
    std::string why;
    const std::optional<TOfficeText> t = OfficeText(bomb.Bytes, why);
    ASSERT_TRUE(t) << why;
    // Stopping at the cap leaves the XML unfinished, which must count as capped and not as damage.
    // Markup without words still gives a result, with empty text.
    EXPECT_TRUE(t->Capped);
    EXPECT_FALSE(t->Damaged);
    EXPECT_TRUE(t->Text.empty());

    // 20000 paragraphs of ten characters, with a newline between each two, would make 219999
    // characters, so here the cap on text is the one that applies.
    std::string words = "<w:document><w:body>";
    for (int i = 0; i < 20000; ++i) words += "<w:p><w:r><w:t>some words</w:t></w:r></w:p>";
    const std::optional<TOfficeText> w = OfficeText(MakeZip(Docx(words)).Bytes, why);
    ASSERT_TRUE(w) << why;
    EXPECT_TRUE(w->Capped);
    EXPECT_EQ(w->Text.size(), kOfficeTextChars);
    // Ten characters, a newline and ten more make the 21 compared here.
    EXPECT_EQ(w->Text.substr(0, 21), u"some words\nsome words");
}

TEST(PreviewOffice, Thumbnails) {
    std::string why;
    const std::optional<TThumbnail> docx = OfficeThumbnail(MakeZip(Docx()).Bytes, why);
    ASSERT_TRUE(docx) << why;
    // The extension comes from the part's name; the bytes between the markers are no real picture.
    EXPECT_EQ(docx->Ext, "jpeg");
    EXPECT_EQ(docx->Bytes, Bytes("\xFF\xD8\xFF\xE0 not really a picture \xFF\xD9"));
    EXPECT_FALSE(docx->Damaged);

    const std::string png = "\x89PNG\r\n\x1A\n" + std::string(5000, 'p');
    const std::optional<TThumbnail> odt = OfficeThumbnail(
        MakeZip({{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"Thumbnails/thumbnail.png", png}})
            .Bytes,
        why);
    ASSERT_TRUE(odt) << why;
    EXPECT_EQ(odt->Ext, "png");
    EXPECT_EQ(odt->Bytes, Bytes(png));

    // One byte over the limit. The repeated letter packs to very little, so the limit must be
    // applied to the unpacked size.
    const std::string huge(kThumbnailBytes + 1, 'h');
    EXPECT_FALSE(OfficeThumbnail(MakeZip({{"docProps/thumbnail.png", huge}}).Bytes, why));
    EXPECT_NE(why.find("larger than 2 MiB"), std::string::npos) << why;
    // The extension is given in lower case whatever the part's name uses.
    const std::optional<TThumbnail> upper = OfficeThumbnail(MakeZip({{"docProps/thumbnail.WMF", "wmf"}}).Bytes, why);
    ASSERT_TRUE(upper) << why;
    EXPECT_EQ(upper->Ext, "wmf");
    // An ordinary part, an empty extension and an extension with a slash in it must each count as
    // no thumbnail at all.
    for (const char* name : {"word/document.xml", "docProps/thumbnail.", "docProps/thumbnail.j/pg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OfficeThumbnail(MakeZip({{name, "<w:p/>"}}).Bytes, why));
        EXPECT_NE(why.find("no thumbnail"), std::string::npos) << why;
    }
}

TEST(PreviewOffice, ThroughAStreamReadsTheDirectoryAndThePartOnly) {
    // Pictures stored before the text, as a document with photographs has them.
    std::vector<TPart> parts = Docx();
    // The picture is stored, not deflated, so the archive really is over 8 MiB and its parts lie
    // on both sides of the picture. Reading through the picture would exceed the limit of one
    // eighth of the file below.
    parts.insert(parts.begin() + 1, TPart{"word/media/image1.jpeg", std::string(8 << 20, 'j'), false});
    const TZip z = MakeZip(parts);
    TCountingSource src(z.Bytes);
    std::string why;
    const std::optional<TOfficeText> t = OfficeText(src, why);
    ASSERT_TRUE(t) << why;
    EXPECT_EQ(t->Text, kDocumentText);
    EXPECT_LT(src.Read_, z.Bytes.size() / 8);

    // A fresh source, so the thumbnail's reads are counted apart from those for the text.
    TCountingSource thumbSrc(z.Bytes);
    const std::optional<TThumbnail> thumb = OfficeThumbnail(thumbSrc, why);
    ASSERT_TRUE(thumb) << why;
    EXPECT_EQ(thumb->Ext, "jpeg");
    EXPECT_LT(thumbSrc.Read_, z.Bytes.size() / 8);
}

// ---------------------------------------------------------------- media, built by hand

TFile Wave(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t declared, size_t held) {
    // The header gives declared as the length of the sound while held zero bytes really follow.
    // Keeping the two apart lets a case claim too much, or nothing, as a recorder that was stopped
    // leaves it.
    TFile f = Bytes("RIFF");
    Put32(f, uint32_t(36 + held));
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(f, 16);
    Put16(f, 1);
    Put16(f, channels);
    Put32(f, rate);
    // Bytes a second, by which a length in bytes becomes seconds: 8000 samples of one channel at
    // 16 bits are 16000, so 8000 bytes held last 0.5 s.
    Put32(f, rate * channels * bits / 8);
    Put16(f, channels * bits / 8);
    Put16(f, bits);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    Put32(f, declared);
    f.resize(f.size() + held);
    return f;
}

// MPEG-1 layer III at 128 kbit/s and 44.1 kHz, stereo: 417 bytes a frame.
TFile Mp3Frames(int count, uint32_t xingFrames = 0) {
    TFile f;
    for (int i = 0; i < count; ++i) {
        // 144 * 128000 / 44100 is 417.96, and without the padding bit a frame has 417 bytes. Each
        // header must sit exactly that far after the last one for the frames to be recognised as a
        // chain.
        TFile frame(417, 0);
        // FF FB is the sync with MPEG-1 layer III and no CRC; the 9 in 90 selects 128 kbit/s and
        // the 0 selects 44.1 kHz; the last byte means stereo.
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x00;
        if (i == 0 && xingFrames) {
            // The Xing header follows the four header bytes and the 32 bytes of side information
            // of a stereo MPEG-1 frame, hence offset 36.
            std::memcpy(frame.data() + 36, "Xing", 4);
            frame[43] = 1;  // flags: frame count
            // The frame count is big-endian, right after the four bytes of flags.
            frame[44] = uint8_t(xingFrames >> 24), frame[45] = uint8_t(xingFrames >> 16);
            frame[46] = uint8_t(xingFrames >> 8), frame[47] = uint8_t(xingFrames);
        }
        f.insert(f.end(), frame.begin(), frame.end());
    }
    return f;
}

TFile Id3v2(size_t body) {
    TFile f = {'I', 'D', '3', 3, 0, 0};
    // The size has seven bits in each byte, the top bit clear, so that it cannot look like a frame
    // sync. A body of 300 becomes 0, 0, 2, 44, as 2 * 128 + 44 = 300. The ten bytes of the tag's
    // header are not counted in it.
    f.push_back(uint8_t((body >> 21) & 0x7F));
    f.push_back(uint8_t((body >> 14) & 0x7F));
    f.push_back(uint8_t((body >> 7) & 0x7F));
    f.push_back(uint8_t(body & 0x7F));
    f.resize(f.size() + body, 'x');
    return f;
}

TFile Flac(uint32_t rate, uint32_t channels, uint32_t bits, uint64_t samples) {
    // 0x80 marks the last metadata block, of type 0, the stream information; its 34 bytes are the
    // 2 + 2 + 6 + 8 + 16 written below.
    TFile f = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    Be16(f, 4096);
    Be16(f, 4096);
    f.resize(f.size() + 6);
    // One 64-bit field holds 20 bits of sample rate, 3 of channels less one, 5 of bits a sample
    // less one, and 36 of sample count. A count of 0 means unknown, so such a file must give no
    // length; 441000 at 44100 gives 10 s.
    Be64(f, uint64_t(rate) << 44 | uint64_t(channels - 1) << 41 | uint64_t(bits - 1) << 36 | samples);
    f.resize(f.size() + 16);
    return f;
}

// Flag 2 marks the first page of a stream and 4 the last. The granule of a Vorbis page is a sample
// position, so the last page's granule divided by the rate is the length.
TFile OggPage(uint8_t flags, int64_t granule, uint32_t serial, uint32_t seq, const TFile& packet) {
    TFile f = {'O', 'g', 'g', 'S', 0, flags};
    Put64(f, uint64_t(granule));
    Put32(f, serial);
    Put32(f, seq);
    Put32(f, 0);  // CRC: not what the preview reads
    TFile lacing;
    size_t left = packet.size();
    // A packet's length is written as bytes of 255 closed by a smaller one: 300 gives 255 and 45,
    // and exactly 255 gives 255 and 0. The loop runs at least once, so an empty packet also gets
    // its 0.
    do {
        lacing.push_back(uint8_t(std::min<size_t>(left, 255)));
        left -= std::min<size_t>(left, 255);
    } while (lacing.back() == 255);
    f.push_back(uint8_t(lacing.size()));
    return Cat({f, lacing, packet});
}

// The Vorbis identification packet: type 1 and the name, version 0, channels, rate, three bit
// rates of which just the nominal one is set, the two block sizes in one byte and the framing bit.
TFile VorbisId(uint32_t rate, uint8_t channels) {
    TFile p = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, channels};
    Put32(p, rate);
    Put32(p, 0);
    Put32(p, 128000);
    Put32(p, 0);
    p.push_back(0xB8);
    p.push_back(1);
    return p;
}

// The size counts the eight bytes of size and type as well as the payload. The type must have at
// least four characters, as exactly four are copied.
TFile Box(const char* type, const TFile& payload) {
    TFile f;
    Be32(f, uint32_t(8 + payload.size()));
    f.insert(f.end(), type, type + 4);
    return Cat({f, payload});
}

// Version 0: flags and two 32-bit dates come first, then the time scale and duration. The length
// is their quotient, so 2500 at 1000 units a second is 2.5 s.
TFile Mvhd(uint32_t timescale, uint32_t duration) {
    TFile p(12, 0);
    Be32(p, timescale);
    Be32(p, duration);
    p.resize(100);
    return Box("mvhd", p);
}

// Major brand, minor version 0 and one compatible brand. The compatible brand is "isom"
// throughout, so the major one has to tell MP4, QuickTime and HEIF apart.
TFile Ftyp(const char* brand) {
    TFile p(brand, brand + 4);
    Be32(p, 0);
    p.insert(p.end(), {'i', 's', 'o', 'm'});
    return Box("ftyp", p);
}

struct TMediaCase {
    const char* Name;
    TFile Head;
    // Set where the head is just the start of a larger file, which matters where the length is
    // computed from the file's size.
    uint64_t FileSize;  // 0: the head's
    bool Found;
    const char* Format = "";
    double Seconds = -1;  // -1: none
    uint32_t Rate = 0, Channels = 0;
    const char* Why = "";
};

// An ASSERT in here leaves this function alone, so the remaining cases still run.
void Check(const TMediaCase& c, zr::IByteSource* source = nullptr) {
    SCOPED_TRACE(c.Name);
    std::string why;
    const std::optional<TMediaInfo> m = MediaInfo(c.Head, c.FileSize ? c.FileSize : c.Head.size(), source, why);
    ASSERT_EQ(m.has_value(), c.Found) << why;
    if (!m) {
        EXPECT_NE(why.find(c.Why), std::string::npos) << why;
        return;
    }
    EXPECT_EQ(m->Format, c.Format);
    if (c.Seconds < 0) {
        // The text after << is evaluated on failure alone, which is when there is a value to
        // print.
        EXPECT_FALSE(m->Seconds) << *m->Seconds;
    } else {
        ASSERT_TRUE(m->Seconds);
        EXPECT_NEAR(*m->Seconds, c.Seconds, 1e-6);
    }
    EXPECT_EQ(m->SampleRate, c.Rate);
    EXPECT_EQ(m->Channels, c.Channels);
}

TEST(PreviewMedia, HeadersBuiltByHand) {
    const TFile mp3 = Mp3Frames(20);
    // An ID3v1 tag is 128 bytes at the very end: "TAG" and 125 more. They must not count as sound.
    const TFile id3v1 = Cat({Bytes("TAG"), TFile(125, ' ')});
    // The last page ends at sample 88200, which at 44100 a second is 2 s. The first page is 58
    // bytes long, so a head of 100 bytes has the rate but no end.
    const TFile vorbis = Cat({OggPage(2, 0, 7, 0, VorbisId(44100, 2)), OggPage(0, 0, 7, 1, TFile(300, 1)),
                              OggPage(4, 88200, 7, 2, TFile(100, 2))});
    // A fixed seed with a generator whose output the standard defines gives the same noise in
    // every run and with every library.
    std::mt19937 rng(9);
    TFile noise(4096);
    for (auto& b : noise) b = uint8_t(rng());
    // MP3 length at a constant rate comes from the bytes of the frames alone: 20 * 417 * 8 /
    // 128000 is about 0.52 s with or without tags. A Xing count wins over the frames present: 1000
    // frames of 1152 samples are 26.12 s though five are held. The movie header of version 1 has
    // 64-bit dates and duration: 3000 units at 600 a second are 5 s. A box of size 0 runs to the
    // end of the file, and one that claims more is read as far as the file goes.
    const TMediaCase cases[] = {
        {"WAV", Wave(8000, 1, 16, 16000, 16000), 0, true, "WAV audio", 1.0, 8000, 1},
        {"WAV saying more than it holds", Wave(8000, 1, 16, 0xFFFFFFFF, 8000), 0, true, "WAV audio", 0.5, 8000, 1},
        {"WAV of a recording never closed", Wave(8000, 2, 16, 0, 32000), 0, true, "WAV audio", 1.0, 8000, 2},
        {"WAV whose head holds only the header", Wave(8000, 1, 16, 16000, 0), 16044, true, "WAV audio", 1.0, 8000, 1},
        {"WAV cut before its format", Prefix(Wave(8000, 1, 16, 0, 0), 20), 0,
         false, "", -1, 0, 0, "format chunk"},
        {"MP3 at a constant rate", mp3, 0, true, "MP3 audio", 20 * 417 * 8 / 128000.0, 44100, 2},
        {"MP3 after an ID3v2 tag, before an ID3v1 tag", Cat({Id3v2(300), mp3, id3v1}), 0, true, "MP3 audio",
         20 * 417 * 8 / 128000.0, 44100, 2},
        {"MP3 with a Xing header", Cat({Id3v2(10), Mp3Frames(5, 1000)}), 0, true, "MP3 audio", 1000 * 1152 / 44100.0,
         44100, 2},
        {"MP3 frames too few to tell from chance", Mp3Frames(2), 0, false, "", -1, 0, 0, "not a sound or video"},
        {"an ID3v2 tag over nothing", Id3v2(100), 0, false, "", -1, 0, 0, "no MPEG audio frame"},
        {"an ID3v2 tag larger than the file", Id3v2(100), 1 << 20, false, "", -1, 0, 0, "no MPEG audio frame"},
        {"FLAC", Flac(44100, 2, 16, 441000), 0, true, "FLAC audio", 10.0, 44100, 2},
        {"FLAC after an ID3v2 tag", Cat({Id3v2(64), Flac(48000, 1, 24, 24000)}), 0, true, "FLAC audio", 0.5, 48000, 1},
        {"FLAC of an unknown length", Flac(44100, 2, 16, 0), 0, true, "FLAC audio", -1, 44100, 2},
        {"FLAC cut short", Prefix(Flac(44100, 2, 16, 1), 20), 0, false, "", -1,
         0, 0, "stream information"},
        {"Ogg Vorbis", vorbis, 0, true, "Ogg Vorbis audio", 2.0, 44100, 2},
        {"Ogg Vorbis whose end was not read", Prefix(vorbis, 100), vorbis.size(), true,
         "Ogg Vorbis audio", -1, 44100, 2},
        {"Ogg of a stream not read here", OggPage(2, 0, 1, 0, Bytes("\x01unknown codec")), 0, false, "", -1, 0, 0,
         "no stream"},
        {"MP4 with its movie header first", Cat({Ftyp("isom"), Box("moov", Mvhd(1000, 2500)), Box("mdat", TFile(64))}),
         0, true, "MP4 file", 2.5},
        {"QuickTime movie header of version 1",
         Cat({Ftyp("qt  "), Box("moov", Box("mvhd", Cat({{1, 0, 0, 0}, TFile(16), {0, 0, 0x02, 0x58},
                                                        {0, 0, 0, 0, 0, 0, 0x0B, 0xB8}, TFile(80)})))}),
         0, true, "QuickTime file", 5.0},
        {"MP4 whose movie header runs to the end", Cat({Ftyp("isom"), {0, 0, 0, 0, 'm', 'o', 'o', 'v'}, Mvhd(10, 30)}), 0,
         true, "MP4 file", 3.0},
        {"MP4 whose movie header says more than the file holds",
         Cat({Ftyp("isom"), {0, 0x10, 0, 0, 'm', 'o', 'o', 'v'}, Mvhd(10, 30)}), 0, true, "MP4 file", 3.0},
        {"HEIF picture", Cat({Ftyp("heic"), Box("meta", TFile(20))}), 0, false, "", -1, 0, 0, "picture"},
        {"an RIFF of another kind", Cat({Bytes("RIFF"), {4, 0, 0, 0}, Bytes("WEBPVP8 ")}), 0, false, "", -1, 0, 0,
         "neither sound nor film"},
        {"noise", noise, 0, false, "", -1, 0, 0, "not a sound or video"},
        {"empty", {}, 0, false, "", -1, 0, 0, "empty"},
        {"three bytes", {'O', 'g', 'g'}, 0, false, "", -1, 0, 0, "too short"},
    };
    for (const auto& c : cases) Check(c);
}

// A track of the given handler ("vide", "soun") with its header, media header and first
// sample description.
TFile Trak(const char* handler, const char* codec, uint32_t width, uint32_t height, uint16_t channels,
           uint32_t rate) {
    TFile tkhd(76, 0);
    // Width and height in a track header are 16.16 fixed-point numbers, so 1920 pixels are stored
    // as 1920 << 16.
    Be32(tkhd, width << 16);
    Be32(tkhd, height << 16);
    TFile mdhd(12, 0);
    // The media time scale of a sound track is its sample rate; a picture track, passed with rate
    // 0, gets 1000 so that the scale is not zero.
    Be32(mdhd, rate ? rate : 1000);
    Be32(mdhd, 0);
    mdhd.resize(24);
    TFile hdlr(8, 0);
    // The handler type, after four bytes of version and flags and four unused ones, says whether
    // the sample description below is laid out for sound or for pictures.
    hdlr.insert(hdlr.end(), handler, handler + 4);
    hdlr.resize(25);
    // The first eight bytes keep the place of the box's size and type and are left out when the
    // pieces are joined, so the offsets used here count from the start of the box.
    TFile entry(16, 0);
    entry[15] = 1;  // data reference
    if (std::string_view(handler) == "soun") {
        // Eight more bytes precede the channel count, then come the bits a sample, four unused
        // bytes and the rate as a 16.16 fixed-point number.
        entry.resize(24);
        Be16(entry, channels);
        Be16(entry, 16);
        Be32(entry, 0);
        Be32(entry, rate << 16);
    } else {
        // In a picture entry the width and height are plain 16-bit numbers at offsets 32 and 34,
        // unlike those in the track header; the fixed part ends at 86.
        entry.resize(32);
        Be16(entry, width);
        Be16(entry, height);
        entry.resize(86);
    }
    TFile sized;
    Be32(sized, uint32_t(8 + entry.size()));
    sized.insert(sized.end(), codec, codec + 4);
    sized.insert(sized.end(), entry.begin() + 8, entry.end());
    const TFile stsd = Box("stsd", Cat({{0, 0, 0, 0, 0, 0, 0, 1}, sized}));
    return Box("trak", Cat({Box("tkhd", tkhd),
                            Box("mdia", Cat({Box("mdhd", mdhd), Box("hdlr", hdlr),
                                             Box("minf", Box("stbl", stsd))}))}));
}

TEST(PreviewMedia, AnIndexAtTheEndIsReadThroughTheSourceWithinTheBudget) {
    // An MP4 of 3 GiB: its data first, its movie header at the end.
    const uint64_t dataBytes = uint64_t(3) << 30;
    TFile start = Cat({Ftyp("isom"), {0, 0, 0, 1, 'm', 'd', 'a', 't'}});
    // A 32-bit size of 1 means that the true size follows the type in 64 bits. It includes the
    // box's own 16 header bytes, which is why 16 is added to the data.
    Be64(start, dataBytes + 16);
    const uint64_t moovAt = start.size() + dataBytes;
    const TFile moov = Box("moov", Cat({Mvhd(600, 600 * 3600), Trak("vide", "avc1", 1920, 1080, 0, 0),
                                        Trak("soun", "mp4a", 0, 0, 2, 48000)}));
    const uint64_t size = moovAt + moov.size();
    // Just the two ends are held in memory; the 3 GiB between them read as zeros.
    TCountingSource src(size, {{0, start}, {moovAt, moov}});
    const TFile head = ReadHead(src, kMediaHeadBytes);
    ASSERT_EQ(head.size(), kMediaHeadBytes);
    // From here on the count covers MediaInfo's reads and not those of the head.
    src.Read_ = 0;

    std::string why;
    // Without a source the parser can see that the movie header lies outside the head, but cannot
    // fetch it, and the reason has to say so.
    EXPECT_FALSE(MediaInfo(head, size, nullptr, why));
    EXPECT_NE(why.find("in what could be read"), std::string::npos) << why;
    const std::optional<TMediaInfo> m = MediaInfo(head, size, &src, why);
    ASSERT_TRUE(m) << why;
    EXPECT_EQ(m->Format, "MP4 video");
    EXPECT_EQ(m->Seconds, 3600.0);
    EXPECT_EQ(m->Width, 1920u);
    EXPECT_EQ(m->Height, 1080u);
    EXPECT_EQ(m->VideoCodec, "avc1");
    EXPECT_EQ(m->AudioCodec, "mp4a");
    EXPECT_EQ(m->SampleRate, 48000u);
    EXPECT_EQ(m->Channels, 2u);
    EXPECT_LE(src.Read_, kMediaTailBytes);

    // Boxes past the head one after another, the movie header after more than are
    // walked: reading stops within the budget, and says the header was not found.
    std::map<uint64_t, TFile> pieces{{0, Cat({Ftyp("isom"), Box("mdat", TFile(kMediaHeadBytes))})}};
    // The first box after the head's own: the mdat payload alone is as long as the head, so the
    // walk has to go through the source from here on.
    uint64_t at = pieces[0].size();
    for (int i = 0; i < 200; ++i, at += 1 << 20) {
        TFile free;
        // Just the eight header bytes of each 1 MiB box are kept. A walk from box to box needs no
        // more, so what is tested is the number of steps and the bytes they cost.
        Be32(free, 1 << 20);
        free.insert(free.end(), {'f', 'r', 'e', 'e'});
        pieces[at] = free;
    }
    pieces[at] = moov;
    TCountingSource boxes(at + moov.size(), pieces);
    const TFile boxesHead = ReadHead(boxes, kMediaHeadBytes);
    boxes.Read_ = 0;
    EXPECT_FALSE(MediaInfo(boxesHead, boxes.Size(), &boxes, why));
    EXPECT_NE(why.find("moov"), std::string::npos) << why;
    EXPECT_LE(boxes.Read_, kMediaTailBytes);

    // Ogg: the length is the last page's, read at the end.
    const TFile vorbis = Cat({OggPage(2, 0, 7, 0, VorbisId(44100, 2)), OggPage(0, 0, 7, 1, TFile(70000, 1)),
                              OggPage(4, 44100 * 3, 7, 2, TFile(100, 2))});
    // The head given is 4096 bytes, far short of the last page. That page's granule, 132300 at
    // 44100 a second, gives the 3 s.
    TCountingSource ogg(vorbis);
    const std::optional<TMediaInfo> o = MediaInfo(Prefix(vorbis, 4096), vorbis.size(), &ogg, why);
    ASSERT_TRUE(o) << why;
    EXPECT_EQ(o->Seconds, 3.0);
}

// ---------------------------------------------------------------- real files

const char* kMakeSamples = R"SH(
set -e
python3 - <<'PY'
import zipfile

class Stream:
    """Not seekable: zipfile writes data descriptors, as a program streaming out does."""
    def __init__(self, f): self.f, self.n = f, 0
    def write(self, b): self.n += len(b); return self.f.write(b)
    def tell(self): return self.n
    def flush(self): self.f.flush()

document = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>
<w:p><w:r><w:t>Dear reader,</w:t></w:r></w:p>
<w:p><w:r><w:t xml:space="preserve">prices &lt; 5 &amp; more </w:t></w:r><w:r><w:tab/><w:t>\u00e9t\u00e9</w:t></w:r></w:p>
</w:body></w:document>"""
thumb = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes(range(256)) * 40 + bytes([0xFF, 0xD9])
def docx(z):
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("_rels/.rels", "<Relationships/>")
    z.writestr("word/document.xml", document)
    z.writestr("docProps/thumbnail.jpeg", thumb)
with zipfile.ZipFile("a.docx", "w", zipfile.ZIP_DEFLATED) as z: docx(z)
with open("streamed.docx", "wb") as f:
    with zipfile.ZipFile(Stream(f), "w", zipfile.ZIP_DEFLATED) as z: docx(z)
with zipfile.ZipFile("a.odt", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED)
    z.writestr("content.xml", """<office:document-content xmlns:office="o" xmlns:text="t"><office:body><office:text>
<text:p>Dear reader,</text:p><text:p>prices &lt; 5 &amp; more <text:tab/>\u00e9t\u00e9</text:p>
</office:text></office:body></office:document-content>""")
    z.writestr("Thumbnails/thumbnail.png", bytes([0x89]) + b"PNG\r\n\x1a\n" + bytes(3000))
with zipfile.ZipFile("a.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml", "<workbook/>")
    z.writestr("xl/sharedStrings.xml", '<sst><si><t>Dear reader,</t></si><si><t>prices &lt; 5 &amp; more \t\u00e9t\u00e9</t></si></sst>')
with zipfile.ZipFile("a.pptx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("ppt/slides/slide1.xml", '<p:sld><a:p><a:r><a:t>Dear reader,</a:t></a:r></a:p></p:sld>')
    z.writestr("ppt/slides/slide2.xml", '<p:sld><a:p><a:r><a:t>prices &lt; 5 &amp; more \t\u00e9t\u00e9</a:t></a:r></a:p></p:sld>')
PY
# A second of sound and film in each format; two outputs go to pipes, which cannot seek
# back, as a live recording's cannot.
ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 \
    -f lavfi -i sine=duration=1:sample_rate=44100 -f lavfi -i sine=duration=1:sample_rate=8000 \
    -map 2:a -c:a pcm_s16le a.wav \
    -map 1:a -c:a libmp3lame -b:a 64k a.mp3 \
    -map 1:a -c:a flac a.flac \
    -map 1:a -c:a libvorbis a.ogg \
    -map 1:a -c:a libopus a.opus \
    -map 0:v -map 1:a -c:v mpeg4 -c:a aac a.mp4 \
    -map 0:v -c:v mpeg4 -movflags +faststart faststart.mp4 \
    -map 0:v -c:v mpeg4 a.mov \
    -map 1:a -c:a aac a.m4a \
    -map 0:v -c:v mpeg4 -s 176x144 a.3gp \
    -map 0:v -map 2:a -c:v mjpeg -c:a pcm_s16le a.avi \
    -map 0:v -map 1:a -c:v mpeg4 -c:a libvorbis a.mkv \
    -map 0:v -c:v libvpx -b:v 100k a.webm \
    -map 0:v -map 1:a -c:v mpeg4 -c:a libvorbis -f matroska pipe:3 \
    -map 2:a -c:a pcm_s16le -f wav pipe:4 3>live.mkv 4>live.wav
)SH";

class PreviewSamples : public ::testing::Test {
protected:
    // Runs once for the whole suite, so python3 and ffmpeg are not started again for each test.
    static void SetUpTestSuite() { fSamples = std::make_unique<zr::test::MadeSamples>("zr-preview", kMakeSamples); }
    static void TearDownTestSuite() { fSamples.reset(); }
    // A failed ASSERT in SetUp keeps the test body from running, so when the samples could not be
    // made each test reports the reason instead of failing on absent files.
    void SetUp() override { ASSERT_TRUE(fSamples->Made()) << fSamples->Why(); }
    static TFile Sample(const std::string& name) { return fSamples->Sample(name); }

    // Static, because SetUpTestSuite has no fixture object and each test gets a new one; released
    // when the suite ends rather than at program exit.
    static inline std::unique_ptr<zr::test::MadeSamples> fSamples;
};

TEST_F(PreviewSamples, OfficeTextAndThumbnails) {
    const std::u16string text = u"Dear reader,\nprices < 5 & more \t\u00E9t\u00E9";
    struct TCase {
        const char* File;
        const char* Ext;
        const char* Thumbnail;  // its extension; none: ""
        std::u16string Text;
    };
    const TCase cases[] = {
        {"a.docx", "docx", "jpeg", text},
        {"streamed.docx", "docx", "jpeg", text},
        {"a.odt", "odt", "png", text},
        {"a.xlsx", "xlsx", "", text},
        {"a.pptx", "pptx", "", u"Dear reader,\n\nprices < 5 & more \t\u00E9t\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const TFile file = Sample(c.File);
        std::string why;
        const std::optional<TOfficeText> t = OfficeText(file, why);
        ASSERT_TRUE(t) << why;
        EXPECT_EQ(t->Ext, c.Ext);
        EXPECT_EQ(t->Text, c.Text) << zr::ToUtf8(t->Text);
        EXPECT_FALSE(t->Damaged);
        const std::optional<TThumbnail> thumb = OfficeThumbnail(file, why);
        // An empty string in the table stands for a file without a thumbnail.
        EXPECT_EQ(thumb.has_value(), *c.Thumbnail != 0) << why;
        if (thumb) {
            EXPECT_EQ(thumb->Ext, c.Thumbnail);
            EXPECT_FALSE(thumb->Damaged);
            // The script writes 10246 bytes for the JPEG and 3008 for the PNG, so more than 3000
            // shows that the part came out in full and not just its start.
            EXPECT_GT(thumb->Bytes.size(), 3000u);
        }
        // Cut anywhere, the text is never more than the whole file's.
        for (size_t cut = 0; cut < file.size(); cut += 97) {
            // Steps of 97 bytes put the cuts in headers, packed data and the directory alike. Each
            // cut must give either a beginning of the full text or a reason.
            const std::optional<TOfficeText> part = OfficeText(Prefix(file, cut), why);
            if (part) {
                EXPECT_EQ(c.Text.rfind(part->Text, 0), 0u) << cut << ": " << zr::ToUtf8(part->Text);
            } else {
                EXPECT_FALSE(why.empty());
            }
        }
    }
}

TEST_F(PreviewSamples, MediaFacts) {
    struct TCase {
        const char* File;
        const char* Format;
        double Seconds;  // -1: none
        uint32_t Width = 0, Height = 0;
        uint32_t Rate = 0, Channels = 0;
        const char* Video = "";
        const char* Audio = "";
    };
    // Encoders add a few frames of delay: lengths within a tenth of a second.
    const TCase cases[] = {
        {"a.wav", "WAV audio", 1.0, 0, 0, 8000, 1, "", "PCM"},
        {"live.wav", "WAV audio", 1.0, 0, 0, 8000, 1, "", "PCM"},
        {"a.mp3", "MP3 audio", 1.0, 0, 0, 44100, 1, "", "MPEG-1 Layer III"},
        {"a.flac", "FLAC audio", 1.0, 0, 0, 44100, 1, "", "FLAC"},
        {"a.ogg", "Ogg Vorbis audio", 1.0, 0, 0, 44100, 1, "", "Vorbis"},
        {"a.opus", "Opus audio", 1.0, 0, 0, 48000, 1, "", "Opus"},
        {"a.mp4", "MP4 video", 1.0, 160, 120, 44100, 1, "mp4v", "mp4a"},
        {"faststart.mp4", "MP4 video", 1.0, 160, 120, 0, 0, "mp4v", ""},
        {"a.mov", "QuickTime video", 1.0, 160, 120, 0, 0, "mp4v", ""},
        {"a.m4a", "M4A audio", 1.0, 0, 0, 44100, 1, "", "mp4a"},
        {"a.3gp", "3GP video", 1.0, 176, 144, 0, 0, "mp4v", ""},
        {"a.avi", "AVI video", 1.0, 160, 120, 8000, 1, "MJPG", "PCM"},
        {"a.mkv", "Matroska video", 1.0, 160, 120, 44100, 1, "V_MPEG4/ISO/ASP", "A_VORBIS"},
        {"a.webm", "WebM video", 1.0, 160, 120, 0, 0, "V_VP8", ""},
        {"live.mkv", "Matroska video", -1, 160, 120, 44100, 1, "V_MPEG4/ISO/ASP", "A_VORBIS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const TFile file = Sample(c.File);
        std::string why;
        // The whole file is passed as the head, so no source is needed; these facts are the
        // measure for the shorter head below.
        const std::optional<TMediaInfo> m = MediaInfo(file, file.size(), nullptr, why);
        ASSERT_TRUE(m) << why;
        EXPECT_EQ(m->Format, c.Format);
        if (c.Seconds < 0) {
            EXPECT_FALSE(m->Seconds);
        } else {
            ASSERT_TRUE(m->Seconds);
            EXPECT_NEAR(*m->Seconds, c.Seconds, 0.1);
        }
        EXPECT_EQ(m->Width, c.Width);
        EXPECT_EQ(m->Height, c.Height);
        EXPECT_EQ(m->SampleRate, c.Rate);
        EXPECT_EQ(m->Channels, c.Channels);
        EXPECT_EQ(m->VideoCodec, c.Video);
        EXPECT_EQ(m->AudioCodec, c.Audio);

        // The first bytes alone, then with the rest to be read through a source: the
        // facts are the same wherever the format keeps them.
        const TFile head(file.begin(), file.begin() + ptrdiff_t(std::min<size_t>(file.size(), 2048)));
        TCountingSource src(file);
        const std::optional<TMediaInfo> viaSource = MediaInfo(head, file.size(), &src, why);
        ASSERT_TRUE(viaSource) << why;
        EXPECT_EQ(viaSource->Format, m->Format);
        // Compared exactly, without the tolerance used above: both calls describe the same bytes
        // and must come to the same number, or both to none.
        EXPECT_EQ(viaSource->Seconds, m->Seconds);
        EXPECT_EQ(viaSource->Width, m->Width);
        EXPECT_EQ(viaSource->SampleRate, m->SampleRate);
    }
}

TEST_F(PreviewSamples, DamagedMediaIsNeverTrusted) {
    // Cut anywhere, or with bytes changed, a file gives facts that are numbers a file can
    // have, or a reason.
    std::mt19937 rng(11);
    for (const char* name : {"a.wav", "a.mp3", "a.flac", "a.ogg", "a.opus", "a.mp4", "faststart.mp4", "a.avi", "a.mkv",
                             "a.webm", "live.mkv"}) {
        SCOPED_TRACE(name);
        const TFile file = Sample(name);
        const auto check = [&](const TFile& head, uint64_t size, zr::IByteSource* src) {
            std::string why;
            const std::optional<TMediaInfo> m = MediaInfo(head, size, src, why);
            if (!m) {
                EXPECT_FALSE(why.empty());
                EXPECT_EQ(why.find('\n'), std::string::npos);
                return;
            }
            EXPECT_FALSE(m->Format.empty());
            // isfinite refuses infinity and NaN, which a division by a damaged rate or time scale
            // of zero would produce. Having no length at all is also accepted.
            EXPECT_TRUE(!m->Seconds || (std::isfinite(*m->Seconds) && *m->Seconds >= 0));
        };
        // About forty cuts for each file; the minimum of 1 keeps the step from being 0, which
        // would loop forever on a file under 40 bytes. The full size is passed with each cut head,
        // as when the rest cannot be read.
        for (size_t cut = 0; cut < file.size(); cut += std::max<size_t>(1, file.size() / 40))
            check(Prefix(file, cut), file.size(), nullptr);
        for (int round = 0; round < 40; ++round) {
            TFile bad = file;
            // Up to eight changed bytes among the first 4096, where the headers are; damage deep
            // in the sound or picture data would seldom reach the parser.
            for (int k = 0; k < 8; ++k) bad[rng() % std::min<size_t>(bad.size(), 4096)] = uint8_t(rng());
            TCountingSource src(bad);
            // The short head makes the parser fetch the rest through the source, so the damaged
            // bytes are met on that path too.
            check(Prefix(bad, 1024), bad.size(), &src);
            // A size that lies: four times the bytes there are.
            check(bad, bad.size() * 4, &src);
        }
    }
}

}  // namespace
