// Random covering, uncovering, moving, resizing under every bit gravity, copying and clearing
// of WhenMapped, Always and save-under-covered windows, with a virtual client that keeps what it
// drew and redraws, through a GC, what the Expose events report. After each step every pixel of
// the screen is what a painter's algorithm over the client's drawings says, every window with
// backing store reads back its whole drawing through GetImage, and no Expose names an area that
// backing store held across a step that only covered or uncovered it.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/render/backing/backing_fixture.h"
#include "tests/support/client_output.h"
#include "windowing/events.h"
#include "windowing/window_configure.h"

namespace {


// What the client drew in a window, in window coordinates, and which pixels the server holds:
// drawn where they were visible or saved, and not lost since.
struct Drawing {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // One flag for each entry of pixels, under the same index. False means the server may show or
    // return anything there until an Expose makes the client paint it again.
    std::vector<bool> held;
    std::uint32_t At(int x, int y) const { return pixels[Index(x, y)]; }
    // Rows follow one another without padding: in a drawing 10 wide, (3, 2) is entry 2 * 10 + 3 =
    // 23. There is no range check, so callers clamp first.
    std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }
};

// Runs one random sequence per seed against a model of the screen. Step changes the server and,
// where contents change, the matching Drawing in drawings_. It then lets RedrawFromEvents paint
// whatever the server exposed, as a real client would. CheckEverything compares the frame buffer
// and GetImage with the model, so the model must be brought up to date before the events are
// answered.
class BackingOracle : public ::testing::TestWithParam<int>, protected backingtest::BackingScreen {
protected:
    BackingOracle() : BackingScreen(96, 64) {}
    void SetUp() override
    {
        ASSERT_TRUE(Start());
        // The test parameter is the only source of randomness, so a failing seed can be run again
        // by itself.
        random_.seed(static_cast<unsigned>(GetParam()));
        // These counters are globals that outlive a screen. They start from zero here and are
        // zeroed again in TearDown, so that no popup still mapped at the end of one seed counts in
        // the next.
        ViewableSaveUnderCount = 0;
        ViewableSaveUnderDelta = 0;
    }
    void TearDown() override
    {
        ViewableSaveUnderCount = 0;
        ViewableSaveUnderDelta = 0;
    }

    // Both ends are included. The two arguments must have one type, which is why unsigned picks
    // are written with a u suffix.
    template <typename T>
    T Pick(T low, T high)
    {
        return std::uniform_int_distribution<T>(low, high)(random_);
    }

    // Packs the window's number, the position and the drawing's version into one pixel, so that a
    // pixel from a wrong window, place or older drawing differs. Bits 0-9 hold y, 10-11 and 22-23
    // the version, 12-21 x, and 24 up the number. Number 2, x 5, y 3 and version 6 give
    // 0x02405803. Only four version bits are used, so versions repeat after 16.
    std::uint32_t Fresh(const WindowNode* window, int x, int y)
    {
        return (ContentsOf(window).number << 24) | ((static_cast<std::uint32_t>(x) & 0x3FF) << 12) |
               (static_cast<std::uint32_t>(y) & 0x3FF) | ((version_ & 3u) << 10) | ((version_ & 0xCu) << 20);
    }

    // Takes the window's present size, so after a resize it must be called once the server has
    // changed the window. The result is not stored: the caller puts it in drawings_, after
    // carrying over what survived.
    Drawing FreshDrawing(const WindowNode* window)
    {
        // A new version makes every pixel differ from the window's previous drawing, so leftovers
        // of that one cannot pass for the new contents.
        ++version_;
        Drawing drawing{window->drawable.width, window->drawable.height, {}, {}};
        drawing.pixels.resize(static_cast<std::size_t>(drawing.width) * drawing.height);
        drawing.held.assign(drawing.pixels.size(), false);
        for (int y = 0; y < drawing.height; ++y)
            for (int x = 0; x < drawing.width; ++x)
                drawing.pixels[static_cast<std::size_t>(y) * drawing.width + x] = Fresh(window, x, y);
        return drawing;
    }

    // Whether a drawing at a window point lands somewhere the server keeps.
    static bool Kept(const WindowNode* window, int x, int y)
    {
        // The clip list is in screen coordinates, hence the added origin; the saved region below
        // is in window coordinates and takes x and y as they are.
        if (miRgnPointIn(&window->clipList, window->drawable.x + x, window->drawable.y + y, nullptr))
            return true;
        const WindowBackingRecord* record = RecordOf(window);
        // A record whose status is still BSStatusBackgroundDrawn counts as keeping the point: it
        // has no pixmap yet, but drawing into the hidden part makes one.
        return record != nullptr && record->status != BSStatusNone && record->status != BSStatusFailed &&
               miRgnPointIn(&record->savedRegion, x, y, nullptr);
    }

    // Only ever sets flags. Points that are neither visible nor saved keep the value they had, and
    // steps that lose contents clear flags themselves. The box may reach past the drawing on any
    // side.
    void MarkHeld(WindowNode* window, const Box& box)
    {
        Drawing& drawing = drawings_.at(window);
        for (int y = std::max<int>(box.y1, 0); y < std::min<int>(box.y2, drawing.height); ++y)
            for (int x = std::max<int>(box.x1, 0); x < std::min<int>(box.x2, drawing.width); ++x)
                if (Kept(window, x, y))
                    drawing.held[drawing.Index(x, y)] = true;
    }

    // The client draws part of its drawing (window coordinates) through a GC.
    void Paint(WindowNode* window, Box box)
    {
        // The drawing goes first, because it can change the record's status, and MarkHeld has to
        // judge by the state that the drawing leaves behind.
        PutDrawing(window, box);
        MarkHeld(window, box);
    }

    // Sends the box as one 32-bit ZPixmap image cut from the model. The whole box is sent, hidden
    // parts included: sorting them into screen, backing store or nowhere is the work under test.
    void PutDrawing(WindowNode* window, Box box)
    {
        const Drawing& drawing = drawings_.at(window);
        // Clamping keeps At within the pixels and lets callers pass a huge box for the whole
        // window. The box 0, 0, 32767, 32767 on a 20 x 12 drawing becomes 0, 0, 20, 12.
        box.x1 = std::max<std::int16_t>(box.x1, 0);
        box.y1 = std::max<std::int16_t>(box.y1, 0);
        box.x2 = std::min<std::int16_t>(box.x2, static_cast<std::int16_t>(drawing.width));
        box.y2 = std::min<std::int16_t>(box.y2, static_cast<std::int16_t>(drawing.height));
        if (box.x1 >= box.x2 || box.y1 >= box.y2)
            return;
        const int width = box.x2 - box.x1;
        const int height = box.y2 - box.y1;
        std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                testdev::WriteImagePixel(image.data() + static_cast<std::size_t>(y) * width * 4, 32, x,
                                         drawing.At(box.x1 + x, box.y1 + y));
        GCRecord* gc = MakeGC(&window->drawable);
        ASSERT_NE(gc, nullptr);
        gc->ops->PutImage(&window->drawable, gc, 32, box.x1, box.y1, width, height, 0, ZPixmap, image.data());
        (void)dixFreeGC(gc, 0);
    }

    // Plays the client's part: each Expose is answered by painting its box from the model. Other
    // events, and events whose window is not found, are skipped.
    void RedrawFromEvents()
    {
        for (const ovx::test::Event& event : ovx::test::CollectedEvents(Client()->index)) {
            WindowNode* window = event[0] == Expose ? WindowOfEvent(event) : nullptr;
            if (window == nullptr)
                continue;
            // The root has no entry in drawings_, so Paint would throw on it. Its contents come
            // from the fixture, which is also where CheckEverything looks up the root's pixels.
            if (window == Root()) {
                const Box box = ExposeBox(event);
                DrawInto(window, box);
                continue;
            }
            Paint(window, ExposeBox(event));
        }
        // Emptied so that the next step's checks and redraws see only the events of that step.
        ovx::test::ClearClientOutput();
    }

    // The model's entry is made before the window is mapped, with nothing held, since Paint and
    // MarkHeld look windows up with at().
    WindowNode* MakeWindow(int x, int y, int width, int height, int border)
    {
        WindowNode* window = Create(Root(), x, y, width, height, border);
        drawings_[window] = FreshDrawing(window);
        return window;
    }

    // Makes four mapped windows with a random backing-store attribute, then three popups that stay
    // unmapped until a step maps them. Attribute 0 is among the picks, so backing_ also holds
    // windows without backing store, and these must be exposed in the ordinary way.
    void Build()
    {
        for (int i = 0; i < 4; ++i) {
            // The ranges let windows hang over every edge of the 96 x 64 screen: at x 70, a window
            // 40 wide ends at 110.
            WindowNode* window = MakeWindow(Pick(-6, 70), Pick(-6, 44), Pick(8, 40), Pick(6, 30), Pick(0, 2));
            SetBackingStore(window, Pick(0u, 2u));
            ASSERT_EQ(dixMapWindow(window, Client()), 0);
            backing_.push_back(window);
        }
        for (int i = 0; i < 3; ++i) {
            WindowNode* popup = MakeWindow(Pick(0, 70), Pick(0, 44), Pick(6, 30), Pick(6, 24), 1);
            if (Pick(0, 1) == 0) {
                const std::uint32_t on = 1;
                ASSERT_EQ(dixChangeWindowAttributes(popup, CWSaveUnder, &on, Client()), 0);
            }
            popups_.push_back(popup);
        }
        // DrawAll draws the fixture's own contents. Painting each window from its Drawing
        // afterwards replaces them, so that screen and model agree before the first check.
        DrawAll();
        for (WindowNode* window : backing_)
            Paint(window, Box{0, 0, 32767, 32767});
        RedrawFromEvents();
    }

    // The held part of each window with backing store, before a step that only covers or
    // uncovers it.
    std::map<WindowNode*, RegionRecord*> Held()
    {
        std::map<WindowNode*, RegionRecord*> held;
        for (WindowNode* window : backing_) {
            const WindowBackingRecord* record = RecordOf(window);
            // Only a record with a pixmap holds drawn contents. One that merely recorded its
            // background may rightly be exposed when it is uncovered.
            if (record != nullptr && record->status == BSStatusPixmap)
                held[window] = TranslatedCopy(Screen(), &record->savedRegion, 0, 0);
        }
        return held;
    }

    // Intersects what was exposed with what was saved before the step; any overlap means that
    // saved contents were thrown away. It reads the client's pending output, so it must run before
    // RedrawFromEvents empties it.
    void CheckNoExposeOfHeld(std::map<WindowNode*, RegionRecord*>& held, const std::string& step)
    {
        for (auto& [window, region] : held) {
            RegionRecord* exposed = ExposedRegion(window);
            (void)miRgnIntersect(exposed, exposed, region);
            EXPECT_FALSE(miRgnNotEmpty(exposed)) << step << ": window " << ContentsOf(window).number;
            miRgnDestroy(exposed);
            miRgnDestroy(region);
        }
        // The regions are destroyed by now. With the map empty, the clean-up loop at the end of
        // Step cannot destroy them a second time.
        held.clear();
    }

    // A record without saved contents does not follow its window's move or resize: what the
    // contents' gravity puts out of sight is neither kept nor exposed until it is seen again.
    void ForgetHiddenUnlessSaved(WindowNode* window, bool saved)
    {
        // The flag has to describe the record before the move or resize, since the step itself may
        // change the status.
        if (saved)
            return;
        Drawing& drawing = drawings_.at(window);
        for (int y = 0; y < drawing.height; ++y)
            for (int x = 0; x < drawing.width; ++x)
                if (!miRgnPointIn(&window->clipList, window->drawable.x + x, window->drawable.y + y, nullptr))
                    drawing.held[drawing.Index(x, y)] = false;
    }

    static bool HasSavedContents(const WindowNode* window)
    {
        const WindowBackingRecord* record = RecordOf(window);
        return record != nullptr && record->status != BSStatusNone && record->status != BSStatusFailed;
    }

    // Does one random operation and returns its name for the failure message. Covering steps leave
    // the model alone, because they change no contents. Resize, move, copy and clear update it and
    // set coverOnly to false, since they may expose an area that was saved before.
    const char* Step()
    {
        WindowNode* popup = popups_[Pick<std::size_t>(0, popups_.size() - 1)];
        WindowNode* window = backing_[Pick<std::size_t>(0, backing_.size() - 1)];
        const bool saved = HasSavedContents(window);
        auto held = Held();
        const char* name = nullptr;
        bool coverOnly = true;
        // Ten equally likely numbers: mapping and unmapping a popup get two each, the other
        // operations one each.
        switch (Pick(0, 9)) {
        // The popup may be mapped already, so the result is ignored; a step that does nothing must
        // still leave every check true.
        case 0:
        case 1:
            (void)dixMapWindow(popup, Client());
            name = "map popup";
            break;
        case 2:
        case 3:
            (void)dixUnmapWindow(popup, false);
            name = "unmap popup";
            break;
        case 4: {
            // Configure values travel as 32-bit words, so a negative position is passed as its
            // two's complement: -4 becomes 0xFFFFFFFC.
            const std::uint32_t place[2] = {static_cast<std::uint32_t>(Pick(-4, 80)),
                                            static_cast<std::uint32_t>(Pick(-4, 50))};
            (void)ConfigureWindow(popup, CWX | CWY, place, Client());
            name = "move popup";
            break;
        }
        case 5: {
            const std::uint32_t above = 0;
            (void)ConfigureWindow(Pick(0, 1) == 0 ? window : popup, CWStackMode, &above, Client());
            name = "raise";
            break;
        }
        case 6: {
            const std::uint32_t gravity = Pick(0u, 10u);
            // Set straight in the flags so that the resize below is the first operation to see the
            // new gravity.
            window->flags = (window->flags & ~BitGravityMask) | (gravity << BitGravityShift);
            // The old origin and drawing are taken before the configure call, which overwrites the
            // window's position and size.
            const int oldX = window->drawable.x;
            const int oldY = window->drawable.y;
            const Drawing old = drawings_.at(window);
            // In the order of the mask bits: x, y, width, height. A resize without a move
            // therefore passes the array from its third value on.
            const std::uint32_t values[4] = {static_cast<std::uint32_t>(Pick(-6, 70)),
                                             static_cast<std::uint32_t>(Pick(-6, 44)), Pick(6u, 40u), Pick(5u, 30u)};
            const bool moves = Pick(0, 1) == 0;
            (void)ConfigureWindow(window, moves ? (CWX | CWY | CWWidth | CWHeight) : (CWWidth | CWHeight),
                                  moves ? values : values + 2, Client());
            Drawing fresh = FreshDrawing(window);
            // Gravity 0 forgets the contents: the new drawing stays entirely fresh and unheld, and
            // exposures have to bring all of it.
            if (gravity != 0) {
                int sx = 0, sy = 0;
                GravityShift(gravity, fresh.width - old.width, fresh.height - old.height, window->drawable.x - oldX,
                             window->drawable.y - oldY, &sx, &sy);
                // The shift leads from old to new window coordinates, so each new pixel looks back
                // by it. With sx 10 and a width going from 20 to 30, columns 10 to 29 take old
                // columns 0 to 19, and columns 0 to 9 stay fresh until they are exposed. The held
                // flag travels with its pixel.
                for (int y = 0; y < fresh.height; ++y)
                    for (int x = 0; x < fresh.width; ++x)
                        if (x - sx >= 0 && y - sy >= 0 && x - sx < old.width && y - sy < old.height) {
                            fresh.pixels[fresh.Index(x, y)] = old.At(x - sx, y - sy);
                            fresh.held[fresh.Index(x, y)] = old.held[old.Index(x - sx, y - sy)];
                        }
            }
            drawings_[window] = fresh;
            // Works on the entry in drawings_, so the new drawing must be stored first.
            ForgetHiddenUnlessSaved(window, saved);
            name = "resize";
            coverOnly = false;
            break;
        }
        case 7: {
            const std::uint32_t place[2] = {static_cast<std::uint32_t>(Pick(-6, 70)),
                                            static_cast<std::uint32_t>(Pick(-6, 44))};
            (void)ConfigureWindow(window, CWX | CWY, place, Client());
            // Window coordinates do not change in a move, so the pixels stay as they are; only
            // what is held can shrink.
            ForgetHiddenUnlessSaved(window, saved);
            name = "move";
            coverOnly = false;
            break;
        }
        case 8: {
            Drawing& drawing = drawings_.at(window);
            const int width = Pick(1, drawing.width);
            const int height = Pick(1, drawing.height);
            // Source and destination both lie inside the window but may overlap, which is why the
            // loop reads from a copy of the drawing.
            const int sx = Pick(0, drawing.width - width), sy = Pick(0, drawing.height - height);
            const int dx = Pick(0, drawing.width - width), dy = Pick(0, drawing.height - height);
            if (IsViewable(window)) {
                const Drawing before = drawing;
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        drawing.pixels[drawing.Index(dx + x, dy + y)] = before.At(sx + x, sy + y);
                        // A copied pixel is good only if its source was held and its destination
                        // is kept. The others must come back in the region that CopyArea returns.
                        drawing.held[drawing.Index(dx + x, dy + y)] = before.held[before.Index(sx + x, sy + y)] &&
                                                                      Kept(window, dx + x, dy + y);
                    }
                }
                GCRecord* gc = MakeGC(&window->drawable);
                RegionRecord* exposed =
                    gc->ops->CopyArea(&window->drawable, &window->drawable, gc, sx, sy, width, height, dx, dy);
                (void)dixFreeGC(gc, 0);
                // What had no source comes as GraphicsExpose: the client draws it again.
                if (exposed != nullptr) {
                    // The model already holds the copied pixels, so Paint draws the result the
                    // copy should have had, not the old contents.
                    for (int i = 0; i < RegionBoxCount(exposed) && miRgnNotEmpty(exposed); ++i)
                        Paint(window, RegionBoxArray(exposed)[i]);
                    miRgnDestroy(exposed);
                }
            }
            name = "copy";
            coverOnly = false;
            break;
        }
        default: {
            Drawing& drawing = drawings_.at(window);
            const int x = Pick(0, drawing.width - 1), y = Pick(0, drawing.height - 1);
            const int width = Pick(0, drawing.width - x), height = Pick(0, drawing.height - y);
            if (IsViewable(window)) {
                // A zero width or height means up to the window's edge, as in the ClearArea
                // request: x 12 and width 0 in a window 30 wide clear columns 12 to 29.
                const int right = width == 0 ? drawing.width : x + width;
                const int bottom = height == 0 ? drawing.height : y + height;
                // The background becomes the client's drawing, because the clear is asked to send
                // no exposures and nothing will be repainted. The held flags wait until after the
                // call, to follow the regions it leaves.
                for (int row = y; row < bottom; ++row)
                    for (int column = x; column < right; ++column)
                        drawing.pixels[drawing.Index(column, row)] = window->background.pixel;
                Screen()->ClearToBackground(window, x, y, width, height, false);
                for (int row = y; row < bottom; ++row)
                    for (int column = x; column < right; ++column)
                        drawing.held[drawing.Index(column, row)] = Kept(window, column, row);
            }
            name = "clear";
            coverOnly = false;
            break;
        }
        }
        if (coverOnly)
            CheckNoExposeOfHeld(held, name);
        for (auto& entry : held)
            miRgnDestroy(entry.second);
        // Comes after the exposure check, which needs the events, and before CheckEverything,
        // which expects exposed areas to be repainted.
        RedrawFromEvents();
        return name;
    }

    void CheckEverything(const std::string& step)
    {
        SCOPED_TRACE(step);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                WindowNode* hit = nullptr;
                // Siblings are linked from the top of the stack down, so the first viewable one
                // whose border area contains the point is the one that shows.
                for (WindowNode* child = Root()->firstChild; child != nullptr; child = child->nextSibling) {
                    if (IsViewable(child) && miRgnPointIn(&child->borderSize, x, y, nullptr)) {
                        hit = child;
                        break;
                    }
                }
                std::uint32_t expected = ContentPixel(Root(), x, y);
                if (hit != nullptr) {
                    // borderSize takes in the border and windowSize only the interior, so a point
                    // in the first but not the second shows the border.
                    if (miRgnPointIn(&hit->windowSize, x, y, nullptr))
                        expected = drawings_.at(hit).At(x - hit->drawable.x, y - hit->drawable.y);
                    else
                        expected = BorderPixel(hit, x, y);
                }
                ASSERT_EQ(testdev::FramePixel(x, y), expected) << "pixel (" << x << ", " << y << ")";
            }
        }
        for (WindowNode* window : backing_) {
            // Attribute 0 promises nothing about hidden parts, so only the screen comparison above
            // applies to such a window.
            const unsigned attribute = BackingStoreAttribute(window);
            if (!IsViewable(window) || attribute == 0)
                continue;
            const Drawing& drawing = drawings_.at(window);
            const std::vector<std::uint32_t> image = ImageOf(window);
            for (int y = 0; y < drawing.height; ++y) {
                for (int x = 0; x < drawing.width; ++x) {
                    // Only what lies on the screen must be kept.
                    const int sx = window->drawable.x + x, sy = window->drawable.y + y;
                    if (sx < 0 || sy < 0 || sx >= 96 || sy >= 64 || !drawing.held[drawing.Index(x, y)])
                        continue;
                    ASSERT_EQ(image[static_cast<std::size_t>(y) * drawing.width + x], drawing.At(x, y))
                        << "GetImage of window " << ContentsOf(window).number << " at (" << x << ", " << y << ")";
                }
            }
        }
    }

    std::mt19937 random_;
    std::uint32_t version_ = 0;
    // Keyed by address, which works because no step destroys a window.
    std::map<const WindowNode*, Drawing> drawings_;
    std::vector<WindowNode*> backing_;
    std::vector<WindowNode*> popups_;
};

TEST_P(BackingOracle, EveryStepLeavesTheScreenAndTheSavedContentsAsTheClientDrewThem)
{
    // A fatal assertion only leaves the function it stands in. The wrapper stops the test here as
    // well, instead of stepping on from a broken state.
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_NO_FATAL_FAILURE(CheckEverything("start"));
    for (int i = 0; i < 40; ++i) {
        const std::string step = std::to_string(i) + " " + Step();
        ASSERT_NO_FATAL_FAILURE(CheckEverything(step));
    }
}

// The end of the range is excluded, so the seeds are 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, BackingOracle, ::testing::Range(1, 41));

}  // namespace
