/*
 * Builds pixmap and graphics context requests byte by byte, passes them straight to the server's
 * handlers and checks the result code, the error value left in the client and the state that was
 * stored. The fixture starts a server generation with one client, and its helpers encode a
 * request, run it and look up what it made. The tables of cases run in order against that one
 * client, so later rows rely on resources that earlier ones created, and rows with more than one
 * mistake show which check comes first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/gc_requests.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "tests/windowing/request_builder.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

using testreq::Request;

class GCRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A generation that failed to start ends the test here, before its root window is read.
        ASSERT_TRUE(generation_.Ok());
        client_ = generation_.AddClient(1);
        root_ = generation_.Root()->drawable.id;
    }

    // Puts a small number into the client's own id range. It must not reach into the bits of the
    // base.
    std::uint32_t Id(std::uint32_t n) const { return client_->idBase | n; }

    int Run(RequestHandler handler, std::vector<std::uint8_t>& bytes)
    {
        return testreq::RunRequest(client_, handler, bytes);
    }

    int CreatePixmap(std::uint32_t id, std::uint32_t drawable, int depth, int width = 8, int height = 8)
    {
        // 53 is the opcode of CreatePixmap, and the depth travels in the byte after it. The sizes
        // are cut to 16 bits, as the protocol carries them.
        auto bytes = Request(53, depth)
                         .Card32(id)
                         .Card32(drawable)
                         .Card16(static_cast<std::uint16_t>(width))
                         .Card16(static_cast<std::uint16_t>(height))
                         .Done();
        return Run(HandleCreatePixmap, bytes);
    }

    // The values must stand in the order of the mask's bits, from the lowest, with one for each
    // bit that is set. The helper does not check this.
    int CreateGC(std::uint32_t id, std::uint32_t drawable, std::uint32_t mask = 0,
                 std::vector<std::uint32_t> values = {})
    {
        Request request(55);
        request.Card32(id).Card32(drawable).Card32(mask);
        for (std::uint32_t value : values)
            request.Card32(value);
        std::vector<std::uint8_t> bytes = request.Done();
        return Run(HandleCreateGC, bytes);
    }

    // Gives null when no GC has this id, which is how the tests see that one is gone.
    GCRecord* GC(std::uint32_t id) { return static_cast<GCRecord*>(LookupResourceByType(id, ResourceTypeGC)); }

    WindowNode* InputOnlyWindow()
    {
        int error = -1;
        // The class 2 makes the window InputOnly, and its depth is 0.
        WindowNode* window =
            dixCreateWindow(Id(90), generation_.Root(), 0, 0, 5, 5, 0, 2, 0, nullptr, 0, client_, 0, &error);
        // Requests name the window by its id, so it has to be entered as a resource before a
        // handler can find it.
        if (window == nullptr || !AddResource(window->drawable.id, ResourceTypeWindow, window))
            ADD_FAILURE() << "no InputOnly window";
        return window;
    }

    testdev::Generation generation_;
    ClientRecord* client_ = nullptr;
    std::uint32_t root_ = 0;
};

TEST_F(GCRequests, CreatePixmapChecksInOrder)
{
    // The row for an id in use repeats id 1, which the first row has created, so the order of the
    // rows matters.
    const struct {
        const char* what;
        std::uint32_t id;
        bool badDrawable;
        int depth;
        int width;
        int result;
        std::uint32_t errorValue;
    } cases[] = {
        {"depth 1 is always allowed", 1, false, 1, 8, 0, 0},
        {"the screen's depth", 2, false, 24, 8, 0, 0},
        {"depth 7", 3, false, 7, 8, BadValue, 7},
        {"zero width", 4, false, 24, 0, BadValue, 0},
        {"an id of another client", 0x800005, false, 1, 8, BadIDChoice, 0x800005},
        {"an id in use", 1, false, 1, 8, BadIDChoice, 0},
        {"no such drawable", 6, true, 1, 8, BadDrawable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Small numbers are placed in the client's range. Larger ones, such as 0x800005, are sent
        // as they stand, to fall outside it.
        const std::uint32_t id = c.id > 0xFFFF ? c.id : Id(c.id);
        const std::uint32_t drawable = c.badDrawable ? Id(77) : root_;
        EXPECT_EQ(CreatePixmap(id, drawable, c.depth, c.width), c.result);
        // The value expected here depends on the client's id base, which is known at run time, so
        // it is worked out here and not taken from the table.
        if (c.result == BadDrawable) {
            EXPECT_EQ(client_->errorValue, Id(77));
        } else if (c.result != 0 && c.result != BadIDChoice) {
            EXPECT_EQ(client_->errorValue, c.errorValue);
        }
    }
    // The second row made this pixmap with the screen's depth.
    auto* pixmap = static_cast<PixmapRecord*>(LookupResourceByType(Id(2), ResourceTypePixmap));
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(pixmap->drawable.id, Id(2));
    EXPECT_EQ(pixmap->drawable.depth, 24);

    // An InputOnly window lends its screen to a pixmap, never to a GC.
    WindowNode* inputOnly = InputOnlyWindow();
    ASSERT_NE(inputOnly, nullptr);
    EXPECT_EQ(CreatePixmap(Id(10), inputOnly->drawable.id, 1), 0);
    EXPECT_EQ(CreateGC(Id(11), inputOnly->drawable.id), BadMatch);

    // The root exists but is a window, so the lookup for a pixmap has to fail and report its id.
    auto freeWindow = Request(54).Card32(root_).Done();
    EXPECT_EQ(Run(HandleFreePixmap, freeWindow), BadPixmap);
    EXPECT_EQ(client_->errorValue, root_);
    auto freePixmap = Request(54).Card32(Id(2)).Done();
    EXPECT_EQ(Run(HandleFreePixmap, freePixmap), 0);
    EXPECT_EQ(LookupResourceByType(Id(2), ResourceTypePixmap), nullptr);
}

TEST_F(GCRequests, GCRequestsCheckInOrder)
{
    // The foreground's bit is lower than that of the line width, so 3 is the foreground and 2 the
    // width.
    ASSERT_EQ(CreateGC(Id(1), root_, GCForeground | GCLineWidth, {3, 2}), 0);
    // A GC takes the depth of the drawable it is made for. The one made for this pixmap has depth
    // 1, which the copy between depths below needs.
    ASSERT_EQ(CreatePixmap(Id(2), root_, 1), 0);
    ASSERT_EQ(CreateGC(Id(3), Id(2)), 0);
    EXPECT_EQ(GC(Id(1))->foreground, 3u);
    EXPECT_EQ(GC(Id(3))->depth, 1);

    // Nothing is created under this id, so requests that name it must fail the lookup.
    const std::uint32_t noGC = Id(50);
    struct Case {
        const char* what;
        RequestHandler handler;
        std::vector<std::uint8_t> bytes;
        int result;
        std::uint32_t errorValue;
    };
    // The clip rectangle rows show the order of the checks. Ordering 4 with an unknown GC gives
    // BadValue, so the ordering comes first. An unknown GC with a bad length gives BadGC, and the
    // same length with a real GC gives BadLength. Under ordering 3, a rectangle that starts at y 5
    // cuts into the band from 0 to 10 and is refused, while one beside it with the same y and
    // height passes.
    std::vector<Case> cases = {
        {"CreateGC value list too short", HandleCreateGC,
         Request(55).Card32(Id(4)).Card32(root_).Card32(3).Card32(1).Done(), BadLength, 0},
        {"ChangeGC function 16", HandleChangeGC, Request(56).Card32(Id(1)).Card32(GCFunction).Card32(16).Done(),
         BadValue, 16},
        {"ChangeGC of no GC", HandleChangeGC, Request(56).Card32(noGC).Card32(0).Done(), BadGC, noGC},
        {"CopyGC across depths", HandleCopyGC, Request(57).Card32(Id(1)).Card32(Id(3)).Card32(GCForeground).Done(),
         BadMatch, 0},
        {"CopyGC onto itself", HandleCopyGC, Request(57).Card32(Id(1)).Card32(Id(1)).Card32(GCAllValues).Done(), 0, 0},
        {"SetDashes with five", HandleSetDashes,
         Request(58).Card32(Id(1)).Card16(0).Card16(5).Card8(1).Card8(2).Card8(3).Card8(4).Card8(5).Done(), 0, 0},
        {"SetDashes with none", HandleSetDashes, Request(58).Card32(Id(1)).Card16(0).Card16(0).Done(), BadValue, 0},
        {"SetDashes too long", HandleSetDashes,
         Request(58).Card32(Id(1)).Card16(0).Card16(1).Card32(1).Card32(1).Done(), BadLength, 0},
        {"SetClipRectangles ordering 4", HandleSetClipRectangles, Request(59, 4).Card32(noGC).Card32(0).Done(),
         BadValue, 4},
        {"SetClipRectangles of no GC, even length", HandleSetClipRectangles,
         Request(59, 0).Card32(noGC).Card32(0).Card32(0).Done(), BadGC, noGC},
        {"SetClipRectangles even length", HandleSetClipRectangles,
         Request(59, 0).Card32(Id(1)).Card32(0).Card32(0).Done(), BadLength, 0},
        {"SetClipRectangles into a band", HandleSetClipRectangles,
         Request(59, 3).Card32(Id(1)).Card32(0).Rectangle(0, 0, 10, 10).Rectangle(20, 5, 10, 10).Done(), BadMatch, 0},
        {"SetClipRectangles touching bands", HandleSetClipRectangles,
         Request(59, 3).Card32(Id(1)).Card32(0).Rectangle(0, 0, 10, 10).Rectangle(10, 0, 10, 10).Done(), 0, 0},
        {"FreeGC of no GC", HandleFreeGC, Request(60).Card32(noGC).Done(), BadGC, noGC},
        {"FreeGC too long", HandleFreeGC, Request(60).Card32(Id(3)).Card32(0).Done(), BadLength, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.handler, c.bytes), c.result);
        // The error value is compared for these two errors alone. The rows for a bad length or a
        // bad match hold a 0 that is not checked.
        if (c.result == BadValue || c.result == BadGC) {
            EXPECT_EQ(client_->errorValue, c.errorValue);
        }
    }
    // The refused SetDashes requests that came after the one with five dashes must have left this
    // count as it was.
    EXPECT_EQ(GC(Id(1))->dashCount, 10u);  // five dashes, stored twice over
    // The FreeGC that was too long has failed in the table, so the GC is still there to be freed.
    auto freeGC = Request(60).Card32(Id(3)).Done();
    EXPECT_EQ(Run(HandleFreeGC, freeGC), 0);
    EXPECT_EQ(GC(Id(3)), nullptr);
}

TEST_F(GCRequests, TheExceptionValueWinsOverAnOperationsError)
{
    ASSERT_EQ(CreateGC(Id(1), root_), 0);
    // Set before the request runs. The same function value of 16 gives BadValue in the table
    // above, but here the handler has to return the client's exception.
    client_->exception = -1;
    auto bytes = Request(56).Card32(Id(1)).Card32(GCFunction).Card32(16).Done();
    EXPECT_EQ(Run(HandleChangeGC, bytes), -1);
    // Puts the client back to normal before the fixture takes the generation down.
    client_->exception = 0;
}

}  // namespace
