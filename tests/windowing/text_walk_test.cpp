// The text requests' walk over their items on the test device, with an element type that has
// to fetch glyphs first and so puts the client to sleep: what is drawn, with which font, when;
// the errors; and every font reference given back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/atom.h"
#include "server/client.h"
#include "server/font_requests.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "tests/windowing/font_fixture.h"
#include "tests/windowing/request_builder.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/font_text.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

using testreq::Request;

// The element type: a prepared directory whose glyphs have to be fetched before the first
// `suspensions` loads succeed.
struct Fetching {
    int suspensions = 0;
    int loads = 0;
    int forgotten = 0;
    int closedFonts = 0;
} fetching;

constexpr const char* FetchingElement = "fetching:misc";

int FetchingCheckName(const char* name)
{
    return std::strncmp(name, "fetching:", 9) == 0;
}

// The directory is read from the prepared one the element's name stands for.
int FetchingInitElement(FontPathElement* element)
{
    std::string path = PreparedFonts(element->name + 9);
    char* name = element->name;
    const int length = element->nameLength;
    element->name = path.data();
    element->nameLength = static_cast<int>(path.size());
    const int status = FontFileInitElement(element);
    element->name = name;
    element->nameLength = length;
    return status;
}

int FetchingResetElement(FontPathElement*)
{
    return Successful;
}

void FetchingCloseFont(FontPathElement* element, FontRecord* font)
{
    ++fetching.closedFonts;
    FontFileReleaseFont(element, font);
}

void FetchingForgetClient(ClientRecord*, FontPathElement*)
{
    ++fetching.forgotten;
}

int FetchingLoadGlyphs(ClientRecord*, FontRecord*, int, unsigned, int, unsigned char*)
{
    ++fetching.loads;
    if (fetching.suspensions > 0) {
        --fetching.suspensions;
        return Suspended;
    }
    return Successful;
}

struct Error {
    int code;
    int major;
    std::uint32_t badValue;
};
std::vector<Error> errors;

int CollectErrors(ClientRecord*, std::int32_t count, const void* bytes)
{
    const auto* packet = static_cast<const std::uint8_t*>(bytes);
    if (count == 32 && packet[0] == 0) {
        std::uint32_t value;
        std::memcpy(&value, packet + 4, 4);
        errors.push_back({packet[1], packet[10], value});
    }
    return count;
}

class TextWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        InitAtomTable();
        InitFontSystem();
        ASSERT_GE(RegisterFontPathType(FetchingCheckName, FetchingInitElement, FontFileFreeElement,
                                       FetchingResetElement, FontFileOpenFont, FetchingCloseFont, nullptr, nullptr,
                                       nullptr, nullptr, FetchingForgetClient, FetchingLoadGlyphs, nullptr, nullptr,
                                       nullptr),
                  0);
        ASSERT_EQ(SetFontPathFromString(FetchingElement), 0);
        fetching = Fetching{};
        errors.clear();
        savedOutput_ = clientOutputProc;
        clientOutputProc = CollectErrors;
        client_ = generation_.AddClient(1);
        fontA_ = OpenById(Id(1), "6x13");
        fontB_ = OpenById(Id(2), "6x10");
        ASSERT_NE(fontA_, nullptr);
        ASSERT_NE(fontB_, nullptr);
        ASSERT_NE(fontA_, fontB_);
        ScreenRecord* screen = generation_.Screen();
        PixmapRecord* pixmap = screen->CreatePixmap(screen, 64, 16, generation_.Root()->drawable.depth);
        ASSERT_NE(pixmap, nullptr);
        pixmap->drawable.id = Id(3);
        ASSERT_TRUE(AddResource(Id(3), ResourceTypePixmap, pixmap));
        const std::uint32_t font = Id(1);
        int error = 0;
        gc_ = dixCreateGC(&pixmap->drawable, GCFont, &font, &error);
        ASSERT_NE(gc_, nullptr);
        ASSERT_TRUE(AddResource(Id(4), ResourceTypeGC, gc_));
        testdev::Device().textCalls.clear();
    }
    void TearDown() override
    {
        EXPECT_FALSE(client_ != nullptr && IsClientSleeping(client_));
        DeleteAllResources();
        clientOutputProc = savedOutput_;
        ShutdownFontSystem();
        FreeAtomTable();
        DefaultFont = nullptr;
    }

    std::uint32_t Id(std::uint32_t n) const { return client_->idBase | n; }

    FontRecord* OpenById(std::uint32_t id, const char* name)
    {
        EXPECT_EQ(OpenFont(client_, id, 0, static_cast<int>(std::strlen(name)), name), 0);
        return static_cast<FontRecord*>(LookupResourceByType(id, ResourceTypeFont));
    }

    int Run(RequestHandler handler, std::vector<std::uint8_t> bytes)
    {
        request_ = std::move(bytes);
        client_->request = request_.data();
        std::uint16_t units;
        std::memcpy(&units, request_.data() + 2, 2);
        client_->requestLength = units;
        return handler(client_);
    }

    // A text request on the pixmap with the GC at (10, 12), then the items.
    static Request Text(int opcode, std::uint32_t drawable, std::uint32_t gc, int data = 0)
    {
        Request request(opcode, data);
        request.Card32(drawable).Card32(gc).Card16(10).Card16(12);
        return request;
    }
    static void Shift(Request& request, std::uint32_t font)
    {
        request.Card8(TextFontShift).Card8(font >> 24).Card8(font >> 16).Card8(font >> 8).Card8(font);
    }
    static void Item(Request& request, const std::string& text, int delta = 0)
    {
        request.Card8(static_cast<std::uint8_t>(text.size())).Card8(static_cast<std::uint8_t>(delta));
        for (const char c : text)
            request.Card8(static_cast<std::uint8_t>(c));
    }

    // The drawn strings with the font each was drawn in, "A:ab" for font A.
    std::vector<std::string> Drawn() const
    {
        std::vector<std::string> drawn;
        for (const testdev::TextCall& call : testdev::Device().textCalls) {
            const char* font = call.font == fontA_ ? "A" : call.font == fontB_ ? "B" : "?";
            std::string text(call.characters.begin(), call.characters.end());
            drawn.push_back(std::string(font) + ":" + text + "@" + std::to_string(call.x));
        }
        return drawn;
    }

    testdev::Generation generation_;
    ClientRecord* client_ = nullptr;
    FontRecord* fontA_ = nullptr;
    FontRecord* fontB_ = nullptr;
    GCRecord* gc_ = nullptr;
    std::vector<std::uint8_t> request_;
    ClientOutputProc savedOutput_ = nullptr;
};

// Without suspension the items run in one go.
TEST_F(TextWalk, ItemsPadBytesAndErrors)
{
    const std::uint32_t none = Id(40);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        std::vector<std::string> drawn;
        int error;  // 0: none
        std::uint32_t badValue;
    };
    Request onePad = Text(74, Id(3), Id(4));
    Item(onePad, "a");  // 3 bytes and 1 pad byte
    Request twoPads = Text(74, Id(3), Id(4));
    Item(twoPads, "ab");
    Item(twoPads, "");  // 6 bytes and 2 pad bytes
    Request badFont = Text(74, Id(3), Id(4));
    Item(badFont, "ab");
    Shift(badFont, none);
    Item(badFont, "c");
    Request shortShift = Text(74, Id(3), Id(4));
    Item(shortShift, "ab");
    shortShift.Card8(TextFontShift).Card8(0).Card8(0).Card8(0);  // the request's last 4 bytes
    Request pastTheEnd = Text(74, Id(3), Id(4));
    Item(pastTheEnd, "a");
    pastTheEnd.Card8(9).Card8(0).Card8('b');
    Request shifted = Text(74, Id(3), Id(4));
    Item(shifted, "a", 2);
    Shift(shifted, Id(2));
    Item(shifted, "b", -1);
    const std::vector<Case> cases = {
        {"one pad byte", onePad.Done(), {"A:a@10"}, 0, 0},
        {"two pad bytes", twoPads.Done(), {"A:ab@10", "A:@22"}, 0, 0},
        {"a shift to no font", badFont.Done(), {"A:ab@10"}, BadFont, none},
        {"a shift cut short", shortShift.Done(), {"A:ab@10"}, BadLength, 0},
        {"an item past the end", pastTheEnd.Done(), {"A:a@10"}, BadLength, 0},
        {"deltas and a shift", shifted.Done(), {"A:a@12", "B:b@17"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testdev::Device().textCalls.clear();
        errors.clear();
        const std::uint32_t restore = Id(1);
        ASSERT_EQ(dixChangeGCValues(gc_, GCFont, &restore), 0);
        EXPECT_EQ(Run(HandlePolyText, c.request), 0);
        EXPECT_EQ(Drawn(), c.drawn);
        if (c.error == 0) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.error);
        EXPECT_EQ(errors[0].major, 74);
        EXPECT_EQ(errors[0].badValue, c.badValue);
    }
    // The last case left the GC with the request's last font.
    EXPECT_EQ(gc_->font, fontB_);
    EXPECT_EQ(fetching.loads, 8);
}

TEST_F(TextWalk, SleepingClientsGCHoldsTheLastFontAndWakingDrawsInTheFontsInEffect)
{
    fetching.suspensions = 1;
    Request request = Text(74, Id(3), Id(4));
    Item(request, "a");
    Item(request, "b");
    Shift(request, Id(2));
    Item(request, "c");
    EXPECT_EQ(Run(HandlePolyText, request.Done()), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(gc_->font, fontB_);
    // A: its resource and the scratch copy; B: its resource, the client's GC and the walk
    // ahead's hold.
    EXPECT_EQ(fontA_->referenceCount, 2);
    EXPECT_EQ(fontB_->referenceCount, 3);
    // The request's bytes are gone once the client sleeps.
    std::memset(request_.data(), 0, request_.size());

    WakeSleeper(client_);
    EXPECT_FALSE(IsClientSleeping(client_));
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"A:a@10", "A:b@16", "B:c@22"}));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fontA_->referenceCount, 1);
    EXPECT_EQ(fontB_->referenceCount, 2);

    FreeClientResources(client_);
    EXPECT_EQ(fetching.closedFonts, 2);
}

// A shift to no font found by the walk ahead: the items before it are drawn after waking,
// then the error comes.
TEST_F(TextWalk, BadFontFoundWhileAsleepIsSentAfterWaking)
{
    fetching.suspensions = 1;
    Request request = Text(75, Id(3), Id(4));
    request.Card8(1).Card8(0).Card8(0).Card8('a');
    Shift(request, Id(2));
    Shift(request, Id(41));
    request.Card8(1).Card8(0).Card8(0).Card8('b');
    EXPECT_EQ(Run(HandlePolyText, request.Done()), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(gc_->font, fontB_);
    WakeSleeper(client_);
    ASSERT_EQ(testdev::Device().textCalls.size(), 1u);
    EXPECT_EQ(testdev::Device().textCalls[0].slot, "PolyText16");
    EXPECT_EQ(testdev::Device().textCalls[0].characters, (std::vector<std::uint8_t>{0, 'a'}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, BadFont);
    EXPECT_EQ(errors[0].major, 75);
    EXPECT_EQ(errors[0].badValue, Id(41));
    EXPECT_EQ(fontB_->referenceCount, 2);  // its resource and the client's GC
}

// A font freed by another client while the requester sleeps is still the one drawn with:
// the walk ahead holds it.
TEST_F(TextWalk, FontFreedWhileAsleepIsStillDrawnWith)
{
    fetching.suspensions = 1;
    Request request = Text(74, Id(3), Id(4));
    Item(request, "a");
    Shift(request, Id(2));
    Item(request, "b");
    Shift(request, Id(1));
    EXPECT_EQ(Run(HandlePolyText, request.Done()), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    EXPECT_EQ(gc_->font, fontA_);
    DeleteResource(Id(2), ResourceTypeNone);
    WakeSleeper(client_);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"A:a@10", "B:b@16"}));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fetching.closedFonts, 1);  // B, with its last reference
    EXPECT_EQ(fontA_->referenceCount, 2);
}

// A client that goes while asleep: the walk lets go of everything without drawing, then the
// client is closed.
TEST_F(TextWalk, ClientGoneWhileAsleepReleasesEverything)
{
    // A client record the client table may free, as it frees every record it closes.
    auto* leaving = static_cast<ClientRecord*>(xallocZeroed(sizeof(ClientRecord)));
    ASSERT_NE(leaving, nullptr);
    InitClientRecord(leaving, 2, nullptr);
    clientSlots[2] = leaving;
    clientSlotsInUse = 3;
    ASSERT_TRUE(InitClientResourceTable(leaving));
    const std::uint32_t base = leaving->idBase;
    ASSERT_EQ(OpenFont(leaving, base | 1, 0, 4, "6x13"), 0);
    ASSERT_EQ(OpenFont(leaving, base | 2, 0, 4, "6x10"), 0);
    int error = 0;
    const std::uint32_t font = base | 1;
    GCRecord* gc = dixCreateGC(&generation_.Root()->drawable, GCFont, &font, &error);
    ASSERT_NE(gc, nullptr);
    ASSERT_TRUE(AddResource(base | 3, ResourceTypeGC, gc));
    fetching.suspensions = 1;
    Request text = Text(74, generation_.Root()->drawable.id, base | 3);
    Item(text, "a");
    Shift(text, base | 2);
    Item(text, "b");
    request_ = text.Done();
    leaving->request = request_.data();
    leaving->requestLength = static_cast<std::uint32_t>(request_.size() / 4);
    EXPECT_EQ(HandlePolyText(leaving), 0);
    ASSERT_TRUE(IsClientSleeping(leaving));

    const int closedBefore = fetching.closedFonts;
    CloseClient(leaving);
    RunWorkQueue();
    EXPECT_EQ(clientSlots[2], nullptr);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(fetching.closedFonts - closedBefore, 0);  // the fixture's client still holds them
    EXPECT_EQ(fontA_->referenceCount, 2);  // its resource and the fixture's GC
    EXPECT_EQ(fontB_->referenceCount, 1);
    EXPECT_GE(fetching.forgotten, 1);
}

TEST_F(TextWalk, ImageTextSleepsAndDrawsOnceAwake)
{
    fetching.suspensions = 1;
    Request request = Text(76, Id(3), Id(4), 3);
    request.Card8('x').Card8('y').Card8('z');
    EXPECT_EQ(Run(HandleImageText8, request.Done()), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    EXPECT_TRUE(Drawn().empty());
    std::memset(request_.data(), 0, request_.size());
    WakeSleeper(client_);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"A:xyz@10"}));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fontA_->referenceCount, 2);  // its resource and the GC
}

TEST_F(TextWalk, ImageTextOnADrawableDestroyedWhileAsleepDrawsNothing)
{
    fetching.suspensions = 1;
    Request request = Text(77, Id(3), Id(4), 1);
    request.Card8(0).Card8('x');
    EXPECT_EQ(Run(HandleImageText16, request.Done()), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    DeleteResource(Id(3), ResourceTypeNone);
    WakeSleeper(client_);
    EXPECT_FALSE(IsClientSleeping(client_));
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fetching.forgotten, 1);
    EXPECT_EQ(fontA_->referenceCount, 2);
}

}  // namespace

namespace {

// Items of random bytes, with shifts to fonts that exist and to ids that do not, some of them
// suspended: nothing breaks, and every reference the walks took is given back.
TEST_F(TextWalk, RandomItemsGiveBackEveryReference)
{
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const int baseA = fontA_->referenceCount;
    const int baseB = fontB_->referenceCount;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t restore = Id(1);
        ASSERT_EQ(dixChangeGCValues(gc_, GCFont, &restore), 0);
        Request request = Text(next() % 2 == 0 ? 74 : 75, Id(3), Id(4));
        const int items = static_cast<int>(next() % 6);
        for (int i = 0; i < items; ++i) {
            switch (next() % 4) {
            case 0:
                Shift(request, next() % 3 == 0 ? Id(40) : Id(1 + next() % 2));
                break;
            case 1:
                request.Card8(static_cast<std::uint8_t>(next()));  // a stray byte
                break;
            default:
                Item(request, std::string(next() % 5, 'a'), static_cast<int>(next() % 256) - 128);
                break;
            }
        }
        fetching.suspensions = static_cast<int>(next() % 3);
        EXPECT_EQ(Run(HandlePolyText, request.Done()), 0);
        for (int wakes = 0; IsClientSleeping(client_) && wakes < 4; ++wakes)
            WakeSleeper(client_);
        ASSERT_FALSE(IsClientSleeping(client_));
        // The resources hold one each, the GC the font it ended with.
        const int onB = gc_->font == fontB_ ? 1 : 0;
        ASSERT_EQ(fontA_->referenceCount, baseA - onB);
        ASSERT_EQ(fontB_->referenceCount, baseB + onB);
    }
    EXPECT_EQ(fetching.closedFonts, 0);
}

}  // namespace
