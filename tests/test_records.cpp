// Record-level operations on images held in memory.
#include <gtest/gtest.h>

#include "ContentType.h"
#include "RecordView.h"
#include "support/VolumeBuilder.h"
#include "uFuncs.h"

using namespace zr;
using namespace zr::test;

namespace {

// Takes ints so that numbers and character literals can stand in one list; each is cut to its low
// eight bits.
Bytes Hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
}

}  // namespace

// A record on disk has the check value in the last two bytes of each 512-byte block, and the real
// bytes wait in an array at 0x30: the check value first, then an entry for each block. The fixup
// compares the block ends with the check value and puts the entries back.
TEST(Fixup, RestoresEachBlockEndAndLeavesDamagedOnesAsRead) {
    const Bytes onDisk = RecordBuilder(1024).StdInfo().Build(512, 0x1234);
    Bytes fixed = onDisk;
    // Starts out as a damage, so that None below must have been written by the call.
    TRecordDamage damage = TRecordDamage::Header;
    ASSERT_EQ(FixupFileRecord(fixed, &damage), kFixupOk);
    EXPECT_EQ(damage, TRecordDamage::None);
    // The block ends hold the array's entries again, not the check value.
    EXPECT_EQ(fixed[510], onDisk[0x32]);
    // The entry of block 1 stands at 0x32 and that of block 2 at 0x34. Offset 1023 is the high
    // byte of the second block's end, so it takes the byte at 0x35.
    EXPECT_EQ(fixed[1023], onDisk[0x35]);

    Bytes notFile = onDisk;
    // Without the FILE signature the record is refused with a result of its own, and the
    // comparison with the copy shows that nothing in it was patched first.
    notFile[0] = 'B';
    const Bytes before = notFile;
    EXPECT_EQ(FixupFileRecord(notFile), kFixupNotFile);
    EXPECT_EQ(notFile, before);

    // A torn write: block 1 is still fixed, block 2 keeps what was read, and block 2
    // failing does not stop block 3 from being fixed.
    const Bytes onDisk3 = RecordBuilder(1536).StdInfo().Build(512, 0x1234);
    Bytes torn = onDisk3;
    // Bytes 1022 and 1023 end block 2. They no longer hold 0x1234, which means that this block was
    // not written together with the others.
    torn[1022] = 0x99;
    torn[1023] = 0x98;
    EXPECT_EQ(FixupFileRecord(torn, &damage), kFixupDamaged);
    EXPECT_EQ(damage, TRecordDamage::TornWrite);
    EXPECT_EQ(torn[511], onDisk3[0x33]);
    EXPECT_EQ(torn[1022], 0x99);
    EXPECT_EQ(torn[1023], 0x98);
    // The last byte of block 3 gets the high byte of the fourth array entry, at 0x37.
    EXPECT_EQ(torn[1535], onDisk3[0x37]);
}

TEST(Fixup, BlockEndMatchingTheCheckValueInOneByteOnlyIsDamaged) {
    const Bytes onDisk = RecordBuilder(1024).StdInfo().Build(512, 0x1234);
    // The two bytes at the end of each of the two blocks. With the check value 0x1234 they are 34
    // and 12 on disk, and flipping one bit gives 74 or 52, so the fixup has to compare both bytes.
    for (size_t at : {size_t(510), size_t(511), size_t(1022), size_t(1023)}) {
        Bytes r = onDisk;
        r[at] ^= 0x40;
        TRecordDamage damage;
        EXPECT_EQ(FixupFileRecord(r, &damage), kFixupDamaged) << at;
        EXPECT_EQ(damage, TRecordDamage::TornWrite) << at;
        EXPECT_EQ(r[at], onDisk[at] ^ 0x40) << at;  // left as read
    }
}

// A record of 1024 bytes has two blocks and so needs three entries, six bytes in all. From 0x10
// they would lie over the header's offset to the first attribute at 0x14, from 0x34 they would
// reach to 0x3A, and from 1020 to 1026, past the record.
TEST(Fixup, ArrayThatDoesNotFitTheRecordIsAHeaderDamageAndPatchesNothing) {
    const Bytes onDisk = RecordBuilder(1024).StdInfo().Build(512);
    const struct {
        const char* what;
        uint16_t offset, count;
    } cases[] = {
        {"count of one", 0x30, 1},
        {"count short of the blocks", 0x30, 2},
        {"count past the blocks", 0x30, 4},
        {"count of zero", 0x30, 0},
        {"moved onto the header", 0x10, 3},
        {"moved onto the first attribute", 0x34, 3},
        {"odd offset", 0x31, 3},
        {"past the end", 1020, 3},
    };
    for (const auto& c : cases) {
        Bytes r = onDisk;
        // The header keeps the array's offset at byte 4 and the number of entries at byte 6.
        Put16(r, 4, c.offset);
        Put16(r, 6, c.count);
        const Bytes before = r;
        TRecordDamage damage;
        EXPECT_EQ(FixupFileRecord(r, &damage), kFixupDamaged) << c.what;
        EXPECT_EQ(damage, TRecordDamage::Header) << c.what;
        // The array has to be checked in full before the first block is patched, or a record with
        // a bad header would come back half changed.
        EXPECT_EQ(r, before) << c.what;
    }
    // The signature is right but the header stops there. That counts as a damaged record and not
    // as something other than a record; the damage argument may be left out.
    Bytes tiny = {'F', 'I', 'L', 'E'};
    EXPECT_EQ(FixupFileRecord(tiny), kFixupDamaged);
}

TEST(Fixup, FourKRecordsUse512ByteBlocks) {
    // A 4096-byte record (a volume of 4096-byte sectors) has nine entries: one per 512 bytes.
    const Bytes onDisk = RecordBuilder(4096).StdInfo().Build(512);
    Bytes r = onDisk;
    ASSERT_EQ(FixupFileRecord(r), kFixupOk);
    // Compares the high byte at each block's end with its entry: for block 1 byte 511 with 0x33,
    // for block 8 byte 4095 with 0x41.
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(r[size_t(i) * 512 - 1], onDisk[0x30 + 2 * i + 1]) << i;
}

TEST(Attributes, FirstOfTypeWinsNamedOrNot) {
    const Bytes r = RecordBuilder()
                        .StdInfo()
                        .ResidentData(Hex({1, 2, 3}), u"ads")
                        .ResidentData(Hex({4, 5}))
                        .Build();
    Bytes fixed = r;
    // The fixup has to come before any reading of attributes, as a value lying across a block end
    // would otherwise show the check value.
    FixupFileRecord(fixed);
    const TByteArray first = GetAttribute(fixed, 0x80);
    ASSERT_FALSE(first.empty());
    // Byte 9 of an attribute is the length of its name in characters: 3 for "ads", 0 for the main
    // stream.
    EXPECT_EQ(first[9], 3);  // the named stream comes first in record order
    const TByteArray main = GetUnnamedAttribute(fixed, 0x80);
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(main[9], 0);
    // A resident attribute has the length of its value at 0x10; 2 shows that this is the stream
    // holding {4, 5}.
    EXPECT_EQ(LeU32(main, 0x10), 2u);
    EXPECT_TRUE(GetAttribute(fixed, 0x90).empty());
}

TEST(Attributes, WalkStopsAtBadLengths) {
    struct Case {
        const char* what;
        uint32_t length;
    } cases[] = {{"zero length", 0}, {"shorter than a header", 8}, {"past the image", 5000}};
    for (const auto& c : cases) {
        Bytes r = RecordBuilder().StdInfo().ResidentData(Hex({1})).Build();
        FixupFileRecord(r);
        // The header's field at 0x14 gives the offset of the first attribute, and an attribute's
        // length follows its four-byte type. Here that is $STANDARD_INFORMATION, type 0x10.
        Put32(r, LeU16(r, 0x14) + 4, c.length);  // the first attribute's length
        EXPECT_TRUE(GetAttribute(r, 0x80).empty()) << c.what;
        // The attribute with the bad length is not returned either: its length is checked before
        // its type can match.
        EXPECT_TRUE(GetAttribute(r, 0x10).empty()) << c.what;
    }
}

// Every reader of attributes answers from the same walk: Has* and Get* agree on every
// record, ordered by type or not, and "the first of the type" is the first in record
// order wherever it stands; a bad length or the end marker ends the walk for all of them.
TEST(Attributes, HasAndGetAgreeOnOrderedDisorderedAndDamagedRecords) {
    // Each attribute is told apart by its value length.
    struct Attr {
        uint32_t type;
        uint8_t valueLength;
        bool named;
        // Put into the finished record after the fixup, so that the builder still lays all the
        // attributes out at their true places.
        std::optional<uint32_t> length;  // overrides the length field
    };
    auto A = [](uint32_t type, uint8_t valueLength) { return Attr{type, valueLength, false, std::nullopt}; };
    auto Named = [](uint32_t type, uint8_t valueLength) { return Attr{type, valueLength, true, std::nullopt}; };
    auto Length = [](uint32_t type, uint8_t valueLength, uint32_t length) { return Attr{type, valueLength, false, length}; };
    // The entries of a case's first[] stand in the same order as these types.
    constexpr uint32_t kTypes[] = {0x10, 0x20, 0x30, 0x80};
    struct Case {
        const char* what;
        std::vector<Attr> attrs;
        int first[4];         // value length of the first attribute of each of kTypes; -1: none
        int firstUnnamedData; // of the first unnamed $DATA; -1: none
        size_t unnamedData;   // how many unnamed $DATA attributes GetUnnamedAttributes finds
    } cases[] = {
        {"in type order", {A(0x10, 48), A(0x20, 32), A(0x30, 40), A(0x80, 3)}, {48, 32, 40, 3}, 3, 1},
        {"$FILE_NAME before $ATTRIBUTE_LIST", {A(0x10, 48), A(0x30, 40), A(0x20, 32), A(0x80, 3)}, {48, 32, 40, 3}, 3, 1},
        {"$DATA first, $STANDARD_INFORMATION last", {A(0x80, 3), A(0x30, 40), A(0x10, 48)}, {48, -1, 40, 3}, 3, 1},
        {"unnamed $DATA pieces around a name", {A(0x80, 3), A(0x30, 40), A(0x80, 5)}, {-1, -1, 40, 3}, 3, 2},
        {"named stream before the main one", {A(0x10, 48), Named(0x80, 1), A(0x80, 6)}, {48, -1, -1, 1}, 6, 1},
        {"named stream only", {A(0x10, 48), Named(0x80, 1)}, {48, -1, -1, 1}, -1, 0},
        {"duplicated list, the first wins", {A(0x20, 32), A(0x30, 40), A(0x20, 16)}, {-1, 32, 40, -1}, -1, 0},
        {"length past the record", {A(0x10, 48), Length(0x30, 40, 5000), A(0x80, 3)}, {48, -1, -1, -1}, -1, 0},
        {"zero length", {A(0x10, 48), Length(0x20, 32, 0), A(0x80, 3)}, {48, -1, -1, -1}, -1, 0},
        {"shorter than a header", {A(0x30, 40), Length(0x10, 48, 8), A(0x80, 3)}, {-1, -1, 40, -1}, -1, 0},
        {"end marker before the rest", {A(0x30, 40), A(0xFFFFFFFF, 8), A(0x10, 48), A(0x80, 3)}, {-1, -1, 40, -1}, -1, 0},
    };
    // Gives -1 for an empty result, so that a missing attribute can be told from one whose value
    // is short.
    auto valueLength = [](const TByteArray& a) { return a.empty() ? -1 : int(LeU32(a, 0x10)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordBuilder rb;
        // The fill byte says nothing; it is the number of bytes, different for the attributes
        // within a case, that tells which attribute a reader has found.
        for (const Attr& a : c.attrs) rb.Attribute(a.type, Bytes(a.valueLength, 0xA5), a.named ? u"s" : u"");
        Bytes r = rb.Build();
        ASSERT_EQ(FixupFileRecord(r), kFixupOk);
        size_t pos = LeU16(r, 0x14);
        for (const Attr& a : c.attrs) {
            // The true length is read before it is overwritten, and the step uses it. Stepping by
            // the damaged one, 0 or 5000, would lose the place of the attributes that follow.
            const uint32_t built = LeU32(r, pos + 4);
            if (a.length) Put32(r, pos + 4, *a.length);
            pos += built;
        }
        for (size_t i = 0; i < std::size(kTypes); ++i) {
            const uint32_t type = kTypes[i];
            const TByteArray got = GetAttribute(r, type);
            // Both must stop at the same point: if Has walked on past a bad length where Get
            // stops, the two would disagree here.
            EXPECT_EQ(HasAttribute(r, type), !got.empty()) << std::hex << type;
            EXPECT_EQ(valueLength(got), c.first[i]) << std::hex << type;
        }
        const TByteArray data = GetUnnamedAttribute(r, 0x80);
        EXPECT_EQ(valueLength(data), c.firstUnnamedData);
        const std::vector<TByteArray> pieces = GetUnnamedAttributes(r, 0x80);
        EXPECT_EQ(pieces.size(), c.unnamedData);
        if (!pieces.empty()) {
            // The list of pieces starts with the very attribute that the single reader returns, so
            // code that moves from one to the other sees the same first piece.
            EXPECT_EQ(pieces.front(), data);
        }
        // Type 0x90 is in none of the cases, so a yes here would come from reading something else
        // as an attribute.
        EXPECT_FALSE(HasAttribute(r, 0x90));
        // The view parsed once answers the same.
        const TRecordView view = ParseRecord(r);
        for (size_t i = 0; i < std::size(kTypes); ++i) {
            const TAttrView* a = view.Find(kTypes[i]);
            EXPECT_EQ(a ? int(LeU32(a->Bytes, 0x10)) : -1, c.first[i]) << std::hex << kTypes[i];
        }
        // Data() is the unnamed stream, whereas Find(0x80) above gives the first $DATA with a name
        // or without. With a named stream ahead of the main one they differ: 1 and 6 in that case.
        EXPECT_EQ(view.Data() ? int(LeU32(view.Data()->Bytes, 0x10)) : -1, c.firstUnnamedData);
    }
}

// The number after each name is its namespace: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS in one.
// GetFileNameAttribute takes 1 or 3, and GetRecordFileName falls back on 0 when there is neither.
// A DOS name alone satisfies neither reader, and a $FILE_NAME attribute that itself has a name is
// passed over.
TEST(FileNames, NamespacesAndFallback) {
    struct Case {
        const char* what;
        std::vector<NameEntry> names;
        std::u16string win32;     // empty: none
        std::u16string fallback;  // empty: none
    } cases[] = {
        {"DOS then Win32", {{u"LONGFI~1.TXT", 2}, {u"Long file.txt", 1}}, u"Long file.txt", u"Long file.txt"},
        {"Win32 and DOS in one", {{u"a.txt", 3}}, u"a.txt", u"a.txt"},
        {"POSIX only", {{u"posix.txt", 0}}, u"", u"posix.txt"},
        {"DOS only", {{u"DOS.TXT", 2}}, u"", u""},
        {"POSIX before Win32", {{u"p", 0}, {u"w", 1}}, u"w", u"w"},
        {"named attribute ignored", {{u"named", 1, 0, 0, 0, 0x20, true}, {u"ok", 0}}, u"", u"ok"},
    };
    for (const auto& c : cases) {
        RecordBuilder rb;
        rb.StdInfo();
        for (const auto& n : c.names) rb.FileName(n);
        Bytes r = rb.Build();
        FixupFileRecord(r);
        const auto w = GetFileNameAttribute(r);
        EXPECT_EQ(w ? FileNameOf(*w) : u"", c.win32) << c.what;
        const auto f = GetRecordFileName(r);
        EXPECT_EQ(f ? FileNameOf(*f) : u"", c.fallback) << c.what;
        if (w) {
            // The value is cut to the name: 0x42 bytes come before the text and each character
            // takes two, so "a.txt" gives 66 + 10 = 76.
            EXPECT_EQ(w->size(), 0x42 + 2 * c.win32.size()) << c.what;
        }
    }
}

// A record parsed into one view gives the names, sizes and runs that the readers which
// walk the record again give, and keeps the runs of every non-resident attribute.
TEST(RecordView, NamesAndRunsAsTheWalkingReadersGiveThem) {
    // Claims a 255-unit name for the n-th $FILE_NAME of a fixed-up record.
    auto breakName = [](Bytes& r, int n) {
        // Steps from attribute to attribute and lowers n at each $FILE_NAME, stopping when it was
        // 0. There is no check for the end of the record, so n must name one that exists.
        size_t pos = LeU16(r, 0x14);
        for (;; pos += LeU32(r, pos + 4))
            if (LeU32(r, pos) == 0x30 && n-- == 0) break;
        // The field at 0x14 of a resident attribute gives the offset of its value, and the length
        // of the name stands 0x40 into that. 255 units would need 510 bytes, far more than the
        // attribute has.
        r[pos + LeU16(r, pos + 0x14) + 0x40] = 255;
    };
    struct Case {
        const char* what;
        RecordBuilder record;
        int damagedName;             // which $FILE_NAME to break; -1: none
        std::u16string listed;       // the listed name's text
        bool nameDamaged;
        std::vector<zr::test::Run> dataRuns;  // the main stream's; empty: resident or none
        size_t runsKept;             // runs of all non-resident attributes
    } cases[] = {
        {"DOS then Win32, resident data", RecordBuilder().StdInfo().FileName({u"LONGFI~1.TXT", 2}).FileName({u"Long file.txt", 1}).ResidentData(Pattern(5, 1)),
         -1, u"Long file.txt", false, {}, 0},
        {"POSIX only, runs with a hole", RecordBuilder().StdInfo().FileName({u"posix", 0}).NonResidentData({{100, 4}, {-1, 2}, {50, 3}}, 9 * 4096),
         -1, u"posix", false, {{100, 4}, {-1, 2}, {50, 3}}, 3},
        {"damaged long name and a DOS one", RecordBuilder().StdInfo().FileName({u"Long name.txt", 1}).FileName({u"LONGNA~1.TXT", 2}),
         0, u"LONGNA~1.TXT", true, {}, 0},
        {"damaged long name alone", RecordBuilder().StdInfo().FileName({u"Long name.txt", 1}), 0, u"", true, {}, 0},
        {"named stream before the main one", RecordBuilder().StdInfo().FileName({u"s.txt", 1}).NonResidentData({{7, 1}}, 10, {}, 0, 0, u"ads").NonResidentData({{20, 2}, {30, 1}}, 3 * 4096),
         -1, u"s.txt", false, {{20, 2}, {30, 1}}, 3},
        {"no name", RecordBuilder().StdInfo().ResidentData(Pattern(3, 2)), -1, u"", false, {}, 0},
    };
    // Not const, because the builder is given its number, sequence and flags below.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes r = c.record.Number(77).Sequence(9).Flags(0x0001).Build();
        ASSERT_EQ(FixupFileRecord(r), kFixupOk);
        // The name is broken after the fixup, which therefore works on an intact record; what is
        // tested is how the name is read.
        if (c.damagedName >= 0) breakName(r, c.damagedName);
        const TRecordView view = ParseRecord(r);
        EXPECT_EQ(view.Number(), 77u);
        EXPECT_EQ(view.Sequence(), 9);
        EXPECT_TRUE(view.InUse());
        EXPECT_FALSE(view.IsDirectory());

        TNameChoice names;
        names.Collect(r);
        bool damaged = false, viewDamaged = false;
        const auto value = names.Listed(damaged);
        // A damaged long name is reported through the flag even when another name is listed in its
        // place: with the DOS name beside it that name is shown, and without one the result is
        // empty, but the flag is set in both cases.
        const TNameView& name = view.ListedName(viewDamaged);
        EXPECT_EQ(viewDamaged, c.nameDamaged);
        EXPECT_EQ(damaged, c.nameDamaged);
        ASSERT_EQ(bool(name), value.has_value());
        if (value) {
            EXPECT_EQ(name.Value(), *value);
            EXPECT_EQ(name.Text(), FileNameOf(*value));
        }
        EXPECT_EQ(name ? name.Text() : u"", c.listed);
        // Compares no more than whether each of the two finds a name.
        EXPECT_EQ(bool(view.BestName()), GetRecordFileName(r).has_value());

        // Walks the record afresh for the main stream and decodes its runs, to be compared with
        // what the view kept from its one pass.
        const auto runs = RunsOfAttribute(GetUnnamedAttribute(r, 0x80));
        // No runs is a null pointer, not an empty list. That goes for a resident stream and for a
        // record without $DATA alike.
        ASSERT_EQ(view.DataRuns() != nullptr, !c.dataRuns.empty());
        if (view.DataRuns()) {
            ASSERT_TRUE(runs);
            EXPECT_EQ(*view.DataRuns(), *runs);
            ASSERT_EQ(view.DataRuns()->size(), c.dataRuns.size());
            for (size_t i = 0; i < c.dataRuns.size(); ++i) {
                // The builder writes a cluster of -1 as a hole. A hole has no place on the volume,
                // so its start is not compared.
                EXPECT_EQ((*view.DataRuns())[i].Sparse, c.dataRuns[i].lcn < 0);
                if (c.dataRuns[i].lcn >= 0) {
                    EXPECT_EQ((*view.DataRuns())[i].ClusterStart, c.dataRuns[i].lcn);
                }
            }
        }
        size_t kept = 0;
        // Adds up the range of runs that belongs to each attribute. In the case with a named
        // stream this gives 1 + 2 = 3, although DataRuns() shows just the main stream's two; a
        // hole counts as a run.
        for (const TAttrView& a : view.Attributes()) kept += size_t(view.RunsEnd(a) - view.RunsBegin(a));
        EXPECT_EQ(kept, c.runsKept);
    }
}

// A run list with a field wider than eight bytes: the main stream has no runs, as the
// restorer reads it, but the runs before the damage still name the clusters a live file
// holds.
TEST(RecordView, DamagedRunListKeepsTheRunsBeforeTheDamage) {
    Bytes list = EncodeRuns({{100, 4}});
    // Takes the place of the list's closing zero, so the whole first run still stands before it.
    // The low half of a run's first byte is the width of its length field and the high half that
    // of its offset: 0x19 asks for nine bytes and one.
    list.back() = 0x19;  // a length field of nine bytes
    // The ten bytes that 0x19 asks for are there, so the list fails because of the field's width
    // and not because it ends too soon.
    for (int i = 0; i < 10; ++i) list.push_back(1);
    list.push_back(0);
    // A non-resident header put together by hand: 72 bytes, with byte 8 marking it non-resident,
    // the offset of the run list at 32 and the real size, four clusters, at 48.
    Bytes a(72, 0);
    Put32(a, 0, 0x80);
    a[8] = 1;
    Put16(a, 32, 72);
    Put64(a, 48, 4 * 4096);
    a.insert(a.end(), list.begin(), list.end());
    a.resize((a.size() + 7) / 8 * 8, 0);
    // Written last, once the attribute has been filled up to a multiple of eight bytes, since the
    // length has to include that padding for the walk to land on the next attribute.
    Put32(a, 4, uint32_t(a.size()));
    Bytes r = RecordBuilder().StdInfo().Raw(a).Build();
    ASSERT_EQ(FixupFileRecord(r), kFixupOk);
    const TRecordView view = ParseRecord(r);
    ASSERT_NE(view.Data(), nullptr);
    EXPECT_EQ(view.DataRuns(), nullptr);
    EXPECT_FALSE(RunsOfAttribute(view.Data()->Bytes));
    EXPECT_TRUE(view.Data()->RunsDamaged);
    ASSERT_EQ(view.RunsEnd(*view.Data()) - view.RunsBegin(*view.Data()), 1);
    EXPECT_EQ(view.RunsBegin(*view.Data())->ClusterStart, 100);
}

TEST(RecordView, HeaderCutShortIsRefused) {
    const Bytes r = {'F', 'I', 'L', 'E', 0, 0, 0, 0};
    // The signature matches but the header's fields lie past the end, and the parser throws
    // instead of returning a view without attributes.
    EXPECT_THROW(ParseRecord(r), ERangeError);
}

TEST(FileNames, NameReachingPastTheAttributeIsIgnored) {
    Bytes r = RecordBuilder().StdInfo().FileName({u"abc", 1}).Build();
    FixupFileRecord(r);
    // Find the $FILE_NAME attribute and claim a 255-unit name.
    size_t pos = LeU16(r, 0x14);
    while (LeU32(r, pos) != 0x30) pos += LeU32(r, pos + 4);
    // The length of the name, 0x40 into the value. The attribute was built for three characters,
    // so a name of 255 runs past its end and must not be read.
    r[pos + LeU16(r, pos + 0x14) + 0x40] = 255;
    EXPECT_FALSE(GetFileNameAttribute(r).has_value());
}

// A run starts with a byte giving the widths of its length (low half) and offset (high half), both
// little-endian. 21 18 34 56 is 0x18 = 24 clusters from 0x5634 = 22068. Offsets are signed and
// count from the run before: the F0 that follows is -16, giving 22052.
TEST(DataRuns, Decoding) {
    struct Case {
        const char* what;
        Bytes list;
        // Start, length and whether it is a hole. A run with an offset width of 0 is a hole and
        // leaves the base alone: after the run at 32 and a hole, an offset of 8 leads to 40.
        TArrDataRun runs;
    } cases[] = {
        {"one run", Hex({0x21, 0x18, 0x34, 0x56, 0x00}), {{22068, 24}}},
        {"negative relative offset", Hex({0x21, 0x18, 0x34, 0x56, 0x11, 0x05, 0xF0, 0x00}), {{22068, 24}, {22052, 5}}},
        {"empty list", Hex({0x00}), {}},
        {"no terminator", Hex({0x11, 0x02, 0x10}), {{16, 2}}},
        {"truncated run ends the list", Hex({0x11, 0x02, 0x10, 0x22, 0x01}), {{16, 2}}},
        {"sparse run keeps the base", Hex({0x11, 0x10, 0x20, 0x01, 0x10, 0x11, 0x10, 0x08, 0x00}),
         {{32, 16}, {0, 16, true}, {40, 16}}},
        {"8-byte fields", Hex({0x88, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x00}),
         {{int64_t(1) << 40, (int64_t(1) << 32) + 1}}},
        {"cluster beyond 2^31", Hex({0x51, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}),
         {{int64_t(1) << 31, 1}}},
    };
    // The expected value is an optional that holds a list, so an empty run list, which decodes to
    // no runs, is kept apart from one that fails to decode.
    for (const auto& c : cases) EXPECT_EQ(GetDataRuns(c.list), std::optional(c.runs)) << c.what;
}

// These give no list at all, unlike a run cut off by the end of the bytes, which ends the list and
// keeps the runs before it.
TEST(DataRuns, UnrepresentableFieldsFail) {
    EXPECT_FALSE(GetDataRuns(Hex({0x10, 0x05, 0x00})));                       // length width 0
    EXPECT_FALSE(GetDataRuns(Hex({0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})));     // 9-byte length
    EXPECT_FALSE(GetDataRuns(Hex({0x91, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})));  // 9-byte offset
}

TEST(DataRuns, VcnsFollowTheLengthsAndLocateTheRun) {
    struct Probe {
        // A run's VCN is the sum of the lengths before it, and it holds the clusters from there up
        // to its own length. With 16, 16 and 16 the starts are 0, 16 and 32, so 47 is in the last
        // run and 48 in none. An empty run shares its VCN with the next one, which is the one to
        // be found.
        int64_t vcn;
        int run;  // index of the run FindRunByVcn gives; -1: none
    };
    const struct {
        const char* what;
        Bytes list;
        std::vector<int64_t> vcns;
        std::vector<Probe> probes;
    } cases[] = {
        {"a hole between two runs", Hex({0x11, 0x10, 0x20, 0x01, 0x10, 0x11, 0x10, 0x08, 0x00}), {0, 16, 32},
         {{-1, -1}, {0, 0}, {15, 0}, {16, 1}, {31, 1}, {32, 2}, {47, 2}, {48, -1}}},
        {"an empty run holds nothing", Hex({0x11, 0x00, 0x05, 0x11, 0x04, 0x01, 0x00}), {0, 0},
         {{0, 1}, {3, 1}, {4, -1}}},
        // A length past int64 reads as negative; the VCNs after it stay at the top.
        {"a length past int64", Hex({0x08, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x11, 0x01, 0x05, 0x00}), {0, INT64_MAX},
         {{0, -1}, {5, -1}, {INT64_MAX - 1, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto runs = GetDataRuns(c.list);
        ASSERT_TRUE(runs);
        std::vector<int64_t> vcns;
        for (const TDataRun& r : *runs) vcns.push_back(r.Vcn);
        EXPECT_EQ(vcns, c.vcns);
        for (const Probe& p : c.probes) {
            const TDataRun* found = FindRunByVcn(*runs, p.vcn);
            // The pointer points into the list, so subtracting its start gives the run's index.
            EXPECT_EQ(found ? int(found - runs->data()) : -1, p.run) << "vcn " << p.vcn;
        }
    }
}

TEST(DataRuns, RunsOfAnAttributeNeedItsWholeHeader) {
    const Bytes r = RecordBuilder().NonResidentData({{100, 2}, {-1, 3}}, 5 * 4096).Build();
    const TByteArray a = GetUnnamedAttribute(r, 0x80);
    ASSERT_EQ(RunsOfAttribute(a), std::optional(TArrDataRun{{100, 2}, {0, 3, true}}));
    // One byte short of a non-resident header: no runs at all, not an empty list.
    EXPECT_FALSE(RunsOfAttribute(TBytes(a).first(71)));
    TByteArray pastEnd = a;
    // Moves the run list's offset, at byte 32, to the very end of the attribute. The header is
    // whole, so the answer is a list, though one with nothing in it.
    Put16(pastEnd, 32, uint16_t(a.size()));
    EXPECT_EQ(RunsOfAttribute(pastEnd), std::optional(TArrDataRun{}));
}

TEST(ByteArrays, ReverseAndDelete) {
    Bytes a = Hex({1, 2, 3, 4, 5});
    ReverseBytes(a);
    EXPECT_EQ(a, Hex({5, 4, 3, 2, 1}));
    Bytes even = Hex({1, 2});
    ReverseBytes(even);
    EXPECT_EQ(even, Hex({2, 1}));
    // Index and count: two bytes from index 1 on take 4 and 3 out of {5, 4, 3, 2, 1}.
    DeleteBytes(a, 1, 2);
    EXPECT_EQ(a, Hex({5, 2, 1}));
    DeleteBytes(a, 2, 2);  // index > n - count: nothing happens
    EXPECT_EQ(a, Hex({5, 2, 1}));
    DeleteBytes(a, 0, 3);
    EXPECT_TRUE(a.empty());
}

// The tokens come in a fixed order. 0x21 shows that 0x20 gives just "A-", so in 0x4020 it is
// 0x4000 that gives both "E-" and, further on, "En-". The bits 0x8, 0x40 and 0x8000 have no token
// and leave the text empty.
TEST(AttributeText, TokensInOrder) {
    struct Case {
        uint32_t flags;
        const char16_t* text;
    } cases[] = {
        {0, u""},
        {0x4020, u"A-E-En-"},
        {0x21, u"R-A-"},
        {0x2006, u"H-S-I-"},
        {0x8 | 0x40 | 0x8000, u""},
        {0x30000000, u"Dir-In-"},
        {0xFFFFFFFF, u"R-H-S-D-A-E-N-T-Sp-ReSp-C-O-I-En-Dir-In-"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileAttrToStr(c.flags), c.text) << std::hex << c.flags;
}

TEST(FileTimes, CalendarConversion) {
    // File times count steps of 100 nanoseconds from the start of 1601. The large constant below
    // is the start of 1970 on that scale, and Unix seconds are multiplied by 10000000 before they
    // are added.
    EXPECT_EQ(FileTimeToIso8601(0), "1601-01-01T00:00:00Z");
    EXPECT_EQ(FileTimeToIso8601(116444736000000000ull), "1970-01-01T00:00:00Z");
    // 2026-12-15 10:57:03 UTC = Unix 1797332223
    EXPECT_EQ(FileTimeToIso8601(116444736000000000ull + 1797332223ull * 10000000ull), "2026-12-15T10:57:03Z");
    // A leap day in a century year, which exists because 2000 can be divided by 400.
    EXPECT_EQ(FileTimeToIso8601(116444736000000000ull + 951782400ull * 10000000ull), "2000-02-29T00:00:00Z");
    // With the top bit set there is no calendar time; the value one below it is the largest that
    // still converts.
    EXPECT_FALSE(FileTimeToCalendar(uint64_t(1) << 63).has_value());
    EXPECT_TRUE(FileTimeToCalendar((uint64_t(1) << 63) - 1).has_value());
}

TEST(Text, Utf16AndUtf8) {
    // The last character lies beyond U+FFFF and takes two UTF-16 units, so the round trip also
    // covers surrogate pairs that belong together.
    const std::u16string s = u"Grüße δ файл 😀";
    EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
    // Half a pair cannot be written in UTF-8, so U+FFFD, the bytes EF BF BD, stands in for it and
    // the text around it is kept.
    EXPECT_EQ(ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");  // unpaired surrogate
    // The extension starts at the last dot and includes it. Without a dot it is empty, and a dot
    // at the end is returned by itself.
    EXPECT_EQ(ExtractExt(u"a.tar.gz"), u".gz");
    EXPECT_EQ(ExtractExt(u"README"), u"");
    EXPECT_EQ(ExtractExt(u"end."), u".");
}

// The type of a nameless file by its first bytes: whole signatures only, the RIFF kinds
// only inside RIFF, nothing from bytes too few to hold a signature.
TEST(ContentType, SignaturesAtTheStartNameTheExtension) {
    using namespace std::string_view_literals;
    // Takes a string_view because the signatures contain zero bytes: the sv literals keep them,
    // where a plain C string would stop at the first. In the ftyp rows the literal is split after
    // \x18, since the f would otherwise be read as one more hex digit.
    auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        // The short heads mark how much is needed: FF D8 without a third byte is not yet a JPEG,
        // and the SQLite text counts once its closing zero is there. RIFX with WAVE inside gives
        // nothing because the outer signature must match too.
        Bytes head;
        const char16_t* extension;
    } cases[] = {
        {Hex({0xFF, 0xD8, 0xFF, 0xE1, 0x00}), u".jpg"},
        {Hex({0xFF, 0xD8}), u""},
        {Hex({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}), u".png"},
        {bytes("GIF89a..."sv), u".gif"},
        {bytes("%PDF-1.7\n"sv), u".pdf"},
        {Hex({'P', 'K', 3, 4, 20, 0}), u".zip"},
        {Hex({'I', 'I', '*', 0, 8, 0}), u".tif"},
        {bytes("RIFF\x10\0\0\0WAVEfmt "sv), u".wav"},
        {bytes("RIFX\x10\0\0\0WAVEfmt "sv), u""},
        {bytes("\0\0\0\x18" "ftypqt  "sv), u".mov"},
        {bytes("\0\0\0\x18" "ftypisom"sv), u".mp4"},
        {bytes("SQLite format 3"sv), u""},
        {Hex({'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0}), u".sqlite"},
        {bytes("MZ\x90\0"sv), u".exe"},
        {bytes("plain text"sv), u""},
        {{}, u""},
    };
    for (const Case& c : cases) {
        // Built from the range of bytes, so that zeros inside a head do not cut the trace short.
        SCOPED_TRACE(std::string(c.head.begin(), c.head.end()));
        EXPECT_EQ(ExtensionOfContent(c.head), c.extension);
    }
}
