// The export's choices that need no server: which fonts it takes on and counts, and the list
// of files whose deletion failed, deleted when the process ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gdi/font_export.h"
#include "server/os/memory.h"
#include "shell/display_info.h"
#include "tests/support/temporary_directory.h"
#include "windowing/font.h"

namespace {

// Calls the export and unload functions with a null display argument on a zeroed font record, to
// reach the choices made before any real export. The font counts and the platform id are global,
// so the fixture resets the counts before and after each test and puts the platform back. The
// separate list test works on real files in a temporary directory.
class ExportChoices : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedPlatform = DisplayInfo.WindowsPlatformId;
        ntfbResetFontStatistics();
    }
    void TearDown() override
    {
        DisplayInfo.WindowsPlatformId = savedPlatform;
        ReleaseFontExtra(&font);
        ntfbResetFontStatistics();
    }

    bool HasWindowsFont()
    {
        const FontExtra* extra = FontExtraOf(&font, false);
        return extra != nullptr && extra->windowsFont != nullptr;
    }

    FontRecord font{};
    int savedPlatform = 0;
};

TEST_F(ExportChoices, TwoByteFontsAndNarrowFontsOnWindows95AreLeftAlone)
{
    // Any row other than 0 means two-byte characters.
    font.info.firstRow = 1;
    font.info.lastRow = 2;
    EXPECT_TRUE(ntfbExportFont(nullptr, &font));
    EXPECT_FALSE(HasWindowsFont());
    EXPECT_EQ(FontCounts.total, 0);

    font.info.firstRow = 0;
    font.info.lastRow = 0;
    font.info.maxBounds.characterWidth = 1;
    // Platform 1 is the Windows 95 family.
    DisplayInfo.WindowsPlatformId = 1;
    EXPECT_TRUE(ntfbExportFont(nullptr, &font));
    EXPECT_FALSE(HasWindowsFont());
    EXPECT_EQ(FontCounts.total, 0);
    // Unloading a font that was never exported must not take the count below zero.
    EXPECT_TRUE(ntfbUnloadWindowsFont(nullptr, &font));
    EXPECT_EQ(FontCounts.inUse, 0);
}

TEST_F(ExportChoices, AWindowsElementFontIsNeitherExportedNorCounted)
{
    // The path marks the font as Windows's own, and must still be there after the unload.
    FontExtraOf(&font, true)->filePath = FontFilePathWindows;
    EXPECT_TRUE(ntfbExportFont(nullptr, &font));
    EXPECT_TRUE(ntfbUnloadWindowsFont(nullptr, &font));
    EXPECT_EQ(FontCounts.total, 0);
    EXPECT_EQ(FontCounts.inUse, 0);
    EXPECT_EQ(FontExtraOf(&font, false)->filePath, FontFilePathWindows);
}

TEST(TemporaryFontList, ListedFilesGoWhenTheProcessEnds)
{
    TemporaryDirectory directory;
    const std::string first = directory.File("fon1.tmp");
    const std::string second = directory.File("fon2.tmp");
    std::ofstream(first) << "x";
    std::ofstream(second) << "x";
    ntfbTempFontListInit();
    // Two files are listed six times each: the count is of entries, and deletion must cope with
    // files already gone.
    for (int i = 0; i < 12; ++i)
        ntfbTempFontListAdd(i % 2 == 0 ? first.c_str() : second.c_str());
    EXPECT_EQ(ntfbTempFontListCount(), 12);
    EXPECT_EQ(access(first.c_str(), F_OK), 0);
    ntfbTempFontListDelete();
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_NE(access(second.c_str(), F_OK), 0);
    EXPECT_EQ(ntfbTempFontListCount(), 0);
    ntfbTempFontListDelete();  // again: nothing left
}

}  // namespace
