// Global memory, the clipboard, its viewer chain and its control commands, and the checks a
// packed DIB from another program passes before anything reads it.

#include "tests/win32/window_recorder.h"
#include "win32/base/errors.h"
#include "win32/desktop/desktop.h"
#include "win32/desktop/display_profile.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/packed_dib.h"
#include "win32/kernel32/global_memory.h"
#include "win32/user32/clipboard.h"
#include "win32/user32/foreign_windows.h"
#include "win32/user32/painting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace win32;
using ovx::test::MessageRecorder;

// Follows one movable block through locking, growth and release. The handle stays the same
// throughout, while the address is valid only under a lock and has to be fetched again after a
// reallocation.
TEST(GlobalMemory, BlocksLockCountsAndStaleHandles)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, 10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 10u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(GlobalHandle(bytes), block);
    // A second lock gives the same address and only raises the count, which is then 2.
    EXPECT_EQ(GlobalLock(block), bytes);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 2u);
    // The result says whether the block is still locked: going from 2 to 1 gives true, from 1 to 0
    // gives false. False also stands for failure, so the last error tells the two apart:
    // ERROR_SUCCESS for the final unlock, ERROR_NOT_LOCKED for one too many.
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

    std::memcpy(GlobalLock(block), "abc", 3);
    (void)GlobalUnlock(block);
    // Growing from 10 to 4096 bytes keeps the handle and the old content, and the flag makes the
    // added bytes zero. The pointer obtained earlier must not be used after this, so the block is
    // locked again.
    ASSERT_EQ(GlobalReAlloc(block, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT), block);
    EXPECT_EQ(GlobalSize(block), 4096u);
    auto* grown = static_cast<unsigned char*>(GlobalLock(block));
    EXPECT_EQ(std::memcmp(grown, "abc", 3), 0);
    EXPECT_EQ(grown[4095], 0);
    (void)GlobalUnlock(block);

    EXPECT_EQ(GlobalFree(block), nullptr);
    // A freed handle reaches nothing.
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalFlags(block), GMEM_INVALID_HANDLE);
    // GlobalFree returns null on success and the handle itself on failure, the reverse of what the
    // other calls suggest.
    EXPECT_EQ(GlobalFree(block), block);
    EXPECT_EQ(GlobalReAlloc(block, 5, 0), nullptr);
    // The old address is only looked up here, never read through.
    EXPECT_EQ(GlobalHandle(grown), nullptr);
    EXPECT_EQ(GlobalAlloc(0x80000000u, 4), nullptr);  // unknown flag
}

// Makes an unlocked block holding the text and its terminator, ready for CF_TEXT. The caller owns
// it until SetClipboardData accepts it.
HGLOBAL TextBlock(const std::string& text)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    (void)GlobalUnlock(block);
    return block;
}

// The clipboard and its viewer chain outlive a single test, so the fixture empties the clipboard
// before each one and takes the viewers out after it.
class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop::DisplayProfile profile;
        profile.width = 320;
        profile.height = 240;
        // The 32-bit format decides what a compatible bitmap looks like, and the DIB test relies
        // on it when it expects 32 bits per pixel.
        profile.format = desktop::PixelFormat::Xrgb32;
        desktop::SelectDisplayProfile(profile);
        ASSERT_TRUE(OpenClipboard(nullptr));
        ASSERT_TRUE(EmptyClipboard());
        ASSERT_TRUE(CloseClipboard());
    }
    void TearDown() override
    {
        // Each removal makes the next viewer the first one, so the loop ends when the chain is
        // empty.
        while (HWND viewer = GetClipboardViewer())
            (void)ChangeClipboardChain(viewer, nullptr);
    }

    MessageRecorder recorder;
};

TEST_F(Clipboard, OneOpenerOwnsWhatItEmptiesAndTheDataBecomesTheClipboards)
{
    HWND a = recorder.Create("a", WS_OVERLAPPEDWINDOW);
    HWND b = recorder.Create("b", WS_OVERLAPPEDWINDOW);
    HGLOBAL refused = TextBlock("x");
    EXPECT_EQ(SetClipboardData(CF_TEXT, refused), nullptr);  // not open: still ours
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_EQ(GlobalFree(refused), nullptr);
    ASSERT_TRUE(OpenClipboard(a));
    // The clipboard has one opener at a time, and a request without a window is turned away just
    // like one from another window.
    EXPECT_FALSE(OpenClipboard(b));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetOpenClipboardWindow(), a);
    // Emptying, not opening, is what makes the window that holds the clipboard open its owner.
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), a);
    HGLOBAL first = TextBlock("first");
    // On success the same handle comes back and the block belongs to the clipboard, so the test
    // must not free it.
    ASSERT_EQ(SetClipboardData(CF_TEXT, first), first);
    HGLOBAL second = TextBlock("second");
    ASSERT_EQ(SetClipboardData(CF_TEXT, second), second);
    EXPECT_EQ(GlobalSize(first), 0u);  // replaced: freed by the clipboard
    EXPECT_EQ(GetClipboardData(CF_TEXT), second);
    // Enumeration starts with 0, and each call takes the previous format. A result of 0 ends it.
    EXPECT_EQ(EnumClipboardFormats(0), CF_TEXT);
    EXPECT_EQ(EnumClipboardFormats(CF_TEXT), 0u);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // only while open

    ASSERT_TRUE(OpenClipboard(b));
    ASSERT_TRUE(EmptyClipboard());
    // Emptying by b frees the block that was placed while a had the clipboard open.
    EXPECT_EQ(GlobalSize(second), 0u);
    EXPECT_EQ(GetClipboardOwner(), b);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(CountClipboardFormats(), 0);
}

TEST_F(Clipboard, TheViewerChainPassesChangesOnAndMendsItselfOnRemoval)
{
    HWND own = recorder.Create("viewer", WS_OVERLAPPEDWINDOW);
    // The call returns the viewer that was first until now, and null shows that the chain was
    // empty.
    EXPECT_EQ(SetClipboardViewer(own), nullptr);
    EXPECT_EQ(recorder.MessagesOf(own, {WM_DRAWCLIPBOARD}).size(), 1u);  // at once

    ForeignWindowDescription description;
    description.className = "OtherViewer";
    HWND other = AddForeignWindow(description);
    // A new viewer goes to the front, so the foreign window now comes first and has our window as
    // its next.
    ASSERT_TRUE(JoinForeignViewer(other));
    EXPECT_EQ(GetClipboardViewer(), other);
    std::vector<ForeignViewerCounts> chain = ClipboardViewerChain();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].next, own);
    EXPECT_EQ(chain[0].drawClipboard, 1);

    // A change reaches the whole chain once the clipboard closes; opening alone does not.
    recorder.Clear();
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(CloseClipboard());
    // Opening and closing changed nothing, so no viewer is told.
    EXPECT_TRUE(recorder.MessagesOf(own, {WM_DRAWCLIPBOARD}).empty());
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_TRUE(recorder.MessagesOf(own, {WM_DRAWCLIPBOARD}).empty());
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(recorder.MessagesOf(own, {WM_DRAWCLIPBOARD}).size(), 1u);
    // The count runs on from the moment of joining: one for the join and one for this change.
    EXPECT_EQ(ClipboardViewerChain()[0].drawClipboard, 2);

    // Our window leaves: the first viewer hears of it and links past it.
    EXPECT_TRUE(ChangeClipboardChain(own, nullptr));
    // Our window was the last link, so the first viewer is given null as its new next window.
    chain = ClipboardViewerChain();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].changeChain, 1);
    EXPECT_EQ(chain[0].next, nullptr);
    recorder.Clear();
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    EXPECT_TRUE(recorder.MessagesOf(own, {WM_DRAWCLIPBOARD}).empty());

    // The foreign viewer, removed, takes itself out of the chain.
    ASSERT_TRUE(RemoveForeignWindow(other));
    EXPECT_EQ(GetClipboardViewer(), nullptr);
}

// Builds a header followed by a zeroed colour table and pixel area. The two sizes are passed in
// and not derived from the header, so a caller can make either one disagree with what the header
// promises.
std::vector<unsigned char> PackedDib(LONG width, LONG height, WORD bits, DWORD compression, DWORD colorsUsed,
                                     std::size_t tableBytes, std::size_t bitsBytes)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = compression;
    header.biClrUsed = colorsUsed;
    std::vector<unsigned char> block(sizeof header + tableBytes + bitsBytes);
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

TEST_F(Clipboard, ABitmapIsOfferedAsADibAndADibAsABitmap)
{
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 3, 2);
    HDC memory = CreateCompatibleDC(screen);
    // The previous object is kept and selected back after drawing, so that the bitmap is free of
    // the device context when the clipboard takes it.
    HGDIOBJ old = SelectObject(memory, bitmap);
    (void)SetPixel(memory, 0, 0, RGB(255, 0, 0));
    (void)SetPixel(memory, 2, 1, RGB(0, 0, 255));
    (void)SelectObject(memory, old);

    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
    // Only a bitmap was put on the clipboard, yet CF_DIB follows it in the enumeration because the
    // clipboard can produce that format from it.
    EXPECT_EQ(EnumClipboardFormats(CF_BITMAP), CF_DIB);
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(dib));
    PackedDibLayout layout;
    ASSERT_TRUE(CheckPackedDib(bytes, GlobalSize(dib), &layout));
    EXPECT_EQ(layout.width, 3);
    EXPECT_EQ(layout.rows, 2);
    EXPECT_EQ(layout.bitCount, 32);
    EXPECT_EQ(layout.compression, BI_BITFIELDS);
    EXPECT_FALSE(layout.topDown);
    std::uint32_t topLeft = 0, bottomRight = 0;  // bottom-up: row 1 comes first
    // Pixel (0,0) is in the second stored row, one rowBytes further on. Pixel (2,1) is in the
    // first stored row, 2 pixels of 4 bytes in, which gives the offset 8 below.
    std::memcpy(&topLeft, bytes + layout.bitsOffset + layout.rowBytes, 4);
    std::memcpy(&bottomRight, bytes + layout.bitsOffset + 8, 4);
    // The mask drops the top byte, which carries no colour in this format.
    EXPECT_EQ(topLeft & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(bottomRight & 0xFFFFFF, 0x0000FFu);
    // The DIB belongs to the clipboard and goes when it is next emptied, so its bytes are copied
    // while the block is still locked.
    const std::vector<unsigned char> copy(bytes, bytes + GlobalSize(dib));
    (void)GlobalUnlock(dib);
    ASSERT_TRUE(CloseClipboard());

    // Back: a CF_DIB put by another program gives a bitmap of the same pixels.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, copy.size());
    std::memcpy(GlobalLock(block), copy.data(), copy.size());
    (void)GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetObjectType(bitmap), 0u);  // the old bitmap was the clipboard's to delete
    ASSERT_EQ(SetClipboardData(CF_DIB, block), block);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    auto made = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    ASSERT_NE(made, nullptr);
    old = SelectObject(memory, made);
    EXPECT_EQ(GetPixel(memory, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(memory, 2, 1), RGB(0, 0, 255));
    (void)SelectObject(memory, old);
    ASSERT_TRUE(CloseClipboard());

    // A DIB whose rows do not fit its block gives no bitmap.
    std::vector<unsigned char> shortDib = PackedDib(4, 4, 24, BI_RGB, 0, 0, 4 * 12 - 1);
    HGLOBAL bad = GlobalAlloc(GMEM_MOVEABLE, shortDib.size());
    std::memcpy(GlobalLock(bad), shortDib.data(), shortDib.size());
    (void)GlobalUnlock(bad);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    // The clipboard takes the block without judging it. The mismatch only matters when a bitmap is
    // asked for, and the answer is then null.
    ASSERT_EQ(SetClipboardData(CF_DIB, bad), bad);
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);
    ASSERT_TRUE(CloseClipboard());
    (void)DeleteDC(memory);
    (void)ReleaseDC(nullptr, screen);
}

TEST(PackedDibChecks, EachFieldOutOfRangeIsRefused)
{
    struct Case {
        const char* what;
        LONG width, height;
        WORD bits;
        DWORD compression, colorsUsed;
        std::size_t tableBytes, bitsBytes;
        bool accepted;
        // Compared only for accepted cases. It is the 40-byte header plus the table, and refused
        // cases carry 0.
        std::size_t bitsOffset;
    };
    // Rows are padded to 4 bytes: 2 pixels of 24 bits take 6 bytes, padded to 8, so two rows need
    // 16 and 15 is refused. With 8 bits, biClrUsed 3 gives 40 + 3 * 4 = 52, while 0 means all 256
    // entries and gives 1064. Bitfields put three 4-byte masks after the header, again 52. The
    // width 32768 case has its full 98304 bytes, so only the limit on width can refuse it.
    const Case cases[] = {
        {"24 bits, no table", 2, 2, 24, BI_RGB, 0, 0, 16, true, 40},
        {"top-down", 2, -2, 24, BI_RGB, 0, 0, 16, true, 40},
        {"a row short", 2, 2, 24, BI_RGB, 0, 0, 15, false, 0},
        {"8 bits, biClrUsed 3", 1, 1, 8, BI_RGB, 3, 12, 4, true, 52},
        {"8 bits, full table", 1, 1, 8, BI_RGB, 0, 1024, 4, true, 1064},
        {"8 bits, table short", 1, 1, 8, BI_RGB, 0, 1020, 0, false, 0},
        {"8 bits, biClrUsed 257", 1, 1, 8, BI_RGB, 257, 1028, 4, false, 0},
        {"1 bit", 8, 1, 1, BI_RGB, 0, 8, 4, true, 48},
        {"16-bit bitfields", 2, 1, 16, BI_BITFIELDS, 0, 12, 4, true, 52},
        {"24-bit bitfields", 2, 1, 24, BI_BITFIELDS, 0, 12, 8, false, 0},
        {"32 bits, no masks", 1, 1, 32, BI_RGB, 0, 0, 4, true, 40},
        {"32 bits, biClrUsed 2", 1, 1, 32, BI_RGB, 2, 8, 4, true, 48},
        {"run-length", 1, 1, 8, 1, 0, 1024, 4, false, 0},
        {"width 0", 0, 1, 24, BI_RGB, 0, 0, 4, false, 0},
        {"width 32768", 32768, 1, 24, BI_RGB, 0, 0, 98304, false, 0},
        {"height 0", 1, 0, 24, BI_RGB, 0, 0, 4, false, 0},
        {"height -32768", 1, -32768, 24, BI_RGB, 0, 0, 4, false, 0},
        {"2 bits", 16, 1, 2, BI_RGB, 0, 16, 4, false, 0},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> block =
            PackedDib(c.width, c.height, c.bits, c.compression, c.colorsUsed, c.tableBytes, c.bitsBytes);
        PackedDibLayout layout;
        EXPECT_EQ(CheckPackedDib(block.data(), block.size(), &layout), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(layout.bitsOffset, c.bitsOffset) << c.what;
        }
    }
    std::vector<unsigned char> block = PackedDib(1, 1, 24, BI_RGB, 0, 0, 4);
    PackedDibLayout layout;
    // The block really has 44 bytes, but the check is told 39, one less than the header needs.
    EXPECT_FALSE(CheckPackedDib(block.data(), 39, &layout));  // the header itself short
    block[0] = 124;  // a larger header
    EXPECT_FALSE(CheckPackedDib(block.data(), block.size(), &layout));
    // The size is put back so that the plane count is the only wrong field. It sits at byte 12,
    // after three 4-byte fields.
    block[0] = 40;
    block[12] = 2;  // two planes
    EXPECT_FALSE(CheckPackedDib(block.data(), block.size(), &layout));
}

TEST_F(Clipboard, TheControlChannelUsesTheClipboardAsAnotherProgram)
{
    using desktop::RunControlCommand;
    // The channel sees single backslashes here, since C++ takes one level of escaping away. It
    // decodes them into a carriage return, a newline, a byte of value 1 and a backslash. A
    // successful reply starts with ok and ends with a line holding a dot, while an error is a
    // single line.
    EXPECT_EQ(RunControlCommand("clipboard set text a\\r\\nb\\x01 \\\\z"), "ok\n.\n");
    // The text comes back quoted and escaped again, so control characters cannot break up the
    // line-based reply.
    EXPECT_EQ(RunControlCommand("clipboard get text"), "ok\n\"a\\r\\nb\\x01 \\\\z\"\n.\n");
    // CF_TEXT is format 1, and the owner is zero because the channel acts without a window.
    EXPECT_EQ(RunControlCommand("clipboard"), "ok\nformats=1\nowner=0x0\n.\n");
    EXPECT_EQ(RunControlCommand("clipboard set text bad\\q"), "error bad escape\n");
    EXPECT_EQ(RunControlCommand("clipboard empty"), "ok\n.\n");
    EXPECT_EQ(RunControlCommand("clipboard get text"), "error no text on the clipboard\n");
    EXPECT_EQ(RunControlCommand("clipboard"), "ok\nformats=\nowner=0x0\n.\n");

    // Text read back stops at the block's end when no NUL ends it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    // The three bytes fill the whole block, so there is no room for a terminator.
    std::memcpy(GlobalLock(block), "xyz", 3);
    (void)GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(CF_TEXT, block), nullptr);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(RunControlCommand("clipboard get text"), "ok\n\"xyz\"\n.\n");

    // Another program holding it open keeps the channel out.
    HWND holder = recorder.Create("holder", WS_OVERLAPPEDWINDOW);
    ASSERT_TRUE(OpenClipboard(holder));
    EXPECT_EQ(RunControlCommand("clipboard set text q"), "error the clipboard is open\n");
    ASSERT_TRUE(CloseClipboard());

    const std::string added = RunControlCommand("foreign add viewer");
    // The check makes sure that the handle starts at offset 3, right after "ok" and its newline,
    // before it is cut out up to the next newline.
    ASSERT_EQ(added.rfind("ok\n0x", 0), 0u) << added;
    const std::string handle = added.substr(3, added.find('\n', 3) - 3);
    EXPECT_EQ(RunControlCommand("clipboard empty"), "ok\n.\n");
    // Two notifications are expected: one when the viewer joined and one for the empty command.
    EXPECT_EQ(RunControlCommand("clipboard"),
              "ok\nformats=\nowner=0x0\nviewer=" + handle + " next=0x0 drawclipboard=2 changecbchain=0\n.\n");
    EXPECT_EQ(RunControlCommand("foreign remove " + handle), "ok\n.\n");
}

}  // namespace
