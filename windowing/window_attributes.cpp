/*
 * Changes the attributes of a window and reports them back to a client. A change request is a bit
 * mask with one value per set bit: the bits are taken from lowest to highest, and each goes with
 * its value to a handler that edits the window's flags, its paints or its optional record. What
 * the handlers learn on the way is gathered in one record and acted on after the last of them,
 * when the screen is told and the border repainted. The first error ends the pass, and the changes
 * made before it stay. The query half reads the same flags and records and packs them into a
 * reply.
 */
#include "windowing/window_attributes.h"

#include <bit>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "windowing/events.h"
#include "windowing/cursor.h"
#include "windowing/pixmap.h"
#include "windowing/colormap.h"
#include "windowing/sprite.h"
#include "windowing/window.h"

namespace {

constexpr int AttributesReplySize = 44;

// What one pass over a value list collects besides the window's own changes.
struct AttributeChange {
    WindowNode* window;
    ClientRecord* client;
    // Bits reported to the screen at the end. A handler may clear or swap bits here, so this can
    // differ from the mask the client sent.
    std::uint32_t applied;
    // Set when a value has become equal to the inherited or default one, so that the window's
    // optional record may have become needless.
    bool checkOptional;
    // Set when a parent-relative background comes or goes, which calls for a border repaint even
    // with no border bit in the request.
    bool repaintBorder;
};

void ReleaseBackgroundPixmap(WindowNode* window)
{
    // The background is a union, so its pixmap member may be read only while the kind says pixmap.
    // The kind itself stays as it was, and callers must set the new one.
    if (BackgroundKind(window) == BackgroundPixmap && window->background.pixmap != nullptr) {
        (void)window->drawable.screen->DestroyPixmap(window->background.pixmap);
        window->background.pixmap = nullptr;
    }
}

void ReleaseBorderPixmap(WindowNode* window)
{
    // The border is a union too: with the pixel flag set, the same storage holds a colour and must
    // not be followed as a pointer.
    if (!BorderIsPixel(window) && window->border.pixmap != nullptr) {
        (void)window->drawable.screen->DestroyPixmap(window->border.pixmap);
        window->border.pixmap = nullptr;
    }
}

void SetBackgroundKind(WindowNode* window, std::uint32_t kind)
{
    window->flags = (window->flags & ~BackgroundKindMask) | kind;
}

void SetFlagField(WindowNode* window, std::uint32_t mask, int shift, std::uint32_t value)
{
    // Masking after the shift keeps an oversized value out of the neighbouring fields. Value 5
    // with shift 12 becomes 0x5000 within mask 0xF000, and the bits outside the mask are kept.
    window->flags = (window->flags & ~mask) | ((value << shift) & mask);
}

void SetFlag(WindowNode* window, std::uint32_t flag, bool on)
{
    window->flags = on ? window->flags | flag : window->flags & ~flag;
}

// A pixmap that may serve as the window's background or border, with one more reference for
// it, or null with the error.
PixmapRecord* PaintPixmap(WindowNode* window, std::uint32_t id, ClientRecord* client, int* error)
{
    auto* pixmap = static_cast<PixmapRecord*>(LookupResourceByType(id, ResourceTypePixmap));
    if (pixmap == nullptr) {
        client->errorValue = id;
        *error = BadPixmap;
        return nullptr;
    }
    // The pixmap must have the window's own depth and screen; otherwise the result is BadMatch and
    // no reference is taken.
    if (pixmap->drawable.depth != window->drawable.depth || pixmap->drawable.screen != window->drawable.screen) {
        *error = BadMatch;
        return nullptr;
    }
    // The reference is taken before the caller releases the old paint, so setting the pixmap a
    // window already uses cannot drop its count to zero in between.
    ++pixmap->referenceCount;
    return pixmap;
}

int ChangeBackPixmap(AttributeChange& change, std::uint32_t value)
{
    WindowNode* window = change.window;
    if (BackgroundKind(window) == BackgroundParentRelative)
        change.repaintBorder = true;
    if (value == 0 || value == ParentRelative) {
        if (value == ParentRelative) {
            // A parent-relative background shows the parent's paint, which only works at equal
            // depth. A root has no parent and skips the test.
            if (window->parent != nullptr && window->parent->drawable.depth != window->drawable.depth)
                return BadMatch;
            change.repaintBorder = true;
        }
        const bool hadPixmap = BackgroundKind(window) == BackgroundPixmap;
        ReleaseBackgroundPixmap(window);
        // Only a window with a parent takes the kind None or ParentRelative. A root that had a
        // pixel background keeps it.
        if (window->parent != nullptr) {
            SetBackgroundKind(window, value == 0 ? BackgroundNone : BackgroundParentRelative);
        } else if (hadPixmap) {
            // A root has no default tile of its own yet; it must not keep a released pixmap.
            SetBackgroundKind(window, BackgroundPixel);
            window->background.pixel = window->drawable.screen->blackPixel;
        }
        return 0;
    }
    int error = 0;
    PixmapRecord* pixmap = PaintPixmap(window, value, change.client, &error);
    if (pixmap == nullptr)
        return error;
    // The old background goes only once the new pixmap has been found and matched, so a failed
    // lookup leaves the window's paint as it was.
    ReleaseBackgroundPixmap(window);
    SetBackgroundKind(window, BackgroundPixmap);
    window->background.pixmap = pixmap;
    return 0;
}

int ChangeBorderPixmap(AttributeChange& change, std::uint32_t value)
{
    WindowNode* window = change.window;
    // Zero means copy from parent: the border is taken over once, as it is now, and later changes
    // of the parent's border do not follow. A root, or a window of another depth than its parent,
    // gets BadMatch.
    if (value == 0) {
        WindowNode* parent = window->parent;
        if (parent == nullptr || parent->drawable.depth != window->drawable.depth)
            return BadMatch;
        ReleaseBorderPixmap(window);
        window->border = parent->border;
        if (BorderIsPixel(parent)) {
            window->flags |= BorderIsPixelFlag;
            // What was copied is a colour, so the screen must hear of a border pixel and not of a
            // border pixmap.
            change.applied = (change.applied & ~CWBorderPixmap) | CWBorderPixel;
        } else {
            window->flags &= ~BorderIsPixelFlag;
            // Parent and child now point at the same pixmap and each will release it, so the child
            // needs a reference of its own.
            if (window->border.pixmap != nullptr)
                ++window->border.pixmap->referenceCount;
        }
        return 0;
    }
    int error = 0;
    PixmapRecord* pixmap = PaintPixmap(window, value, change.client, &error);
    if (pixmap == nullptr)
        return error;
    ReleaseBorderPixmap(window);
    window->border.pixmap = pixmap;
    window->flags &= ~BorderIsPixelFlag;
    return 0;
}

int ChangeSaveUnder(WindowNode* window, std::uint32_t value)
{
    const bool on = value != 0;
    ScreenRecord* screen = window->drawable.screen;
    // The counter and the screen hooks matter only if the flag really flips on a viewable window
    // that is not a root, and the screen emulates save-under with backing store. Setting the value
    // a window already has falls through to the plain flag write, so the count cannot drift.
    if (window->parent != nullptr && on != ((window->flags & SaveUnderFlag) != 0) && IsViewable(window) &&
        screen->saveUnderSupport == SaveUnderByBackingStore) {
        ViewableSaveUnderDelta += on ? 1 : -1;
        SetFlag(window, SaveUnderFlag, on);
        // The layer handed to the hooks is the window itself unless it has children and the screen
        // can name a layer window with a parent; then it is that parent.
        WindowNode* layer = window;
        if (window->firstChild != nullptr && screen->LayerWindow != nullptr) {
            WindowNode* top = screen->LayerWindow(window);
            layer = top != nullptr && top->parent != nullptr ? top->parent : window;
        }
        // The second hook runs only when the first one answers that something is changing.
        if (screen->SaveUnderChanging != nullptr && screen->SaveUnderChanging(layer, window->nextSibling) &&
            screen->SaveUnderChanged != nullptr)
            screen->SaveUnderChanged(layer, window->nextSibling);
        return 0;
    }
    SetFlag(window, SaveUnderFlag, on);
    return 0;
}

std::uint32_t ShownColormap(WindowNode* window)
{
    // Zero stands for no colormap, which is what an input-only window has.
    return window->drawable.windowClass == InputOnly ? 0 : EffectiveColormap(window);
}

void SendColormapNotify(WindowNode* window, std::uint32_t colormap)
{
    ColormapNotifyFields event{};
    event.code = ColormapNotify;
    event.window = window->drawable.id;
    event.colormap = colormap;
    event.isNew = 1;
    event.state = ColormapIsInstalled(colormap, window) ? ColormapInstalled : ColormapUninstalled;
    (void)NotifyWindowClients(window, &event, 1, nullptr);
}

int ChangeColormap(AttributeChange& change, std::uint32_t value)
{
    WindowNode* window = change.window;
    WindowNode* parent = window->parent;
    std::uint32_t id = value;
    // Zero means copy from parent. That needs a parent with the same visual and a colormap to
    // copy; a window without an optional record inherits its visual, so only one with a record is
    // compared.
    if (id == 0) {
        if (parent == nullptr)
            return BadMatch;
        if (window->optional != nullptr && window->optional->visual != EffectiveVisual(parent))
            return BadMatch;
        if (parent->drawable.windowClass == InputOnly)
            return BadMatch;
        id = EffectiveColormap(parent);
        if (id == 0)
            return BadMatch;
    }
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(id, ResourceTypeColormap));
    if (colormap == nullptr) {
        change.client->errorValue = id;
        return BadColor;
    }
    // A colormap fits only if it was made for the window's effective visual and on the same
    // screen.
    if (colormap->visual == nullptr || colormap->visual->visualId != EffectiveVisual(window) ||
        colormap->screen != window->drawable.screen)
        return BadMatch;
    // Setting the colormap already in effect succeeds without creating records or sending an
    // event.
    if (id == ShownColormap(window))
        return 0;
    if (window->optional == nullptr) {
        if (!EnsureWindowOptional(window))
            return BadAlloc;
    } else if (parent != nullptr && ShownColormap(parent) == id) {
        // The window had a record already and now agrees with its parent. A record created just
        // above needs no such check, since its new id differs from the one inherited until now.
        change.checkOptional = true;
    }
    // Children that inherit keep the colormap they had.
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        // This has to finish before the window's own colormap is written, or the children would
        // inherit the new one. A failed allocation also returns with the window's colormap still
        // unchanged.
        if (child->optional == nullptr && !EnsureWindowOptional(child))
            return BadAlloc;
    }
    window->optional->colormap = id;
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        // A child that already used the new colormap now agrees with its parent and may no longer
        // need its record.
        if (child->optional != nullptr && child->optional->colormap == id)
            DropWindowOptionalIfDefault(child);
    }
    SendColormapNotify(window, id);
    return 0;
}

CursorRecord* ShownCursor(WindowNode* window)
{
    // The flag marks a window set to no cursor, as opposed to one that inherits, so the search
    // stops here without asking the ancestors.
    if (window->flags & CursorIsNoneFlag)
        return nullptr;
    const WindowInheritables* optional = window->optional != nullptr ? window->optional : AncestorWithOptional(window);
    return optional != nullptr ? optional->cursor : nullptr;
}

int ChangeCursor(AttributeChange& change, std::uint32_t value)
{
    WindowNode* window = change.window;
    CursorRecord* cursor = nullptr;
    if (value != 0) {
        cursor = static_cast<CursorRecord*>(LookupResourceByType(value, ResourceTypeCursor));
        if (cursor == nullptr) {
            change.client->errorValue = value;
            return BadCursor;
        }
    } else if (window->parent == nullptr) {
        // A root has nobody to inherit from, so zero gives it the server's root cursor instead of
        // none.
        cursor = rootCursor;
    }
    if (cursor == ShownCursor(window))
        return 0;
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        // Children that inherit get a record first, so they keep the cursor they show now. Those
        // flagged as having none do not depend on the parent and are passed over.
        if (child->optional == nullptr && !(child->flags & CursorIsNoneFlag) && !EnsureWindowOptional(child))
            return BadAlloc;
    }
    CursorRecord* old = nullptr;
    if (cursor != nullptr) {
        if (window->optional != nullptr) {
            if (window->parent != nullptr && ShownCursor(window->parent) == cursor)
                change.checkOptional = true;
        } else if (!EnsureWindowOptional(window)) {
            return BadAlloc;
        }
        // The record's reference moves to the local pointer and is given back at the end; the new
        // cursor gets its own reference before it is stored.
        old = window->optional->cursor;
        AddCursorReference(cursor);
        window->optional->cursor = cursor;
        window->flags &= ~CursorIsNoneFlag;
        for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
            if (child->optional != nullptr && child->optional->cursor == cursor)
                DropWindowOptionalIfDefault(child);
        }
    } else {
        window->flags |= CursorIsNoneFlag;
        if (window->optional != nullptr) {
            old = window->optional->cursor;
            window->optional->cursor = nullptr;
            change.checkOptional = true;
        }
    }
    if (IsRealized(window))
        WindowCursorChanged(window);
    // Released last, after the pointer code has been told of the change, so the old cursor keeps
    // this reference while the shown one is being switched.
    if (old != nullptr)
        (void)dixFreeCursor(old, 0);
    return 0;
}

int ChangeOne(AttributeChange& change, std::uint32_t bit, std::uint32_t value)
{
    WindowNode* window = change.window;
    ClientRecord* client = change.client;
    // Gravities, backing store and booleans are one-byte values, so the upper bytes are ignored:
    // 0x305 is read as 5. Range checks and the reported error value use this byte.
    const std::uint32_t low = value & 0xFF;
    switch (bit) {
    case CWBackPixmap:
        return ChangeBackPixmap(change, value);
    case CWBackPixel:
        if (BackgroundKind(window) == BackgroundParentRelative)
            change.repaintBorder = true;
        // The release must come before the pixel is stored: both share the union, and writing the
        // pixel first would overwrite the pointer and lose the reference.
        ReleaseBackgroundPixmap(window);
        SetBackgroundKind(window, BackgroundPixel);
        window->background.pixel = value;
        // The pixel bit is higher than the pixmap bit, so with both in one request the pixel comes
        // second and wins, and the screen is told only of the pixel.
        change.applied &= ~CWBackPixmap;
        return 0;
    case CWBorderPixmap:
        return ChangeBorderPixmap(change, value);
    case CWBorderPixel:
        ReleaseBorderPixmap(window);
        window->border.pixel = value;
        window->flags |= BorderIsPixelFlag;
        change.applied &= ~CWBorderPixmap;
        return 0;
    case CWBitGravity:
    case CWWinGravity:
        if (low > StaticGravity) {
            client->errorValue = low;
            return BadValue;
        }
        if (bit == CWBitGravity)
            SetFlagField(window, BitGravityMask, BitGravityShift, low);
        else
            SetFlagField(window, WindowGravityMask, WindowGravityShift, low);
        return 0;
    case CWBackingStore:
        if (low > BackingStoreAlways) {
            client->errorValue = low;
            return BadValue;
        }
        SetFlagField(window, BackingStoreMask, BackingStoreShift, low);
        // An explicit choice by a client ends the forced state, so the query reports the chosen
        // value again.
        window->flags &= ~ForcedBackingStoreFlag;
        return 0;
    case CWBackingPlanes:
    case CWBackingPixel: {
        // These are the values reported for a window without a record. Setting one of them on such
        // a window changes nothing, so no record is allocated for it.
        const std::uint32_t fallback = bit == CWBackingPlanes ? AllPlanes : 0;
        if (window->optional == nullptr && value == fallback)
            return 0;
        if (!EnsureWindowOptional(window))
            return BadAlloc;
        if (bit == CWBackingPlanes)
            window->optional->backingBitPlanes = value;
        else
            window->optional->backingPixel = value;
        if (value == fallback)
            change.checkOptional = true;
        return 0;
    }
    case CWOverrideRedirect:
    case CWSaveUnder:
        if (low > 1) {
            client->errorValue = low;
            return BadValue;
        }
        if (bit == CWSaveUnder)
            return ChangeSaveUnder(window, low);
        SetFlag(window, OverrideRedirectFlag, low != 0);
        return 0;
    case CWEventMask:
        return SelectWindowEvents(window, client, value);
    case CWDontPropagate:
        return SetDoNotPropagateMask(window, client, value, &change.checkOptional);
    case CWColormap:
        return ChangeColormap(change, value);
    case CWCursor:
        return ChangeCursor(change, value);
    default:
        return BadValue;
    }
}

bool HasBorder(WindowNode* window)
{
    // A bounding shape counts even at border width zero, because the shape can leave an area
    // outside the window's inside.
    return window->borderWidth != 0 || BoundingShape(window) != nullptr;
}

void RepaintBorder(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord border{};
    // The border is the visible area with the border minus the window's inside. An unobscured 100
    // by 50 window with border width 2 has a clip of 104 by 54, which leaves a frame 2 pixels
    // wide.
    screen->RgnInit(&border, nullptr, 1);
    (void)screen->RgnSubtract(&border, &window->borderClip, &window->windowSize);
    screen->PaintBorder(window, &border, 1);
    screen->RgnUninit(&border);
}

}  // namespace

int dixChangeWindowAttributes(WindowNode* window, std::uint32_t valueMask, const std::uint32_t* values,
                              ClientRecord* client)
{
    // Checked against the whole mask before any value is applied, so a request refused here
    // changes nothing.
    if (window->drawable.windowClass == InputOnly && (valueMask & ~InputOnlyAttributes))
        return BadMatch;
    AttributeChange change{window, client, 0, false, false};
    int error = 0;
    // Each round clears the lowest set bit. Mask 0x0A gives bit 0x02 with the first value, then
    // bit 0x08 with the second.
    for (std::uint32_t rest = valueMask; rest != 0; rest &= rest - 1) {
        const std::uint32_t bit = rest & (~rest + 1);
        // Unknown bits lie above the known ones, so they are met only after the valid attributes
        // of the request have been applied.
        if (bit > CWCursor) {
            client->errorValue = valueMask;
            error = BadValue;
            break;
        }
        change.applied |= bit;
        // The value pointer advances once per bit, so the caller must supply as many values as the
        // mask has set bits.
        error = ChangeOne(change, bit, *values++);
        if (error != 0) {
            change.applied &= ~bit;
            break;
        }
    }
    // Done once after the loop, also after an error, because a later handler in the same request
    // may still read or fill the record.
    if (change.checkOptional)
        DropWindowOptionalIfDefault(window);
    ScreenRecord* screen = window->drawable.screen;
    (void)screen->WindowAttributesChanged(window, change.applied);
    // Only a viewable window with something to show as a border is repainted, after the screen has
    // heard of the new attributes.
    if (((change.applied & (CWBorderPixmap | CWBorderPixel)) || change.repaintBorder) && IsViewable(window) &&
        HasBorder(window))
        RepaintBorder(window);
    return error;
}

bool ColormapIsInstalled(std::uint32_t colormap, WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    if (screen->ListInstalledColormaps == nullptr || screen->maxInstalledColormaps <= 0)
        return false;
    // The array is sized for the screen's maximum, with the product computed in 64 bits so it
    // cannot overflow an int. If the allocation fails, the colormap counts as not installed.
    auto* ids = static_cast<std::uint32_t*>(
        xalloc(std::int64_t{screen->maxInstalledColormaps} * std::int64_t{sizeof(std::uint32_t)}));
    if (ids == nullptr)
        return false;
    const int count = screen->ListInstalledColormaps(screen, ids);
    bool found = false;
    // The index is held below both the returned count and the array's size, so a larger count
    // cannot cause a read past the end.
    for (int i = 0; i < count && i < screen->maxInstalledColormaps && !found; ++i)
        found = ids[i] == colormap;
    xfree(ids);
    return found;
}

void dixGetWindowAttributes(WindowNode* window, ClientRecord* client)
{
    std::uint8_t reply[AttributesReplySize] = {};
    std::uint32_t backingStore = (window->flags & BackingStoreMask) >> BackingStoreShift;
    // Backing store forced on by the server is not reported as the client's choice: a stored 1
    // with the flag set is answered as 0, while 2 stays 2.
    if ((window->flags & ForcedBackingStoreFlag) && backingStore != BackingStoreAlways)
        backingStore = 0;
    const WindowInheritables* own = window->optional;
    const std::uint32_t colormap = ShownColormap(window);
    std::uint8_t mapState = MapStateUnmapped;
    // A mapped window that is not realized, for example below an unmapped ancestor, is reported as
    // unviewable.
    if (IsMapped(window))
        mapState = IsRealized(window) ? MapStateViewable : MapStateUnviewable;
    // The length counts four-byte units beyond the 32 bytes every reply has: 44 - 32 = 12 bytes,
    // which makes 3.
    PutReplyHeader(reply, client, 3);
    reply[1] = static_cast<std::uint8_t>(backingStore);
    PutCard32(reply, 8, EffectiveVisual(window));
    PutCard16(reply, 12, window->drawable.windowClass);
    reply[14] = static_cast<std::uint8_t>((window->flags & BitGravityMask) >> BitGravityShift);
    reply[15] = static_cast<std::uint8_t>((window->flags & WindowGravityMask) >> WindowGravityShift);
    PutCard32(reply, 16, own != nullptr ? own->backingBitPlanes : AllPlanes);
    PutCard32(reply, 20, own != nullptr ? own->backingPixel : 0);
    reply[24] = (window->flags & SaveUnderFlag) ? 1 : 0;
    // Colormap zero is answered as not installed without asking the screen.
    reply[25] = colormap != 0 && ColormapIsInstalled(colormap, window) ? 1 : 0;
    reply[26] = mapState;
    reply[27] = (window->flags & OverrideRedirectFlag) ? 1 : 0;
    PutCard32(reply, 28, colormap);
    PutCard32(reply, 32, CombinedEventMask(window));
    // This is the asking client's own selection; the field before it combines the masks of all
    // clients.
    PutCard32(reply, 36, ClientEventMask(window, client));
    PutCard16(reply, 40, static_cast<std::uint16_t>(WindowDoNotPropagateMask(window)));
    WriteReplyToClient(client, GetWindowAttributesOpcode, AttributesReplySize, reply);
}
