/*
 * Builds small window trees on a test device that logs calls and counts live objects, then checks
 * the sibling links, the log and the counters. Windows are made by dixCreateWindow, entered in the
 * resource table, and in the tree tests destroyed by id through DeleteResource or by way of their
 * parent. The fixture owns one generation with one client, while the saver slot and mode are
 * globals that it must set again after a test. The tests outside the fixture make a generation of
 * their own, so that they can read the counters after it has ended, provoke a failure in it or
 * reserve private areas first.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/region/mi_region.h"
#include "server/os/memory.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "windowing/pixmap.h"
#include "windowing/screen_saver.h"
#include "windowing/window.h"

namespace {

std::string Hex(std::uint32_t value)
{
    // A 32-bit value takes at most eight hex digits and a terminator, so 16 bytes cannot be
    // overrun.
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

class WindowTree : public ::testing::Test {
protected:
    // A generation that did not start ends the set-up before a client is added, and gtest then
    // skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        client_ = generation_.AddClient(1);
    }
    // Mode and slot outlive the fixture. TearDown runs before generation_ is destroyed, so the
    // slot stops naming a window before the windows go, and the next test does not start with a
    // dangling pointer.
    void TearDown() override
    {
        ScreenSaverMode = 1;
        ScreenSaverSlots[0].window = nullptr;
    }

    // Ids are the client's base with a running number in the low bits, so the third window of a
    // test has idBase | 3. The resource entry is what lets DeleteResource find the window by id
    // later.
    WindowNode* Create(WindowNode* parent, int x = 0, int y = 0, unsigned width = 4, unsigned height = 4)
    {
        // Starts at a value that is not success, so a call that leaves it unwritten fails the
        // check too.
        int error = -1;
        WindowNode* window = dixCreateWindow(client_->idBase | ++lastId_, parent, x, y, width, height, 0,
                                             CopyFromParent, 0, nullptr, 0, client_, 0, &error);
        EXPECT_EQ(error, 0);
        if (window != nullptr && !AddResource(window->drawable.id, ResourceTypeWindow, window))
            ADD_FAILURE() << "window not added";
        return window;
    }

    // Lists from firstChild on, which is the top of the stack. It follows nextSibling only; the
    // tests check lastChild and previousSibling on their own.
    static std::vector<WindowNode*> Children(WindowNode* parent)
    {
        std::vector<WindowNode*> children;
        for (WindowNode* child = parent->firstChild; child != nullptr; child = child->nextSibling)
            children.push_back(child);
        return children;
    }

    testdev::Generation generation_;
    ClientRecord* client_ = nullptr;
    // Raised before use, so numbering starts at 1. Each test has a new fixture and counts afresh.
    std::uint32_t lastId_ = 0;
};

TEST_F(WindowTree, NewWindowsGoOnTopOrBelowTheSaverWindow)
{
    WindowNode* root = generation_.Root();
    WindowNode* a = Create(root);
    WindowNode* b = Create(root);
    EXPECT_EQ(Children(root), (std::vector<WindowNode*>{b, a}));
    EXPECT_EQ(root->lastChild, a);
    EXPECT_EQ(a->previousSibling, b);

    // Created before the slot names it, so it is stacked like an ordinary window and becomes the
    // first child. From then on c has to go in second, just behind it.
    WindowNode* saver = Create(root);
    ScreenSaverSlots[0].window = saver;
    ScreenSaverMode = 0;
    EXPECT_EQ(SaverTopChild(root), saver);
    EXPECT_EQ(SaverTopChild(a), nullptr);  // only a root has a saver window
    WindowNode* c = Create(root);
    EXPECT_EQ(Children(root), (std::vector<WindowNode*>{saver, c, b, a}));
    // The caller owns the region it gets back, hence the RgnDestroy. It is expected to be empty
    // while the saver is the root's top child.
    RegionRecord* visible = VisibleAreaIgnoringChildren(root);
    EXPECT_FALSE(miRgnNotEmpty(visible));
    generation_.Screen()->RgnDestroy(visible);

    // Lowered by a client (restacked by hand here): it no longer hides what is above it.
    root->firstChild = c;
    // Turns saver, c, b, a into c, b, a, saver. Both ends of the root's list and the links of each
    // moved neighbour have to agree; b keeps its own links, since c and a stay on either side of
    // it.
    c->previousSibling = nullptr;
    a->nextSibling = saver;
    saver->previousSibling = a;
    saver->nextSibling = nullptr;
    root->lastChild = saver;
    EXPECT_EQ(SaverTopChild(root), nullptr);
    // Slot and mode are unchanged; only the saver's place differs, and that alone sends d to the
    // front again.
    WindowNode* d = Create(root);
    EXPECT_EQ(root->firstChild, d);

    // Destroyed by a client: the slot lets go of it.
    DeleteResource(saver->drawable.id, ResourceTypeNone);
    EXPECT_EQ(ScreenSaverSlots[0].window, nullptr);
    EXPECT_EQ(Children(root), (std::vector<WindowNode*>{d, c, b, a}));
    EXPECT_EQ(root->lastChild, a);
    EXPECT_EQ(SaverTopChild(root), nullptr);
}

// The tree is a with children d (top) and b, where d holds e and b holds c. Deleting a goes into
// the top child first and frees a window only after what lies below it, which gives e, d, c, b, a.
TEST_F(WindowTree, DestructionRunsDeepestFirst)
{
    WindowNode* root = generation_.Root();
    WindowNode* a = Create(root);
    WindowNode* b = Create(a);
    WindowNode* c = Create(b);
    WindowNode* d = Create(a);
    WindowNode* e = Create(d);
    // The lines are made before the deletion, because the ids can no longer be read from freed
    // windows.
    std::vector<std::string> expected;
    for (WindowNode* w : {e, d, c, b, a})
        expected.push_back("WindowDestroyed " + Hex(w->drawable.id));
    testdev::Device().log.clear();
    DeleteResource(a->drawable.id, ResourceTypeNone);
    EXPECT_EQ(testdev::LogOf("WindowDestroyed"), expected);
    EXPECT_EQ(root->firstChild, nullptr);
    EXPECT_EQ(root->lastChild, nullptr);
    // c was the third window created. It is looked up by number, as the pointer no longer leads
    // anywhere.
    EXPECT_EQ(LookupResourceByType(client_->idBase | 3, ResourceTypeWindow), nullptr);  // c
}

// The first window created lies at the bottom, so it is expected to go before the second. That is
// the reverse of the sibling order DeleteResource takes in the test above, and the parent itself
// stays in the tree.
TEST_F(WindowTree, DestroySubwindowsGoesBottomFirst)
{
    WindowNode* root = generation_.Root();
    WindowNode* parent = Create(root);
    WindowNode* first = Create(parent);
    WindowNode* second = Create(parent);
    const std::vector<std::string> expected{"WindowDestroyed " + Hex(first->drawable.id),
                                            "WindowDestroyed " + Hex(second->drawable.id)};
    testdev::Device().log.clear();
    dixDestroySubwindows(parent, client_);
    EXPECT_EQ(testdev::LogOf("WindowDestroyed"), expected);
    EXPECT_EQ(parent->firstChild, nullptr);
    EXPECT_EQ(root->firstChild, parent);
}

int CountWindow(WindowNode*, void* data)
{
    ++*static_cast<int*>(data);
    return WalkDescend;
}

// The condition holds for a child of the root: it has a parent, and that parent has none. The root
// itself has no parent, so the walk does get past it.
int CountWithoutChildren(WindowNode* window, void* data)
{
    ++*static_cast<int*>(data);
    return window->parent != nullptr && window->parent->parent == nullptr ? WalkSkipChildren : WalkDescend;
}

TEST_F(WindowTree, WalksVisitParentsFirstAndStopWhereAsked)
{
    WindowNode* root = generation_.Root();
    WindowNode* a = Create(root);
    WindowNode* b = Create(root);
    WindowNode* c = Create(a);
    int count = 0;
    EXPECT_EQ(VisitScreenWindows(generation_.Screen(), CountWindow, &count), WalkDone);
    EXPECT_EQ(count, 4);
    count = 0;
    EXPECT_EQ(VisitWindowSubtree(root, CountWithoutChildren, &count), WalkDone);
    EXPECT_EQ(count, 3);  // c lies below a skipped child
    // WindowIdDiffers goes on while the ids differ, so WalkStop means the id was found and
    // WalkDone that no window had it. The last call shows that a null start is an empty walk.
    std::uint32_t id = c->drawable.id;
    EXPECT_EQ(VisitWindowSubtree(root, WindowIdDiffers, &id), WalkStop);
    id = 0x12345;
    EXPECT_EQ(VisitWindowSubtree(root, WindowIdDiffers, &id), WalkDone);
    EXPECT_EQ(VisitWindowSubtree(nullptr, CountWindow, &count), WalkDone);
    (void)b;
}

// With 100000 nested windows, a walk or a destruction that called itself once per level could
// exhaust the stack.
TEST_F(WindowTree, AVeryDeepChainIsBuiltWalkedAndFreedWithoutRecursion)
{
    constexpr int Depth = 100000;
    WindowNode* root = generation_.Root();
    // Read once the root exists, so that its own regions are part of the baseline.
    const int regionsBefore = testdev::Device().initialisedRegions;
    // Each window gets a record of its own, as one with a property or a cursor would: the
    // inherited attributes are then found at the parent, not at the far-away root.
    WindowNode* top = Create(root, 0, 0, 8, 8);
    ASSERT_TRUE(EnsureWindowOptional(top));
    WindowNode* parent = top;
    // Starts at 1 because top is the first window of the chain: 1 + 99999 makes Depth.
    for (int i = 1; i < Depth; ++i) {
        parent = Create(parent, 0, 0, 8, 8);
        ASSERT_TRUE(EnsureWindowOptional(parent));
    }
    int count = 0;
    EXPECT_EQ(VisitWindowSubtree(top, CountWindow, &count), WalkDone);
    EXPECT_EQ(count, Depth);
    DeleteResource(top->drawable.id, ResourceTypeNone);
    EXPECT_EQ(root->firstChild, nullptr);
    EXPECT_EQ(testdev::Device().initialisedRegions, regionsBefore);
}

TEST_F(WindowTree, OptionalRecordsComeAndGo)
{
    WindowNode* root = generation_.Root();
    WindowNode* window = Create(root);
    ASSERT_EQ(window->optional, nullptr);
    ASSERT_TRUE(EnsureWindowOptional(window));
    EXPECT_EQ(window->optional->visual, root->optional->visual);
    EXPECT_EQ(window->optional->colormap, root->optional->colormap);
    EXPECT_EQ(window->optional->backingBitPlanes, ~std::uint32_t{0});
    DropWindowOptionalIfDefault(window);
    EXPECT_EQ(window->optional, nullptr);
    ASSERT_TRUE(EnsureWindowOptional(window));
    // One field that differs from the default is enough to keep the record, whereas the untouched
    // one above was dropped.
    window->optional->backingPixel = 7;
    DropWindowOptionalIfDefault(window);
    EXPECT_NE(window->optional, nullptr);  // something of its own is kept
}

// Two generations one after the other leave nothing alive, with windows, shapes and a
// background pixmap to free.
TEST(Generations, EndWithNoLiveRegionsOrPixmaps)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            // Lives in an inner block, so the counters below are read after its destructor has
            // run.
            testdev::Generation generation;
            ASSERT_TRUE(generation.Ok());
            ClientRecord* client = generation.AddClient(1);
            ScreenRecord* screen = generation.Screen();
            int error = -1;
            WindowNode* window = dixCreateWindow(client->idBase | 1, generation.Root(), 1, 1, 10, 10, 2, InputOutput,
                                                 0, nullptr, 0, client, 0, &error);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
            WindowNode* child = dixCreateWindow(client->idBase | 2, window, 0, 0, 3, 3, 0, InputOutput, 0, nullptr, 0,
                                                client, 0, &error);
            ASSERT_NE(child, nullptr);
            ASSERT_TRUE(AddResource(child->drawable.id, ResourceTypeWindow, child));
            ASSERT_TRUE(EnsureWindowOptional(window));
            const Box shape{0, 0, 5, 5};
            // Neither this region nor the pixmap is freed by the test. Both are expected to go
            // with the window, or the counters stay above zero.
            window->optional->boundingShape = screen->RgnCreate(&shape, 1);
            window->background.pixmap = screen->CreatePixmap(screen, 4, 4, screen->rootDepth);
            // The old kind bits are cleared first, or they would mix with the new ones.
            window->flags = (window->flags & ~BackgroundKindMask) | BackgroundPixmap;
            UpdateWindowSizeRegion(window);
            UpdateBorderSizeRegion(window);
            testdev::AttachHandle(&window->borderSize);
            // Makes sure a pixmap was counted at all, so that the zero afterwards means something.
            EXPECT_GT(testdev::Device().livePixmaps, 0);
        }
        EXPECT_EQ(testdev::Device().liveRegions, 0);
        EXPECT_EQ(testdev::Device().initialisedRegions, 0);
        EXPECT_EQ(testdev::Device().livePixmaps, 0);
        EXPECT_EQ(testdev::Device().liveHandles, 0);
        EXPECT_EQ(testdev::Device().staleHandleUses, 0);
    }
}

// A layer that changes a region behind the slots' back leaves the cached handle stale; the
// device notices at the next use.
TEST(Generations, TheDeviceCatchesAStaleRegionHandle)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    WindowNode* root = generation.Root();
    testdev::AttachHandle(&root->clipList);
    miRgnTranslate(&root->clipList, 3, 0);  // the wrapper forgot to drop the handle
    // The device reports the stale handle as a gtest failure of its own. The macro expects exactly
    // one with this text and keeps it from failing the test.
    EXPECT_NONFATAL_FAILURE((void)generation.Screen()->RgnNotEmpty(&root->clipList), "stale cached handle");
    EXPECT_EQ(testdev::Device().staleHandleUses, 1);
    // The next change drops the handle, after noticing it once more.
    EXPECT_NONFATAL_FAILURE(generation.Screen()->RgnEmpty(&root->clipList), "stale cached handle");
    EXPECT_EQ(testdev::Device().staleHandleUses, 2);
    EXPECT_EQ(testdev::Device().liveHandles, 0);
}

}  // namespace

namespace {

TEST(WindowPrivates, EachIndexGetsItsOwnAreaAndSizeZeroGetsNone)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    // The sizes 12 and 1 are no multiples of a pointer's alignment. Where that is 8 and the first
    // area starts at A, the 1-byte area can start at A + 16 at the earliest and the 40-byte one at
    // A + 24.
    const std::uint32_t sizes[] = {12, 0, 1, 40};
    int indices[4] = {};  // after those the device layer took
    for (int i = 0; i < 4; ++i) {
        indices[i] = NewWindowPrivateIndex();
        ASSERT_TRUE(ReserveWindowPrivate(screen, indices[i], sizes[i]));
    }
    WindowNode* window = AllocWindowWithPrivates(screen);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->privates, nullptr);
    EXPECT_EQ(window->privates[indices[1]], nullptr);
    // The first byte past the record. It moves to the end of each area checked, so an area that
    // starts earlier would overlap.
    auto* end = reinterpret_cast<std::uint8_t*>(window + 1);
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        auto* area = static_cast<std::uint8_t*>(window->privates[indices[i]]);
        ASSERT_NE(area, nullptr);
        EXPECT_GE(area, end);  // after the record and the pointers, never overlapping
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(area) % alignof(void*), 0u);
        std::memset(area, 0xA5, sizes[i]);  // the sanitizer build checks the bounds
        end = area + sizes[i];
    }
    // Never linked into the tree or registered, so it is freed directly and not through
    // DeleteResource.
    xfree(window);
}

}  // namespace
