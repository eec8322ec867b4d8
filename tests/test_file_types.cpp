// Type names and icons of found files: the registry text rules over Windows-like
// registrations held in memory, and the freedesktop MIME database and icon theme.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <functional>

#include "FileTypes.h"
#include "QuorvaneSuite.h"
#include "RegistryText.h"
#include "support/MemoryClassRegistry.h"

using namespace filetypes;
using zr::test::MemoryClassRegistry;

namespace {

// QColor::fromRgb ignores the alpha byte, so 0xff0000 gives opaque red although its top byte is
// zero.
QIcon Solid(QRgb colour) {
    QPixmap p(16, 16);
    p.fill(QColor::fromRgb(colour));
    return QIcon(p);
}

// Compares icons by content, since QIcon has no equality operator. The fixed size and format keep
// two equal pictures from differing by their storage alone. A null icon gives a null image, which
// differs from every real picture.
QImage Pixels(const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); }

// Distinct pictures, made once the application runs.
struct TIcons {
    QIcon Txt = Solid(0xff0000), Notepad = Solid(0x00ff00), App = Solid(0x0000ff), Shell3 = Solid(0xffff00),
          Quorvane = Solid(0x00ffff), Viewer = Solid(0xff00ff), OneFirst = Solid(0x808080), OneLast = Solid(0x400000),
          Imageres72 = Solid(0x004000), Quorvane1 = Solid(0x000040);
};
// Built on the first call and not at namespace scope, because a QPixmap needs a running
// QGuiApplication, which does not exist during static initialisation.
const TIcons& Icons() {
    static const TIcons icons;
    return icons;
}

// Registrations as a Windows system keeps them, with a few broken ones.
MemoryClassRegistry WindowsLike() {
    MemoryClassRegistry r;
    r.Env("SystemRoot", "C:\\Windows").Env("ProgramFiles", "C:\\Program Files");
    // The extension's default value names the class, and class keys start with a backslash. The
    // friendly name points to string 469 of notepad.exe, whose double space marks where the shown
    // name ends: "Text Document". DefaultIcon is present here, so the open command must not decide
    // the picture.
    r.Text(".txt", "", "txtfile")
        .Text("\\txtfile", "", "Text file")
        .Text("\\txtfile", "FriendlyTypeName", "@%SystemRoot%\\system32\\notepad.exe,-469")
        .Text("\\txtfile\\DefaultIcon", "", "%SystemRoot%\\system32\\imageres.dll,-102")
        .Text("\\txtfile\\Shell\\Open\\Command", "", "%SystemRoot%\\system32\\NOTEPAD.EXE %1")
        .String("C:\\Windows\\system32\\notepad.exe", 469, "Text Document  (Notepad)")
        .File("C:\\Windows\\system32\\imageres.dll")
        .Icon("C:\\Windows\\system32\\imageres.dll", -102, Icons().Txt);
    // Without DefaultIcon the picture has to come from the open command. That command spells
    // NOTEPAD.EXE while the icon is held under notepad.exe, so this case also covers a difference
    // in letter case.
    r.Text(".log", "", "logfile")
        .Text("\\logfile", "", "Log File")
        .Text("\\logfile\\Shell\\Open\\Command", "", "%SystemRoot%\\system32\\NOTEPAD.EXE %1")
        .Icon("C:\\Windows\\system32\\notepad.exe", 0, Icons().Notepad);
    // The program path contains a space, so only its quotes tell where it ends and the arguments
    // begin.
    r.Text(".htm", "", "htmlfile")
        .Text("\\htmlfile", "", "htmlfile default")
        .Text("\\htmlfile", "FriendlyTypeName", "HTML Document")
        .Text("\\htmlfile\\Shell\\Open\\Command", "", "\"C:\\Program Files\\App\\app.exe\" \"%1\"")
        .File("C:\\Program Files\\App\\app.exe")
        .Icon("C:\\Program Files\\App\\app.exe", 0, Icons().App);
    // Both values name shell32.dll without a folder, so they resolve only if the system folder is
    // put in front. The string has a second line, of which nothing may reach the type name.
    r.Text(".lnk", "", "lnkfile")
        .Text("\\lnkfile", "FriendlyTypeName", "@shell32.dll,-4153")
        .Text("\\lnkfile\\DefaultIcon", "", "shell32.dll,3")
        .String("C:\\Windows\\system32\\shell32.dll", 4153, "Shortcut\r\nA link to a file")
        .Icon("C:\\Windows\\system32\\shell32.dll", 3, Icons().Shell3);
    r.Text(".qvb", "", "Quorvane.Backup")
        .Text("\\Quorvane.Backup", "", "Quorvane backup")
        .Text("\\Quorvane.Backup\\DefaultIcon", "", "%1")
        .File("C:\\Program Files\\Quorvane\\Quorvane.exe")
        .Icon("C:\\Program Files\\Quorvane\\Quorvane.exe", 0, Icons().Quorvane);
    // The part after the comma cannot be read as a number, so no icon results even though
    // shell32.dll itself has one.
    r.Text(".bad", "", "badfile").Text("\\badfile\\DefaultIcon", "", "shell32.dll,x");
    r.Text(".orphan", "", "orphanfile");
    // The class key exists but holds no values, unlike orphanfile above, which has no key at all.
    // Both must end in the same fallback name.
    r.Key("\\barefile").Text(".bare", "", "barefile");
    r.Key(".nameless");
    // Splitting ",5" at the comma leaves an empty file name, so the index 5 is useless and the
    // lookup has to go on to the open command.
    r.Text(".comma", "", "commafile")
        .Text("\\commafile\\DefaultIcon", "", ",5")
        .Text("\\commafile\\Shell\\Open\\Command", "", "C:\\Tools\\viewer.exe /open %1")
        .File("C:\\Tools\\viewer.exe")
        .Icon("C:\\Tools\\viewer.exe", 0, Icons().Viewer);
    // Values that exist but are not text must count as absent. The empty open command then closes
    // the last way to an icon.
    r.Text(".binicon", "", "biniconfile")
        .Binary("\\biniconfile", "")
        .Binary("\\biniconfile\\DefaultIcon", "")
        .Text("\\biniconfile\\Shell\\Open\\Command", "", "");
    r.Text(".binfriendly", "", "binfriendlyfile")
        .Text("\\binfriendlyfile", "", "Doc")
        .Binary("\\binfriendlyfile", "FriendlyTypeName");
    r.Text(".gone", "", "gonefile").Text("\\gonefile\\DefaultIcon", "", "C:\\Gone\\x.ico");
    // Two icons under different indexes let the tests tell which one was chosen: .zero asks for 7,
    // which is not held, and .wrap asks for 65535, which becomes 65535 - 65536 = -1.
    r.File("C:\\Apps\\one.dll").Icon("C:\\Apps\\one.dll", 0, Icons().OneFirst).Icon("C:\\Apps\\one.dll", -1, Icons().OneLast);
    r.Text(".zero", "", "zerofile").Text("\\zerofile\\DefaultIcon", "", "C:\\Apps\\one.dll,7");
    r.Text(".wrap", "", "wrapfile").Text("\\wrapfile\\DefaultIcon", "", "C:\\Apps\\one.dll,65535");
    // The library exists but holds no icon, so even the fallback to icon 0 finds nothing.
    r.File("C:\\Apps\\empty.dll").Text(".noicon", "", "noiconfile").Text("\\noiconfile\\DefaultIcon", "", "C:\\Apps\\empty.dll,0");
    r.Text(".lost", "", "lostfile").Text("\\lostfile", "FriendlyTypeName", "@%SystemRoot%\\system32\\gone.dll,-5");
    // shell32.dll has strings, but none numbered 9999. This differs from .lost, where the library
    // itself is missing.
    r.Text(".nostr", "", "nostrfile").Text("\\nostrfile", "FriendlyTypeName", "@%SystemRoot%\\system32\\shell32.dll,-9999");
    r.Text(".bnum", "", "bnumfile").Text("\\bnumfile", "FriendlyTypeName", "@shell32.dll,-x7");
    return r;
}

// A 32-bit program on 64-bit Windows: the 64-bit system folder shows only as Sysnative.
MemoryClassRegistry Wow64Like() {
    MemoryClassRegistry r;
    r.Wow64 = true;
    // The system folder differs from the System32 written in the registrations, so a bare file
    // name and a full path lead to different places.
    r.System = "C:\\Windows\\SysWOW64";
    r.Env("SystemRoot", "C:\\Windows");
    r.Text(".png", "", "pngfile")
        .Text("\\pngfile\\DefaultIcon", "", "%SystemRoot%\\System32\\imageres.dll,-72")
        .File("C:\\Windows\\Sysnative\\imageres.dll")
        .Icon("C:\\Windows\\System32\\imageres.dll", -72, Icons().Imageres72);
    r.Text(".exe", "", "exefile").Text("\\exefile\\DefaultIcon", "", "%1");
    // mmc64.exe is held only under Sysnative and has no icon of its own. Only icon 1 of
    // Quorvane.exe is held and no File call names that program, so .msc can get a picture while
    // .qvb, which leads to the same path without an index, gets none.
    r.Text(".msc", "", "MSCFile")
        .Text("\\MSCFile\\DefaultIcon", "", "%SystemRoot%\\system32\\mmc64.exe,1")
        .File("C:\\Windows\\Sysnative\\mmc64.exe")
        .Icon("C:\\Program Files\\Quorvane\\Quorvane.exe", 1, Icons().Quorvane1);
    r.Text(".qvb", "", "Quorvane.Backup").Text("\\Quorvane.Backup\\DefaultIcon", "", "%1");
    // The file and its icon are both present, yet .old must get no icon: under Wow64 a system32
    // path is looked up in Sysnative, where this library is not held.
    r.Text(".old", "", "oldfile")
        .Text("\\oldfile\\DefaultIcon", "", "C:\\Windows\\system32\\only32.dll")
        .File("C:\\Windows\\system32\\only32.dll")
        .Icon("C:\\Windows\\system32\\only32.dll", 0, Icons().Txt);
    return r;
}

// A text rule applied to every input of a table.
struct TextCase {
    const char* in;
    QString out;
};
// EXPECT_EQ does not stop the test, so one wrong row does not hide the later ones. The trace names
// the input of the row that failed.
void ExpectEach(const std::function<QString(const QString&)>& rule, const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(rule(c.in), c.out);
    }
}

// Every test here may meet a string number that is not a number: its message is kept, not shown.
class FileTypes : public ::testing::Test {
protected:
    FileTypes() {
        ShowMessage = [this](const QString& text) { Shown.push_back(text); };
    }
    // The handler set in the constructor captures this, so it must not outlive the fixture.
    // Putting the old one back also keeps later tests independent.
    ~FileTypes() override { ShowMessage = fSaved; }

    // Messages in the order they came. Tests that loop over a table clear it before each row, so a
    // message counts only for the row that caused it.
    std::vector<QString> Shown;

private:
    // Member initialisers run before the constructor body, so this holds the previous handler and
    // not the one installed there.
    TShowMessage fSaved = ShowMessage;
};

}  // namespace

TEST_F(FileTypes, SplitStrAndEnvironmentExpansion) {
    struct Split {
        const char* str;
        const char* before;
        const char* after;
    } splits[] = {
        {"shell32.dll,3", "shell32.dll", "3"},
        {"a,b,c", "a", "b,c"},
        {",5", "", "5"},
        {"a,", "a", ""},
        {"none", "none", ""},
        {"", "", ""},
    };
    for (const Split& c : splits) {
        SCOPED_TRACE(c.str);
        // The first argument is both input and result. Starting str1 as "stale" proves that it is
        // overwritten even when there is no separator: "none" must leave it empty. Only the first
        // separator counts, so "a,b,c" gives "a" and "b,c".
        QString str = c.str, str1 = "stale";
        SplitStr(',', str, str1);
        EXPECT_EQ(str, c.before);
        EXPECT_EQ(str1, c.after);
    }

    MemoryClassRegistry r = WindowsLike();
    // A value longer than the result may be. "ab%Long%" would expand to 302 characters and is
    // expected to stop at 255, which is "ab" and 253 of the x's.
    r.Env("Long", QString(300, 'x'));
    // Unknown names stay as written, percent signs included, and must not disturb the next name:
    // in "%NoSuchVar%%SystemRoot%" the second is still replaced. A percent sign without a partner
    // is kept too.
    ExpectEach([&](const QString& in) { return SystemEnvRep(r, in); }, {
        {"%SystemRoot%\\system32\\x.dll", "C:\\Windows\\system32\\x.dll"},
        {"%NoSuchVar%\\x.dll", "%NoSuchVar%\\x.dll"},
        {"%NoSuchVar%%SystemRoot%", "%NoSuchVar%C:\\Windows"},
        {"a%SystemRoot%b%", "aC:\\Windowsb%"},
        {"50% off", "50% off"},
        {"%%", "%%"},
        {"", ""},
        {"ab%Long%", "ab" + QString(253, 'x')},
    });
}

TEST_F(FileTypes, TransferFilePathTurnsRegistryTextsIntoPaths) {
    MemoryClassRegistry r = WindowsLike();
    // These two files decide the Sysnative rows. A system32 folder after Sysnative is dropped:
    // calc.exe, held under Sysnative, keeps that folder, while notepad.exe, held directly in
    // C:\Windows, loses both. The rows without the extra system32 stay unchanged.
    r.File("C:\\Windows\\notepad.exe").File("C:\\Windows\\Sysnative\\calc.exe");
    // Arguments are cut off, but an index such as ",-72" stays, as it is still needed to pick the
    // icon. Doubled backslashes are halved in a single pass: the two after "C:" become one, and
    // the three before app.ico become two.
    ExpectEach([&](const QString& in) { return TransferFilePath(r, in); }, {
        {"%1", "C:\\Program Files\\Quorvane\\Quorvane.exe"},
        {"\"%1\"", "C:\\Program Files\\Quorvane\\Quorvane.exe"},
        {"\"%1\" %*", "C:\\Program Files\\Quorvane\\Quorvane.exe"},
        {" \t ", ""},
        {"\"C:\\Program Files\\App\\app.exe\" \"%1\"", "C:\\Program Files\\App\\app.exe"},
        {"\"C:\\Program Files\\App\\app.exe\"", "C:\\Program Files\\App\\app.exe"},
        {"%SystemRoot%\\system32\\NOTEPAD.EXE %1", "C:\\Windows\\system32\\NOTEPAD.EXE"},
        {"%SystemRoot%\\System32\\imageres.dll,-72", "C:\\Windows\\System32\\imageres.dll,-72"},
        {"shell32.dll,3", "C:\\Windows\\system32\\shell32.dll,3"},
        {"C:\\Tools\\app.exe -run", "C:\\Tools\\app.exe"},
        {"C:\\Tools\\viewer.exe /open %1", "C:\\Tools\\viewer.exe"},
        {"C:\\Tools\\app.exe\r\n-more", "C:\\Tools\\app.exe"},
        {"C:\\Tools\\app.ico\t", "C:\\Tools\\app.ico"},
        {"C:\\\\Tools\\\\\\app.ico", "C:\\Tools\\\\app.ico"},
        {"%SystemRoot%\\system32\\rundll32.exe cryptext.dll,CryptExtOpenCER %1",
         "C:\\Windows\\system32\\rundll32.exe,CryptExtOpenCER"},
        {"%SystemRoot%\\System32\\rundll32.exe \"%ProgramFiles%\\Photo Viewer\\PhotoViewer.dll\", ImageView_Fullscreen %1",
         "C:\\Program Files\\Photo Viewer\\PhotoViewer.dll, ImageView_Fullscreen"},
        {"C:\\Windows\\Sysnative\\System32\\calc.exe", "C:\\Windows\\Sysnative\\calc.exe"},
        {"C:\\Windows\\SYSNATIVE\\system32\\notepad.exe", "C:\\Windows\\notepad.exe"},
        {"C:\\Windows\\SYSNATIVE\\notepad.exe", "C:\\Windows\\SYSNATIVE\\notepad.exe"},
        {"C:\\Windows\\Sysnative\\write.exe", "C:\\Windows\\Sysnative\\write.exe"},
        {"%NoSuchVar%\\x.ico", "%NoSuchVar%\\x.ico"},
    });
    // The folder put before a bare name comes from the registry object's System value, not from a
    // fixed text.
    EXPECT_EQ(TransferFilePath(Wow64Like(), "shell32.dll,3"), "C:\\Windows\\SysWOW64\\shell32.dll,3");
}

TEST_F(FileTypes, FileExistsExtLooksPastTheRedirection) {
    MemoryClassRegistry r;
    // Each file is held on one side only, so the Wow64 flag alone changes the answer: imageres.dll
    // is found only with it and only32.dll only without it. An index after the comma is no part of
    // the file name.
    r.File("C:\\Windows\\Sysnative\\imageres.dll").File("C:\\Windows\\system32\\only32.dll");
    struct Case {
        bool wow64;
        const char* in;
        bool exists;
    } cases[] = {
        {false, "", false},
        {false, "  ", false},
        {false, "C:\\Windows\\system32\\only32.dll,5", true},
        {false, "C:\\Windows\\System32\\imageres.dll,-72", false},
        {true, "C:\\Windows\\System32\\imageres.dll,-72", true},
        {true, "C:\\Windows\\SYSTEM32\\imageres.dll", true},
        {true, "C:\\Windows\\system32\\only32.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        r.Wow64 = c.wow64;
        EXPECT_EQ(FileExistsExt(r, c.in), c.exists);
    }
}

TEST_F(FileTypes, IndirectStrings) {
    MemoryClassRegistry r = WindowsLike();
    // Each string tries one rule for where a name ends: 321 at the double space, 501 at the line
    // break and 500 at the length limit. 12 passes through whole.
    r.String("C:\\Windows\\system32\\shell32.dll", 321, "Word  Document")
        .String("C:\\Windows\\system32\\shell32.dll", 12, "Twelve")
        .String("C:\\Windows\\system32\\shell32.dll", 500, QString(200, 'y'))
        .String("C:\\Windows\\system32\\shell32.dll", 501, "Line\nbreak");
    ExpectEach([&](const QString& in) { return GetDLLResFileAddress(r, in); }, {
        {"", ""},
        {"  ", ""},
        {"@%SystemRoot%\\system32\\shell32.dll,-321", "C:\\Windows\\system32\\shell32.dll"},
        {"@shell32.dll,-321", "C:\\Windows\\system32\\shell32.dll"},
        {"x@a.dll@b.dll,-1", "C:\\Windows\\system32\\a.dll"},
        {"\"C:\\Apps\\one.dll\"", "C:\\Apps\\one.dll"},
    });

    // The minus sign and the spaces are dropped, so "- 3 2 1" reads as 321, and reading ends at a
    // semicolon or a second comma. A value without a comma gives 0 silently, but a comma followed
    // by nothing readable gives 0 and a message.
    struct Index {
        const char* in;
        int number;
        bool shown;  // the whole value is shown to the user
    } indexes[] = {
        {"", 0, false},
        {"@shell32.dll", 0, false},
        {"@shell32.dll,-321", 321, false},
        {"@shell32.dll, - 3 2 1", 321, false},
        {"@shell32.dll,-5;v2", 5, false},
        {"@shell32.dll,-5,7", 5, false},
        {"@shell32.dll,-x7", 0, true},
        {"@shell32.dll,", 0, true},
        {"@shell32.dll,;5", 0, true},
    };
    for (const Index& c : indexes) {
        SCOPED_TRACE(c.in);
        Shown.clear();
        EXPECT_EQ(GetDLLResIndex(c.in), c.number);
        EXPECT_EQ(Shown, c.shown ? std::vector<QString>{c.in} : std::vector<QString>{});
    }

    // Text without an @ is returned as it is. For an indirect text, a missing library or string
    // gives an empty result and not the raw reference. The 200 y's are cut to 127.
    ExpectEach([&](const QString& in) { return GetDLLStr(r, in); }, {
        {"", ""},
        {"Plain Name", "Plain Name"},
        {"@%SystemRoot%\\system32\\shell32.dll,-321", "Word"},
        {"@shell32.dll,-4153", "Shortcut"},
        {"@shell32.dll,-501", "Line"},
        {"@shell32.dll,-12", "Twelve"},
        {"@shell32.dll,-500", QString(127, 'y')},
        {"@%SystemRoot%\\system32\\gone.dll,-12", ""},
        {"@shell32.dll,-9999", ""},
    });
}

TEST_F(FileTypes, FriendlyNamesFromTheClassRegistrations) {
    TFileTypes types(QIcon(), QIcon(), std::make_shared<MemoryClassRegistry>(WindowsLike()));
    // Taken from the suite's own texts, so the expected fallback names follow the language in use.
    const QString file = suite::Lng("File");
    // An indirect name that cannot be loaded stays empty and does not turn into the fallback with
    // the extension. That fallback is only for types where no name was found at all.
    struct Case {
        const char* ext;
        QString name;
        bool shown = false;
    } cases[] = {
        {"", ""},
        {".txt", "Text Document"},
        {".TXT", "Text Document"},
        {".log", "Log File"},
        {".htm", "HTML Document"},       // a plain FriendlyTypeName wins over the default
        {".lnk", "Shortcut"},
        {".xyz", file + " \".xyz\""},    // not registered
        {".orphan", file + " \".orphan\""},  // its class key is missing
        {".bare", file + " \".bare\""},  // a class with neither name
        {".nameless", file + " \".nameless\""},
        {".binicon", file + " \".binicon\""},  // a name that is not text
        {".binfriendly", "Doc"},
        {".lost", ""},   // indirect, library missing
        {".nostr", ""},  // indirect, string missing
        {".bnum", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        Shown.clear();
        EXPECT_EQ(types.GetFriednlyName(c.ext), c.name);
        EXPECT_EQ(Shown, c.shown ? std::vector<QString>{"@shell32.dll,-x7"} : std::vector<QString>{});
    }
}

// Whatever the path through the registrations, a new extension appends exactly one image.
TEST_F(FileTypes, OneIconPerNewExtension) {
    const QIcon none = TFileTypes::NoneIcon();
    struct Case {
        const char* ext;
        QIcon icon;
    };
    const struct Table {
        MemoryClassRegistry registry;
        std::vector<Case> cases;
    } tables[] = {
        {WindowsLike(),
         {
             {".txt", Icons().Txt},          // DefaultIcon with a resource number
             {".log", Icons().Notepad},      // open command with %1
             {".htm", Icons().App},          // quoted open command
             {".lnk", Icons().Shell3},       // bare file name in the system folder
             {".qvb", Icons().Quorvane},     // %1: the suite's program
             {".bad", none},          // index not a number
             {".xyz", none},
             {".orphan", none},
             {".bare", none},
             {".nameless", none},
             {".comma", Icons().Viewer},     // no file before the comma: the open command
             {".binicon", none},
             {".gone", none},
             {".zero", Icons().OneFirst},    // a missing index falls back to icon 0
             {".wrap", Icons().OneLast},     // 65535 is -1 in 16 bits
             {".noicon", none},
             {"", none},
             {".TXT", Icons().Txt},
         }},
        {Wow64Like(),
         {
             {".png", Icons().Imageres72},   // found through Sysnative, extracted from System32
             {".msc", Icons().Quorvane1},    // a program only the 64-bit side sees: the icon of ".exe"
             {".qvb", none},          // %1 and no Quorvane.exe
             {".old", none},          // the 32-bit system folder is not looked at
         }},
    };
    for (const Table& t : tables) {
        // The two icons given here take indexes 0 and 1, so extension number i of the table lands
        // at i + 2 and leaves i + 3 images. Each table starts with a fresh object, because the
        // indexes depend on the order of the calls.
        TFileTypes types(Solid(0x111111), Solid(0x222222), std::make_shared<MemoryClassRegistry>(t.registry));
        for (size_t i = 0; i < t.cases.size(); ++i) {
            const Case& c = t.cases[i];
            SCOPED_TRACE(c.ext);
            const int index = types.GetExtIndex(c.ext);
            EXPECT_EQ(index, int(i) + 2);
            EXPECT_EQ(types.ImageCount(), int(i) + 3);
            // The extension is kept as it was asked for. So .TXT, the eighteenth row, gets its own
            // entry at index 19 although .txt already has one with the same picture.
            EXPECT_EQ(types.Extension(index), c.ext);
            EXPECT_EQ(Pixels(types.Image(index)), Pixels(c.icon));
        }
        // Known ones keep their index and add nothing.
        const int count = types.ImageCount();
        EXPECT_EQ(types.GetExtIndex(t.cases[0].ext), 2);
        EXPECT_EQ(types.ImageCount(), count);
    }
}

// Unlike GetExtIndex, which appends the NoneIcon picture when nothing is found, this call reports
// failure with a null icon. In the last check the space before -1 is ignored and ",9" is dropped,
// leaving icon -1.
TEST_F(FileTypes, GetAssociatedIconFailsOnAnIndexThatIsNotANumber) {
    TFileTypes types(QIcon(), QIcon(), std::make_shared<MemoryClassRegistry>(WindowsLike()));
    EXPECT_TRUE(types.GetAssociatedIcon("C:\\Apps\\one.dll,x").isNull());
    EXPECT_TRUE(types.GetAssociatedIcon("C:\\Apps\\one.dll,").isNull());
    EXPECT_EQ(Pixels(types.GetAssociatedIcon("C:\\Apps\\one.dll, -1,9")), Pixels(Icons().OneLast));
}

TEST_F(FileTypes, DesktopMimeDatabaseAndIconTheme) {
    // The braces matter: with round brackets, C++ would read this line as the declaration of a
    // function. No registry is passed, so the answers come from the MIME database and icon theme
    // of the machine running the test.
    TFileTypes types{QIcon(), QIcon()};
    const QImage none = Pixels(TFileTypes::NoneIcon());
    const int pdf = types.GetExtIndex(".pdf");
    EXPECT_TRUE(types.FriendlyName(pdf).contains("PDF")) << types.FriendlyName(pdf).toStdString();
    // Stops the test here, because a null image would also differ from the NoneIcon picture and
    // the next check would pass for the wrong reason.
    ASSERT_FALSE(types.Image(pdf).isNull());
    EXPECT_NE(Pixels(types.Image(pdf)), none);

    const int txt = types.GetExtIndex(".txt");
    EXPECT_FALSE(types.FriendlyName(txt).isEmpty());
    // The fallback name starts with this word, so a different start shows that the name came from
    // the MIME database.
    EXPECT_FALSE(types.FriendlyName(txt).startsWith(suite::Lng("File")));
    EXPECT_NE(Pixels(types.Image(txt)), none);

    const int xyz = types.GetExtIndex(".xyz");
    EXPECT_EQ(types.FriendlyName(xyz), suite::Lng("File") + " \".xyz\"");
    EXPECT_EQ(Pixels(types.Image(xyz)), none);
    // Two icons from the constructor and one for each of the three extensions, the unknown .xyz
    // included.
    EXPECT_EQ(types.ImageCount(), 5);
}
