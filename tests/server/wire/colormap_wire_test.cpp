// Colormap requests on the wire: the checks that come before any colormap is found.
// The ids here name no colormap, so the requests answer BadColor whatever the screen's default
// colormap; the cases that need a colormap run in default_colormap_wire_test.cpp.

#include "tests/server/wire/colormap_error_cases.h"

namespace wire {
namespace {

const ColormapErrorCase NoColormapCases[] = {
    {"AllocColorCells of no colormap",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = c.Request(86, 3, 1);
         c.Put32(r, 4, a.idBase | NoSuchColormapId);
         c.Put16(r, 8, 0);
         return r;
     },
     12, [](const SetupAnswer& a) { return a.idBase | NoSuchColormapId; }},
    {"ListInstalledColormaps of no window",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = c.Request(83, 2);
         c.Put32(r, 4, a.idBase | NoSuchColormapId);
         return r;
     },
     3, [](const SetupAnswer& a) { return a.idBase | NoSuchColormapId; }},
};

TEST_F(WireTest, ColormapRequestErrorsComeInTheirOrder)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        SetupAnswer answer;
        auto client = Connected(order, &answer);
        ASSERT_EQ(answer.screens.size(), 1u);
        ExpectColormapErrors(*client, answer, {PreColormapErrorCases, NoColormapCases});
    }
}

}  // namespace
}  // namespace wire
