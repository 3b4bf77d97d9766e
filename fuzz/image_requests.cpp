// PutImage and GetImage of any format, depth, pad, size, place and length, through the request
// handlers into the device layer, on the root window and on pixmaps of depth 1 and of the
// screen's depth. PutImage must answer exactly the error its fields call for; nothing may be
// read past a request (each lies in a block of its own length).
//
// Input: a sequence of 16-byte requests: byte 0 bit 0 GetImage rather than PutImage, bits 1-2
// the drawable (root, deep pixmap, 1-bit pixmap, an unknown id); byte 1 the format (modulo 4);
// byte 2 the depth (modulo 33); byte 3 the left pad (modulo 40); bytes 4-7 width and height,
// 8-11 x and y (16 bits each, little-endian); byte 12, when its top bit is set, puts the length
// one unit off (bit 0 up, else down); bytes 13-15 the plane mask. A PutImage's image data
// follows from the input, zeros where it runs out.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/screen/visuals.h"
#include "server/client.h"
#include "server/drawing_requests.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "image requests fuzz: %s\n", what);
        std::abort();
    }
}

constexpr int ScreenDepth = 24;
constexpr std::size_t MostImageBytes = 1 << 18;

// One device generation on a 32-bit display of 320 x 240, with a client owning a pixmap of each
// depth and a GC for each drawable.
struct World {
    World()
    {
        Require(generation.Ok(), "no device generation");
        client = generation.AddClient(1);
        ScreenRecord* screen = generation.Screen();
        drawables[0] = &generation.Root()->drawable;
        ids[0] = drawables[0]->id;
        const int depths[2] = {ScreenDepth, 1};
        for (int i = 0; i < 2; ++i) {
            PixmapRecord* pixmap = screen->CreatePixmap(screen, 64, 48, depths[i]);
            Require(pixmap != nullptr, "no pixmap");
            pixmap->drawable.id = client->idBase | static_cast<std::uint32_t>(1 + i);
            Require(AddResource(pixmap->drawable.id, ResourceTypePixmap, pixmap), "pixmap not added");
            drawables[1 + i] = &pixmap->drawable;
            ids[1 + i] = pixmap->drawable.id;
        }
        ids[3] = client->idBase | 0x77;
        for (int i = 0; i < 3; ++i) {
            int error = 0;
            GCRecord* gc = dixCreateGC(drawables[i], 0, nullptr, &error);
            Require(gc != nullptr, "no GC");
            gcs[i] = client->idBase | static_cast<std::uint32_t>(0x10 + i);
            Require(AddResource(gcs[i], ResourceTypeGC, gc), "GC not added");
        }
        gcs[3] = gcs[0];
    }
    gditest::DeviceGeneration generation;
    ClientRecord* client = nullptr;
    DrawableHeader* drawables[3] = {};
    std::uint32_t ids[4] = {};
    std::uint32_t gcs[4] = {};
};

std::uint16_t Card16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void Put16(std::vector<std::uint8_t>& request, std::size_t at, std::uint16_t value)
{
    std::memcpy(request.data() + at, &value, 2);
}

void Put32(std::vector<std::uint8_t>& request, std::size_t at, std::uint32_t value)
{
    std::memcpy(request.data() + at, &value, 4);
}

std::int64_t RowBytes(std::int64_t bits)
{
    return 4 * ((bits + 31) / 32);
}

// The error the handler must answer for a PutImage of these fields on that drawable.
int ExpectedPutImage(const DrawableHeader* drawable, int format, int depth, int leftPad, int width, int height,
                     std::int64_t units, std::int64_t* imageBytes)
{
    *imageBytes = -1;
    if (units < 6)
        return BadLength;
    if (drawable == nullptr)
        return BadDrawable;
    std::int64_t rowBytes = 0;
    switch (format) {
    case 0:
        if (depth != 1 || leftPad >= 32)
            return BadMatch;
        rowBytes = RowBytes(std::int64_t{leftPad} + width);
        break;
    case 1:
        if (depth != drawable->depth || leftPad >= 32)
            return BadMatch;
        rowBytes = RowBytes(std::int64_t{leftPad} + width) * depth;
        break;
    case 2:
        if (depth != drawable->depth || leftPad != 0)
            return BadMatch;
        rowBytes = RowBytes(std::int64_t{BitsPerPixelByDepth[depth]} * width);
        break;
    default:
        return BadValue;
    }
    *imageBytes = rowBytes * height;
    return units == 6 + (*imageBytes + 3) / 4 ? 0 : BadLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World world;
    std::size_t at = 0;
    while (at + 16 <= size) {
        const std::uint8_t* fields = data + at;
        at += 16;
        const bool get = (fields[0] & 1) != 0;
        const int target = (fields[0] >> 1) & 3;
        const int format = fields[1] % 4;
        const int depth = fields[2] % 33;
        const int leftPad = fields[3] % 40;
        const int width = Card16(fields + 4);
        const int height = Card16(fields + 6);
        const std::uint16_t x = Card16(fields + 8);
        const std::uint16_t y = Card16(fields + 10);
        const int offBy = (fields[12] & 0x80) == 0 ? 0 : (fields[12] & 1) != 0 ? 1 : -1;
        const std::uint32_t planeMask = fields[13] | (fields[14] << 8) | (fields[15] << 16) |
                                        (static_cast<std::uint32_t>(fields[13]) << 24);
        DrawableHeader* drawable = target < 3 ? world.drawables[target] : nullptr;
        ClientRecord* client = world.client;
        std::vector<std::uint8_t> request;
        if (get) {
            // The fields are laid out whole, then the request is cut to its length: one unit
            // short, the handler must not read the plane mask that is no longer there.
            std::vector<std::uint8_t> whole(24, 0);
            whole[0] = 73;
            whole[1] = static_cast<std::uint8_t>(format);
            Put16(whole, 2, static_cast<std::uint16_t>(5 + offBy));
            Put32(whole, 4, world.ids[target]);
            Put16(whole, 8, x);
            Put16(whole, 10, y);
            Put16(whole, 12, static_cast<std::uint16_t>(width));
            Put16(whole, 14, static_cast<std::uint16_t>(height));
            Put32(whole, 16, planeMask);
            request.assign(whole.begin(), whole.begin() + 4 * (5 + offBy));
            client->request = request.data();
            client->requestLength = static_cast<std::uint32_t>(request.size() / 4);
            (void)HandleGetImage(client);
            continue;
        }
        std::int64_t imageBytes = 0;
        (void)ExpectedPutImage(drawable != nullptr ? drawable : world.drawables[0], format, depth, leftPad, width,
                               height, 6, &imageBytes);
        if (imageBytes < 0 || imageBytes > static_cast<std::int64_t>(MostImageBytes))
            imageBytes = 0;
        const std::int64_t units = std::max<std::int64_t>(1, 6 + (imageBytes + 3) / 4 + offBy);
        request.assign(static_cast<std::size_t>(units * 4), 0);
        request[0] = 72;
        request[1] = static_cast<std::uint8_t>(format);
        Put16(request, 2, static_cast<std::uint16_t>(units));
        if (request.size() >= 24) {
            Put32(request, 4, world.ids[target]);
            Put32(request, 8, world.gcs[target]);
            Put16(request, 12, static_cast<std::uint16_t>(width));
            Put16(request, 14, static_cast<std::uint16_t>(height));
            Put16(request, 16, x);
            Put16(request, 18, y);
            request[20] = static_cast<std::uint8_t>(leftPad);
            request[21] = static_cast<std::uint8_t>(depth);
            const std::size_t take = std::min(size - at, request.size() - 24);
            std::memcpy(request.data() + 24, data + at, take);
            at += take;
        }
        std::int64_t ignored = 0;
        const int expected = ExpectedPutImage(drawable, format, depth, leftPad, width, height, units, &ignored);
        client->request = request.data();
        client->requestLength = static_cast<std::uint32_t>(units);
        const std::vector<std::uint8_t> sent = request;
        const int answer = HandlePutImage(client);
        Require(answer == expected, "PutImage answered another error than its fields call for");
        Require(request == sent, "PutImage changed the client's request");
    }
    return 0;
}
