// Keys typed on the desktop reach xterm under the desktop's pointer (the focus PointerRoot):
// a shell in it runs the typed command line, and the line shows in a desktop snapshot.

#include <xcb/xcb.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

constexpr std::uint32_t Black = 0x000000;
// xterm's inside border and the 6x13 font's cell.
constexpr int Border = 2, CellWidth = 6, CellHeight = 13;

class XtermTyping : public EndToEnd {
protected:
    void StartXterm(const std::string& command)
    {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_TRUE(MainClientArea(server->ControlSocket(), &client));
        xterm = std::make_unique<BackgroundClient>(server->Display(),
                                                   "sh -c \"cd '" + work.Path() +
                                                       "' && PS1='$ ' exec xterm -fn 6x13 -fg black -bg white " +
                                                       "-geometry 40x6+10+10 -T typing -e " + command + "\"");
        const xcb_window_t window = WaitForTopLevel("typing");
        ASSERT_NE(window, 0u) << xterm->Output();
        ASSERT_TRUE(InsideOnRoot(window, &inside));
        const std::string x = std::to_string(client.x + inside.x + inside.width / 2);
        const std::string y = std::to_string(client.y + inside.y + inside.height / 2);
        ASSERT_EQ(Deskctl(server->ControlSocket(), "mouse move " + x + " " + y).status, 0);
    }

    // Taps each key; a name after "+" is tapped with Shift held.
    void Type(const std::vector<std::string>& keys)
    {
        for (const std::string& key : keys) {
            const bool shifted = key[0] == '+';
            if (shifted)
                (void)Deskctl(server->ControlSocket(), "key down LShift");
            (void)Deskctl(server->ControlSocket(), "key tap " + key.substr(shifted ? 1 : 0));
            if (shifted)
                (void)Deskctl(server->ControlSocket(), "key up LShift");
        }
    }

    // Black pixels of the snapshot in text row `row`, columns [first, last) of xterm's screen.
    int InkInCells(const Picture& picture, int row, int first, int last) const
    {
        int ink = 0;
        for (int y = Border + row * CellHeight; y < Border + (row + 1) * CellHeight; ++y)
            for (int x = Border + first * CellWidth; x < Border + last * CellWidth; ++x)
                ink += picture.At(client.x + inside.x + x, client.y + inside.y + y) == Black;
        return ink;
    }

    std::string FileText(const std::string& name) const
    {
        std::ifstream file(work.File(name));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string WaitForFile(const std::string& name, const std::string& expected) const
    {
        std::string text;
        for (int attempt = 0; attempt < 100 && (text = FileText(name)) != expected; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return text;
    }

    TemporaryDirectory work;
    std::unique_ptr<BackgroundClient> xterm;
    Area client, inside;
};

TEST_F(XtermTyping, AShellRunsTheTypedLineAndTheLineShows)
{
    ASSERT_NO_FATAL_FAILURE(StartXterm("sh"));
    // The prompt "$ " and the cursor after it; the cells of the line to come are empty.
    Picture before = SnapshotWhen([&](const Picture& p) { return InkInCells(p, 0, 0, 1) > 0; });
    ASSERT_GT(InkInCells(before, 0, 0, 1), 0) << "no prompt";
    EXPECT_EQ(InkInCells(before, 0, 3, 15), 0);
    Type({"E", "C", "H", "O", "Space", "H", "I", "Space", "+Period", "+F", "+I", "+L", "+E", "Return"});
    EXPECT_EQ(WaitForFile("FILE", "hi\n"), "hi\n") << xterm->Output();
    // "echo hi >FILE" in columns 2 to 14 of the first row, and the next prompt below it.
    const Picture after = SnapshotWhen([&](const Picture& p) { return InkInCells(p, 1, 0, 1) > 0; });
    EXPECT_GT(InkInCells(after, 1, 0, 1), 0) << "no second prompt";
    for (int column = 2; column < 15; ++column) {
        if (column == 6 || column == 9)
            continue;  // the spaces
        EXPECT_GT(InkInCells(after, 0, column, column + 1), 0) << "column " << column;
    }
}

// Shift and Caps Lock as xterm turns them into characters (Shift with Caps Lock on still gives
// the capital, as the core keysym rules say): cat echoes the line and writes it.
TEST_F(XtermTyping, ShiftAndCapsLockShowInTheTypedText)
{
    ASSERT_NO_FATAL_FAILURE(StartXterm("sh -c 'cat >OUT'"));
    Type({"A", "+B", "Caps", "C", "+D", "Caps", "E", "Return"});
    EXPECT_EQ(WaitForFile("OUT", "aBCDe\n"), "aBCDe\n") << xterm->Output();
    const Picture after = SnapshotWhen([&](const Picture& p) { return InkInCells(p, 0, 4, 5) > 0; });
    for (int column = 0; column < 5; ++column)
        EXPECT_GT(InkInCells(after, 0, column, column + 1), 0) << "column " << column;
}

}  // namespace
}  // namespace e2e
