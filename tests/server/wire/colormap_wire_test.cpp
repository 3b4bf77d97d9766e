// Colormap requests on the wire: the checks that come before any colormap is found.
// FIXME: the program's screen has no colormap procedures yet, so no colormap exists on it (not
// even the default one) and the requests that need one answer BadColor; their replies are
// covered by the handler tests until the device layer makes the default colormap.

#include <cstdint>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

struct ErrorCase {
    const char* what;
    Bytes (*build)(const RawClient& client, const SetupAnswer& answer);
    std::uint8_t code;
    std::uint32_t (*value)(const SetupAnswer& answer);
};

constexpr std::uint32_t NoSuchId = 0x1FFFF0;

TEST_F(WireTest, ColormapRequestErrorsComeInTheirOrder)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        SetupAnswer answer;
        auto client = Connected(order, &answer);
        ASSERT_EQ(answer.screens.size(), 1u);
        const ErrorCase cases[] = {
            {"CreateColormap alloc 2 before the window",
             [](const RawClient& c, const SetupAnswer& a) {
                 Bytes r = c.Request(78, 4, 2);
                 c.Put32(r, 4, a.idBase | 1);
                 c.Put32(r, 8, a.idBase | NoSuchId);
                 c.Put32(r, 12, a.screens[0].rootVisual);
                 return r;
             },
             2, [](const SetupAnswer&) { return 2u; }},
            {"CreateColormap of a visual the screen does not have",
             [](const RawClient& c, const SetupAnswer& a) {
                 Bytes r = c.Request(78, 4, 0);
                 c.Put32(r, 4, a.idBase | 1);
                 c.Put32(r, 8, a.screens[0].root);
                 c.Put32(r, 12, 0x7FFF);
                 return r;
             },
             8, [](const SetupAnswer&) { return 0x7FFFu; }},
            {"CopyColormapAndFree: the id before the source",
             [](const RawClient& c, const SetupAnswer& a) {
                 Bytes r = c.Request(80, 3);
                 c.Put32(r, 4, (a.idBase ^ 0x00400000) | 1);
                 c.Put32(r, 8, a.idBase | NoSuchId);
                 return r;
             },
             14, [](const SetupAnswer& a) { return (a.idBase ^ 0x00400000) | 1; }},
            {"CopyColormapAndFree of no colormap",
             [](const RawClient& c, const SetupAnswer& a) {
                 Bytes r = c.Request(80, 3);
                 c.Put32(r, 4, a.idBase | 2);
                 c.Put32(r, 8, a.idBase | NoSuchId);
                 return r;
             },
             12, [](const SetupAnswer& a) { return a.idBase | NoSuchId; }},
            {"AllocNamedColor whose length does not fit its name",
             [](const RawClient& c, const SetupAnswer& a) {
                 Bytes r = c.Request(85, 5);
                 c.Put32(r, 4, a.idBase | NoSuchId);
                 c.Put16(r, 8, 3);
                 r[12] = 'r';
                 r[13] = 'e';
                 r[14] = 'd';
                 return r;
             },
             16, nullptr},
            {"AllocColorCells of no colormap",
             [](const RawClient& c, const SetupAnswer& a) {
                 Bytes r = c.Request(86, 3, 1);
                 c.Put32(r, 4, a.idBase | NoSuchId);
                 c.Put16(r, 8, 0);
                 return r;
             },
             12, [](const SetupAnswer& a) { return a.idBase | NoSuchId; }},
            {"ListInstalledColormaps of no window",
             [](const RawClient& c, const SetupAnswer& a) {
                 Bytes r = c.Request(83, 2);
                 c.Put32(r, 4, a.idBase | NoSuchId);
                 return r;
             },
             3, [](const SetupAnswer& a) { return a.idBase | NoSuchId; }},
        };
        std::uint16_t sequence = 0;
        for (const ErrorCase& c : cases) {
            SCOPED_TRACE(c.what);
            const Bytes request = c.build(*client, answer);
            ASSERT_TRUE(client->Write(request));
            ++sequence;
            Bytes error;
            ASSERT_TRUE(client->ReadAnswer(&error));
            ASSERT_EQ(error[0], 0);
            EXPECT_EQ(error[1], c.code);
            EXPECT_EQ(client->Get16(error, 2), sequence);
            if (c.value != nullptr) {
                EXPECT_EQ(client->Get32(error, 4), c.value(answer));
            }
            EXPECT_EQ(error[10], request[0]);
        }
        // The connection is still served.
        ASSERT_TRUE(client->Write(GetAtomName(*client, 1)));
        Bytes reply;
        ASSERT_TRUE(client->ReadAnswer(&reply));
        EXPECT_EQ(reply[0], 1);
    }
}

}  // namespace
}  // namespace wire
