// The suite library and the program's data files: language texts, sizes, colours,
// themes, edition, window positions, logos, help, and the About window.
#include "LangIni.h"
#include "QuorvaneSuite.h"
#include "SuitePaths.h"
#include "TfmAbout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace suite;

namespace {

// The first file and section pair holds the program's own texts, which Lng reads; the second holds
// the shared ones read by LngCommon. "Data Recovery" names a section and also a key inside it, so
// check which of the two a call means.
const QString kUtilFile = QStringLiteral("ZaruRedovezu.lng");
const QString kUtilSection = QStringLiteral("Data Recovery");
const QString kCommonFile = QStringLiteral("Quorvane_Common.lng");
const QString kCommonSection = QStringLiteral("Common");

// Stores one suite setting where the library looks it up. QSettings objects of one process that
// name the same organisation and application share their data, so a value written through this
// temporary is visible to the next read without an explicit sync.
void SetSuite(const QString& name, const QVariant& value)
{
    QSettings("Quorvane", "Suite").setValue(name, value);
}

// Points the library at another data folder for one test.
class DataFolderOverride {
public:
    // Saves the old value in the initializer list, which runs before the body overwrites the
    // variable. The language cache is dropped as well, or texts already read from the former
    // folder could still be returned.
    explicit DataFolderOverride(const QString& folder) : fOld(qgetenv("ZARUREDOVEZU_DATA"))
    {
        qputenv("ZARUREDOVEZU_DATA", QFile::encodeName(folder));
        ClearLangCache();
    }
    // Restores the variable and empties the cache again, so later tests don't see texts from the
    // temporary folder.
    ~DataFolderOverride()
    {
        qputenv("ZARUREDOVEZU_DATA", fOld);
        ClearLangCache();
    }

private:
    // Value of the environment variable before the override, kept as raw bytes so that it goes
    // back without any conversion.
    QByteArray fOld;
};

// Creates missing parent folders first, because QFile::open doesn't make them. The function must
// return void, since ASSERT_TRUE leaves it by a plain return; after such a failure the calling
// test still carries on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

class SuiteTest : public ::testing::Test {
protected:
    // Gives each test the same start: no stored settings, hence the defaults for edition, theme
    // and the rest, then English and an empty text cache. A test that needs something else sets it
    // after this has run.
    void SetUp() override
    {
        QSettings("Quorvane", "Suite").clear();
        SetSuite("language", "en");
        ClearLangCache();
    }
};

// Texts a careless INI reader mangles: commas, quotes, "%1", HTML, UTF-8, "=" and ";".
const std::vector<std::pair<const char*, const char*>> kSpecialTexts = {
    {"Comma", "one, two, three"},
    {"Quotes", "\"%1\" was restored, 'really'"},
    {"LeadingQuote", "\"quoted\""},
    {"Percent", "%1 of %2 files"},
    {"Html", "<b>Bold</b><br>next <font color=\"#10225F\">line</font>"},
    {"Utf8", "Größe – „Datei“ · ✓ 日本"},
    {"Equals", "a=b; c#d"},
    {"Backslash", "C:\\path\\to\\file.txt"},
};

}  // namespace

// ---- Sizes -------------------------------------------------------------------------

TEST_F(SuiteTest, BytesToStrFormatsLikeAFileManager)
{
    // The units are qint64 so that products such as 2048 * TiB, which is 2^51, don't overflow an
    // int.
    const qint64 KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;
    // A value moves to the next unit at 1024, and also when rounding to one decimal would reach
    // 1024.0. So 1536 / 1024 gives 1.5 KB, and 1 is the one count with a singular word. A negative
    // size gives an en dash instead of a number.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {MiB - 1, "1.0 MB"},  // 1023.999 KB rounds up into the next unit
        {qint64(3.1 * GiB), "3.1 GB"},
        {qint64(7.5 * GiB), "7.5 GB"},
        {5 * TiB + TiB / 2, "5.5 TB"},
        {2048 * TiB, "2048.0 TB"},  // no unit beyond TB
        {-1, "\u2013"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BytesToStr(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST_F(SuiteTest, BytesToStrFollowsTheLanguage)
{
    // The library must notice the new language by itself, as the cache isn't cleared here. 1536 /
    // 1024 is 1.5, written with a decimal comma in German, and the word for bytes comes out
    // capitalised.
    SetSuite("language", "de");
    EXPECT_EQ(BytesToStr(1536), "1,5 KB");
    EXPECT_EQ(BytesToStr(512), "512 Bytes");
}

// ---- Colours -----------------------------------------------------------------------

TEST_F(SuiteTest, ReadRBGReadsRedFirstAndGivesBlackWhenMalformed)
{
    // Spaces around a number are accepted. A wrong count of parts, an empty part, a value outside
    // 0 to 255, hexadecimal or letters turn the whole colour black rather than just the bad
    // channel, so a caller can't tell a malformed text from a real "0,0,0".
    const struct {
        const char* text;
        QColor colour;
    } cases[] = {
        {"240,240,240", QColor(240, 240, 240)},
        {"53,65,79", QColor(53, 65, 79)},
        {" 10 , 20 ,30 ", QColor(10, 20, 30)},
        {"255,0,0", QColor(255, 0, 0)},
        {"", QColor(0, 0, 0)},
        {"1,2", QColor(0, 0, 0)},
        {"1,2,3,4", QColor(0, 0, 0)},
        {"a,b,c", QColor(0, 0, 0)},
        {"256,0,0", QColor(0, 0, 0)},
        {"-1,0,0", QColor(0, 0, 0)},
        {"10,,20", QColor(0, 0, 0)},
        {"0x10,1,1", QColor(0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadRBG(c.text), c.colour) << c.text;
}

// ---- The INI reader ----------------------------------------------------------------

TEST(LangIni, KeepsEveryTextExactly)
{
    // The file starts with a UTF-8 byte order mark and uses CRLF line ends. Neither may leak into
    // a section, key or value: a leftover "\r" would already make the exact comparisons below
    // fail.
    QByteArray file = "\xEF\xBB\xBF; a comment\r\n[Data Recovery]\r\n";
    // Each line splits at its first "=" and nowhere else. "Equals=a=b; c#d" therefore gives the
    // key "Equals" and the value "a=b; c#d", and a ";" or "#" inside a value doesn't begin a
    // comment.
    for (const auto& [key, text] : kSpecialTexts)
        file += QByteArray(key) + "=" + text + "\r\n";
    const TLangIni ini = TLangIni::Parse(file);
    // The default "?" differs from all the expected texts, so a key that wasn't found can't pass
    // as a match.
    for (const auto& [key, text] : kSpecialTexts)
        EXPECT_EQ(ini.Value("Data Recovery", key, "?"), QString::fromUtf8(text)) << key;
}

TEST(LangIni, ReadsTheSimpleForm)
{
    // Each odd line stands for one rule: text before the first header belongs to no section, a
    // comment may be indented, blanks around key and value are dropped, the first of two equal
    // keys wins, and lines without "=" or without a key are skipped. The last header reopens the
    // first section in other letter case.
    const TLangIni ini = TLangIni::Parse(
        "orphan=outside any section\n"
        "[First]\n"
        "  ; indented comment\n"
        "# hash comment\n"
        "Key With Spaces =  padded value  \n"
        "dup=first\n"
        "dup=second\n"
        "no equals sign\n"
        "=no key\n"
        "[second]\n"
        "x=1\n"
        "[FIRST]\n"
        "late=joins the first section\n");
    // Names are looked up without regard to case, so "Second" and "X" find "x=1" under "[second]".
    // A null expected text means that Contains must say no, which is different from a key with an
    // empty value.
    const struct {
        const char* section;
        const char* key;
        const char* expected;  // null: absent
    } cases[] = {
        {"First", "Key With Spaces", "padded value"},
        {"first", "key with spaces", "padded value"},
        {"First", "dup", "first"},
        {"First", "late", "joins the first section"},
        {"Second", "X", "1"},
        {"First", "orphan", nullptr},
        {"First", "; indented comment", nullptr},
        {"First", "# hash comment", nullptr},
        {"First", "no equals sign", nullptr},
        {"Missing", "x", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.Contains(c.section, c.key), c.expected != nullptr) << c.section << "/" << c.key;
        if (c.expected) {
            EXPECT_EQ(ini.Value(c.section, c.key, "?"), QString::fromUtf8(c.expected)) << c.key;
        }
    }
    // Keys keeps the spelling and order of the file and lists "dup" once. "late" comes last
    // because "[FIRST]" adds to the section that already exists.
    EXPECT_EQ(ini.Keys("First"), QStringList({"Key With Spaces", "dup", "late"}));
    // The spelling of the first header stays: "First" isn't replaced by "FIRST", and the orphan
    // line creates no nameless section.
    EXPECT_EQ(ini.Sections(), QStringList({"First", "second"}));
}

// ---- Language texts ----------------------------------------------------------------

class LangTest : public SuiteTest {
protected:
    // The order matters: the base resets settings and cache, then the files are written, and the
    // override comes last, so the library first looks at the folder when it is complete.
    void SetUp() override
    {
        SuiteTest::SetUp();
        ASSERT_TRUE(fDir.isValid());
        // "OnlyEnglish" is left out of the German file on purpose: it shows the fallback for a
        // single key in a language that otherwise exists.
        QByteArray en = "; English\n[Data Recovery]\nData Recovery=Recovery EN\nOnlyEnglish=english only\n";
        for (const auto& [key, text] : kSpecialTexts)
            en += QByteArray(key) + "=" + text + "\n";
        WriteFile(fDir.path() + "/lang/en/ZaruRedovezu.lng", en);
        WriteFile(fDir.path() + "/lang/de/ZaruRedovezu.lng",
                  "; German\n[Data Recovery]\nData Recovery=Rettung DE\n");
        WriteFile(fDir.path() + "/lang/en/Quorvane_Common.lng", "; English\n[Common]\nExit=Leave\n");
        fData = std::make_unique<DataFolderOverride>(fDir.path());
    }
    // Ends the override while the temporary folder still exists. The order of the members would do
    // the same on destruction, as fData is declared after fDir and so dies first; keep that order.
    void TearDown() override { fData.reset(); }

    QTemporaryDir fDir;
    std::unique_ptr<DataFolderOverride> fData;
};

TEST_F(LangTest, ReadsTheChosenLanguageFallingBackToEnglishThenTheKey)
{
    // The search goes from the chosen language to English to the key itself. With "de",
    // "OnlyEnglish" isn't in the German file and gives the English text, while "NoSuchKey" is in
    // neither and comes back unchanged.
    const struct {
        const char* language;
        const char* key;
        const char* expected;
    } cases[] = {
        {"en", "Data Recovery", "Recovery EN"},
        {"en", "NoSuchKey", "NoSuchKey"},
        {"de", "Data Recovery", "Rettung DE"},
        {"de", "OnlyEnglish", "english only"},
        {"de", "NoSuchKey", "NoSuchKey"},
        {"xx", "Data Recovery", "Recovery EN"},    // no such language folder
        {"../en", "Data Recovery", "Recovery EN"},  // not a language name
    };
    for (const auto& c : cases) {
        // The language changes between rows without a cache clear, so a text cached for one
        // language must not be served for another.
        SetSuite("language", c.language);
        EXPECT_EQ(Lng(c.key), QString::fromUtf8(c.expected)) << c.language << "/" << c.key;
    }
    // The language is still "../en" from the last row, so this text too arrives by way of the
    // English fallback.
    EXPECT_EQ(LngCommon("Exit"), "Leave");
    // The key does exist in this file, but under another section. The answer must be the key "Data
    // Recovery" and not the text "Recovery EN".
    EXPECT_EQ(ReadLangStr(kUtilFile, "Other Section", "Data Recovery"), "Data Recovery");
    EXPECT_EQ(ReadLangStr("NoSuchFile.lng", kUtilSection, "Data Recovery"), "Data Recovery");
}

TEST_F(LangTest, SpecialCharactersComeBackExactly)
{
    for (const auto& [key, text] : kSpecialTexts)
        EXPECT_EQ(Lng(key), QString::fromUtf8(text)) << key;
}

TEST_F(LangTest, ReadsSafelyFromSeveralThreads)
{
    // The threads only count mismatches, and the one expectation is checked on the main thread
    // after all of them have ended.
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // Four threads make 300 rounds over 8 texts, 2400 lookups each, while the cache is being
    // emptied under them. This mixes cached reads, fresh loads and clears.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                for (const auto& [key, text] : kSpecialTexts)
                    if (Lng(key) != QString::fromUtf8(text))
                        ++wrong;
        });
    std::thread clearer([&] {
        while (!done)
            ClearLangCache();
    });
    for (auto& r : readers)
        r.join();
    // Set after the readers have been joined, so the clearing goes on for as long as they read,
    // and before joining the clearer, which otherwise would never leave its loop.
    done = true;
    clearer.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(SuiteTest, WindowNameComposesEditionAndTitle)
{
    QTemporaryDir dir;
    WriteFile(dir.path() + "/lang/en/ZaruRedovezu.lng", "[Data Recovery]\nData Recovery=Undelete, \"fast\"\n");
    // Declared after the folder it points to, so the old data folder is back in force before the
    // temporary one is deleted.
    DataFolderOverride data(dir.path());
    QSet<QString> captions;
    for (int edition = 1; edition <= 4; ++edition) {
        SetSuite("edition", edition);
        // The first call gives the edition number, the second turns that number into the caption
        // used in window titles.
        const QString caption = GetCapInfo(GetQVVerInfo(1), 2);
        EXPECT_FALSE(caption.isEmpty());
        captions.insert(caption);
        EXPECT_EQ(WindowName(), "Quorvane " + caption + ": Undelete, \"fast\"");
    }
    // A set drops duplicates, so a size of 4 proves that no two editions share a caption.
    EXPECT_EQ(captions.size(), 4);
    // The loop takes its expected caption from GetCapInfo itself and wouldn't notice a wrong word.
    // This fixed text pins down one edition in full.
    SetSuite("edition", 2);
    EXPECT_EQ(WindowName(), "Quorvane Professional: Undelete, \"fast\"");
}

TEST_F(SuiteTest, EditionComesFromTheSuiteSetting)
{
    // Nothing is stored yet, because SetUp cleared the settings, so this is the default edition.
    EXPECT_EQ(GetQVVerInfo(1), 1);
    SetSuite("edition", 3);
    EXPECT_EQ(GetQVVerInfo(1), 3);
    // A number without a caption is passed on as it is, not clamped to 4. Callers must therefore
    // cope with an empty caption, as the two checks for 5 and 0 show.
    SetSuite("edition", 5);  // no logo for it; the windows cope
    EXPECT_EQ(GetQVVerInfo(1), 5);
    EXPECT_TRUE(GetCapInfo(5, 2).isEmpty());
    EXPECT_TRUE(GetCapInfo(0, 2).isEmpty());
    // A value that isn't a number falls back to edition 1.
    SetSuite("edition", "abc");
    EXPECT_EQ(GetQVVerInfo(1), 1);
}

TEST_F(SuiteTest, ProgramParameters)
{
    EXPECT_EQ(GetProgParam("theme"), "Default");
    SetSuite("theme", "Dark");
    EXPECT_EQ(GetProgParam("theme"), "Dark");
    // Without a setting there is a built-in address; a stored one replaces it. A parameter the
    // library doesn't know gives an empty text.
    EXPECT_TRUE(GetProgParam("webindex").startsWith("https://"));
    SetSuite("webindex", "https://example.org/x");
    EXPECT_EQ(GetProgParam("webindex"), "https://example.org/x");
    EXPECT_TRUE(GetProgParam("nosuchparameter").isEmpty());
}

// ---- The shipped language files ----------------------------------------------------

namespace {

QSet<QString> KeySet(const TLangIni& ini, const QString& section)
{
    // The list needs a name of its own, because both iterators must come from the same object.
    const QStringList keys = ini.Keys(section);
    return QSet<QString>(keys.begin(), keys.end());
}

// Collects the markers sorted, so a translation may change their order: "%1 of %2" and "%2 of %1"
// both give %1, %2. Repeated markers stay in the list, so using one twice in a single language
// counts as a difference.
QStringList Placeholders(const QString& text)
{
    QStringList found;
    for (const auto& m : QRegularExpression("%\\d").globalMatch(text))
        found.append(m.captured());
    found.sort();
    return found;
}

}  // namespace

TEST_F(SuiteTest, ShippedLanguagesAreCompleteAndConsistent)
{
    for (const auto& [file, section] : {std::pair{kUtilFile, kUtilSection}, std::pair{kCommonFile, kCommonSection}}) {
        const TLangIni en = TLangIni::Load(LangFilePath("en", file));
        const TLangIni de = TLangIni::Load(LangFilePath("de", file));
        const QSet<QString> enKeys = KeySet(en, section), deKeys = KeySet(de, section);
        // Files that couldn't be loaded would give two empty key sets, and every comparison below
        // would pass without checking anything.
        ASSERT_FALSE(enKeys.isEmpty()) << file.toStdString();
        for (const QString& key : enKeys - deKeys)
            ADD_FAILURE() << file.toStdString() << ": German lacks " << key.toStdString();
        for (const QString& key : deKeys - enKeys)
            ADD_FAILURE() << file.toStdString() << ": English lacks " << key.toStdString();
        for (const QString& key : enKeys & deKeys) {
            const QString e = en.Value(section, key, {}), d = de.Value(section, key, {});
            EXPECT_FALSE(e.isEmpty() || d.isEmpty()) << key.toStdString();
            // The texts are filled in with arg(), so a marker missing in one language would lose a
            // value or leave a bare "%2" on screen.
            EXPECT_EQ(Placeholders(e), Placeholders(d)) << key.toStdString();
        }
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
            QFile f(LangFilePath(language, file));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = f.readAll().split('\n');
            EXPECT_TRUE(lines.first().startsWith(';')) << "no language comment in " << language.toStdString();
            int keyLines = 0;
            for (const QByteArray& line : lines) {
                const QByteArray t = line.trimmed();
                // Adds 1 for each line that looks like "key=value", leaving out blank lines,
                // comments and headers. The count covers the whole file, not one section.
                keyLines += !t.isEmpty() && !t.startsWith(';') && !t.startsWith('#') && !t.startsWith('[') && t.contains('=');
            }
            const TLangIni ini = language == QLatin1String("en") ? en : de;
            // The reader keeps one entry per key, so a key written twice makes the line count
            // larger: 10 such lines with one repeat give 9 keys. Entries in a second section would
            // break the equality too.
            EXPECT_EQ(keyLines, ini.Keys(section).size()) << "a key is written twice in " << language.toStdString();
        }
    }
}

TEST_F(SuiteTest, ShippedLanguagesKeepTheConventionsTheWindowsRelyOn)
{
    // Fragments that the code using these texts depends on: a colon to cut off, a marker for
    // arg(), or the "(*" that opens the pattern list of a file dialog filter. A translator may
    // change anything around them.
    const struct {
        const char* key;
        const char* mustHold;
    } cases[] = {
        {"DiskNotSelected", ":"},  // the start command removes the first colon
        {"lbMaskEnabled", "%1"},
        {"SelectedRestored", "%1"},
        {"RestoredWhole", "%2"},
        {"DeviceNoAccess", "%1"},
        {"AddImageNotNtfs", "%1"},
        {"AddImageFilter", "(*"},
    };
    for (const char* language : {"en", "de"}) {
        // Lng falls back to English, so a key missing in German would be judged here by its
        // English text. The completeness test is what catches that gap.
        SetSuite("language", language);
        for (const auto& c : cases)
            EXPECT_TRUE(Lng(c.key).contains(QString::fromUtf8(c.mustHold))) << language << "/" << c.key;
    }
}

TEST_F(SuiteTest, ShippedLanguagesHoldEveryKeyThePartsUse)
{
    // This list is kept by hand. It spells out the numbered keys one by one, which the source scan
    // in the next test can only match as a pattern.
    const char* utilKeys[] = {
        "Data Recovery", "Disk will be scanned", "GridDiskList_2", "GridDiskList_3", "GridDiskList_4",
        "GridDiskList_5", "GridDiskList_6", "No label", "Drive Map", "Used Space", "Free Space", "Start",
        "lbFilterName", "lbFilterName_tip", "lbInfoDescription", "DiskNotSelected", "ScanningDisk",
        "Initialization", "sector", "of", "lbStatFound", "lbStatRestored", "lbRecoveryStatus_result",
        "lbMaskEnabled", "Search Result", "Deleted files", "LoadCat", "btBack", "btRestore", "btCancel", "Drive",
        "Filename", "Deleted", "Size", "FriendlyName", "lbListFilterName", "btDisableFilter", "File",
        "RestoreToTheFolder", "SelectDir_StatusText_All", "SelectDir_StatusText_One", "NotSelected",
        "linkOpenFolder", "AllCheckedRestored", "SelectedRestored", "RestoredWhole", "NotRestoredList",
        "ReasonNotFound", "ReasonReused", "ReasonNoData", "ReasonCannotWrite", "ReasonIncomplete",
        "ReasonEncrypted", "ReasonOverwritten", "ReasonOverwrittenNoOwner", "Recoverable", "OverwrittenByTip",
        "TargetOnScannedVolume", "AddImage", "AddImageFilter", "AddImageNotNtfs",
        "DeviceNoAccess"};
    const char* commonKeys[] = {"File", "ErrorReport", "Exit", "Help", "OpenHelp", "QuickHelp", "CloseQuickHelp",
                                "WebSite", "About", "Selected", "Error", "Successfully"};
    for (const char* language : {"en", "de"}) {
        // The files are read directly instead of through Lng, whose fallback to English would hide
        // a key that German lacks.
        const TLangIni util = TLangIni::Load(LangFilePath(language, kUtilFile));
        const TLangIni common = TLangIni::Load(LangFilePath(language, kCommonFile));
        for (const char* key : utilKeys)
            EXPECT_TRUE(util.Contains(kUtilSection, key)) << language << ": " << key;
        for (const char* key : commonKeys)
            EXPECT_TRUE(common.Contains(kCommonSection, key)) << language << ": common " << key;
    }
}

TEST_F(SuiteTest, EveryKeyTheSourceAsksForExists)
{
    const TLangIni util = TLangIni::Load(LangFilePath("en", kUtilFile));
    const TLangIni common = TLangIni::Load(LangFilePath("en", kCommonFile));
    // The first group captures the function, the second the literal's content with escaped quotes
    // included. The literal may be bare, wrapped in QStringLiteral or QString, or prefixed with u;
    // a key passed in a variable isn't seen. The raw string needs its own delimiter because the
    // pattern contains a parenthesis followed by a quote.
    const QRegularExpression call(
        R"re(\b(Lng|LngCommon)\s*\(\s*(?:QStringLiteral\s*\(\s*|QString\s*\(\s*|u)?"((?:[^"\\]|\\.)*)")re");
    int calls = 0;
    for (const char* folder : {"windows", "app", "filetypes", "suite"}) {
        QDirIterator it(QStringLiteral(ZR_SOURCE_DIR "/") + folder, {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QString source = QString::fromUtf8(f.readAll());
            for (const auto& m : call.globalMatch(source)) {
                ++calls;
                const bool isCommon = m.captured(1) == QLatin1String("LngCommon");
                const QString key = m.captured(2);
                const TLangIni& ini = isCommon ? common : util;
                const QString& section = isCommon ? kCommonSection : kUtilSection;
                // The exact key is tried first; the slower pattern match below is for keys that
                // contain a marker.
                bool found = ini.Contains(section, key);
                if (!found && key.contains(QRegularExpression("%\\d"))) {
                    // A key built with arg(), such as "GridDiskList_%1": some key must fit it.
                    QStringList pieces = key.split(QRegularExpression("%\\d"));
                    // The fixed pieces are escaped, so a dot or bracket in a key is matched
                    // literally.
                    for (QString& piece : pieces)
                        piece = QRegularExpression::escape(piece);
                    // "GridDiskList_%1" splits into "GridDiskList_" and an empty piece, which join
                    // to "GridDiskList_.+". Anchored to the whole key, this fits "GridDiskList_2"
                    // but not "GridDiskList_" alone.
                    const QString pattern = pieces.join(QStringLiteral(".+"));
                    const QRegularExpression fits(QRegularExpression::anchoredPattern(pattern));
                    for (const QString& k : ini.Keys(section))
                        found = found || fits.match(k).hasMatch();
                }
                EXPECT_TRUE(found)
                    << QFileInfo(path).fileName().toStdString() << " asks for " << (isCommon ? "common " : "")
                    << key.toStdString();
            }
        }
    }
    // With a wrong source folder the iterators would find no files, and the test would pass
    // without having looked at a single call.
    EXPECT_GT(calls, 0) << "the source scan found no calls at all";
}

// ---- Themes ------------------------------------------------------------------------

TEST_F(SuiteTest, ThemePathConvertResolvesUnderTheThemeFolder)
{
    const QString data = DataFolder();
    // Relative paths go under the theme's folder, with blanks trimmed and backslashes turned into
    // slashes. An absolute path is returned as it is, and an empty one stays empty instead of
    // naming the folder itself.
    const struct {
        const char* path;
        const char* theme;
        QString expected;
    } cases[] = {
        {"LogoBack.png", "Dark", data + "/Themes/Dark/LogoBack.png"},
        {"sub\\Band.png", "Default", data + "/Themes/Default/sub/Band.png"},
        {" x.png ", "Default", data + "/Themes/Default/x.png"},
        {"/usr/share/pic.png", "Dark", "/usr/share/pic.png"},
        {"", "Dark", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThemePathConvert(c.path, c.theme), c.expected) << c.path;
}

namespace {

// Relative luminance as WCAG defines it: each channel is scaled to 0..1, converted from sRGB to
// linear light and weighted, green the most. Black gives 0 and white gives 1.
double Luminance(const QColor& c)
{
    auto lin = [](double v) { v /= 255.0; return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

// The WCAG contrast ratio, the same in either order of the colours. Equal colours give 1, and
// black on white gives 1.05 / 0.05 = 21. The added 0.05 also keeps the divisor above zero for
// black.
double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST_F(SuiteTest, ShippedThemesHoldEveryKeyInItsFormAndAreReadable)
{
    // Stricter than ReadRBG about form, as blanks between the numbers aren't accepted here. A
    // missing key yields an empty text and fails both patterns.
    const QRegularExpression colour(R"(^\d{1,3},\d{1,3},\d{1,3}$)"), integer(R"(^-?\d+$)");
    const char* colours[] = {"WndColor", "UtilCaptionFontColor", "UtilCaptionBackgroundColor", "UtilCaptionBorderColor",
                             "BorderBottomColor", "QuickTipBackColorBrush", "QuickTipBackColorPen", "WndFontColor", "ResultCaptionFontColor",
                             "DriveMapBackColorFrom", "DriveMapBackColorTo", "DriveMapFontColor", "DriveMapValueColor",
                             "DriveMapTitleFontColor", "LinkFontColor"};
    const char* booleans[] = {"LogoBackImageShow", "UtilCaptionBackImageShow", "QuickTipBackShow"};
    const char* pictures[] = {"LogoBackImagePath", "UtilCaptionBackImagePath", "QuickTipQuestionImagePath",
                              "QuickTipCloseImagePath"};
    for (const char* theme : {"Default", "Dark"}) {
        const TLangIni ini = TLangIni::Load(ThemeFilePath(theme));
        const QString s = QStringLiteral("Utilities");
        for (const char* key : colours)
            EXPECT_TRUE(colour.match(ini.Value(s, key, {})).hasMatch()) << theme << "/" << key;
        for (const char* key : booleans)
            EXPECT_TRUE(integer.match(ini.Value(s, key, {})).hasMatch()) << theme << "/" << key;
        EXPECT_TRUE(QStringList({"0", "1", "2"}).contains(ini.Value(s, "QuickTipBackPenType", {}))) << theme;
        for (const char* key : pictures) {
            // The path is resolved as for any theme and the picture is really decoded, so a
            // missing file and a damaged one both fail.
            const QString path = ThemePathConvert(ini.Value(s, key, {}), theme);
            EXPECT_FALSE(QImage(path).isNull()) << theme << "/" << key << " -> " << path.toStdString();
        }
        const QColor window = ReadRBG(ini.Value(s, "WndColor", {}));
        // 7.0 and 4.5 are the WCAG ratios for enhanced and minimum contrast of normal text. The
        // window's own text has to meet the higher one.
        EXPECT_GE(Contrast(ReadRBG(ini.Value(s, "WndFontColor", {})), window), 7.0) << theme;
        EXPECT_GE(Contrast(ReadRBG(ini.Value(s, "ResultCaptionFontColor", {})), window), 4.5) << theme;
        EXPECT_GE(Contrast(ReadRBG(ini.Value(s, "UtilCaptionFontColor", {})),
                           ReadRBG(ini.Value(s, "UtilCaptionBackgroundColor", {}))),
                  4.5)
            << theme;
    }
}

// ---- Window positions --------------------------------------------------------------

TEST_F(SuiteTest, WindowPositionRoundTripsAndStaysOnScreen)
{
    // All positions are derived from the usable area of the current screen, so the test doesn't
    // depend on a certain resolution.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect inside(avail.left() + 40, avail.top() + 30, 420, 310);
    {
        QWidget saved;
        saved.setGeometry(inside);
        SaveWndPosition(&saved, "fmTest");
    }
    QWidget restored;
    // Starts from a different geometry, so a match afterwards can only come from the stored
    // position.
    restored.setGeometry(avail.left(), avail.top(), 100, 100);
    RestoreWndPosition(&restored, "fmTest");
    EXPECT_EQ(restored.geometry(), inside);

    // Each stored rectangle leaves the screen in its own way: past the lower right, past the upper
    // left, too large, or hanging over the right edge. In the last row the minimum of 320 by 240
    // also exceeds the stored 300 by 200, so the window has to grow and still be moved inside.
    const struct {
        QRect stored;
        QSize minimum;
    } cases[] = {
        {QRect(avail.right() + 5000, avail.bottom() + 5000, 300, 200), QSize()},  // a screen that is gone
        {QRect(avail.left() - 900, avail.top() - 700, 300, 200), QSize()},
        {QRect(avail.left(), avail.top(), avail.width() * 3, avail.height() * 2), QSize()},  // larger than the screen
        {QRect(avail.right() - 50, avail.top() + 10, 300, 200), QSize(320, 240)},
    };
    for (const auto& c : cases) {
        QWidget saved;
        saved.setGeometry(c.stored);
        SaveWndPosition(&saved, "fmOff");
        QWidget w;
        // A default QSize is -1 by -1 and counts as invalid, which here means that the row sets no
        // minimum.
        if (c.minimum.isValid())
            w.setMinimumSize(c.minimum);
        RestoreWndPosition(&w, "fmOff");
        // The whole window must lie inside the usable area; an overlap isn't enough.
        EXPECT_TRUE(avail.contains(w.geometry())) << c.stored.x() << "," << c.stored.y();
        EXPECT_GE(w.width(), c.minimum.isValid() ? c.minimum.width() : 1);
        EXPECT_GE(w.height(), c.minimum.isValid() ? c.minimum.height() : 1);
    }

    QWidget untouched;
    untouched.setGeometry(inside.translated(7, 9));
    // Nothing was saved under this name, so the window must keep the geometry it already had.
    RestoreWndPosition(&untouched, "fmNeverSaved");
    EXPECT_EQ(untouched.geometry(), inside.translated(7, 9));
}

TEST_F(SuiteTest, MaximizedWindowIsRestoredMaximized)
{
    {
        QWidget saved;
        saved.setGeometry(50, 50, 300, 200);
        saved.setWindowState(Qt::WindowMaximized);
        SaveWndPosition(&saved, "fmMax");
    }
    QWidget restored;
    RestoreWndPosition(&restored, "fmMax");
    // The state is a set of flags, so the one flag is tested instead of comparing the whole value.
    EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
}

// ---- Pictures ----------------------------------------------------------------------

TEST_F(SuiteTest, EachLogoLoadsAsPngAfterLoadingTheBrand)
{
    // The ":/qvbrand" paths below can be opened once this has succeeded, so the test stops here if
    // it fails.
    ASSERT_TRUE(LoadBrandResources());
    EXPECT_TRUE(LoadBrandResources());  // once is enough; again is harmless
    QList<QImage> logos;
    for (int edition = 1; edition <= 4; ++edition) {
        // The resource name has no extension, so the format is recognised from the content.
        QImageReader reader(QStringLiteral(":/qvbrand/logo_qv_ed%1").arg(edition));
        EXPECT_EQ(reader.format(), "png") << edition;
        const QImage logo = reader.read();
        ASSERT_FALSE(logo.isNull()) << edition;
        EXPECT_GE(logo.width(), 150);
        EXPECT_LE(logo.height(), 80);
        // Compares each logo with all earlier ones, so a picture used for two editions is found.
        for (const QImage& other : logos)
            EXPECT_NE(logo, other) << "edition " << edition << " looks like another";
        logos.append(logo);
    }
    EXPECT_TRUE(QImage(":/qvbrand/logo_qv_ed5").isNull());
}

TEST_F(SuiteTest, IconsHaveTheirSizes)
{
    const struct {
        const char* file;
        int size;
    } cases[] = {
        {"icons/NoneIcon.png", 16},        {"icons/NoneIcon@2x.png", 32},       {"icons/drive.png", 16},
        {"icons/drive-system.png", 16},    {"icons/zaruredovezu-48.png", 48},   {"icons/zaruredovezu-128.png", 128},
        {"icons/zaruredovezu-256.png", 256},
    };
    for (const auto& c : cases) {
        // The reader gets the format and size from the picture file, so this checks real pixels:
        // the "@2x" file must be 32 wide, twice its plain partner.
        QImageReader reader(DataFolder() + "/" + c.file);
        EXPECT_EQ(reader.format(), "png") << c.file;
        EXPECT_EQ(reader.size(), QSize(c.size, c.size)) << c.file;
    }
    // Two null images compare equal, so this also fails if both files are missing.
    EXPECT_NE(QImage(DataFolder() + "/icons/drive.png"), QImage(DataFolder() + "/icons/drive-system.png"));
}

// ---- Help --------------------------------------------------------------------------

TEST_F(SuiteTest, HelpPageExistsInEachLanguage)
{
    QSet<QString> pages;
    for (const char* language : {"en", "de"}) {
        SetSuite("language", language);
        const QString page = HelpFilePath("UtilZaruRedovezu");
        ASSERT_FALSE(page.isEmpty()) << language;
        // The page has to come from the folder of the chosen language, so a silent fallback to the
        // other language would fail.
        EXPECT_TRUE(page.contains(QStringLiteral("/help/%1/").arg(language))) << page.toStdString();
        QFile f(page);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(html.contains(QStringLiteral("<html lang=\"%1\">").arg(language))) << language;
        for (const char* must : {"*.doc;*.xls", "|*.tmp", "disk", "<title>"})
            EXPECT_TRUE(html.contains(must)) << language << " lacks " << must;
        pages.insert(page);
    }
    EXPECT_EQ(pages.size(), 2);
    EXPECT_TRUE(HelpFilePath("NoSuchTopic").isEmpty());
    // A topic is a plain name; one with path parts gives an empty result.
    EXPECT_TRUE(HelpFilePath("../help/en/UtilZaruRedovezu").isEmpty());
}

TEST_F(SuiteTest, ViewHelpWithoutADesktopSaysNo)
{
    // This relies on the "offscreen" platform that main sets when none is given. A known and an
    // unknown topic both give false rather than an error.
    EXPECT_FALSE(ViewHelp("UtilZaruRedovezu"));
    EXPECT_FALSE(ViewHelp("NoSuchTopic"));
}

// ---- About -------------------------------------------------------------------------

TEST_F(SuiteTest, AboutShowsCallerCaptionProgramAndLogo)
{
    const QString caption = WindowName();
    TfmAbout about(caption, "/opt/q/bin/zaruredovezu", QString());
    EXPECT_TRUE(about.windowTitle().endsWith(caption));
    EXPECT_TRUE(about.lbCaption->text() == caption);
    EXPECT_TRUE(about.lbProgram->text().contains("/opt/q/bin/zaruredovezu"));
    // isHidden is used because the window is never shown: isVisible would be false for every
    // label, while isHidden tells whether this one was hidden explicitly. An empty text hides it.
    EXPECT_TRUE(about.lbText->isHidden());
    EXPECT_FALSE(about.imgQuorvane->pixmap().isNull());

    // The edition is changed before the second window is built, as this one is to be created
    // without a logo. 7 has none, so the picture stays null while the text label is now in use.
    SetSuite("edition", 7);
    TfmAbout noLogo(caption, "p", "Some <b>text</b>");
    EXPECT_TRUE(noLogo.imgQuorvane->pixmap().isNull());
    EXPECT_FALSE(noLogo.lbText->isHidden());
}

int main(int argc, char** argv)
{
    // Settings go to a folder of this run only; the locale is fixed so "en" is the fallback.
    QTemporaryDir config;
    // The environment has to be set before QApplication exists and before the first QSettings is
    // used, since Qt takes the settings folder and the locale from it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("LC_ALL", "C");
    // A platform chosen by the caller is kept; otherwise the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets and pixmaps need this object, so it exists before any test runs. It also takes Qt's
    // own options out of the arguments before GoogleTest reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
