// Requests 78 to 92 of any content from two clients against colormaps of every dynamic and
// static class. After each input every colormap must still keep its free counts equal to
// its cells of count 0, whatever the clients sent.
//
// Input: a sequence of requests, each one byte of opcode (78 plus the byte modulo 15), one
// byte whose low bit picks the client and whose next bits give the length in units (1 to
// 64), then that many 4-byte words less the first, in the server's byte order. A word whose
// top byte is 0xC0 stands for a known id by its low byte: 0 the root window, 1 and 2 the
// colormaps made at the start, 3 a new id of the client, 4 to 7 the visuals.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/client.h"
#include "server/colormap_requests.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/colormap.h"
#include "windowing/colormap_internal.h"
#include "windowing/window.h"

namespace {

using Handler = int (*)(ClientRecord*);
// Indexed by the opcode less 78, so the order must stay that of the protocol's opcodes: entry 0 is
// request 78, CreateColormap, and entry 14 is request 92, LookupColor.
constexpr Handler handlers[15] = {
    HandleCreateColormap,   HandleFreeColormap,      HandleCopyColormapAndFree,
    HandleInstallColormap,  HandleUninstallColormap, HandleListInstalledColormaps,
    HandleAllocColor,       HandleAllocNamedColor,   HandleAllocColorCells,
    HandleAllocColorPlanes, HandleFreeColors,        HandleStoreColors,
    HandleStoreNamedColor,  HandleQueryColors,       HandleLookupColor,
};

// The screen hook for a new colormap reports success, so that creation is not refused on the
// screen's side.
bool Created(ColormapRecord*)
{
    return true;
}
void Ignore(ColormapRecord*)
{
}
int NoneInstalled(ScreenRecord*, std::uint32_t*)
{
    return 0;
}
void StoreNothing(ColormapRecord*, int, ColorItem*)
{
}

// Classes from TrueColor up get three channels of 5, 6 and 5 bits, 16 planes together, and 64
// entries because the widest channel has 2^6 values. The other classes get one table of 2^8 = 256
// entries for 8 planes.
VisualRecord Visual(std::uint32_t id, int visualClass)
{
    VisualRecord v{};
    v.visualId = id;
    v.visualClass = static_cast<std::int16_t>(visualClass);
    v.bitsPerRgbValue = 8;
    if (visualClass >= TrueColor) {
        v.colormapEntries = 64;
        v.planes = 16;
        v.redMask = 0xF800;
        v.greenMask = 0x07E0;
        v.blueMask = 0x001F;
        v.redOffset = 11;
        v.greenOffset = 5;
        v.redBits = 5;
        v.greenBits = 6;
        v.blueBits = 5;
    } else {
        v.colormapEntries = 256;
        v.planes = 8;
    }
    return v;
}

// Holds everything the server's globals point to during one input, so it has to outlive each
// handler call and the final deletion of resources. Client 0 plays the server, while clients 1 and
// 2 send the requests.
struct World {
    std::array<ClientRecord*, MaxClients> slots{};
    std::array<WindowNode*, MaxScreens> roots{};
    ClientRecord clients[3]{};
    ScreenRecord screen{};
    // The order matters: Start makes its two colormaps from entries 0 and 2, and the words for ids
    // 4 to 7 pick entries 0 to 3.
    VisualRecord visuals[4] = {Visual(0x21, PseudoColor), Visual(0x22, StaticColor), Visual(0x23, DirectColor),
                               Visual(0x24, TrueColor)};
    WindowNode root{};
    std::uint32_t maps[2] = {};
    std::uint32_t nextId[3] = {};
};

// Aborting is what makes the fuzzer record the input as a failure.
void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "colormap requests fuzz: %s\n", what);
        std::abort();
    }
}

// Builds the state in order of need: the client slots and resource tables come first, then the
// screen and its hooks, then the root window, and last the colormaps, which are created through
// that screen.
void Start(World& world)
{
    clientSlots = world.slots.data();
    rootWindows = world.roots.data();
    clientSlotsInUse = 3;
    for (int i = 0; i < 3; ++i) {
        InitClientRecord(&world.clients[i], i, nullptr);
        world.slots[i] = &world.clients[i];
        Require(InitClientResourceTable(&world.clients[i]), "no resource table");
        // New ids start at 0x100 within the client's part, clear of the id ending in 1 that client
        // 1's colormap takes below.
        world.nextId[i] = world.clients[i].idBase | 0x100;
    }
    serverClient = &world.clients[0];
    world.screen.visuals = world.visuals;
    world.screen.visualCount = 4;
    world.screen.maxInstalledColormaps = 1;
    world.screen.ColormapCreated = Created;
    world.screen.ColormapFreed = Ignore;
    world.screen.InstallColormap = Ignore;
    world.screen.UninstallColormap = Ignore;
    world.screen.ListInstalledColormaps = NoneInstalled;
    world.screen.StoreColorCells = StoreNothing;
    world.root.drawable.kind = DrawableWindow;
    world.root.drawable.windowClass = InputOutput;
    world.root.drawable.id = FakeClientID(0);
    world.root.drawable.screen = &world.screen;
    Require(AddResource(world.root.drawable.id, ResourceTypeWindow, &world.root), "no root");
    world.screen.defaultColormap = FakeClientID(0);
    ColormapRecord* colormap = nullptr;
    world.maps[0] = world.screen.defaultColormap;
    Require(CreateColormap(world.maps[0], &world.screen, &world.visuals[0], &colormap, AllocNone, 0) == 0, "map 0");
    world.maps[1] = world.clients[1].idBase | 1;
    // This DirectColor map is made for client 1 and the PseudoColor one above for client 0, so
    // client 2 sends its requests against colormaps that others own.
    Require(CreateColormap(world.maps[1], &world.screen, &world.visuals[2], &colormap, AllocNone, 1) == 0, "map 1");
}

// Recounts the free cells of each channel and compares them with the count kept by the colormap:
// if 3 of 256 cells are in use, the kept count must be 253. An id that names no colormap, because
// it was freed or never created, is passed over.
void CheckFreeCounts(std::uint32_t id)
{
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(id, ResourceTypeColormap));
    if (colormap == nullptr)
        return;
    // Classes below TrueColor keep all their cells in one channel, seen as PseudoChannel; the
    // others have a separate table and free count for each of red, green and blue.
    const int channels = colormap->visualClass >= TrueColor ? 3 : 1;
    for (int c = 0; c < channels; ++c) {
        const ChannelView view = ViewChannel(colormap, channels == 1 ? PseudoChannel : c);
        std::uint32_t free = 0;
        for (std::uint32_t i = 0; i < view.cellCount; ++i)
            free += view.cells[i].refCount == CellFree;
        Require(free == *view.freeCount, "free count differs from the free cells");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World world;
    Start(world);
    std::vector<std::uint32_t> made;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const int opcode = data[at] % 15;
        const int clientIndex = 1 + (data[at + 1] & 1);
        // For a byte of 7 the low bit picks client 2 and the next six bits hold 3, giving 4 units
        // or 16 bytes.
        const std::uint32_t units = 1 + ((data[at + 1] >> 1) & 63);
        at += 2;
        std::vector<std::uint8_t> request(units * 4, 0);
        request[0] = static_cast<std::uint8_t>(78 + opcode);
        // The opcode byte is already set, so a request of 4 units takes at most 15 bytes. When the
        // input runs out, the rest of the request stays zero.
        const std::size_t take = std::min<std::size_t>(size - at, units * 4 - 1);
        std::memcpy(request.data() + 1, data + at, take);
        at += take;
        ClientRecord* client = &world.clients[clientIndex];
        // Starts after the header word, so opcode and length bytes are not replaced by an id. A
        // marked word with a low byte above 7 is passed on unchanged.
        for (std::uint32_t w = 1; w < units; ++w) {
            std::uint32_t word = 0;
            std::memcpy(&word, request.data() + w * 4, 4);
            if ((word >> 24) != 0xC0)
                continue;
            const std::uint32_t which = word & 0xFF;
            if (which == 0)
                word = world.root.drawable.id;
            else if (which <= 2)
                word = world.maps[which - 1];
            else if (which == 3)
                word = world.nextId[clientIndex]++;
            else if (which <= 7)
                word = world.visuals[which - 4].visualId;
            // The id is noted whether or not the request goes on to create a colormap with it,
            // since CheckFreeCounts skips ids that name none.
            if (which == 3)
                made.push_back(word);
            std::memcpy(request.data() + w * 4, &word, 4);
        }
        client->request = request.data();
        client->requestLength = units;
        // The result is ignored because an error is a proper answer to such requests; the counts
        // must agree after a refused request as well as after a successful one.
        handlers[opcode](client);
        CheckFreeCounts(world.maps[0]);
        CheckFreeCounts(world.maps[1]);
        for (std::uint32_t id : made)
            CheckFreeCounts(id);
    }
    // The resources must go while the globals still point into `world`. The pointers are then
    // cleared because `world` ends with this call.
    DeleteAllResources();
    clientSlots = nullptr;
    rootWindows = nullptr;
    serverClient = nullptr;
    return 0;
}
