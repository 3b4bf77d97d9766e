/*
 * Turns a queue of pending depths, each with a mask of visual classes, into depth and visual
 * arrays, picks the root among them, and later gives the screen its frame-buffer pixmap.
 * miSetupVisuals queues the pixmap formats itself only when the queue is empty, so depths added
 * beforehand through miAddDepthVisuals replace them. The arrays belong to the caller until
 * miFreeVisuals. The screen's devicePrivate holds a ScreenPixmapInfo from miInitScreenPixmapInfo
 * until miMakeScreenResources swaps in the final value, so those two run in that order.
 */
#include "render/screen/visuals.h"

#include <bit>

#include "gdi/pixel_masks.h"
#include "server/os/memory.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "windowing/pixmap.h"
#include "windowing/serial_number.h"

const char* VisualOrder = "351240";
bool AllowDirectColor = false;
int DefaultColorVisualClass = -1;

int visualClassOrder[6] = {PseudoColor, DirectColor, GrayScale, StaticColor, TrueColor, StaticGray};

namespace {

constexpr int VisualClassCount = DirectColor + 1;
constexpr int DefaultClassOrder[VisualClassCount] = {PseudoColor, DirectColor, GrayScale,
                                                     StaticColor, TrueColor,   StaticGray};

// Head of the queue, owned here. miSetupVisuals leaves it empty on success and on failure, so
// depths of one set-up do not carry over into the next.
PendingDepth* pendingDepths = nullptr;

void FreePendingDepths()
{
    while (pendingDepths != nullptr) {
        PendingDepth* next = pendingDepths->next;
        xfree(pendingDepths);
        pendingDepths = next;
    }
}

// Overwrites the table from the front, one position per character, and leaves the rest alone: "4"
// changes only position 0. A character outside '0' to '5' becomes StaticGray, so what is stored is
// a valid shift count for the class masks.
void ReadVisualOrderSetting()
{
    if (VisualOrder == nullptr)
        return;
    for (int i = 0; i < VisualClassCount && VisualOrder[i] != '\0'; ++i) {
        const char c = VisualOrder[i];
        visualClassOrder[i] = c >= '0' && c <= '5' ? c - '0' : StaticGray;
    }
}

// The order visuals are made in: the table with each class kept at its first position only,
// then the classes it lacks in the default order. A setting that repeats a class would
// otherwise give a depth more visuals than its mask counts.
void EffectiveClassOrder(int order[VisualClassCount])
{
    // With the setting "4" over the default table the positions hold 4, 5, 1, 2, 4, 0. The first
    // pass keeps 4, 5, 1, 2, 0 and the second appends the absent 3, so the order gets all six
    // classes once each.
    std::uint32_t seen = 0;
    int count = 0;
    for (int visualClass : visualClassOrder) {
        if (seen & (1u << visualClass))
            continue;
        seen |= 1u << visualClass;
        order[count++] = visualClass;
    }
    for (int visualClass : DefaultClassOrder) {
        if (!(seen & (1u << visualClass))) {
            seen |= 1u << visualClass;
            order[count++] = visualClass;
        }
    }
}

// A format whose bits per pixel the mask lacks gets no classes, yet its depth is still queued and
// can end up without visuals.
std::uint32_t ClassMaskForFormat(int depth, int bitsPerPixel, std::uint32_t bitsPerPixelMask)
{
    if (bitsPerPixel < 1 || bitsPerPixel > 32 || !(bitsPerPixelMask & (1u << (bitsPerPixel - 1))))
        return 0;
    switch (depth) {
    case 1:
        return 1u << StaticGray;
    case 4:
        return (1u << StaticGray) | (1u << StaticColor);
    case 8:
        if (DisplayInfo.sizePalette != 0)
            return (1u << StaticGray) | (1u << GrayScale) | (1u << StaticColor) | (1u << PseudoColor);
        return (1u << StaticGray) | (1u << StaticColor);
    default:
        return AllowDirectColor ? (1u << TrueColor) | (1u << DirectColor) : 1u << TrueColor;
    }
}

VisualRecord MakeVisual(const PendingDepth& pending, int visualClass)
{
    VisualRecord visual{};
    visual.visualId = FakeClientID(0);
    visual.visualClass = static_cast<std::int16_t>(visualClass);
    visual.bitsPerRgbValue = pending.bitsPerRgbValue;
    visual.planes = pending.depth;
    if (visualClass == TrueColor || visualClass == DirectColor) {
        // Entries per channel, from a third of the depth rounded up: depth 24 gives 8 bits and 256
        // entries, depth 16 gives 6 bits and 64. The other classes index one map with the whole
        // pixel, so depth 8 gives 256.
        visual.colormapEntries = static_cast<std::int16_t>(1 << ((pending.depth + 2) / 3));
        visual.redMask = pending.redMask;
        visual.greenMask = pending.greenMask;
        visual.blueMask = pending.blueMask;
        visual.redOffset = pending.redOffset;
        visual.greenOffset = pending.greenOffset;
        visual.blueOffset = pending.blueOffset;
        visual.redBits = pending.redBits;
        visual.greenBits = pending.greenBits;
        visual.blueBits = pending.blueBits;
        visual.channelPrecision = pending.channelPrecision;
    } else {
        visual.colormapEntries = static_cast<std::int16_t>(1 << pending.depth);
    }
    return visual;
}

const VisualRecord* FindVisual(const VisualRecord* visuals, int count, std::uint32_t id)
{
    for (int i = 0; i < count; ++i) {
        if (visuals[i].visualId == id)
            return &visuals[i];
    }
    return nullptr;
}

}  // namespace

bool miAddDepthVisuals(int depth, std::uint32_t classMask)
{
    auto* pending = static_cast<PendingDepth*>(xallocZeroed(sizeof(PendingDepth)));
    if (pending == nullptr)
        return false;
    pending->depth = static_cast<std::uint8_t>(depth);
    pending->classMask = classMask & ((1u << VisualClassCount) - 1);
    ntfbProbePixelMasks(pending);
    // Counted after the probe, from the mask as it stands then, since this number sizes the arrays
    // in miSetupVisuals and the id list of the depth.
    pending->visualCount = std::popcount(pending->classMask);
    // Appending keeps the depths in the order they were added, which matters because the root
    // search takes the first match.
    PendingDepth** tail = &pendingDepths;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = pending;
    return true;
}

bool miSetupVisuals(VisualRecord** visualsOut, DepthRecord** depthsOut, int* visualCountOut, int* depthCountOut,
                    int* rootDepth, std::uint32_t* rootVisual, std::uint32_t bitsPerPixelMask)
{
    ReadVisualOrderSetting();
    if (pendingDepths == nullptr) {
        for (int i = 0; i < screenTable.pixmapFormatCount; ++i) {
            const PixmapFormat& format = screenTable.formats[i];
            if (!miAddDepthVisuals(format.depth,
                                   ClassMaskForFormat(format.depth, format.bitsPerPixel, bitsPerPixelMask))) {
                FreePendingDepths();
                return false;
            }
        }
    }

    int depthCount = 0;
    int visualCount = 0;
    for (const PendingDepth* pending = pendingDepths; pending != nullptr; pending = pending->next) {
        ++depthCount;
        visualCount += pending->visualCount;
    }
    auto* depths =
        static_cast<DepthRecord*>(xallocZeroed(std::int64_t{depthCount} * std::int64_t{sizeof(DepthRecord)}));
    auto* visuals =
        static_cast<VisualRecord*>(xallocZeroed(std::int64_t{visualCount} * std::int64_t{sizeof(VisualRecord)}));
    // A screen with depths but no visual at all offers nothing a root could use.
    if (depths == nullptr || visuals == nullptr) {
        xfree(depths);
        xfree(visuals);
        FreePendingDepths();
        return false;
    }

    int order[VisualClassCount];
    // Each class is in the order once, so the loop below makes as many visuals for a depth as its
    // mask has class bits, which is what the arrays were sized for.
    EffectiveClassOrder(order);
    int depthIndex = 0;
    int visualIndex = 0;
    while (pendingDepths != nullptr) {
        PendingDepth* pending = pendingDepths;
        DepthRecord& depth = depths[depthIndex++];
        depth.depth = pending->depth;
        depth.visualCount = static_cast<std::int16_t>(pending->visualCount);
        // A depth without visuals keeps a null list: a zero-size request would be refused.
        if (pending->visualCount > 0) {
            depth.visualIds = static_cast<std::uint32_t*>(
                xalloc(std::int64_t{pending->visualCount} * std::int64_t{sizeof(std::uint32_t)}));
            if (depth.visualIds == nullptr) {
                // depthIndex already counts this depth, so its null list goes the same way as the
                // filled ones; its pending record still heads the queue and is freed there.
                miFreeVisuals(visuals, depths, depthIndex);
                FreePendingDepths();
                return false;
            }
        }
        int made = 0;
        for (int visualClass : order) {
            if (!(pending->classMask & (1u << visualClass)))
                continue;
            visuals[visualIndex] = MakeVisual(*pending, visualClass);
            depth.visualIds[made++] = visuals[visualIndex].visualId;
            ++visualIndex;
        }
        pendingDepths = pending->next;
        xfree(pending);
    }

    // Root choice. An out-of-range wanted class counts as no wish.
    const int wantedClass =
        DefaultColorVisualClass >= StaticGray && DefaultColorVisualClass <= DirectColor ? DefaultColorVisualClass : -1;
    const DepthRecord* chosenDepth = nullptr;
    const VisualRecord* chosenVisual = nullptr;
    // With no wish for depth or class this stops at the first visual of the first depth that has
    // one.
    for (int d = 0; d < depthCount && chosenVisual == nullptr; ++d) {
        if (*rootDepth != 0 && depths[d].depth != *rootDepth)
            continue;
        for (int v = 0; v < depths[d].visualCount; ++v) {
            const VisualRecord* visual = FindVisual(visuals, visualCount, depths[d].visualIds[v]);
            if (visual != nullptr && (wantedClass < 0 || visual->visualClass == wantedClass)) {
                chosenDepth = &depths[d];
                chosenVisual = visual;
                break;
            }
        }
    }
    // No depth with the wanted class: the first depth that has visuals at all (the first
    // depth, of depth 1, usually has none).
    for (int d = 0; d < depthCount && chosenVisual == nullptr; ++d) {
        // This pass ignores the requested depth as well as the class, so the depth written back
        // can differ from the one asked for.
        if (depths[d].visualCount > 0) {
            chosenDepth = &depths[d];
            chosenVisual = FindVisual(visuals, visualCount, depths[d].visualIds[0]);
        }
    }
    // The output arguments are written only past this point; a failed call leaves them as they
    // were.
    if (chosenVisual == nullptr) {
        miFreeVisuals(visuals, depths, depthCount);
        return false;
    }
    *rootDepth = chosenDepth->depth;
    *rootVisual = chosenVisual->visualId;
    *visualsOut = visuals;
    *depthsOut = depths;
    *visualCountOut = visualCount;
    *depthCountOut = depthCount;
    return true;
}

void miFreeVisuals(VisualRecord* visuals, DepthRecord* depths, int depthCount)
{
    if (depths != nullptr) {
        for (int i = 0; i < depthCount; ++i)
            xfree(depths[i].visualIds);
    }
    xfree(depths);
    xfree(visuals);
}

bool miInitScreenPixmapInfo(ScreenRecord* screen, int rowWidthPixels, void* bits)
{
    auto* info = static_cast<ScreenPixmapInfo*>(xalloc(sizeof(ScreenPixmapInfo)));
    if (info == nullptr)
        return false;
    info->bits = bits;
    info->rowWidthPixels = rowWidthPixels;
    screen->devicePrivate = info;
    return true;
}

// With a row width of 0 no pixmap is made and the kept bits value itself becomes devicePrivate. On
// failure the set-up information stays in devicePrivate.
bool miMakeScreenResources(ScreenRecord* screen)
{
    auto* info = static_cast<ScreenPixmapInfo*>(screen->devicePrivate);
    if (info == nullptr)
        return false;
    void* result = info->bits;
    if (info->rowWidthPixels != 0) {
        // Asked for with zero size because the header call below supplies the size and the
        // existing frame-buffer bits.
        PixmapRecord* pixmap = screen->CreatePixmap(screen, 0, 0, screen->rootDepth);
        if (pixmap == nullptr)
            return false;
        const int bitsPerPixel = BitsPerPixelByDepth[screen->rootDepth <= 32 ? screen->rootDepth : 0];
        const std::int64_t rowBits = std::int64_t{bitsPerPixel} * info->rowWidthPixels;
        // Rows are padded to 32 bits: 1366 pixels at 24 bits are 32784 bits, which take 1025 words
        // or 4100 bytes. The 64-bit sum lets a row that is too wide be refused instead of
        // overflowing int.
        const std::int64_t bytesPerRow = 4 * ((rowBits + 31) / 32);
        if (bitsPerPixel <= 0 || bytesPerRow > 0x7FFFFFFF ||
            !screen->SetPixmapHeader(pixmap, screen->width, screen->height, screen->rootDepth, bitsPerPixel,
                                     static_cast<int>(bytesPerRow), info->bits)) {
            (void)screen->DestroyPixmap(pixmap);
            return false;
        }
        result = pixmap;
    }
    xfree(info);
    screen->devicePrivate = result;
    return true;
}

// Overwrites the header with the arguments as given, zeros included, and points the pixmap at the
// bits without copying them. Width and height are stored in 16 bits and the depth in 8, so larger
// values must not be passed.
bool miSetPixmapHeader(PixmapRecord* pixmap, int width, int height, int depth, int bitsPerPixel, int bytesPerRow,
                       void* bits)
{
    if (pixmap == nullptr)
        return false;
    pixmap->drawable.depth = static_cast<std::uint8_t>(depth);
    pixmap->drawable.bitsPerPixel = static_cast<std::uint8_t>(bitsPerPixel);
    pixmap->drawable.id = 0;
    pixmap->drawable.serialNumber = NextSerialNumber();
    pixmap->drawable.x = 0;
    pixmap->drawable.y = 0;
    pixmap->drawable.width = static_cast<std::uint16_t>(width);
    pixmap->drawable.height = static_cast<std::uint16_t>(height);
    pixmap->bytesPerRow = static_cast<std::uint32_t>(bytesPerRow);
    pixmap->referenceCount = 1;
    pixmap->bits = bits;
    return true;
}
