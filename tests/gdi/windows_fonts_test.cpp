// The Windows-fonts element's table, names, opening and glyph records, on the installed fonts
// (DejaVu) and alias files of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gdi/windows_fonts.h"
#include "shell/config.h"
#include "tests/support/temporary_directory.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/fontlib/fontlib.h"
#include "win32/gdi32/gdi32.h"

namespace {

std::vector<std::string> Listed(FontPathElement* element, const std::string& pattern)
{
    std::vector<std::string> names;
    FontNameList* list = FontLibMakeNameList(0);
    EXPECT_EQ(WinFontListNames(nullptr, element, pattern.data(), static_cast<int>(pattern.size()), 100000, list),
              Successful);
    for (int i = 0; i < list->count; ++i)
        names.emplace_back(list->names[i], static_cast<std::size_t>(list->lengths[i] < 0 ? -list->lengths[i] : list->lengths[i]));
    FontLibFreeNameList(list);
    return names;
}

class WindowsFontElement : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedMask = ServerConfig.WindowsFontMask;
        savedDirectory = ServerConfig.DefaultDirectory;
        ServerConfig.DefaultDirectory = const_cast<char*>("/nonexistent-ovx-directory");
    }
    void TearDown() override
    {
        if (element.privateData != nullptr)
            WinFontFreeElement(&element);
        ServerConfig.WindowsFontMask = savedMask;
        ServerConfig.DefaultDirectory = savedDirectory;
    }
    void Load(std::int32_t mask)
    {
        if (element.privateData != nullptr)
            WinFontFreeElement(&element);
        ServerConfig.WindowsFontMask = mask;
        ASSERT_EQ(WinFontInitElement(&element), Successful);
    }

    FontPathElement element{7, const_cast<char*>("windows"), 2, 1, nullptr};
    std::int32_t savedMask = 0;
    char* savedDirectory = nullptr;
};

TEST_F(WindowsFontElement, TheNameIsWindowsInAnyCase)
{
    EXPECT_TRUE(WinFontCheckName("windows"));
    EXPECT_TRUE(WinFontCheckName("WINDOWS"));
    EXPECT_TRUE(WinFontCheckName("Windows"));
    EXPECT_FALSE(WinFontCheckName("windows2"));
    EXPECT_FALSE(WinFontCheckName("window"));
    EXPECT_FALSE(WinFontCheckName(""));
}

TEST_F(WindowsFontElement, TheMaskChoosesTheTrueTypeNames)
{
    const std::string sans = "-microsoft windows-dejavu sans-medium-r-normal--0-0-96-96-p-0-iso8859-1";
    Load(0);
    EXPECT_TRUE(Listed(&element, "-microsoft windows-dejavu sans-*").empty());
    Load(0x08);
    std::vector<std::string> names = Listed(&element, "-microsoft windows-dejavu sans-medium-r-*");
    EXPECT_EQ(names, std::vector<std::string>{sans});
    Load(0x28);
    names = Listed(&element, "-microsoft windows-dejavu sans-medium-r-*");
    EXPECT_EQ(names.size(), 8u);
    EXPECT_NE(std::find(names.begin(), names.end(),
                        "-microsoft windows-dejavu sans-medium-r-normal--12-90-96-96-p-0-iso8859-1"),
              names.end());
}
}  // namespace
