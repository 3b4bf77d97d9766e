/*
 * Serves the core drawing requests and the two image transfers. A drawing handler checks the
 * length, resolves the drawable and GC through ValidateDrawableAndGC, derives its item count from
 * the request length, and calls the matching entry in the GC's ops. That function also keeps the
 * last pair on the client, so runs of requests on the same pair skip both look-ups. GetImage uses
 * no GC: it checks the rectangle itself, sends a header with the full length, and then streams the
 * image in strips. Refusals return an X error code, with errorValue set first where the error
 * reports a value.
 */
#include "server/drawing_requests.h"

#include <cstdint>

#include "render/screen/visuals.h"
#include "server/client.h"
#include "server/gc_requests.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

constexpr std::uint32_t CountMask = 0x3FFFFFFF;  // point counts have 30 bits
// Image rows are padded to this many bits, so a left pad must be smaller than it.
constexpr int ScanlinePad = 32;

// The drawable and GC of the requests that name them at bytes 4 and 8.
int ValidateRequestDrawable(ClientRecord* client, DrawableHeader** drawable, GCRecord** gc)
{
    return ValidateDrawableAndGC(client, RequestCard32(client, 4), RequestCard32(client, 8), drawable, gc);
}

// The dispatch loop sends errorValue to the client with the BadValue packet, so it has to be set
// before returning.
int RefuseValue(ClientRecord* client, std::uint32_t value)
{
    client->errorValue = value;
    return BadValue;
}

// The source of a copy: the destination, the cache, or a look-up.
int CopySource(ClientRecord* client, std::uint32_t sourceId, std::uint32_t destinationId, DrawableHeader* destination,
               DrawableHeader** source)
{
    // The destination has already been validated by the caller, so a copy within one drawable
    // needs no second look-up.
    if (sourceId == destinationId) {
        *source = destination;
        return 0;
    }
    *source = LookupAnyDrawable(client, sourceId);
    if (*source == nullptr)
        return BadDrawable;
    if ((*source)->kind == DrawableInputOnly)
        return BadMatch;
    return 0;
}

// Takes over the region that the copy returned, which may be null, and destroys it once it has
// been reported. The hook runs even for a null region, provided that the GC asks for graphics
// exposures.
void ReportCopyExposures(ClientRecord* client, GCRecord* gc, DrawableHeader* destination, std::uint32_t id,
                         RegionRecord* exposed, int opcode)
{
    ScreenRecord* screen = destination->screen;
    if (GraphicsExposuresOf(gc) && screen->SendGraphicsExposures != nullptr)
        screen->SendGraphicsExposures(client, exposed, id, opcode, 0);
    if (exposed != nullptr)
        screen->RgnDestroy(exposed);
}

// Both copies share bytes 4 to 27; CopyPlane adds the plane at byte 28, which makes it 8 words
// instead of 7. The GC is validated against the destination only, so the source gets its own
// checks.
int CopyRequest(ClientRecord* client, bool plane)
{
    if (client->requestLength != (plane ? 8u : 7u))
        return BadLength;
    const std::uint32_t sourceId = RequestCard32(client, 4);
    const std::uint32_t destinationId = RequestCard32(client, 8);
    DrawableHeader* destination;
    GCRecord* gc;
    int error = ValidateDrawableAndGC(client, destinationId, RequestCard32(client, 12), &destination, &gc);
    if (error != 0)
        return error;
    DrawableHeader* source;
    error = CopySource(client, sourceId, destinationId, destination, &source);
    if (error != 0)
        return error;
    // CopyPlane may cross depths because it reads a single plane, but neither copy may cross
    // screens.
    if (source->screen != destination->screen || (!plane && source->depth != destination->depth)) {
        client->errorValue = destinationId;
        return BadMatch;
    }
    // Positions are signed and may lie outside the drawable, whereas width and height are unsigned
    // 16-bit values.
    const int sx = static_cast<std::int16_t>(RequestCard16(client, 16));
    const int sy = static_cast<std::int16_t>(RequestCard16(client, 18));
    const int dx = static_cast<std::int16_t>(RequestCard16(client, 20));
    const int dy = static_cast<std::int16_t>(RequestCard16(client, 22));
    const int width = RequestCard16(client, 24);
    const int height = RequestCard16(client, 26);
    RegionRecord* exposed;
    if (plane) {
        const std::uint32_t bitPlane = RequestCard32(client, 28);
        // The highest plane allowed: depth 24 gives 1 << 23, or 0x800000. A depth of 0 is treated
        // as 1 to keep the shift count from going negative.
        const std::uint64_t limit = std::uint64_t{1} << (source->depth > 0 ? source->depth - 1 : 0);
        // Exactly one bit must be set. Clearing the lowest bit of 8 leaves 0, so it passes; 6
        // leaves 4 and is refused.
        if (bitPlane == 0 || (bitPlane & (bitPlane - 1)) != 0 || bitPlane > limit) {
            client->errorValue = bitPlane;
            return BadValue;
        }
        exposed = gc->ops->CopyPlane(source, destination, gc, sx, sy, width, height, dx, dy, bitPlane);
    } else {
        exposed = gc->ops->CopyArea(source, destination, gc, sx, sy, width, height, dx, dy);
    }
    ReportCopyExposures(client, gc, destination, destinationId, exposed, plane ? 63 : 62);
    return client->exception;
}

// PolyPoint and PolyLine share their layout.
int PointRequest(ClientRecord* client, bool line)
{
    if (client->requestLength < 3)
        return BadLength;
    const int mode = client->request[1];
    if (mode > 1)
        return RefuseValue(client, static_cast<std::uint32_t>(mode));
    DrawableHeader* drawable;
    GCRecord* gc;
    const int error = ValidateRequestDrawable(client, &drawable, &gc);
    if (error != 0)
        return error;
    // A point fills one word after the 12-byte header, so a length of 5 words means 2 points. The
    // check for at least 3 words keeps this subtraction from wrapping.
    const int count = static_cast<int>((client->requestLength - 3) & CountMask);
    const auto* points = reinterpret_cast<const SpanPoint*>(client->request + 12);
    // A line needs two points, so a single one draws nothing and still succeeds; PolyPoint draws
    // from one point on.
    if (line && count > 1)
        gc->ops->PolyLine(drawable, gc, mode, count, points);
    else if (!line && count != 0)
        gc->ops->PolyPoint(drawable, gc, mode, count, points);
    return client->exception;
}

// Selects both the item size and the ops entry in ListRequest: arcs take 12 bytes each, the other
// kinds 8.
enum class ListKind { Segments, Rectangles, FillRectangles, Arcs, FillArcs };

// Serves the five requests whose body is a plain array after the 12-byte header. An array that
// ends in a partial item is BadLength, and an empty one succeeds without calling the ops, though
// the drawable and GC are still validated.
int ListRequest(ClientRecord* client, ListKind kind)
{
    if (client->requestLength < 3)
        return BadLength;
    DrawableHeader* drawable;
    GCRecord* gc;
    const int error = ValidateRequestDrawable(client, &drawable, &gc);
    if (error != 0)
        return error;
    const std::uint64_t words = client->requestLength - 3;
    const std::uint8_t* list = client->request + 12;
    if (kind == ListKind::Arcs || kind == ListKind::FillArcs) {
        // Six words are 24 bytes and give 2 arcs; seven are 28 bytes, leave 4 over and are
        // refused.
        if (words * 4 % 12 != 0)
            return BadLength;
        const int count = static_cast<int>(words * 4 / 12);
        if (count == 0)
            return client->exception;
        const auto* arcs = reinterpret_cast<const GCArc*>(list);
        if (kind == ListKind::Arcs)
            gc->ops->PolyArc(drawable, gc, count, arcs);
        else
            gc->ops->PolyFillArc(drawable, gc, count, arcs);
        return client->exception;
    }
    if (words % 2 != 0)
        return BadLength;
    const int count = static_cast<int>(words / 2);
    if (count == 0)
        return client->exception;
    switch (kind) {
    case ListKind::Segments:
        gc->ops->PolySegment(drawable, gc, count, reinterpret_cast<const GCSegment*>(list));
        break;
    case ListKind::Rectangles:
        gc->ops->PolyRectangle(drawable, gc, count, reinterpret_cast<const RegionRectangle*>(list));
        break;
    // Only FillRectangles gets here, as both arc kinds have returned above.
    default:
        gc->ops->PolyFillRectangle(drawable, gc, count, reinterpret_cast<const RegionRectangle*>(list));
        break;
    }
    return client->exception;
}

// Rounds a row up to whole 32-bit units: 33 bits take 8 bytes, and 0 bits take none.
std::int64_t RowBytes(std::int64_t bits)
{
    return 4 * ((bits + 31) / 32);
}

int PopCount(std::uint32_t mask)
{
    int count = 0;
    // Each turn clears the lowest set bit, so the loop runs once per set bit: 0b1011 goes to
    // 0b1010, 0b1000 and 0, which counts 3.
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

// The bounds of a GetImage rectangle; false is BadMatch.
bool ImageWithinDrawable(DrawableHeader* drawable, int x, int y, int width, int height, std::uint32_t* visual)
{
    const std::int64_t x2 = std::int64_t{x} + width;
    const std::int64_t y2 = std::int64_t{y} + height;
    if (drawable->kind == DrawablePixmap) {
        *visual = 0;
        // A pixmap has no border and no visual, so the rectangle must lie wholly within its own
        // size.
        return x >= 0 && y >= 0 && x2 <= drawable->width && y2 <= drawable->height;
    }
    // The window record begins with its drawable header, which is what allows this cast.
    auto* window = reinterpret_cast<WindowNode*>(drawable);
    if (!IsRealized(window))
        return false;
    const ScreenRecord* screen = drawable->screen;
    const std::int64_t sx = std::int64_t{drawable->x} + x;
    const std::int64_t sy = std::int64_t{drawable->y} + y;
    // The window's position is added to get screen coordinates; the whole rectangle must be on the
    // screen, even where the window itself reaches past the edge.
    if (sx < 0 || sx + width > screen->width || sy < 0 || sy + height > screen->height)
        return false;
    const int border = window->borderWidth;
    // The border counts as readable. With a border of 2 and a width of 100, x may start at -2 and
    // the right end may reach 102.
    if (x < -border || x2 > std::int64_t{border} + drawable->width || y < -border ||
        y2 > std::int64_t{border} + drawable->height)
        return false;
    const WindowInheritables* optional = AncestorWithOptional(window);
    *visual = optional != nullptr ? optional->visual : 0;
    return true;
}

}  // namespace

// Resolves the two ids, from the client's cached pair or by look-up, and makes the GC ready for
// this drawable. The outputs are written only on success, so callers must not use them after an
// error. The drawable is looked up first, so two bad ids answer BadDrawable.
int ValidateDrawableAndGC(ClientRecord* client, std::uint32_t drawableId, std::uint32_t gcId,
                          DrawableHeader** drawableOut, GCRecord** gcOut)
{
    DrawableHeader* drawable;
    GCRecord* gc;
    // Both ids must match the cache together, and both pointers must be set, since a cached entry
    // may have been cleared while its id stayed. A GC id of 0 never counts as a hit.
    if (gcId != 0 && gcId == client->lastGCId && drawableId == client->lastDrawableId && client->lastGC != nullptr &&
        client->lastDrawable != nullptr) {
        drawable = client->lastDrawable;
        gc = client->lastGC;
    } else {
        drawable = LookupAnyDrawable(client, drawableId);
        if (drawable == nullptr)
            return BadDrawable;
        gc = LookupGCForRequest(client, gcId);
        if (gc == nullptr)
            return BadGC;
    }
    // Checked on cache hits too: a repaired cache may pair the root with a GC made for
    // another depth.
    if (gc->depth != drawable->depth || gc->screen != drawable->screen)
        return BadMatch;
    // Stored only after the depth and screen check, so this function does not cache a pair that it
    // has just refused.
    client->lastDrawable = drawable;
    client->lastDrawableId = drawableId;
    client->lastGC = gc;
    client->lastGCId = gcId;
    // Runs on cache hits as well, and before the caller reaches gc->ops, because the GC may have
    // changed since the last request.
    ValidateGCFor(drawable, gc);
    *drawableOut = drawable;
    *gcOut = gc;
    return 0;
}

// Chooses how many rows GetImage reads at once: all of them if they fit in GetImageStripBytes,
// otherwise as many as fit, adjusted so that a strip is a multiple of 4 bytes. A row at or over
// the limit goes alone. Zero means that there is nothing to send.
int GetImageStripRows(long long rowBytes, int height)
{
    if (rowBytes == 0 || height == 0)
        return 0;
    if (rowBytes >= GetImageStripBytes)
        return 1;
    int rows = static_cast<int>(GetImageStripBytes / rowBytes);
    if (rows >= height)
        return height;
    // Drops rows until the strip is a multiple of 4 bytes: 5 rows of 6 bytes make 30, so 4 rows
    // and 24 bytes are used.
    while (rows > 1 && (rows * rowBytes) % 4 != 0)
        --rows;
    // Matters only when the loop above came down to one row that is still uneven: a 6-byte row
    // then goes up to 2 rows, 12 bytes.
    while ((rows * rowBytes) % 4 != 0)
        ++rows;
    return rows;
}

int HandleCopyArea(ClientRecord* client)
{
    return CopyRequest(client, false);
}

int HandleCopyPlane(ClientRecord* client)
{
    return CopyRequest(client, true);
}

int HandlePolyPoint(ClientRecord* client)
{
    return PointRequest(client, false);
}

int HandlePolyLine(ClientRecord* client)
{
    return PointRequest(client, true);
}

int HandlePolySegment(ClientRecord* client)
{
    return ListRequest(client, ListKind::Segments);
}

int HandlePolyRectangle(ClientRecord* client)
{
    return ListRequest(client, ListKind::Rectangles);
}

int HandlePolyArc(ClientRecord* client)
{
    return ListRequest(client, ListKind::Arcs);
}

int HandlePolyFillRectangle(ClientRecord* client)
{
    return ListRequest(client, ListKind::FillRectangles);
}

int HandlePolyFillArc(ClientRecord* client)
{
    return ListRequest(client, ListKind::FillArcs);
}

int HandleFillPoly(ClientRecord* client)
{
    if (client->requestLength < 4)
        return BadLength;
    const int shape = client->request[12];
    const int mode = client->request[13];
    // Shape and mode are checked before the ids, so a request wrong in both ways answers BadValue,
    // not BadDrawable.
    if (shape > 2)
        return RefuseValue(client, static_cast<std::uint32_t>(shape));
    if (mode > 1)
        return RefuseValue(client, static_cast<std::uint32_t>(mode));
    DrawableHeader* drawable;
    GCRecord* gc;
    const int error = ValidateRequestDrawable(client, &drawable, &gc);
    if (error != 0)
        return error;
    // The fixed part is 16 bytes here, 4 words, because shape and mode take a word of their own.
    const int count = static_cast<int>((client->requestLength - 4) & CountMask);
    if (count != 0)
        gc->ops->FillPoly(drawable, gc, shape, mode, count, reinterpret_cast<const SpanPoint*>(client->request + 16));
    return client->exception;
}

int HandlePutImage(ClientRecord* client)
{
    if (client->requestLength < 6)
        return BadLength;
    DrawableHeader* drawable;
    GCRecord* gc;
    const int error = ValidateRequestDrawable(client, &drawable, &gc);
    if (error != 0)
        return error;
    const int format = client->request[1];
    const int width = RequestCard16(client, 12);
    const int height = RequestCard16(client, 14);
    const int x = static_cast<std::int16_t>(RequestCard16(client, 16));
    const int y = static_cast<std::int16_t>(RequestCard16(client, 18));
    const int leftPad = client->request[20];
    const int depth = client->request[21];
    std::int64_t rowBytes;
    switch (format) {
    case XYBitmap:
        // A bitmap has one plane whatever the drawable's depth, so its depth is compared with 1
        // and not with the drawable.
        if (depth != 1 || leftPad >= ScanlinePad)
            return BadMatch;
        rowBytes = RowBytes(std::int64_t{leftPad} + width);
        break;
    case XYPixmap:
        if (depth != drawable->depth || leftPad >= ScanlinePad)
            return BadMatch;
        // One padded row for each plane: a left pad of 5 and a width of 10 need 15 bits, so 4
        // bytes, and at depth 24 that makes 96 bytes per image row.
        rowBytes = RowBytes(std::int64_t{leftPad} + width) * depth;
        break;
    case ZPixmap:
        // This check also guards the table below: past it, the client's depth byte equals the
        // drawable's depth and can serve as an index.
        if (depth != drawable->depth || leftPad != 0)
            return BadMatch;
        rowBytes = RowBytes(std::int64_t{BitsPerPixelByDepth[depth]} * width);
        break;
    default:
        client->errorValue = static_cast<std::uint32_t>(format);
        return BadValue;
    }
    // In 64 bits: 65535 rows of 262140 bytes pass 32 bits and must not wrap into a match.
    if (std::int64_t{client->requestLength} != 6 + (rowBytes * height + 3) / 4)
        return BadLength;
    gc->ops->PutImage(drawable, gc, depth, x, y, width, height, leftPad, format, client->request + 24);
    return client->exception;
}

int HandleGetImage(ClientRecord* client)
{
    if (client->requestLength != 5)
        return BadLength;
    const int format = client->request[1];
    // XYBitmap is a format for sending images only; a client cannot ask for one back.
    if (format != XYPixmap && format != ZPixmap) {
        client->errorValue = static_cast<std::uint32_t>(format);
        return BadValue;
    }
    const std::uint32_t id = RequestCard32(client, 4);
    DrawableHeader* drawable = LookupAnyDrawable(client, id);
    if (drawable == nullptr)
        return BadDrawable;
    if (drawable->kind == DrawableInputOnly)
        return BadMatch;
    const int x = static_cast<std::int16_t>(RequestCard16(client, 8));
    const int y = static_cast<std::int16_t>(RequestCard16(client, 10));
    const int width = RequestCard16(client, 12);
    const int height = RequestCard16(client, 14);
    const std::uint32_t planeMask = RequestCard32(client, 16);
    std::uint32_t visual = 0;
    if (!ImageWithinDrawable(drawable, x, y, width, height, &visual))
        return BadMatch;
    const int depth = drawable->depth;
    // Shifting a 32-bit value by 32 is undefined, so depth 32 gets its full mask separately. Depth
    // 24 gives 0x00FFFFFF.
    const std::uint32_t depthMask = depth >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << depth) - 1;
    const std::int64_t rowBytes = format == ZPixmap ? RowBytes(std::int64_t{BitsPerPixelByDepth[depth]} * width)
                                                    : RowBytes(width);
    // Planes beyond the drawable's depth are not counted: at depth 4, a mask of 0x15 keeps 0x5,
    // which is 2 planes. ZPixmap sends whole pixels, so its size does not depend on the mask.
    const int planes = format == ZPixmap ? 1 : PopCount(planeMask & depthMask);
    const std::int64_t imageBytes = rowBytes * planes * height;
    const int stripRows = GetImageStripRows(rowBytes, height);

    // The strip buffer comes first: once the reply's header is out, an error in its place would
    // break the client's stream.
    std::uint8_t* buffer = nullptr;
    // An empty rectangle or a mask that selects no plane needs no buffer; the null pointer then
    // ends the request after the header.
    if (imageBytes != 0 && stripRows != 0) {
        buffer = static_cast<std::uint8_t*>(xalloc(rowBytes * stripRows));
        if (buffer == nullptr)
            return BadAlloc;
    }
    std::uint8_t reply[ReplySize] = {};
    // The length is announced in 4-byte units before any pixel is read, so the strips below must
    // add up to exactly imageBytes.
    PutReplyHeader(reply, client, static_cast<std::uint32_t>((imageBytes + 3) / 4));
    reply[1] = static_cast<std::uint8_t>(depth);
    PutCard32(reply, 8, visual);
    WriteReplyToClient(client, GetImageOpcode, sizeof reply, reply);
    if (buffer == nullptr)
        return client->exception;

    ScreenRecord* screen = drawable->screen;
    // Sends the full height once for the given mask. With 100 rows and strips of 40 it sends 40,
    // 40 and 20. The buffer is used only when no room could be reserved in the output.
    const auto sendStrips = [&](std::uint32_t mask) {
        for (int done = 0; done < height; done += stripRows) {
            const int rows = height - done < stripRows ? height - done : stripRows;
            const auto bytes = static_cast<std::int32_t>(rows * rowBytes);
            // Read straight into the reply where it can be: one copy less of every byte.
            std::uint8_t* room = ReserveBytesToClient(client, bytes);
            screen->GetImage(drawable, x, y + done, width, rows, ZPixmap == format ? ZPixmap : XYPixmap, mask,
                             room != nullptr ? room : buffer);
            if (room != nullptr)
                CommitBytesToClient(client, bytes);
            else
                WriteBytesToClient(client, bytes, buffer);
        }
    };
    if (format == ZPixmap) {
        sendStrips(planeMask);
    } else {
        // Planes go out one after another from the highest down: depth 4 with mask 0x5 tests 8, 4,
        // 2 and 1 and sends 4, then 1. Starting at the top plane of the depth skips the same bits
        // that the plane count left out.
        for (std::uint32_t bit = std::uint32_t{1} << (depth - 1); bit != 0; bit >>= 1) {
            if (planeMask & bit)
                sendStrips(bit);
        }
    }
    xfree(buffer);
    return client->exception;
}
