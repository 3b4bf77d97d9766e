// xte (xautomation) drives the server through XTEST; xev shows what its window got.

#include <chrono>
#include <regex>
#include <thread>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

class Xte : public EndToEnd {
protected:
    // Starts xev and moves the pointer into its window with xte; the target on the root.
    void StartXevUnderThePointer()
    {
        StartServer();
        xev = std::make_unique<BackgroundClient>(server->Display(), "xev -geometry 300x300+100+100");
        ASSERT_TRUE(xev->Started());
        const xcb_window_t window = WaitForTopLevel("Event Tester");
        ASSERT_NE(window, 0u) << xev->Output();
        Area inside;
        ASSERT_TRUE(InsideOnRoot(window, &inside));
        // Clear of xev's inner window; the first move enters the window, the second is motion in it.
        target = {inside.x + 150, inside.y + 160};
        const ToolOutput moved =
            Tool("xte 'mousemove " + std::to_string(target.x - 20) + " " + std::to_string(target.y - 20) +
                 "' 'mousemove " + std::to_string(target.x) + " " + std::to_string(target.y) + "'");
        ASSERT_EQ(moved.status, 0) << moved.text;
    }

    // Waits until xev's output matches; false when it does not within seconds.
    bool XevPrinted(const std::regex& pattern)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (std::regex_search(xev->Output(), pattern))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::unique_ptr<BackgroundClient> xev;
    struct {
        int x = 0, y = 0;
    } target;
};

TEST_F(Xte, MousemoveReachesXevAsMotionAtTheTarget)
{
    StartXevUnderThePointer();
    const std::string root = "root:\\(" + std::to_string(target.x) + "," + std::to_string(target.y) + "\\)";
    EXPECT_TRUE(XevPrinted(std::regex("MotionNotify event[^\\n]*\\n[^\\n]*\\(150,160\\), " + root))) << xev->Output();
}

TEST_F(Xte, ClickKeyAndStringReachXevAsPressesAndReleases)
{
    StartXevUnderThePointer();
    const ToolOutput typed = Tool("xte 'mouseclick 1' 'key a' 'str hello'");
    ASSERT_EQ(typed.status, 0) << typed.text;
    EXPECT_TRUE(XevPrinted(std::regex("ButtonPress event[^]*button 1,"))) << xev->Output();
    EXPECT_TRUE(XevPrinted(std::regex("ButtonRelease event[^]*button 1,"))) << xev->Output();
    EXPECT_TRUE(XevPrinted(std::regex("KeyPress event[^]*keycode \\d+ \\(keysym 0x61, a\\)"))) << xev->Output();
    EXPECT_TRUE(XevPrinted(std::regex("KeyRelease event[^]*keycode \\d+ \\(keysym 0x61, a\\)"))) << xev->Output();
    std::string keys;
    const std::regex press("KeyPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*keysym 0x[0-9a-f]+, (\\w+)\\)");
    const std::string output = xev->Output();
    for (auto it = std::sregex_iterator(output.begin(), output.end(), press); it != std::sregex_iterator(); ++it)
        keys += (*it)[1];
    EXPECT_NE(keys.find("ahello"), std::string::npos) << output;
}

}  // namespace
}  // namespace e2e
