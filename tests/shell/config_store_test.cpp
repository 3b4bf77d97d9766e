/*
 * Tests how configuration records are read from and saved to the registry or an ini file. The
 * ConfigKeys table drives the helpers: they find a key by name, locate its field in the record
 * with ConfigField and read it according to its kind. ConfigurationStore tests use the registry,
 * while IniConfiguration changes the platform id so that the same calls work on a file.
 * ReadConfiguration returns 0 on success and 1 when the named configuration is missing. The
 * geometry tests save, reset the record and read again, so that the values can only come from the
 * store.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/config.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/temporary_directory.h"
#include "win32/kernel32/profile.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

// The search is linear. An unknown name marks the test as failed but does not stop it, so the
// first entry is returned to give the caller a valid reference.
const ConfigKey& KeyNamed(const char* name)
{
    for (int index = 0; index < ConfigKeyCount; ++index)
        if (std::strcmp(ConfigKeys[index].name, name) == 0)
            return ConfigKeys[index];
    ADD_FAILURE() << "no key " << name;
    return ConfigKeys[0];
}

// The kind decides the width: reading a Byte field as 32 bits would take in its neighbours. It
// must not be called for Text or KeyBlock keys, whose fields are not numbers.
std::int64_t NumberOf(ServerConfigRecord& config, const char* name)
{
    const ConfigKey& key = KeyNamed(name);
    void* field = ConfigField(&config, key);
    return key.kind == ConfigKind::Byte ? *static_cast<std::uint8_t*>(field) : *static_cast<std::int32_t*>(field);
}

// The field holds a pointer to the text, hence the double indirection; a null pointer stays
// distinct from empty text in the result.
std::string TextOf(ServerConfigRecord& config, const char* name)
{
    const char* text = *static_cast<char**>(ConfigField(&config, KeyNamed(name)));
    return text != nullptr ? text : "<null>";
}

// PassKey has no end marker, so its length comes from PassKeyCount, which must match the block.
std::vector<int> PassKeysOf(const ServerConfigRecord& config)
{
    if (config.PassKey == nullptr)
        return {};
    return std::vector<int>(config.PassKey, config.PassKey + config.PassKeyCount);
}

// Every field equals the table's default.
void ExpectDefaults(ServerConfigRecord& config)
{
    for (int index = 0; index < ConfigKeyCount; ++index) {
        const ConfigKey& key = ConfigKeys[index];
        SCOPED_TRACE(key.name);
        // The key block fits neither comparison; it is skipped in the loop and checked afterwards
        // as the single default key 63.
        if (key.kind == ConfigKind::Text) {
            EXPECT_EQ(TextOf(config, key.name), key.defaultText);
        } else if (key.kind != ConfigKind::KeyBlock) {
            EXPECT_EQ(NumberOf(config, key.name), key.defaultNumber);
        }
    }
    EXPECT_EQ(PassKeysOf(config), std::vector<int>{63});
}

using ConfigurationStore = ConfigurationTest;

TEST_F(ConfigurationStore, TheTableHoldsEveryKeyOnceInRecordOrder)
{
    EXPECT_EQ(ConfigKeyCount, 96);
    for (int index = 1; index < ConfigKeyCount; ++index) {
        // Strictly rising offsets also rule out two keys sharing one field.
        EXPECT_LT(ConfigKeys[index - 1].offset, ConfigKeys[index].offset) << ConfigKeys[index].name;
        // Comparing only with earlier entries meets each pair once, 4560 pairs for 96 keys.
        for (int other = 0; other < index; ++other)
            EXPECT_STRNE(ConfigKeys[index].name, ConfigKeys[other].name);
    }
    EXPECT_STREQ(ConfigKeys[0].name, "DefaultDirectory");
    EXPECT_STREQ(ConfigKeys[ConfigKeyCount - 1].name, "MouseType");
    EXPECT_EQ(KeyNamed("EnableAccessControl").defaultNumber, 1);  // closed to other hosts unless turned off
}

TEST_F(ConfigurationStore, EmptyRegistryGivesDefaultsAndOneKeyBelowTheCurrentUser)
{
    // Fields the read must replace.
    config.DisplayNumber = 9;
    // A null name stands for "xserver", and the last argument lets the missing key be created.
    ASSERT_EQ(ReadConfiguration(&info, &config, nullptr, false, true), 0);
    ExpectDefaults(config);
    EXPECT_TRUE(KeyExists(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "xserver"));
    EXPECT_FALSE(KeyExists(win32::HKEY_USERS, ".DEFAULT\\Software\\Pernock"));

    // A value other than the default shows whether the failed read touched the record.
    config.DisplayNumber = 4;
    EXPECT_EQ(ReadConfiguration(&info, &config, "missing", false, false), 1);
    EXPECT_FALSE(KeyExists(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "missing"));
    EXPECT_EQ(config.DisplayNumber, 4);  // the old value stays

    // An empty key of the name, as an older reader left behind, goes too.
    win32::RegCloseKey(MakeKey(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "leftover"));
    EXPECT_EQ(ReadConfiguration(&info, &config, "leftover", false, false), 1);
    EXPECT_FALSE(KeyExists(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "leftover"));
}

TEST_F(ConfigurationStore, DefaultUserTreeIsReadAndNothingIsMadeBelowTheCurrentUser)
{
    win32::HKEY key = MakeConfiguration("xserver", win32::HKEY_USERS);
    SetText(key, "Title", "Shared");
    SetNumber(key, "DisplayNumber", 3);
    win32::RegCloseKey(key);

    // Creation is allowed here, yet the .DEFAULT key satisfies the read, so none is needed.
    ASSERT_EQ(ReadConfiguration(&info, &config, nullptr, false, true), 0);
    EXPECT_EQ(TextOf(config, "Title"), "Shared");
    EXPECT_EQ(config.DisplayNumber, 3);
    ASSERT_EQ(ReadConfiguration(&info, &config, "other", false, false), 1);
    // Looking at a parent high in the path also catches a branch left half made.
    EXPECT_FALSE(KeyExists(win32::HKEY_CURRENT_USER, "Software\\Pernock"));
}

// One stored value and the number it should read as; number is not used when data is empty.
struct RegistryForm {
    const char* key;
    win32::DWORD type;
    std::vector<win32::BYTE> data;
    std::int64_t number;  // expected, for number keys
};

TEST_F(ConfigurationStore, RegistryValueFormsOfNumbers)
{
    // Bytes are little-endian. 07 01 00 00 would be 263 as a whole, but a byte key keeps only 7;
    // 10 27 00 00 is 0x2710, or 10000. Where fewer than four bytes are stored, the missing upper
    // ones count as zero, so 01 02 gives 513. A PassKeyCount of 0x3E8, or 1000, is held to the
    // maximum.
    const RegistryForm forms[] = {
        {"DisplayNumber", win32::REG_DWORD, {0x07, 0x01, 0, 0}, 7},  // a byte key: the first byte
        {"DisplayNumber", win32::REG_BINARY, {9}, 9},
        {"DisplayNumber", win32::REG_SZ, {'5', 0}, '5'},
        {"DisplayNumber", win32::REG_BINARY, {}, 0},  // empty: the default
        {"EmulationTime", win32::REG_DWORD, {0x10, 0x27, 0, 0}, 10000},
        {"EmulationTime", win32::REG_BINARY, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"EmulationTime", win32::REG_BINARY, {0x01, 0x02}, 0x0201},  // the bytes present
        {"WindowMode", win32::REG_BINARY, {2}, 2},
        {"WindowMode", win32::REG_DWORD, {1, 0, 0, 0}, 1},
        {"WindowMode", win32::REG_BINARY, {0xFF}, 0},  // outside 0-2: single window
        {"WindowMode", win32::REG_DWORD, {3, 0, 0, 0}, 0},
        {"LoggingMode", win32::REG_DWORD, {0x02, 0x04, 0, 0x80}, static_cast<std::int32_t>(0x80000402)},
        {"PassKeyCount", win32::REG_DWORD, {0xE8, 0x03, 0, 0}, MaximumPassKeyCount},
    };
    for (const RegistryForm& form : forms) {
        SCOPED_TRACE(std::string(form.key) + " type " + std::to_string(form.type) + " size " +
                     std::to_string(form.data.size()));
        // Each form starts with an empty registry, because several forms use the same key name.
        win32::RegistryUseStore(nullptr);
        win32::HKEY key = MakeConfiguration();
        SetValue(key, form.key, form.type, form.data.data(), static_cast<win32::DWORD>(form.data.size()));
        win32::RegCloseKey(key);
        // Puts the record back to defaults so that nothing from the previous form can satisfy the
        // check.
        SetConfigDefaults(&config);
        ASSERT_EQ(ReadConfiguration(&info, &config, nullptr, false, false), 0);
        EXPECT_EQ(NumberOf(config, form.key), form.data.empty() ? KeyNamed(form.key).defaultNumber : form.number);
    }
}

TEST_F(ConfigurationStore, RegistryTextsUpTo512BytesAreTaken)
{
    win32::HKEY key = MakeConfiguration();
    SetText(key, "Title", std::string(511, 't'));  // 512 bytes with the terminator
    SetText(key, "Session", std::string(512, 's'));  // 513: the default
    // Five bytes with no NUL: the reader has to end the text by the stored size.
    const char unterminated[] = {'x', 't', 'e', 'r', 'm'};
    SetValue(key, "XdmServer", win32::REG_BINARY, unterminated, sizeof unterminated);
    win32::RegCloseKey(key);
    ASSERT_EQ(ReadConfiguration(&info, &config, nullptr, false, false), 0);
    EXPECT_EQ(TextOf(config, "Title"), std::string(511, 't'));
    EXPECT_EQ(TextOf(config, "Session"), "");
    EXPECT_EQ(TextOf(config, "XdmServer"), "xterm");
}

// The two flags separate a value that is absent from one that is present but zero or empty.
struct PassKeyCase {
    const char* name;
    bool countGiven;
    std::int32_t count;
    bool valueGiven;
    std::vector<win32::BYTE> value;
    std::vector<int> expected;
};

// The count fixes the length. Surplus bytes are dropped and missing ones become 0, so count 3 with
// 10, 20 gives 10, 20, 0. With no value at all, the default 63 fills the first place only, and a
// count of zero or less leaves no keys.
const PassKeyCase passKeyCases[] = {
    {"missing value", false, 0, false, {}, {63}},          {"count 0", true, 0, true, {1, 2}, {}},
    {"negative count", true, -5, true, {1, 2}, {}},        {"short value", true, 3, true, {10, 20}, {10, 20, 0}},
    {"long value", true, 2, true, {10, 20, 30}, {10, 20}}, {"count 2, value missing", true, 2, false, {}, {63, 0}},
};

TEST_F(ConfigurationStore, PassKeysInTheRegistry)
{
    for (const PassKeyCase& c : passKeyCases) {
        SCOPED_TRACE(c.name);
        win32::RegistryUseStore(nullptr);
        win32::HKEY key = MakeConfiguration();
        // A count of -5 is stored as the DWORD 0xFFFFFFFB and must be read back as signed.
        if (c.countGiven)
            SetNumber(key, "PassKeyCount", static_cast<win32::DWORD>(c.count));
        if (c.valueGiven)
            SetValue(key, "PassKey", win32::REG_BINARY, c.value.data(), static_cast<win32::DWORD>(c.value.size()));
        win32::RegCloseKey(key);
        ASSERT_EQ(ReadConfiguration(&info, &config, nullptr, false, false), 0);
        EXPECT_EQ(PassKeysOf(config), c.expected);
        // PassKeysOf gives an empty list both for a null pointer and for a count of 0, so the
        // pointer is checked separately.
        EXPECT_EQ(config.PassKey == nullptr, c.expected.empty());
    }
}

// Moves the inherited fixture from the registry to a file: platform id 0 selects ini storage.
class IniConfiguration : public ConfigurationTest {
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        info.WindowsPlatformId = 0;
        // The name has no extension; the reader adds .ini and so finds the cfg.ini that Write
        // produces.
        name = directory.File("cfg");
    }
    void Write(const std::string& text) { directory.Write("cfg.ini", "[XServer]\n" + text); }

    TemporaryDirectory directory;
    std::string name;
};

TEST_F(IniConfiguration, ExistenceRule)
{
    // A configuration counts as present by the length of DefaultDirectory: one or two characters
    // mean missing, while empty text or a longer path such as "c:\x" is accepted.
    const struct {
        const char* file;
        int result;
    } cases[] = {
        {"", 1},  // no DefaultDirectory
        {"DefaultDirectory=c:\n", 1},  // two characters
        {"DefaultDirectory=c\n", 1},  // one
        {"DefaultDirectory=\n", 0},  // empty text counts
        {"DefaultDirectory=c:\\x\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file);
        EXPECT_EQ(ReadConfiguration(&info, &config, name.c_str(), false, false), c.result);
    }
    // With creation a missing one reads as every default.
    Write("");
    ASSERT_EQ(ReadConfiguration(&info, &config, name.c_str(), false, true), 0);
    ExpectDefaults(config);
}

TEST_F(IniConfiguration, ValueForms)
{
    // Number texts are reduced to their field: 300 is 0x12C, whose low byte is 44, and "abc" reads
    // as 0. Unlike in the registry, an overlong title is cut, here from 2100 characters to 2047,
    // instead of being replaced by the default.
    Write("DefaultDirectory=c:\\x\nDisplayNumber=300\nAllowCursors=abc\nWindowMode=255\nEmulationTime=-7\n"
          "Title=" +
          std::string(2100, 't') + "\nPassKeyCount=3\nPassKey0=10\nPassKey2=266\n");
    ASSERT_EQ(ReadConfiguration(&info, &config, name.c_str(), false, false), 0);
    EXPECT_EQ(config.DisplayNumber, 44);  // the low byte
    EXPECT_EQ(config.AllowCursors, 0);
    EXPECT_EQ(config.WindowMode, 0);
    EXPECT_EQ(config.EmulationTime, -7);
    EXPECT_EQ(TextOf(config, "Title"), std::string(2047, 't'));
    EXPECT_EQ(TextOf(config, "DefaultDirectory"), "c:\\x");
    // Each key has its own numbered entry. PassKey1 is absent and becomes 63, not the 0 used for
    // missing registry bytes; 266 is 0x10A and keeps its low byte, 10.
    EXPECT_EQ(PassKeysOf(config), (std::vector<int>{10, 63, 10}));

    for (const char* count : {"0", "-3"}) {
        Write(std::string("DefaultDirectory=c:\\x\nPassKeyCount=") + count + "\n");
        ASSERT_EQ(ReadConfiguration(&info, &config, name.c_str(), false, false), 0);
        EXPECT_EQ(config.PassKey, nullptr) << count;
    }
}

TEST_F(ConfigurationStore, GeometryRoundTripsInTheRegistry)
{
    const ServerConfigRecord* saved = &config;
    config.WindowState = 3;
    // A negative position checks that the sign survives storage.
    config.StartSizeX = -5;
    config.StartSizeY = 7;
    config.StartSizeWidth = 640;
    config.StartSizeHeight = 480;
    SaveGeometry(&info, saved, nullptr);
    EXPECT_FALSE(KeyExists(win32::HKEY_USERS, ".DEFAULT\\Software"));

    // A second record, so the values checked below cannot be left over from the one that was
    // saved.
    ServerConfigRecord read;
    SetConfigDefaults(&read);
    ReadGeometry(&info, &read, nullptr);
    EXPECT_EQ(read.WindowState, 3);
    EXPECT_EQ(read.StartSizeX, -5);
    EXPECT_EQ(read.StartSizeY, 7);
    EXPECT_EQ(read.StartSizeWidth, 640);
    EXPECT_EQ(read.StartSizeHeight, 480);

    // With the configuration's own key below .DEFAULT the geometry goes there.
    win32::RegCloseKey(MakeConfiguration("shared", win32::HKEY_USERS));
    config.StartSizeWidth = 800;
    SaveGeometry(&info, saved, "shared");
    // Saving must follow the existing .DEFAULT key without starting a second copy for the current
    // user.
    EXPECT_FALSE(KeyExists(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "shared"));
    ReadGeometry(&info, &read, "shared");
    EXPECT_EQ(read.StartSizeWidth, 800);
    FreeConfigStrings(&read);
}

// Each pass creates a window from the stored geometry, measures it and stores the result. If
// recording and creating disagreed about whether the frame is included, the size would drift by
// the frame on every pass.
TEST_F(ConfigurationStore, WindowSizeSurvivesSaveAndRestoreCycles)
{
    win32::WNDCLASS windowClass{};
    windowClass.lpfnWndProc = win32::DefWindowProc;
    windowClass.lpszClassName = "GeometryCycle";
    ASSERT_NE(win32::RegisterClass(&windowClass), 0);
    config.StartSizeX = 20;
    config.StartSizeY = 30;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const win32::HWND window = win32::CreateWindowEx(0, "GeometryCycle", "", win32::WS_OVERLAPPEDWINDOW,
                                                         config.StartSizeX, config.StartSizeY, config.StartSizeWidth,
                                                         config.StartSizeHeight, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        win32::RECT rect{};
        // The rectangle has to be taken while the window still exists.
        win32::GetWindowRect(window, &rect);
        win32::DestroyWindow(window);
        RecordWindowGeometry(&config, rect);
        SaveGeometry(&info, &config, nullptr);
        SetConfigDefaults(&config);
        // Zeros make sure that the 600 and 400 below are really read; defaults of the same size
        // would hide a read that did nothing.
        config.StartSizeWidth = config.StartSizeHeight = 0;
        ReadGeometry(&info, &config, nullptr);
        EXPECT_EQ(config.StartSizeX, 20);
        EXPECT_EQ(config.StartSizeWidth, 600);
        EXPECT_EQ(config.StartSizeHeight, 400);
    }
    // Class names are shared across the process, so leaving this one registered would make a
    // repeated run fail at RegisterClass.
    win32::UnregisterClass("GeometryCycle", nullptr);
}

TEST_F(IniConfiguration, GeometryRoundTripsAndSurvivesTheOtherKeys)
{
    Write("DefaultDirectory=c:\\x\n");
    config.WindowState = 2;
    config.StartSizeX = 11;
    config.StartSizeWidth = 321;
    // Geometry goes into the file that already holds DefaultDirectory. That entry must survive, or
    // the full read below would report the configuration missing.
    SaveGeometry(&info, &config, name.c_str());
    EXPECT_NE(directory.Read("cfg.ini").find("StartSizeWidth=321"), std::string::npos);
    SetConfigDefaults(&config);
    ASSERT_EQ(ReadConfiguration(&info, &config, name.c_str(), false, false), 0);
    EXPECT_EQ(config.WindowState, 2);
    EXPECT_EQ(config.StartSizeX, 11);
    EXPECT_EQ(config.StartSizeWidth, 321);
    // The height was never changed, so this is the default that went through the file with the
    // rest.
    EXPECT_EQ(config.StartSizeHeight, 400);
}

}  // namespace
