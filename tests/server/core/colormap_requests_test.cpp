/*
 * Drives the colormap request handlers with hand-built request bytes and checks return codes,
 * error values and reply bytes. The fixture sets up a screen with one visual, a default colormap
 * and simple hooks, then adds a client. Run points that client at the request and calls the
 * handler; replies land in output, while the hooks record their effects in stored and installed.
 * These are globals, so SetUp resets them, and Run clears output before each request but leaves
 * stored and errorValue to the test.
 */
#include "server/colormap_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/os/color_database.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/server/core/server_state.h"
#include "windowing/colormap.h"

namespace {

std::vector<std::uint8_t> output;
std::vector<ColorItem> stored;
// Id of the one colormap the fake screen has installed, or 0 for none.
std::uint32_t installed = 0;

int CollectOutput(ClientRecord*, std::int32_t count, const void* bytes)
{
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    output.insert(output.end(), first, first + count);
    return count;
}

bool Created(ColormapRecord*)
{
    return true;
}
void Freed(ColormapRecord*)
{
}
void Install(ColormapRecord* colormap)
{
    installed = colormap->id;
}
void Uninstall(ColormapRecord* colormap)
{
    // Uninstalling a colormap that is not the installed one changes nothing. No replacement is
    // chosen here, so a test can see the 0.
    if (installed == colormap->id)
        installed = 0;
}
int ListInstalled(ScreenRecord*, std::uint32_t* ids)
{
    if (installed == 0)
        return 0;
    // The screen's maxInstalledColormaps is 1, so this hook must not write more than one id.
    ids[0] = installed;
    return 1;
}
void Store(ColormapRecord*, int count, ColorItem* items)
{
    // The items are copied, so a test can look at them after the handler has returned. Calls add
    // up until a test clears the list.
    stored.insert(stored.end(), items, items + count);
}
// Keeps the top byte of each channel, as an 8-bit palette does.
void Resolve(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord*)
{
    *red = static_cast<std::uint16_t>((*red >> 8) * 257);
    *green = static_cast<std::uint16_t>((*green >> 8) * 257);
    *blue = static_cast<std::uint16_t>((*blue >> 8) * 257);
}

// Builds a request field by field in the machine's own byte order. The two length bytes of the
// header stay 0, since Run passes the length through the client record. Each call returns the
// object, so fields are chained in wire order.
class Bytes {
public:
    explicit Bytes(std::uint8_t opcode, std::uint8_t data = 0) : bytes_{opcode, data, 0, 0} {}
    Bytes& Card8(std::uint8_t value)
    {
        bytes_.push_back(value);
        return *this;
    }
    Bytes& Card16(std::uint16_t value)
    {
        bytes_.resize(bytes_.size() + 2);
        std::memcpy(bytes_.data() + bytes_.size() - 2, &value, 2);
        return *this;
    }
    Bytes& Card32(std::uint32_t value)
    {
        bytes_.resize(bytes_.size() + 4);
        std::memcpy(bytes_.data() + bytes_.size() - 4, &value, 4);
        return *this;
    }
    Bytes& Text(const std::string& text)
    {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        // Pads the whole request, not just the text, to a multiple of 4: red gains one zero byte,
        // blue none. The fields before the text must therefore already end on such a boundary.
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
        return *this;
    }
    std::vector<std::uint8_t> Get() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

std::uint16_t Word16(std::size_t offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, output.data() + offset, 2);
    return value;
}

std::uint32_t Word32(std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, output.data() + offset, 4);
    return value;
}

constexpr std::uint32_t PseudoVisual = 0x21;
// On no visual list of the fixture's screen, so creating a colormap with it must fail.
constexpr std::uint32_t OtherScreenVisual = 0x99;

class ColormapRequests : public testing::Test {
protected:
    ServerState state;
    ScreenRecord screen{};
    VisualRecord visual{};
    ClientRecord* client = nullptr;
    std::vector<std::uint8_t> request;
    std::uint32_t defaultMap = 0;

    void SetUp() override
    {
        // Starting from an empty database leaves red and blue as the known names, so mauve is sure
        // to be missing.
        ResetColorDatabase();
        AddColorDatabaseLine("255 0 0 red", "test", 1);
        AddColorDatabaseLine("0 0 255 blue", "test", 2);
        // The error cases use pixel 300 because it lies beyond the 256 entries given here.
        visual = {PseudoVisual, PseudoColor, 8, 256, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        screen.index = 0;
        screen.visualCount = 1;
        screen.visuals = &visual;
        screen.maxInstalledColormaps = 1;
        screen.defaultColormap = FakeClientID(0);
        state.Root()->screen = &screen;
        // The hooks go in before CreateColormap below, so they are in place for whatever it calls.
        screen.ColormapCreated = Created;
        screen.ColormapFreed = Freed;
        screen.InstallColormap = Install;
        screen.UninstallColormap = Uninstall;
        screen.ListInstalledColormaps = ListInstalled;
        screen.StoreColorCells = Store;
        screen.ResolveRGB = Resolve;
        ColormapRecord* colormap = nullptr;
        ASSERT_EQ(CreateColormap(screen.defaultColormap, &screen, &visual, &colormap, AllocNone, 0), 0);
        defaultMap = screen.defaultColormap;
        installed = defaultMap;
        client = state.AddClient(1);
        client->sequence = 7;
        clientOutputProc = CollectOutput;
        // Cleared last, so nothing recorded while setting up is mistaken for a test's result.
        output.clear();
        stored.clear();
    }
    void TearDown() override
    {
        clientOutputProc = nullptr;
        // Must happen here: screen, visual and state are members and still exist, whereas by the
        // time they are destroyed the colormaps referring to them should be gone.
        DeleteAllResources();
        ResetColorDatabase();
    }

    // With units 0 the length is worked out from the bytes, so a request claiming length 0 can't
    // be expressed. A non-zero value makes a false claim, and zeros fill the buffer if it is too
    // short. The create request has 16 bytes, or 4 units; claiming 5 extends it to 20 bytes and
    // must give BadLength.
    int Run(int (*handler)(ClientRecord*), const Bytes& bytes, std::uint32_t units = 0)
    {
        request = bytes.Get();
        if (units == 0)
            units = static_cast<std::uint32_t>(request.size() / 4);
        request.resize(std::max<std::size_t>(request.size(), units * 4), 0);
        client->request = request.data();
        client->requestLength = units;
        output.clear();
        return handler(client);
    }

    // Joining with OR works as long as n stays within the bits below the client's index.
    std::uint32_t Id(std::uint32_t n) const { return client->idBase | n; }
    ColormapRecord* Map(std::uint32_t id)
    {
        return static_cast<ColormapRecord*>(LookupResourceByType(id, ResourceTypeColormap));
    }
    // A failed creation is reported but the id is still returned, so later checks in the test
    // would fail as well.
    std::uint32_t MakeMap(std::uint32_t n, std::uint8_t alloc = AllocNone)
    {
        EXPECT_EQ(Run(HandleCreateColormap,
                      Bytes(78, alloc).Card32(Id(n)).Card32(state.RootId()).Card32(PseudoVisual)),
                  0);
        return Id(n);
    }
};

struct ErrorCase {
    const char* what;
    int (*handler)(ClientRecord*);
    Bytes bytes;
    // 0 lets Run derive the length from the bytes.
    std::uint32_t units;
    int error;
    // 0xEE, the value set before each case, means the handler must leave the field alone.
    std::uint32_t errorValue;
};

// Several requests carry two faults at once, so the error that comes back shows which check runs
// first. For example, alloc 2 with a missing window must report BadValue and 2, not BadWindow.
TEST_F(ColormapRequests, ErrorsInTheirOrder)
{
    const std::uint32_t map = MakeMap(1);
    // Created with every cell already allocated, so nothing is left to hand out and its cells
    // can't be freed singly.
    const std::uint32_t all = MakeMap(2, AllocAll);
    const std::uint32_t root = state.RootId();
    // Within the client's own range but never created, so lookups fail while the id itself is
    // legal.
    const std::uint32_t nothing = Id(0x3000);
    // Carries client index 2, whereas the requests come from client 1.
    const std::uint32_t otherClientId = (2u << ClientIndexShift) | 5;
    const ErrorCase cases[] = {
        {"create: length", HandleCreateColormap, Bytes(78).Card32(Id(3)).Card32(root).Card32(PseudoVisual), 5,
         BadLength, 0xEE},
        {"create: alloc 2 before the window", HandleCreateColormap,
         Bytes(78, 2).Card32(Id(3)).Card32(nothing).Card32(PseudoVisual), 0, BadValue, 2},
        {"create: id of another client", HandleCreateColormap,
         Bytes(78).Card32(otherClientId).Card32(root).Card32(PseudoVisual), 0, BadIDChoice, otherClientId},
        {"create: id in use", HandleCreateColormap, Bytes(78).Card32(map).Card32(root).Card32(PseudoVisual), 0,
         BadIDChoice, map},
        {"create: no window", HandleCreateColormap, Bytes(78).Card32(Id(3)).Card32(nothing).Card32(PseudoVisual), 0,
         BadWindow, nothing},
        {"create: visual of no screen of the window", HandleCreateColormap,
         Bytes(78).Card32(Id(3)).Card32(root).Card32(OtherScreenVisual), 0, BadMatch, OtherScreenVisual},
        {"free: no colormap", HandleFreeColormap, Bytes(79).Card32(nothing), 0, BadColor, nothing},
        {"copy: illegal id before the source", HandleCopyColormapAndFree,
         Bytes(80).Card32(otherClientId).Card32(nothing), 0, BadIDChoice, otherClientId},
        {"copy: no source", HandleCopyColormapAndFree, Bytes(80).Card32(Id(3)).Card32(nothing), 0, BadColor, nothing},
        {"install: length", HandleInstallColormap, Bytes(81).Card32(map), 3, BadLength, 0xEE},
        {"uninstall: no colormap", HandleUninstallColormap, Bytes(82).Card32(nothing), 0, BadColor, nothing},
        {"list: no window", HandleListInstalledColormaps, Bytes(83).Card32(nothing), 0, BadWindow, nothing},
        {"alloc: no colormap", HandleAllocColor, Bytes(84).Card32(nothing).Card16(1).Card16(2).Card16(3).Card16(0), 0,
         BadColor, nothing},
        {"named: length before the colormap", HandleAllocNamedColor,
         Bytes(85).Card32(nothing).Card16(3).Card16(0).Text("red"), 5, BadLength, 0xEE},
        {"named: unknown name", HandleAllocNamedColor, Bytes(85).Card32(map).Card16(5).Card16(0).Text("mauve"), 0,
         BadName, 0xEE},
        {"cells: colours 0 before contiguous", HandleAllocColorCells, Bytes(86, 5).Card32(map).Card16(0).Card16(1), 0,
         BadValue, 0},
        {"cells: contiguous 2", HandleAllocColorCells, Bytes(86, 2).Card32(map).Card16(1).Card16(1), 0, BadValue, 2},
        {"cells: none left", HandleAllocColorCells, Bytes(86).Card32(all).Card16(1).Card16(0), 0, BadAlloc, 0xEE},
        {"planes: colours 0", HandleAllocColorPlanes, Bytes(87, 3).Card32(map).Card16(0).Card16(1).Card16(0).Card16(0),
         0, BadValue, 0},
        {"free colours: all allocated", HandleFreeColors, Bytes(88).Card32(all).Card32(0).Card32(1), 0, BadAccess,
         0xEE},
        {"free colours: pixel outside", HandleFreeColors, Bytes(88).Card32(map).Card32(0).Card32(300), 0, BadValue,
         300},
        {"free colours: not held", HandleFreeColors, Bytes(88).Card32(map).Card32(0).Card32(4), 0, BadAccess, 0},
        {"store: colormap before the length", HandleStoreColors, Bytes(89).Card32(nothing).Card32(0), 0, BadColor,
         nothing},
        {"store: four bytes of items", HandleStoreColors, Bytes(89).Card32(map).Card32(0), 0, BadLength, 0xEE},
        {"store named: pixel outside", HandleStoreNamedColor,
         Bytes(90, 7).Card32(map).Card32(300).Card16(3).Card16(0).Text("red"), 0, BadValue, 300},
        {"store named: unknown name", HandleStoreNamedColor,
         Bytes(90, 7).Card32(map).Card32(3).Card16(5).Card16(0).Text("mauve"), 0, BadName, 0xEE},
        {"store named: length", HandleStoreNamedColor,
         Bytes(90, 7).Card32(map).Card32(3).Card16(9).Card16(0).Text("red"), 0, BadLength, 0xEE},
        {"query: pixel outside", HandleQueryColors, Bytes(91).Card32(map).Card32(5).Card32(300), 0, BadValue, 300},
        {"lookup: unknown name", HandleLookupColor, Bytes(92).Card32(map).Card16(5).Card16(0).Text("mauve"), 0,
         BadName, 0xEE},
    };
    // The cases share one client and its colormaps, so a refused request must leave nothing
    // behind. Id(3), for instance, is offered by several create cases and would turn into
    // BadIDChoice if one of them had kept it.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        client->errorValue = 0xEE;
        EXPECT_EQ(Run(c.handler, c.bytes, c.units), c.error);
        EXPECT_EQ(client->errorValue, c.errorValue);
        // No part of a reply may go out before the checks are done: the query case lists the valid
        // pixel 5 ahead of 300 and still must write nothing.
        EXPECT_TRUE(output.empty());
    }
    // A broken client is closed rather than told.
    client->exception = -1;
    // The same request returned BadAlloc in the table above; with exception set, the handler
    // returns -1 instead.
    EXPECT_EQ(Run(HandleAllocColorCells, Bytes(86).Card32(all).Card16(1).Card16(0)), -1);
    client->exception = 0;
}

TEST_F(ColormapRequests, DefaultColormapStays)
{
    // Freeing or uninstalling the default colormap counts as success but has no effect.
    EXPECT_EQ(Run(HandleFreeColormap, Bytes(79).Card32(defaultMap)), 0);
    EXPECT_NE(Map(defaultMap), nullptr);
    EXPECT_EQ(Run(HandleUninstallColormap, Bytes(82).Card32(defaultMap)), 0);
    EXPECT_EQ(installed, defaultMap);

    const std::uint32_t map = MakeMap(1);
    EXPECT_EQ(Run(HandleInstallColormap, Bytes(81).Card32(map)), 0);
    EXPECT_EQ(Run(HandleListInstalledColormaps, Bytes(83).Card32(state.RootId())), 0);
    // The 32-byte header is followed by one 4-byte id.
    ASSERT_EQ(output.size(), 36u);
    EXPECT_EQ(Word32(4), 1u);
    EXPECT_EQ(Word16(8), 1);
    EXPECT_EQ(Word32(32), map);
    EXPECT_EQ(Run(HandleUninstallColormap, Bytes(82).Card32(map)), 0);
    // The handler itself installs nothing in its place; that is left to the screen's hook, and
    // this one does nothing further.
    EXPECT_EQ(installed, 0u);
    EXPECT_EQ(Run(HandleFreeColormap, Bytes(79).Card32(map)), 0);
    EXPECT_EQ(Map(map), nullptr);
}

// One colormap is carried through the whole test, so the order of steps matters: the pixels red
// and cell come from earlier replies and are used in later requests.
TEST_F(ColormapRequests, Replies)
{
    const std::uint32_t map = MakeMap(1);
    ASSERT_EQ(Run(HandleAllocNamedColor, Bytes(85).Card32(map).Card16(3).Card16(0).Text("red")), 0);
    ASSERT_EQ(output.size(), 32u);
    EXPECT_EQ(output[0], 1);
    EXPECT_EQ(Word16(2), 7);
    const std::uint32_t red = Word32(8);
    // The database's 255 becomes 65535, that is 255 * 257. The exact colour is at offsets 12 to
    // 16, and the colour the screen can show starts at 18.
    EXPECT_EQ(Word16(12), 65535);
    EXPECT_EQ(Word16(14), 0);
    EXPECT_EQ(Word16(16), 0);
    EXPECT_EQ(Word16(18), 65535);

    ASSERT_EQ(Run(HandleLookupColor, Bytes(92).Card32(map).Card16(4).Card16(0).Text("blue")), 0);
    // This reply has no pixel, so the exact colour starts at 8 and the screen's colour at 14.
    // Offset 18 is therefore the screen's blue here, not its red.
    EXPECT_EQ(Word16(8), 0);
    EXPECT_EQ(Word16(12), 65535);
    EXPECT_EQ(Word16(18), 65535);

    ASSERT_EQ(Run(HandleAllocColor, Bytes(84).Card32(map).Card16(0x1234).Card16(0x5678).Card16(0x9ABC).Card16(0)), 0);
    // Resolve keeps the top byte and repeats it: 0x12 * 257 is 0x1212.
    EXPECT_EQ(Word16(8), 0x1212);
    EXPECT_EQ(Word16(10), 0x5656);
    EXPECT_EQ(Word16(12), 0x9A9A);
    const std::uint32_t other = Word32(16);
    EXPECT_NE(other, red);

    ASSERT_EQ(Run(HandleAllocColorCells, Bytes(86, 1).Card32(map).Card16(2).Card16(1)), 0);
    // Two pixels and one mask make 3 words, hence 12 bytes after the header.
    ASSERT_EQ(output.size(), 32u + 12);
    EXPECT_EQ(Word32(4), 3u);
    EXPECT_EQ(Word16(8), 2);
    EXPECT_EQ(Word16(10), 1);
    const std::uint32_t cell = Word32(32);
    EXPECT_EQ(Word32(40), 1u);  // the one mask after the two pixels

    ASSERT_EQ(Run(HandleAllocColorPlanes, Bytes(87).Card32(map).Card16(1).Card16(1).Card16(1).Card16(1)), 0);
    ASSERT_EQ(output.size(), 36u);
    EXPECT_EQ(Word32(4), 1u);
    EXPECT_EQ(Word16(8), 1);
    // One bit per channel was asked for. Three bits in the union mean that no two masks share one.
    EXPECT_EQ(std::popcount(Word32(12) | Word32(16) | Word32(20)), 3);

    // Run does not clear this list, and the allocations above may have added to it.
    stored.clear();
    ASSERT_EQ(Run(HandleStoreNamedColor,
                  Bytes(90, DoRed | DoBlue).Card32(map).Card32(cell).Card16(4).Card16(0).Text("blue")),
              0);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].blue, 65535);
    // The flags arrive from the request's second byte, so the hook can tell that green is to be
    // left as it was.
    EXPECT_EQ(stored[0].flags, DoRed | DoBlue);
    ASSERT_EQ(Run(HandleStoreColors, Bytes(89)
                                         .Card32(map)
                                         .Card32(cell)
                                         .Card16(0x4000)
                                         .Card16(0x4000)
                                         .Card16(0x4000)
                                         .Card8(DoAllChannels)
                                         .Card8(0)),
              0);

    ASSERT_EQ(Run(HandleQueryColors, Bytes(91).Card32(map).Card32(red).Card32(cell)), 0);
    // Each colour takes 8 bytes, so the red channel of the first is at 32 and that of the second
    // at 40.
    ASSERT_EQ(output.size(), 48u);
    EXPECT_EQ(Word32(4), 4u);
    EXPECT_EQ(Word16(8), 2);
    EXPECT_EQ(Word16(32), 65535);
    // The 0x4000 stored just above, after Resolve: 0x40 * 257 is 0x4040.
    EXPECT_EQ(Word16(40), 0x4040);

    // An empty pixel list is valid and gives a bare header with a count of 0.
    ASSERT_EQ(Run(HandleQueryColors, Bytes(91).Card32(map)), 0);
    EXPECT_EQ(output.size(), 32u);
    EXPECT_EQ(Word16(8), 0);

    // Mask 1 with one pixel covers both cell and cell | 1, the pair of entries allocated together
    // earlier. Success means the client held both.
    ASSERT_EQ(Run(HandleFreeColors, Bytes(88).Card32(map).Card32(1).Card32(cell)), 0);
    ASSERT_EQ(Run(HandleCopyColormapAndFree, Bytes(80).Card32(Id(9)).Card32(map)), 0);
    EXPECT_NE(Map(Id(9)), nullptr);
    EXPECT_TRUE(output.empty());
}

TEST_F(ColormapRequests, ListsOfAClientOfTheOtherByteOrderAreSwapped)
{
    const std::uint32_t map = MakeMap(1);
    // Only replies are affected here: the requests stay in the machine's own order, because the
    // handlers are called directly.
    client->swapped = true;
    ASSERT_EQ(Run(HandleAllocColorCells, Bytes(86).Card32(map).Card16(2).Card16(1)), 0);
    ASSERT_EQ(output.size(), 44u);
    EXPECT_EQ(Word32(4), __builtin_bswap32(3));
    // The colormap is fresh, so allocation begins at pixel 0. The plane takes bit 0, which makes
    // entry 1 the partner of pixel 0.
    EXPECT_EQ(Word32(32), __builtin_bswap32(0));
    EXPECT_EQ(Word32(36), __builtin_bswap32(2));  // the second base skips the plane
    EXPECT_EQ(Word32(40), __builtin_bswap32(1));

    const std::uint16_t red = 0x1234;
    // Pixel 2 may be written because the client has just allocated it.
    ASSERT_EQ(Run(HandleStoreColors,
                  Bytes(89).Card32(map).Card32(2).Card16(red).Card16(0).Card16(0).Card8(DoAllChannels).Card8(0)),
              0);
    ASSERT_EQ(Run(HandleQueryColors, Bytes(91).Card32(map).Card32(2)), 0);
    ASSERT_EQ(output.size(), 40u);
    EXPECT_EQ(Word16(32), __builtin_bswap16(0x1212));
    client->swapped = false;
}

}  // namespace
