/*
 * Loads strings by id from the program's table and checks the copied text, the returned length,
 * the error codes and the table's contents. A test can mark an id as missing; that mark is shared
 * state, so the fixture's teardown clears it after each test.
 */
#include "win32/user32/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/resources/program_resources.h"
#include "win32/base/errors.h"

namespace {

using namespace win32;

class LoadStringTest : public testing::Test {
protected:
    void TearDown() override { ClearMissingStringsForTest(); }
};

TEST_F(LoadStringTest, CopiesCutsAndTerminates)
{
    struct Case {
        int size;
        int copied;
        const char* text;
    };
    // The size includes the terminator. "Out of Memory" has 13 characters, so 14 bytes hold it
    // whole, 13 bytes hold 12 characters, and 1 byte holds the terminator alone, for a result of
    // 0.
    const Case cases[] = {
        {64, 13, "Out of Memory"}, {14, 13, "Out of Memory"}, {13, 12, "Out of Memor"}, {2, 1, "O"}, {1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[80];
        // The filler makes a write past the given size visible. With 80 bytes the index c.size
        // stays inside the buffer even for the largest case, 64.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadString(nullptr, 297, buffer, c.size), c.copied);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the size
    }
    char buffer[4] = "xyz";
    // With a size of 0 there is no room even for a terminator, so the buffer must keep "xyz".
    EXPECT_EQ(LoadString(nullptr, 297, buffer, 0), 0);
    EXPECT_EQ(LoadString(nullptr, 297, nullptr, 10), 0);
    EXPECT_STREQ(buffer, "xyz");
}

TEST_F(LoadStringTest, MissingIdsAnswerZero)
{
    // Starts with old text to show that a failed load empties the buffer rather than leaving it as
    // it was.
    char buffer[64] = "stale";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadString(nullptr, 381, buffer, sizeof buffer), 0);  // no text is known for it
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadString(reinterpret_cast<HINSTANCE>(0x1234), 297, buffer, sizeof buffer), 0);  // no such module
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Cut to 16 bits this id would be 297, which exists, so a result of 0 shows that the high bits
    // count.
    EXPECT_EQ(LoadString(nullptr, 0x10000 + 297, buffer, sizeof buffer), 0);
    SetStringMissingForTest(362, true);
    EXPECT_EQ(LoadString(nullptr, 362, buffer, sizeof buffer), 0);
    EXPECT_GT(LoadString(nullptr, 363, buffer, sizeof buffer), 0);
    SetStringMissingForTest(362, false);
    EXPECT_EQ(LoadString(nullptr, 362, buffer, sizeof buffer), 11);
    EXPECT_STREQ(buffer, "Fatal Error");
}

TEST_F(LoadStringTest, ProgramTableHoldsTheTextsAsGiven)
{
    struct Case {
        UINT id;
        const char* text;
    };
    // The texts are compared exactly, with the spelling "Cound" and the leading space of 310 kept,
    // and with format marks such as %s left unfilled.
    const Case cases[] = {
        {258, "initializing atoms"},
        {266, "Server restarted. Jumped through uninitialized pointer?"},
        {279, "Could not open font path '%s'.\nPlease ensure correct font path specified."},
        {284, "Client not in use\n"},
        {285, "Freeing resource id=%X which isn't there"},
        {286, "Cound not create root tile"},
        {291, "Cannot establish any listening sockets\nMake sure an X server isn't already running"},
        {310, " could not add Xie as an extension"},
        {311, "Couldn't add screen %d"},
        {362, "Fatal Error"},
        {363, "Cannot load error dialog format string - Error %d"},
        {367, "This will kill all clients that are\ncurrently running.\nContinue?"},
        {379, "Error"},
        {386, "Cannot open keymap file\n%s\nusing default keymap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        char buffer[256];
        EXPECT_EQ(LoadString(nullptr, c.id, buffer, sizeof buffer), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
    const UINT present[] = {258, 261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277,
                            278, 279, 280, 281, 282, 283, 284, 285, 286, 290, 291, 296, 297, 298, 299, 301, 302, 305,
                            310, 311, 362, 363, 364, 365, 366, 367, 372, 373, 374, 375, 376, 377, 378, 379, 386};
    // Together with the loop below, the equal count ties the table to this list: a string added to
    // the table needs its id added here too.
    EXPECT_EQ(programStringTable.count, std::size(present));
    for (UINT id : present) {
        char buffer[8];
        EXPECT_GT(LoadString(nullptr, id, buffer, sizeof buffer), 0) << id;
    }
}

}  // namespace
