/*
 * Calls the drawing, copy and image request handlers directly with hand-built request bytes and
 * checks what they return and do. A test makes its pixmaps and GCs through the same handlers,
 * passes further requests to them on behalf of one client, then looks at the result code, the
 * client's error value, the bytes written to it, the device's log or the pixels on the frame.
 * Writes to the client are diverted into one shared list, so a test that counts them has to clear
 * it first. The last two tests skip the requests and call the copy exposure code on records they
 * create and free themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/gc/copy_exposures.h"
#include "render/region/mi_region.h"
#include "server/client.h"
#include "server/drawing_requests.h"
#include "server/os/memory.h"
#include "server/gc_requests.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/support/client_output.h"
#include "tests/testdev/test_generation.h"
#include "tests/windowing/request_builder.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

using testreq::Request;

// Every write to a client, kept in order.
std::vector<std::vector<std::uint8_t>> written;

// Keeps each call as an entry of its own, so tests can check how a reply was split into writes as
// well as its bytes. Returning the full count reports the whole write as accepted. The client
// argument is ignored, so output for different clients would end up in the same list.
int CollectOutput(ClientRecord*, std::int32_t count, const void* bytes)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    written.emplace_back(p, p + count);
    return count;
}

// Fixture with one client on a fresh generation. It swaps the global output procedure in SetUp and
// puts the saved one back in TearDown, so that later tests do not write into this file's list.
class DrawingRequests : public ::testing::Test {
protected:
    // The generation is built here, before SetUp runs, so a derived fixture that wants another
    // screen has to pass its options through this constructor.
    explicit DrawingRequests(const testdev::Options& options = testdev::Options{}) : generation_(options) {}

    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        client_ = generation_.AddClient(1);
        root_ = generation_.Root()->drawable.id;
        written.clear();
        savedOutput_ = clientOutputProc;
        clientOutputProc = CollectOutput;
    }
    void TearDown() override { clientOutputProc = savedOutput_; }

    // An id inside the client's own range: n fills the low bits and must not overlap the bits of
    // idBase.
    std::uint32_t Id(std::uint32_t n) const { return client_->idBase | n; }

    // Runs one handler as if the request had just been read. The length in 4-byte units comes from
    // bytes 2 and 3 of the request, so at least four bytes are needed. A nonzero length argument
    // replaces it, which lets a test claim a size that the bytes do not have.
    int Run(RequestHandler handler, std::vector<std::uint8_t> bytes, std::uint32_t length = 0)
    {
        // The client keeps only a pointer into the request, so the bytes are held in a member that
        // outlives the call.
        request_ = std::move(bytes);
        client_->request = request_.data();
        std::uint16_t units;
        std::memcpy(&units, request_.data() + 2, 2);
        client_->requestLength = length != 0 ? length : units;
        // A marker that no case expects, so an error value left by an earlier request cannot
        // satisfy a check, even one for 0.
        client_->errorValue = 0xDEADBEEF;
        return handler(client_);
    }

    // A failed assertion here ends only this helper: the test records the failure and carries on.
    void MakePixmap(std::uint32_t id, int depth, int width = 16, int height = 16)
    {
        ASSERT_EQ(Run(HandleCreatePixmap,
                      Request(53, depth).Card32(id).Card32(root_).Card16(width).Card16(height).Done()),
                  0);
    }
    // The new GC takes the depth of the drawable and can be used only with drawables of that
    // depth. The mask may have at most one bit set, because a single value is appended; with mask
    // 0 no value word is sent.
    void MakeGC(std::uint32_t id, std::uint32_t drawable, std::uint32_t mask = 0, std::uint32_t value = 0)
    {
        Request request(55);
        request.Card32(id).Card32(drawable).Card32(mask);
        if (mask != 0)
            request.Card32(value);
        ASSERT_EQ(Run(HandleCreateGC, request.Done()), 0);
    }
    // The parameters run source, size, destination, but the request holds source position,
    // destination position, then size. Negative coordinates keep their bits through the cast, so
    // -1 is sent as 0xFFFF.
    std::vector<std::uint8_t> Copy(int opcode, std::uint32_t source, std::uint32_t destination, std::uint32_t gc,
                                   int sx, int sy, int width, int height, int dx, int dy)
    {
        Request request(opcode);
        request.Card32(source)
            .Card32(destination)
            .Card32(gc)
            .Card16(static_cast<std::uint16_t>(sx))
            .Card16(static_cast<std::uint16_t>(sy))
            .Card16(static_cast<std::uint16_t>(dx))
            .Card16(static_cast<std::uint16_t>(dy))
            .Card16(static_cast<std::uint16_t>(width))
            .Card16(static_cast<std::uint16_t>(height));
        return request.Done();
    }

    testdev::Generation generation_;
    ClientRecord* client_ = nullptr;
    std::uint32_t root_ = 0;
    std::vector<std::uint8_t> request_;
    ClientOutputProc savedOutput_ = nullptr;
};

// Where a request is wrong in more than one way, the expected code shows which check comes first.
TEST_F(DrawingRequests, ChecksInOrder)
{
    MakePixmap(Id(1), 1);
    MakeGC(Id(2), Id(1));  // depth 1
    MakeGC(Id(3), root_);  // the screen's depth
    const std::uint32_t none = Id(40);
    struct Case {
        const char* what;
        RequestHandler handler;
        std::vector<std::uint8_t> bytes;
        int result;
        std::uint32_t errorValue;  // checked for BadValue, BadDrawable and BadGC
    };
    // A bad drawable is reported before a bad length, and a bad coordinate mode or shape before
    // either id is looked up. A copied plane must be a single bit within the source's depth: 0 has
    // no bit, 3 has two, and 2 is past the only plane of a depth 1 pixmap. The same bitmap may
    // still be copied to the root with plane 1, since only the GC and the destination have to
    // agree in depth.
    const std::vector<Case> cases = {
        {"half a segment, bad drawable", HandlePolySegment, Request(66).Card32(none).Card32(Id(3)).Card32(0).Done(),
         BadDrawable, none},
        {"half a segment", HandlePolySegment, Request(66).Card32(root_).Card32(Id(3)).Card32(0).Done(), BadLength, 0},
        {"no GC", HandlePolyRectangle, Request(67).Card32(root_).Card32(none).Done(), BadGC, none},
        {"GC of another depth", HandlePolyFillRectangle, Request(70).Card32(root_).Card32(Id(2)).Done(), BadMatch, 0},
        {"coordinate mode 2", HandlePolyPoint, Request(64, 2).Card32(none).Card32(none).Done(), BadValue, 2},
        {"shape 3 whatever the drawable", HandleFillPoly,
         Request(69).Card32(none).Card32(none).Card8(3).Card8(0).Done(), BadValue, 3},
        {"an arc and a half", HandlePolyArc,
         Request(68).Card32(root_).Card32(Id(3)).Card32(0).Card32(0).Card32(0).Card32(0).Done(), BadLength, 0},
        {"one point of a line", HandlePolyLine, Request(65).Card32(root_).Card32(Id(3)).Card32(0).Done(), 0, 0},
        {"one point", HandlePolyPoint, Request(64).Card32(root_).Card32(Id(3)).Card32(0).Done(), 0, 0},
        {"copy plane 0", HandleCopyPlane,
         Request(63).Card32(Id(1)).Card32(Id(1)).Card32(Id(2)).Card32(0).Card32(0).Card32(0x00010001).Card32(0).Done(),
         BadValue, 0},
        {"copy plane 3", HandleCopyPlane,
         Request(63).Card32(root_).Card32(root_).Card32(Id(3)).Card32(0).Card32(0).Card32(0x00010001).Card32(3).Done(),
         BadValue, 3},
        {"copy plane above the source's depth", HandleCopyPlane,
         Request(63).Card32(Id(1)).Card32(Id(1)).Card32(Id(2)).Card32(0).Card32(0).Card32(0x00010001).Card32(2).Done(),
         BadValue, 2},
        {"copy plane 1 from a bitmap to the root", HandleCopyPlane,
         Request(63).Card32(Id(1)).Card32(root_).Card32(Id(3)).Card32(0).Card32(0).Card32(0x00010001).Card32(1).Done(),
         0, 0},
        {"copy across depths", HandleCopyArea, Copy(62, Id(1), root_, Id(3), 0, 0, 1, 1, 0, 0), BadMatch, root_},
        {"copy from no drawable", HandleCopyArea, Copy(62, none, root_, Id(3), 0, 0, 1, 1, 0, 0), BadDrawable, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.handler, c.bytes), c.result);
        // The last condition adds the copy across depths, a BadMatch that is expected to name the
        // destination. Other results leave the error value unchecked.
        if (c.result == BadValue || c.result == BadDrawable || c.result == BadGC || c.errorValue == root_) {
            EXPECT_EQ(client_->errorValue, c.errorValue);
        }
    }
    // The one-point line succeeds without such a call reaching the device, while the single point
    // is drawn.
    EXPECT_EQ(testdev::LogOf("PolyLine=1").size(), 0u);
    EXPECT_EQ(testdev::LogOf("PolyPoint=1").size(), 1u);
}

// A GC made for depth 1 first draws on its pixmap, which is then freed. The same GC must still be
// refused for the root, whatever the client has cached from the earlier draw.
TEST_F(DrawingRequests, AFreedCachedDrawableDoesNotLetAGCReachTheRootOfAnotherDepth)
{
    MakePixmap(Id(1), 1);
    MakeGC(Id(2), Id(1));
    const RegionRectangle box{0, 0, 2, 2};
    auto fill = [&](std::uint32_t drawable) {
        Request request(70);
        request.Card32(drawable).Card32(Id(2)).Rectangle(box.x, box.y, box.width, box.height);
        return Run(HandlePolyFillRectangle, request.Done());
    };
    ASSERT_EQ(fill(Id(1)), 0);
    ASSERT_EQ(Run(HandleFreePixmap, Request(54).Card32(Id(1)).Done()), 0);
    // Whatever the cache was repaired to, the GC still does not fit the root.
    client_->lastGC = static_cast<GCRecord*>(LookupResourceByType(Id(2), ResourceTypeGC));
    // The id and the record are set as a pair, so the next request names exactly the GC that is
    // cached and a cache hit cannot bypass the depth check unnoticed.
    client_->lastGCId = Id(2);
    EXPECT_EQ(fill(root_), BadMatch);
}

// Validation is put off until a draw needs it, and a second draw with nothing changed in between
// must not repeat it.
TEST_F(DrawingRequests, OneValidationForAChangeAndTwoDraws)
{
    MakeGC(Id(2), root_);
    auto fill = [&]() {
        return Run(HandlePolyFillRectangle, Request(70).Card32(root_).Card32(Id(2)).Rectangle(0, 0, 2, 2).Done());
    };
    ASSERT_EQ(fill(), 0);
    // Cleared after a first fill, so the validation of the newly made GC is not counted.
    testdev::Device().log.clear();
    ASSERT_EQ(Run(HandleChangeGC, Request(56).Card32(Id(2)).Card32(GCForeground).Card32(4).Done()), 0);
    ASSERT_EQ(fill(), 0);
    ASSERT_EQ(fill(), 0);
    std::vector<std::string> validations;
    for (const std::string& line : testdev::Device().log) {
        // A match at position 0 means the line starts with the prefix.
        if (line.rfind("Validate=", 0) == 0)
            validations.push_back(line);
    }
    EXPECT_EQ(validations, (std::vector<std::string>{"Validate=4"}));
    EXPECT_EQ(testdev::FramePixel(1, 1), 4u);
}

TEST_F(DrawingRequests, PutImageLengthsAreExactAndComputedInSixtyFourBits)
{
    MakeGC(Id(2), root_);
    const int depth = generation_.Screen()->rootDepth;  // 24 at 32 bits per pixel
    // The body is always width * height + extraWords pixels of four bytes, whatever the format,
    // depth or pad, so those arguments change the header alone.
    auto put = [&](int format, int imageDepth, int width, int height, int leftPad, int extraWords) {
        Request request(72, format);
        request.Card32(root_)
            .Card32(Id(2))
            .Card16(static_cast<std::uint16_t>(width))
            .Card16(static_cast<std::uint16_t>(height))
            .Card16(0)
            .Card16(0)
            .Card8(static_cast<std::uint8_t>(leftPad))
            .Card8(static_cast<std::uint8_t>(imageDepth))
            .Card16(0);
        // The screen's images hold their pixels most significant byte first.
        for (int i = 0; i < width * height + extraWords; ++i)
            request.Card8(0x00).Card8(0xAB).Card8(0xCD).Card8(0xEF);
        return request.Done();
    };
    // A 2 by 2 image is 4 words after the 6 of the header. One word more is a BadLength, so extra
    // data is refused as well as missing data. A left pad with format 2, or format 0 with a depth
    // other than 1, is a BadMatch; an unknown format is a BadValue naming it.
    EXPECT_EQ(Run(HandlePutImage, put(2, depth, 2, 2, 0, 0)), 0);
    EXPECT_EQ(testdev::FramePixel(1, 1), 0x00ABCDEFu);
    EXPECT_EQ(Run(HandlePutImage, put(2, depth, 2, 2, 0, 1)), BadLength);
    EXPECT_EQ(Run(HandlePutImage, put(2, depth, 2, 2, 1, 0)), BadMatch);
    EXPECT_EQ(Run(HandlePutImage, put(0, depth, 2, 2, 0, 0)), BadMatch);
    EXPECT_EQ(Run(HandlePutImage, put(3, depth, 2, 2, 0, 0)), BadValue);
    EXPECT_EQ(client_->errorValue, 3u);
    // 65535 rows of 262140 bytes: the length a 32-bit product would expect, with no body.
    const std::uint64_t bytes = std::uint64_t{262140} * 65535;
    // The product is 17179344900, which 32 bits cut to 4294443012, or 1073610753 words and
    // 1073610759 with the header. The real length is 4294836231 words, so a handler that
    // multiplied in 32 bits would accept this request and read far past its end.
    const auto wrapped = static_cast<std::uint32_t>(6 + ((bytes & 0xFFFFFFFFu) + 3) / 4);
    std::vector<std::uint8_t> header = put(2, depth, 0, 0, 0, 0);
    const std::uint16_t size = 65535;
    // Width and height sit at bytes 12 and 14, after the four-byte start of the request and the
    // two ids.
    std::memcpy(header.data() + 12, &size, 2);
    std::memcpy(header.data() + 14, &size, 2);
    EXPECT_EQ(Run(HandlePutImage, header, wrapped), BadLength);
}

// An XYPixmap image is one bitmap per plane, the most significant plane first, each row with
// the left pad.
TEST_F(DrawingRequests, AnXYPixmapImageSetsEveryPlaneOfItsPixels)
{
    MakeGC(Id(2), root_);
    const int depth = generation_.Screen()->rootDepth;
    // Limited to the bits the screen's depth can hold, since the frame could not give back more.
    const std::uint32_t pixel = 0x00ABCDEF & ((1u << depth) - 1);
    Request request(72, 1);
    request.Card32(root_).Card32(Id(2)).Card16(2).Card16(1).Card16(3).Card16(4).Card8(5).Card8(
        static_cast<std::uint8_t>(depth));
    request.Card16(0);
    // Five pad bits and two pixels make 7 bits, padded to a 4-byte row for each plane. At depth
    // 24, plane 23 of 0xABCDEF is set and sends 0x04, which is 0x80 >> 5; plane 22 is clear and
    // sends 0x00.
    for (int plane = depth - 1; plane >= 0; --plane) {
        // Left pad 5: the first pixel is bit 5 of the row's first byte, the second bit 6 (clear);
        // the bits past the width are set and read by nothing.
        request.Card8((pixel >> plane & 1) != 0 ? 0x04 : 0x00).Card8(0xFF).Card8(0).Card8(0);
    }
    ASSERT_EQ(Run(HandlePutImage, request.Done()), 0);
    // The image was placed at (3, 4). Its second pixel has no bit in any plane, so a pad taken one
    // bit wrong would show in one of the two pixels.
    EXPECT_EQ(testdev::FramePixel(3, 4), pixel);
    EXPECT_EQ(testdev::FramePixel(4, 4), 0u);
}

// One byte per pixel on a 100 by 100 screen, so the expected sizes in bytes can be read straight
// from the image dimensions.
class GetImageOnAnEightBitScreen : public DrawingRequests {
protected:
    GetImageOnAnEightBitScreen() : DrawingRequests(Options()) {}
    // Static because it is called to build the base class, before this object exists.
    static testdev::Options Options()
    {
        testdev::Options options;
        options.profile = testdev::Profile::Depth8Static;
        options.width = 100;
        options.height = 100;
        return options;
    }
    static std::vector<std::uint8_t> Get(int format, std::uint32_t drawable, int x, int y, int width, int height,
                                         std::uint32_t mask)
    {
        return Request(73, format)
            .Card32(drawable)
            .Card16(static_cast<std::uint16_t>(x))
            .Card16(static_cast<std::uint16_t>(y))
            .Card16(static_cast<std::uint16_t>(width))
            .Card16(static_cast<std::uint16_t>(height))
            .Card32(mask)
            .Done();
    }
};

// Rows of 100 bytes fit 81 times into 8192, giving a strip of 8100 bytes and another of 1900 for
// the last 19 rows. The reply length counts words: 10000 / 4 = 2500.
TEST_F(GetImageOnAnEightBitScreen, StreamsStripsOfAtMost8192Bytes)
{
    EXPECT_EQ(GetImageStripRows(100, 100), 81);
    EXPECT_EQ(GetImageStripRows(8192, 5), 1);
    EXPECT_EQ(GetImageStripRows(0, 5), 0);
    EXPECT_EQ(GetImageStripRows(3000, 9), 2);  // 6000 bytes, a multiple of 4
    // Two rows would be 6002 bytes and three 9003; four make 12004, the first multiple of 4.
    // Keeping strips aligned takes precedence over the 8192 limit here.
    EXPECT_EQ(GetImageStripRows(3001, 9), 4);  // rows added until a multiple of 4
    ASSERT_EQ(Run(HandleGetImage, Get(2, root_, 0, 0, 100, 100, 0xFFFFFFFF)), 0);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].size(), 32u);
    std::uint32_t length;
    std::memcpy(&length, written[0].data() + 4, 4);
    EXPECT_EQ(length, 2500u);
    EXPECT_EQ(written[1].size(), 8100u);
    EXPECT_EQ(written[2].size(), 1900u);
}

// Out of memory for the strip buffer, GetImage answers BadAlloc alone: no reply header may go
// out before it.
TEST_F(GetImageOnAnEightBitScreen, NoMemoryForTheStripsIsBadAllocWithoutAReply)
{
    FailNthAllocation(1);
    EXPECT_EQ(Run(HandleGetImage, Get(2, root_, 0, 0, 100, 100, 0xFFFFFFFF)), BadAlloc);
    // The armed failure must have been used up; if it were still pending, the BadAlloc would not
    // have come from an allocation.
    EXPECT_FALSE(AllocationFailurePending());
    FailNthAllocation(0);
    EXPECT_TRUE(written.empty());
}

TEST_F(GetImageOnAnEightBitScreen, BoundsAndPlaneMasks)
{
    // Columns 1 to 100 pass the right edge by one, and -1 starts left of the screen. Both are
    // refused, not clipped.
    EXPECT_EQ(Run(HandleGetImage, Get(2, root_, 1, 0, 100, 1, 0xFF)), BadMatch);
    EXPECT_EQ(Run(HandleGetImage, Get(2, root_, -1, 0, 2, 1, 0xFF)), BadMatch);
    EXPECT_EQ(Run(HandleGetImage, Get(0, root_, 0, 0, 2, 1, 0xFF)), BadValue);
    EXPECT_EQ(client_->errorValue, 0u);
    written.clear();
    // With no plane selected the reply is a header alone, with length 0.
    ASSERT_EQ(Run(HandleGetImage, Get(1, root_, 0, 0, 10, 10, 0)), 0);
    ASSERT_EQ(written.size(), 1u);
    std::uint32_t length;
    std::memcpy(&length, written[0].data() + 4, 4);
    EXPECT_EQ(length, 0u);
    // Two planes of XYPixmap, highest first, each in its own strips.
    written.clear();
    // Mask 0x81 selects planes 7 and 0. A row of 10 bits is padded to 4 bytes, so each plane takes
    // 40 bytes and both 80, or 20 words. The three writes are the header and one strip per plane.
    ASSERT_EQ(Run(HandleGetImage, Get(1, root_, 0, 0, 10, 10, 0x81)), 0);
    ASSERT_EQ(written.size(), 3u);
    std::memcpy(&length, written[0].data() + 4, 4);
    EXPECT_EQ(length, 20u);
    MakePixmap(Id(5), 8, 4, 4);
    EXPECT_EQ(Run(HandleGetImage, Get(2, Id(5), 0, 0, 5, 4, 0xFF)), BadMatch);
}

TEST_F(DrawingRequests, CopiesReportTheirExposures)
{
    MakePixmap(Id(1), generation_.Screen()->rootDepth, 20, 20);
    MakeGC(Id(2), Id(1));
    // Event types of what the client was sent: 13 GraphicsExpose, 14 NoExpose.
    auto eventsSent = [&]() {
        // Writes are joined before being split into events, so the result does not depend on how
        // the server grouped them. Taking the events also empties the list for the next copy.
        std::vector<std::uint8_t> stream;
        for (const std::vector<std::uint8_t>& write : written)
            stream.insert(stream.end(), write.begin(), write.end());
        written.clear();
        std::vector<int> types;
        for (const ovx::test::Event& event : ovx::test::EventsOfOutput(stream))
            types.push_back(event[0]);
        return types;
    };
    written.clear();
    // The source lies wholly inside the 20 by 20 pixmap, so the client gets one NoExpose. The next
    // copy reads columns 15 to 24, five of them past the edge, and gets one GraphicsExpose.
    ASSERT_EQ(Run(HandleCopyArea, Copy(62, Id(1), Id(1), Id(2), 0, 0, 10, 10, 5, 5)), 0);
    EXPECT_EQ(eventsSent(), (std::vector<int>{14}));
    ASSERT_EQ(Run(HandleCopyArea, Copy(62, Id(1), Id(1), Id(2), 15, 0, 10, 10, 0, 0)), 0);
    EXPECT_EQ(eventsSent(), (std::vector<int>{13}));
    // With exposures off nothing is reported.
    ASSERT_EQ(Run(HandleChangeGC, Request(56).Card32(Id(2)).Card32(GCGraphicsExposures).Card32(0).Done()), 0);
    ASSERT_EQ(Run(HandleCopyArea, Copy(62, Id(1), Id(1), Id(2), 15, 0, 10, 10, 0, 0)), 0);
    EXPECT_TRUE(eventsSent().empty());
}

TEST_F(DrawingRequests, CopyExposuresOfAPixmapSource)
{
    ScreenRecord* screen = generation_.Screen();
    PixmapRecord* pixmap = screen->CreatePixmap(screen, 20, 20, screen->rootDepth);
    int error = -1;
    GCRecord* gc = dixCreateGC(&pixmap->drawable, 0, nullptr, &error);
    ASSERT_NE(gc, nullptr);
    // The source spans columns 10 to 29 and the pixmap ends at 20. The missing 20 to 29 move by
    // -10 to become 10 to 19 of the destination, and rows 0 to 4 move down by 10. The returned
    // region belongs to the caller, which destroys it.
    RegionRecord* outside = miCopyExposures(&pixmap->drawable, &pixmap->drawable, gc, 10, 0, 20, 5, 0, 10, 0);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->extents.x1, 10);
    EXPECT_EQ(outside->extents.x2, 20);  // the 10 columns past the edge, moved to the destination
    EXPECT_EQ(outside->extents.y1, 10);
    EXPECT_EQ(outside->extents.y2, 15);
    screen->RgnDestroy(outside);
    // A copy with its whole source available yields no region at all, not an empty one.
    EXPECT_EQ(miCopyExposures(&pixmap->drawable, &pixmap->drawable, gc, 0, 0, 20, 20, 0, 0, 0), nullptr);
    (void)dixFreeGC(gc, 0);
    (void)screen->DestroyPixmap(pixmap);
}

// The same exposure is computed twice, with and without a clip shape on the source window. With
// the shape its many rectangles must survive; without it they may be merged into one box.
TEST_F(DrawingRequests, AShapedSourceIsNotCollapsed)
{
    // A window source with a clip shape of 30 separate columns, mostly off screen so that
    // much of the copy is exposed in many rectangles.
    WindowNode* root = generation_.Root();
    int error = -1;
    WindowNode* window = dixCreateWindow(Id(9), root, 0, 0, 60, 10, 0, 1, 0, nullptr, 0, client_, 0, &error);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(AddResource(Id(9), ResourceTypeWindow, window));
    ScreenRecord* screen = generation_.Screen();
    // The clip shape lives in the optional record, which a window may lack, so it has to be there
    // before the shape is stored.
    ASSERT_TRUE(EnsureWindowOptional(window));
    std::vector<RegionRectangle> columns;
    for (int i = 0; i < 30; ++i)
        columns.push_back(RegionRectangle{static_cast<std::int16_t>(2 * i), 0, 1, 10});
    window->optional->clipShape = screen->RgnFromRects(static_cast<int>(columns.size()), columns.data(), 0);
    GCRecord* gc = dixCreateGC(&window->drawable, 0, nullptr, &error);
    ASSERT_NE(gc, nullptr);
    // The window is unmapped: nothing of it is visible, and the shape keeps every box.
    (void)screen->RgnUnion(&window->clipList, &window->clipList, window->optional->clipShape);
    // The shape is relative to the window and the clip list to the screen. With the window at (0,
    // 0) the move is by nothing.
    screen->RgnTranslate(&window->clipList, window->drawable.x, window->drawable.y);
    RegionRecord* exposed = miCopyExposures(&window->drawable, &root->drawable, gc, 0, 0, 60, 10, 0, 20, 0);
    ASSERT_NE(exposed, nullptr);
    // A region without data is a single rectangle held in its extents, hence the 1. The visible
    // columns 0, 2, ... 58 leave 30 gaps, each a rectangle of its own.
    EXPECT_GT(exposed->data != nullptr ? exposed->data->count : 1, 25);
    screen->RgnDestroy(exposed);
    // Without the shape the same exposure collapses to its bounding box.
    screen->RgnDestroy(window->optional->clipShape);
    // Cleared so that the window does not keep a pointer to the destroyed region, and so that the
    // next call sees no shape. The clip list still holds the columns.
    window->optional->clipShape = nullptr;
    exposed = miCopyExposures(&window->drawable, &root->drawable, gc, 0, 0, 60, 10, 0, 20, 0);
    ASSERT_NE(exposed, nullptr);
    EXPECT_EQ(exposed->data, nullptr);
    // The first gap starts at column 1 and the last ends at 60, so the box spans all the gaps,
    // visible columns included.
    EXPECT_EQ(exposed->extents.x1, 1);
    EXPECT_EQ(exposed->extents.x2, 60);
    screen->RgnDestroy(exposed);
    (void)dixFreeGC(gc, 0);
}

}  // namespace
