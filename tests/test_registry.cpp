// The Windows registry provider of file types, under the rules the windows use: keys the
// test writes under HKEY_CURRENT_USER\Software\Classes, and the registrations Wine ships.
#include <gtest/gtest.h>

#include <windows.h>
#undef LoadString  // the interface's method, not the narrow or wide Win32 call

#include "RegistryRules.h"
#include "win/WinClassRegistry.h"

using namespace filetypes;
using zr::TWinClassRegistry;

namespace {

// Looks at the UTF-16 buffer as wide text without copying it, which fits on Windows because
// wchar_t is 16 bits wide there. The pointer is good only while s lives and stays unchanged.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Converts in two calls: the first, with no buffer, returns the byte count and the second fills a
// string of that size. The length is passed explicitly, so no terminator is counted. Empty or
// unconvertible text gives a count of 0 and an empty string.
std::string Utf8(const std::u16string& s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, W(s), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, W(s), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Classes of the test's own under HKEY_CURRENT_USER\Software\Classes\ZaruRedovezuTest,
// removed again afterwards.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // A run that ended before TearDown may have left keys behind, so the tree goes first. The
        // result is not checked because the key is normally absent.
        RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
                  ERROR_SUCCESS);
        program = TWinClassRegistry().ProgramFolder();
        // The value keeps its trailing backslash, so "%ZR_TEST_FOLDER%registry_tests.exe" expands
        // to a full path without a separator of its own.
        SetEnvironmentVariableW(L"ZR_TEST_FOLDER", W(program));
    }
    void TearDown() override {
        // The handle is closed before the tree is deleted, since Windows keeps a deleted key
        // around until its last open handle is closed.
        RegCloseKey(root);
        RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
        SetEnvironmentVariableW(L"ZR_TEST_FOLDER", nullptr);
    }
    // Writes one value below the test's root; an empty name means the key's default value.
    // RegCreateKeyExW also makes missing parents, so a path such as Shell\Open\Command needs one
    // call. A failing ASSERT leaves only this helper, not the calling test.
    void Put(const std::u16string& key, const std::u16string& name, const std::u16string& value, DWORD type = REG_SZ) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, W(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        // The size is in bytes and includes the terminating null: "Test file" has 9 characters, so
        // 20 bytes are written.
        RegSetValueExW(k, name.empty() ? nullptr : W(name), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
    }
    void PutNumber(const std::u16string& key, const std::u16string& name, DWORD value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, W(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        RegSetValueExW(k, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }

    static constexpr const wchar_t* kRoot = L"Software\\Classes\\ZaruRedovezuTest";
    HKEY root = nullptr;
    std::u16string program;  // ends in a backslash
};

TEST_F(Registry, KeysAndValuesAsText) {
    Put(u".zrt", u"", u"ZaruRedovezu.TestFile");
    Put(u"ZaruRedovezu.TestFile", u"", u"Test file");
    Put(u"ZaruRedovezu.TestFile", u"Expand", u"%ZR_TEST_FOLDER%x", REG_EXPAND_SZ);
    PutNumber(u"ZaruRedovezu.TestFile", u"Number", 7);
    // With root handed in, paths are taken relative to the test's own key instead of the system's
    // classes.
    const TWinClassRegistry r(root);
    EXPECT_TRUE(r.KeyExists(u".zrt"));
    EXPECT_TRUE(r.KeyExists(u"\\.zrt")) << "a leading backslash changes nothing";
    EXPECT_TRUE(r.KeyExists(u"")) << "the root";
    EXPECT_FALSE(r.KeyExists(u".missing"));
    EXPECT_EQ(r.ReadText(u".ZRT"), u"ZaruRedovezu.TestFile") << "key names ignore case";
    EXPECT_EQ(r.ReadText(u"\\ZaruRedovezu.TestFile", u"expand"), u"%ZR_TEST_FOLDER%x") << "left for the rules to expand";
    EXPECT_EQ(r.ReadText(u"ZaruRedovezu.TestFile", u"Number"), std::nullopt) << "not text";
    EXPECT_EQ(r.ReadText(u"ZaruRedovezu.TestFile", u"Missing"), std::nullopt);
    EXPECT_EQ(r.ReadText(u".missing"), std::nullopt);
    EXPECT_FALSE(r.KeyExists(u"ZaruRedovezu.TestFile\\Shell")) << "keys are only opened, never made";
}

TEST_F(Registry, SystemServicesTheRulesNeed) {
    const TWinClassRegistry r;
    const std::u16string system = r.SystemFolder();
    // An assertion that ends the test, because back() below must not be called on an empty string.
    ASSERT_FALSE(system.empty());
    EXPECT_NE(system.back(), u'\\');
    EXPECT_TRUE(r.FileExists(system + u"\\kernel32.dll"));
    EXPECT_FALSE(r.FileExists(system)) << "a folder is no file";
    EXPECT_FALSE(r.FileExists(system + u"\\no such file.dll"));
    EXPECT_EQ(program.back(), u'\\');
    EXPECT_TRUE(r.FileExists(program + u"registry_tests.exe"));
    EXPECT_EQ(r.Environment(u"ZR_TEST_FOLDER"), program);
    EXPECT_EQ(r.Environment(u"ZR_TEST_UNDEFINED"), std::nullopt);
    EXPECT_FALSE(r.IsWow64()) << "a 64-bit program";
    // The raw resource text comes back whole, with the two blanks and the description. Cutting it
    // down to the type name is left to the rules, as the next test shows.
    EXPECT_EQ(r.LoadString(program + u"registry_tests.exe", 4711), u"Zaru test document  (a description after two blanks)");
    EXPECT_EQ(r.LoadString(program + u"registry_tests.exe", 4712), u"");
    EXPECT_EQ(r.LoadString(system + u"\\no such library.dll", 1), u"");
}

TEST_F(Registry, TypeNamesAndIconsThroughTheRules) {
    // An indirect name in a library of our own; the icon and command through a variable.
    Put(u".zrt", u"", u"ZaruRedovezu.TestFile");
    Put(u"ZaruRedovezu.TestFile", u"", u"Test file");
    Put(u"ZaruRedovezu.TestFile", u"FriendlyTypeName", u"@%ZR_TEST_FOLDER%registry_tests.exe,-4711", REG_EXPAND_SZ);
    // Written as plain REG_SZ although it holds a variable; the expected icon has the folder
    // filled in, so expansion must not depend on the value's type.
    Put(u"ZaruRedovezu.TestFile\\DefaultIcon", u"", u"%ZR_TEST_FOLDER%registry_tests.exe,0");
    // This class has no DefaultIcon key, so its icon has to come from the program in the open
    // command, without the quotes and the "%1" argument.
    Put(u".zrc", u"", u"ZaruRedovezu.CommandFile");
    Put(u"ZaruRedovezu.CommandFile", u"", u"Command file");
    Put(u"ZaruRedovezu.CommandFile\\Shell\\Open\\Command", u"", u"\"%ZR_TEST_FOLDER%registry_tests.exe\" \"%1\"");
    Put(u".zro", u"", u"ZaruRedovezu.Orphan");
    const TWinClassRegistry r(root);
    struct Case {
        const char16_t* ext;
        std::u16string name, icon;
    } cases[] = {
        {u".zrt", u"Zaru test document", program + u"registry_tests.exe,0"},
        {u".zrc", u"Command file", program + u"registry_tests.exe"},
        {u".zro", u"File \".zro\"", u""},
        {u".zrmissing", u"File \".zrmissing\"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.ext));
        EXPECT_EQ(rules::GetFriednlyName(r, u"File", c.ext), c.name);
        const std::u16string location = rules::IconLocation(r, c.ext);
        // An empty location means the type has no icon and is compared as it is, without going
        // through TransferFilePath.
        EXPECT_EQ(location.empty() ? location : rules::TransferFilePath(r, location), c.icon);
        if (!c.icon.empty()) {
            // The .zrt case still carries its ",0" icon index here, so the check has to accept a
            // path with an index behind it.
            EXPECT_TRUE(rules::FileExistsExt(r, c.icon));
        }
    }
}

TEST(WineRegistrations, TextAndSettingsFilesAsWineShipsThem) {
    const TWinClassRegistry r;
    // Wine registers the class of text files; the .ini extension points at its own class.
    ASSERT_TRUE(r.KeyExists(u"\\txtfile"));
    EXPECT_EQ(r.ReadText(u"\\txtfile"), u"Text Document");
    const std::u16string notepad = r.SystemFolder() + u"\\notepad.exe";
    const auto command = r.ReadText(u"\\txtfile\\shell\\open\\command");
    // Ends the test when the value is missing, because the optional is dereferenced next.
    ASSERT_TRUE(command);
    EXPECT_EQ(rules::TransferFilePath(r, *command), notepad);
    EXPECT_EQ(rules::GetFriednlyName(r, u"File", u".ini"), u"Configuration Settings");
    EXPECT_EQ(rules::TransferFilePath(r, rules::IconLocation(r, u".ini")), notepad);
    EXPECT_TRUE(rules::FileExistsExt(r, notepad));
}

}  // namespace
