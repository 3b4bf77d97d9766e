// The requests that read the core devices: focus, pointer, keyboard and modifier maps, in both
// byte orders, and what Xlib tools make of them.

#include <string>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

class InputRequests : public WireTest, public ::testing::WithParamInterface<char> {};

TEST_P(InputRequests, FocusPointerAndMaps)
{
    StartServer();
    SetupAnswer answer;
    auto c = Connected(GetParam(), &answer);
    ASSERT_FALSE(answer.screens.empty());
    Bytes reply;

    ASSERT_TRUE(c->Write(c->Request(43, 1)));
    ASSERT_TRUE(c->ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], 0);  // revert-to None
    EXPECT_EQ(c->Get32(reply, 8), 1u);  // PointerRoot

    Bytes query = c->Request(38, 2);
    c->Put32(query, 4, answer.screens[0].root);
    ASSERT_TRUE(c->Write(query));
    ASSERT_TRUE(c->ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], 1);  // same screen
    EXPECT_EQ(c->Get32(reply, 8), answer.screens[0].root);
    // The pointer starts at the centre of screen 0, over the root with no child.
    EXPECT_EQ(c->Get32(reply, 12), 0u);
    EXPECT_EQ(c->Get16(reply, 16), answer.screens[0].width / 2);
    EXPECT_EQ(c->Get16(reply, 18), answer.screens[0].height / 2);
    EXPECT_EQ(c->Get16(reply, 20), answer.screens[0].width / 2);
    EXPECT_EQ(c->Get16(reply, 22), answer.screens[0].height / 2);

    // The whole keymap: four keysyms a key, 'a' and 'A' on key code 37.
    Bytes mapping = c->Request(101, 2);
    mapping[4] = 8;
    mapping[5] = 211;
    ASSERT_TRUE(c->Write(mapping));
    ASSERT_TRUE(c->ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1);
    const int width = reply[1];
    ASSERT_EQ(width, 4);
    EXPECT_EQ(c->Get32(reply, 4), 211u * 4);
    ASSERT_EQ(reply.size(), 32u + 211 * 4 * 4);
    EXPECT_EQ(c->Get32(reply, 32 + (37 - 8) * 16), 0x61u);
    EXPECT_EQ(c->Get32(reply, 32 + (37 - 8) * 16 + 4), 0x41u);

    ASSERT_TRUE(c->Write(c->Request(119, 1)));
    ASSERT_TRUE(c->ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1);
    const int perModifier = reply[1];
    ASSERT_GT(perModifier, 0);
    ASSERT_EQ(reply.size(), 32u + 8 * perModifier);
    const std::string shiftRow(reply.begin() + 32, reply.begin() + 32 + perModifier);
    EXPECT_NE(shiftRow.find(char{49}), std::string::npos);

    // Key code ranges outside the keyboard's: the bad value names the field at fault.
    struct BadRange {
        std::uint8_t first;
        std::uint8_t count;
        std::uint32_t value;
    };
    for (const BadRange& bad : {BadRange{7, 1, 7}, BadRange{218, 2, 2}, BadRange{0, 0, 0}}) {
        SCOPED_TRACE(int{bad.first});
        mapping[4] = bad.first;
        mapping[5] = bad.count;
        ASSERT_TRUE(c->Write(mapping));
        ASSERT_TRUE(c->ReadAnswer(&reply));
        EXPECT_EQ(reply[0], 0);
        EXPECT_EQ(reply[1], 2);  // BadValue
        EXPECT_EQ(c->Get32(reply, 4), bad.value);
    }
    ASSERT_TRUE(c->Write(c->Request(43, 2)));
    ASSERT_TRUE(c->ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], 16);  // BadLength
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, InputRequests, ::testing::Values('l', 'B'));

class XlibInputTools : public WireTest {};

TEST_F(XlibInputTools, XdpyinfoAndXmodmapShowTheCoreDevices)
{
    StartServer();
    auto keep = Connected();  // the last client leaving would reset the server
    const int display = server->Display();
    ToolOutput out = RunClientTool(display, "xdpyinfo");
    EXPECT_NE(out.text.find("minimum 8, maximum 218"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("motion buffer size:  256"), std::string::npos) << out.text;
    out = RunClientTool(display, "xmodmap -pm");
    EXPECT_NE(out.text.find("Shift_L (0x31)"), std::string::npos) << out.text;
    out = RunClientTool(display, "xmodmap -pke");
    EXPECT_NE(out.text.find("keycode  37 = a A"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace wire
