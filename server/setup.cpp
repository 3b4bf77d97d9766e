/*
 * Builds the connection setup reply for a generation and sends it to the clients that connect.
 * BuildSetupBlock lays out header, vendor text, formats and the root, depth and visual records in
 * one growing buffer, in the server's byte order. A new client passes HandleConnectionPrefix,
 * which works out the full length and requeues the request, and HandleConnectionSetup, which
 * authorizes it and hands the outcome to SendConnectionSetup. That patches the per-client fields
 * into the shared block and writes it, using a swapped copy for clients of the other byte order.
 */
#include "server/setup.h"

#include <cstring>

#include "server/callback.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/drawable.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/authorization.h"
#include "server/reply.h"
#include "server/screen.h"
#include "server/swap.h"
#include "shell/ntfbxdmcp/host_chooser.h"
#include "windowing/input_device.h"
#include "windowing/window.h"
#include "shell/entry.h"

namespace {

// Owned here. Pointers into it may die with each Grow, so positions are kept as offsets across
// growth.
std::uint8_t* setupBlock = nullptr;
std::int64_t setupBlockSize = 0;
std::int64_t firstRootOffset = 0;
std::uint8_t setupPrefix[8] = {};

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
std::int64_t Pad4(std::int64_t count)
{
    return (count + 3) & ~std::int64_t{3};
}

const VisualRecord* FindVisual(const ScreenRecord* screen, std::uint32_t id)
{
    for (int i = 0; i < screen->visualCount; ++i) {
        if (screen->visuals[i].visualId == id)
            return &screen->visuals[i];
    }
    return nullptr;
}

// Resizes the block to size bytes, which must not be less than the current size, and zeroes the
// added part, so that fields left unwritten read as 0. On failure the whole block is freed, so a
// caller that gets false has nothing left to clean up.
[[nodiscard]] bool Grow(std::int64_t size)
{
    auto* grown = static_cast<std::uint8_t*>(xreallocate(setupBlock, size));
    if (grown == nullptr) {
        xfree(setupBlock);
        setupBlock = nullptr;
        setupBlockSize = 0;
        return false;
    }
    std::memset(grown + setupBlockSize, 0, static_cast<std::size_t>(size - setupBlockSize));
    setupBlock = grown;
    setupBlockSize = size;
    return true;
}

// Counted in four-byte units: 65535 allows requests of 262140 bytes, 4096 allows 16384.
std::uint16_t MaximumRequestLength()
{
    return DisplayInfo.WindowsPlatformId == 2 ? 65535 : 4096;
}

// The 16-bit fields of the connection prefix, in the client's order.
std::uint16_t PrefixField(const std::uint8_t* prefix, int offset)
{
    // Low byte first, so the bytes 0B 00 read as 11. The prefix of a 'B' client must have gone
    // through SwapClientPrefix before.
    return static_cast<std::uint16_t>(prefix[offset] | prefix[offset + 1] << 8);
}

}  // namespace

// The block stays owned here, and the pointer is good only until the next build or free. Without a
// block it is null and the size is 0.
const std::uint8_t* SetupBlock(std::int64_t* size)
{
    *size = setupBlockSize;
    return setupBlock;
}

bool BuildSetupBlock()
{
    FreeSetupBlock();
    const std::int64_t vendorLength = sizeof VendorString - 1;
    const int formatCount = screenTable.pixmapFormatCount;
    const int screenCount = screenTable.screenCount;
    // Room for everything except the depth and visual records, which are added depth by depth
    // below.
    if (!Grow(SetupFixedSize + Pad4(vendorLength) + std::int64_t{SetupFormatSize} * formatCount +
              std::int64_t{SetupScreenSize} * screenCount))
        return false;
    std::uint8_t* header = setupBlock;
    PutCard32(header, 0, ReleaseNumber);
    PutCard32(header, 12, static_cast<std::uint32_t>(PointerMotionBufferSize()));
    PutCard16(header, 16, static_cast<std::uint16_t>(vendorLength));
    PutCard16(header, 18, MaximumRequestLength());
    header[20] = static_cast<std::uint8_t>(screenCount);
    header[21] = static_cast<std::uint8_t>(formatCount);
    header[22] = static_cast<std::uint8_t>(screenTable.imageByteOrder);
    header[23] = static_cast<std::uint8_t>(screenTable.bitmapBitOrder);
    header[24] = static_cast<std::uint8_t>(screenTable.bitmapScanlineUnit);
    header[25] = static_cast<std::uint8_t>(screenTable.bitmapScanlinePad);
    KeyboardKeyCodeRange(&header[26], &header[27]);
    std::int64_t at = SetupFixedSize;
    std::memcpy(setupBlock + at, VendorString, static_cast<std::size_t>(vendorLength));
    at += Pad4(vendorLength);
    for (int i = 0; i < formatCount; ++i) {
        setupBlock[at] = screenTable.formats[i].depth;
        setupBlock[at + 1] = screenTable.formats[i].bitsPerPixel;
        setupBlock[at + 2] = screenTable.formats[i].scanlinePad;
        at += SetupFormatSize;
    }
    firstRootOffset = at;
    for (int s = 0; s < screenCount; ++s) {
        const ScreenRecord* screen = screenTable.screens[s];
        std::uint8_t* root = setupBlock + at;
        const DrawableHeader* rootDrawable =
            rootWindows != nullptr && rootWindows[s] != nullptr ? WindowDrawable(rootWindows[s]) : nullptr;
        PutCard32(root, 0, rootDrawable != nullptr ? rootDrawable->id : 0);
        PutCard32(root, 4, screen->defaultColormap);
        PutCard32(root, 8, screen->whitePixel);
        PutCard32(root, 12, screen->blackPixel);
        PutCard16(root, 20, static_cast<std::uint16_t>(screen->width));
        PutCard16(root, 22, static_cast<std::uint16_t>(screen->height));
        PutCard16(root, 24, static_cast<std::uint16_t>(screen->widthMM));
        PutCard16(root, 26, static_cast<std::uint16_t>(screen->heightMM));
        PutCard16(root, 28, static_cast<std::uint16_t>(screen->minInstalledColormaps));
        PutCard16(root, 30, static_cast<std::uint16_t>(screen->maxInstalledColormaps));
        PutCard32(root, 32, screen->rootVisual);
        root[36] = screen->backingStoreSupport;
        root[37] = screen->saveUnderSupport != 0 ? 1 : 0;
        root[38] = screen->rootDepth;
        root[39] = static_cast<std::uint8_t>(screen->depthCount);
        at += SetupScreenSize;
        for (int d = 0; d < screen->depthCount; ++d) {
            const DepthRecord* depth = &screen->depths[d];
            const int visualCount = depth->visualCount > 0 ? depth->visualCount : 0;
            // Bytes are added at the end while writing goes on at the current offset. With two
            // screens, the first one's depths use space reserved for the second root, and the
            // growth makes up for it, so the block ends exactly full.
            if (!Grow(setupBlockSize + SetupDepthSize + std::int64_t{SetupVisualSize} * visualCount))
                return false;
            std::uint8_t* record = setupBlock + at;
            record[0] = depth->depth;
            PutCard16(record, 2, static_cast<std::uint16_t>(visualCount));
            at += SetupDepthSize;
            for (int v = 0; v < visualCount; ++v) {
                std::uint8_t* out = setupBlock + at;
                const VisualRecord* visual = FindVisual(screen, depth->visualIds[v]);
                PutCard32(out, 0, depth->visualIds[v]);
                // A depth may list an id that has no visual record; it is then sent with its other
                // fields zero.
                if (visual != nullptr) {
                    out[4] = static_cast<std::uint8_t>(visual->visualClass);
                    out[5] = static_cast<std::uint8_t>(visual->bitsPerRgbValue);
                    PutCard16(out, 6, static_cast<std::uint16_t>(visual->colormapEntries));
                    PutCard32(out, 8, visual->redMask);
                    PutCard32(out, 12, visual->greenMask);
                    PutCard32(out, 16, visual->blueMask);
                }
                at += SetupVisualSize;
            }
        }
        // The root records after this one move with the growth: `at` is an offset.
    }
    setupPrefix[0] = 1;
    setupPrefix[1] = 0;
    PutCard16(setupPrefix, 2, 11);
    PutCard16(setupPrefix, 4, 0);
    PutCard16(setupPrefix, 6, static_cast<std::uint16_t>(setupBlockSize / 4));
    return true;
}

void FreeSetupBlock()
{
    xfree(setupBlock);
    setupBlock = nullptr;
    setupBlockSize = 0;
    firstRootOffset = 0;
}

int HandleConnectionPrefix(ClientRecord* client)
{
    std::uint8_t* header = client->request;
    std::uint8_t* prefix = header + 4;
    if (prefix[0] != 'l' && prefix[0] != 'B') {
        MarkClientBroken(client);
        return -1;
    }
    if (prefix[0] == 'B') {
        client->swapped = true;
        SwapClientPrefix(prefix);
    }
    // The 4 stands for the four-byte header and the 12-byte prefix. A name of 18 bytes and data of
    // 16 make 4 + 5 + 4 = 13 units. Even two lengths of 65535 give 32772, which fits the 16-bit
    // length written below.
    const std::int64_t units = 4 + Pad4(PrefixField(prefix, 6)) / 4 + Pad4(PrefixField(prefix, 8)) / 4;
    header[0] = 2;
    header[2] = static_cast<std::uint8_t>(units);
    header[3] = static_cast<std::uint8_t>(units >> 8);
    // In the server's order, as a swapped handler leaves a request: the requeue puts it
    // back into a swapped client's order for the reader.
    RequeueCurrentRequest(client);
    return client->exception;
}

int HandleConnectionSetup(ClientRecord* client)
{
    const std::uint8_t* prefix = client->request + 4;
    const char* reason = nullptr;
    if (PrefixField(prefix, 2) != 11 || PrefixField(prefix, 4) != 0) {
        reason = "Protocol version mismatch";
    } else {
        const int nameLength = PrefixField(prefix, 6);
        const int dataLength = PrefixField(prefix, 8);
        const auto* name = reinterpret_cast<const char*>(prefix + 12);
        // The data begins after the padded name: an 18-byte name puts it at offset 32 of the
        // prefix.
        const auto* data = reinterpret_cast<const char*>(prefix + 12 + Pad4(nameLength));
        reason = AuthorizeClient(client, nameLength, name, dataLength, data);
    }
    // In this state the verdict is still open, so no reply goes out yet. Otherwise a null reason
    // means that the client is accepted.
    if (client->state == ClientState::ClientAwaitingAuth)
        return client->exception;
    return SendConnectionSetup(client, reason);
}

// Ends the connection attempt: a reason refuses the client with that text and marks it broken,
// null admits it. Answers -1 when refused or when there is no setup block, otherwise the client's
// exception.
int SendConnectionSetup(ClientRecord* client, const char* reason)
{
    if (reason != nullptr) {
        const std::int64_t length = static_cast<std::int64_t>(std::strlen(reason)) & 0xFF;
        std::uint8_t head[8] = {0, static_cast<std::uint8_t>(length)};
        PutCard16(head, 2, 11);
        PutCard16(head, 4, 0);
        PutCard16(head, 6, static_cast<std::uint16_t>((length + 3) / 4));
        if (client->swapped)
            WriteSwappedSetupPrefix(client, head);
        else
            WriteClientOutput(client, 8, head);
        WriteClientOutput(client, static_cast<std::int32_t>(length), reason);
        MarkClientBroken(client);
        return -1;
    }
    if (setupBlock == nullptr) {
        MarkClientBroken(client);
        return -1;
    }
    ++activeClientCount;
    client->requestTable = client->swapped ? swappedRequestTable : requestTable;
    client->sequence = 0;
    // The shared block is patched for this client just before it is written; each admitted
    // connection overwrites what the last one left.
    PutCard32(setupBlock, 4, client->idBase);
    PutCard32(setupBlock, 8, ResourceIdMask);
    // The event masks of the roots are filled in for each connection rather than at build time.
    // Reaching the next root means stepping over each depth and its visuals, and the size checks
    // keep the walk inside the block.
    std::int64_t at = firstRootOffset;
    for (int s = 0; s < setupBlock[20] && at + SetupScreenSize <= setupBlockSize; ++s) {
        const WindowNode* root = rootWindows != nullptr && s < MaxScreens ? rootWindows[s] : nullptr;
        PutCard32(setupBlock + at, 16, root != nullptr ? CombinedEventMask(root) : 0);
        const int depthCount = setupBlock[at + 39];
        at += SetupScreenSize;
        for (int d = 0; d < depthCount && at + SetupDepthSize <= setupBlockSize; ++d) {
            std::uint16_t visuals = 0;
            std::memcpy(&visuals, setupBlock + at + 2, 2);
            at += SetupDepthSize + std::int64_t{SetupVisualSize} * visuals;
        }
    }
    if (client->swapped) {
        WriteSwappedSetupPrefix(client, setupPrefix);
        WriteSwappedSetupBody(client, setupBlockSize, setupBlock);
    } else {
        WriteClientOutput(client, 8, setupPrefix);
        WriteClientOutput(client, static_cast<std::int32_t>(setupBlockSize), setupBlock);
    }
    // Set before the callbacks run, so that they see a running client.
    client->state = ClientState::ClientRunning;
    RunCallbackChain(&clientStateCallbacks, client);
    HideHostChooser(client->index);
    return client->exception;
}

// Covers the two version fields and the two lengths, at 2, 4, 6 and 8; byte 0 holds the order mark
// and stays.
void SwapClientPrefix(std::uint8_t* prefix)
{
    for (int offset = 2; offset <= 8; offset += 2)
        SwapCard16At(prefix + offset);
}

// Swaps a copy, since the caller's setupPrefix is shared between clients. Refusals pass through
// here too; the first two bytes are single-byte fields and stay.
void WriteSwappedSetupPrefix(ClientRecord* client, const std::uint8_t* prefix)
{
    std::uint8_t copy[8];
    std::memcpy(copy, prefix, 8);
    SwapCard16At(copy + 2);
    SwapCard16At(copy + 4);
    SwapCard16At(copy + 6);
    WriteClientOutput(client, 8, copy);
}

void SwapSetupHeader(std::uint8_t* header)
{
    for (int offset = 0; offset < 16; offset += 4)
        SwapCard32At(header + offset);
    SwapCard16At(header + 16);
    SwapCard16At(header + 18);
}

// Five 32-bit fields up to byte 19, six 16-bit ones from 20 to 31, and the root visual at 32. The
// last four bytes are single fields.
void SwapRootRecord(std::uint8_t* root)
{
    for (int offset = 0; offset < 20; offset += 4)
        SwapCard32At(root + offset);
    for (int offset = 20; offset < 32; offset += 2)
        SwapCard16At(root + offset);
    SwapCard32At(root + 32);
}

// Bytes 4 and 5, the class and the bits per RGB value, are single fields and are skipped.
void SwapVisualRecord(std::uint8_t* visual)
{
    SwapCard32At(visual);
    SwapCard16At(visual + 6);
    SwapCard32At(visual + 8);
    SwapCard32At(visual + 12);
    SwapCard32At(visual + 16);
}

// Walks the layout of BuildSetupBlock on a private copy, so the shared block stays in the server's
// order for the next client. A failed allocation marks the client broken and writes none of the
// body.
void WriteSwappedSetupBody(ClientRecord* client, std::int64_t length, const std::uint8_t* block)
{
    auto* copy = static_cast<std::uint8_t*>(xalloc(length));
    if (copy == nullptr) {
        MarkClientBroken(client);
        return;
    }
    std::memcpy(copy, block, static_cast<std::size_t>(length));
    const int screenCount = copy[20];
    const int formatCount = copy[21];
    std::uint16_t vendorLength = 0;
    // Read before the header is swapped: a length of 20 would afterwards read as 5120 and misplace
    // the first root. The visual counts below are taken before their swap for the same reason.
    std::memcpy(&vendorLength, copy + 16, 2);
    SwapSetupHeader(copy);
    std::int64_t at = SetupFixedSize + Pad4(vendorLength) + std::int64_t{SetupFormatSize} * formatCount;
    for (int s = 0; s < screenCount && at + SetupScreenSize <= length; ++s) {
        const int depthCount = copy[at + 39];
        SwapRootRecord(copy + at);
        at += SetupScreenSize;
        for (int d = 0; d < depthCount && at + SetupDepthSize <= length; ++d) {
            std::uint16_t visuals = 0;
            std::memcpy(&visuals, copy + at + 2, 2);
            SwapCard16At(copy + at + 2);
            at += SetupDepthSize;
            for (int v = 0; v < visuals && at + SetupVisualSize <= length; ++v) {
                SwapVisualRecord(copy + at);
                at += SetupVisualSize;
            }
        }
    }
    WriteClientOutput(client, static_cast<std::int32_t>(length), copy);
    xfree(copy);
}
