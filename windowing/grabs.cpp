/*
 * Keeps the records of which client has grabbed which input device, and routes events by them.
 * Passive grabs are linked from a window's optional record and also registered as resources, so
 * both places must be kept in step. A press is tried against the windows of the focus trace and
 * then the pointer trace; the first match goes to the device's activateGrab procedure, which for
 * the core devices copies it into the device. Until the grab ends, DeliverToGrab sends events by
 * that copy and freezes devices for synchronous modes. Matching compares modifiers and detail,
 * each an exact value or Any with an optional exception mask.
 */
#include "windowing/grabs.h"

#include <cstring>
#include <initializer_list>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "server/protocol/input.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/event/mouse_capture.h"
#include "windowing/cursor.h"
#include "windowing/events.h"
#include "windowing/focus.h"
#include "windowing/frozen_input.h"
#include "windowing/sprite.h"
#include "windowing/window.h"

namespace {

// AnyKey and AnyButton are both 0 in the X protocol, so one constant serves key and button grabs
// alike.
constexpr std::uint16_t AnyDetail = AnyKey;
// Eight 32-bit words give one bit for each of the 256 possible keycodes, buttons or modifier
// combinations.
constexpr int MaskWords = 8;

int ClientIndexOfGrab(const GrabEntry* grab)
{
    // The owner is not stored in the grab; it is read out of the resource id. Even a grab that is
    // no resource therefore needs an id from its client's range.
    return ClientIndexOfId(grab->resourceId);
}

bool SameClient(const GrabEntry* a, const GrabEntry* b)
{
    return ClientIndexOfGrab(a) == ClientIndexOfGrab(b);
}

// A set bit means the value is still covered, a clear one that it was taken out. Value 38 is bit 6
// of word 1. Values of 256 and above, such as AnyModifier, count as not covered.
bool MaskHas(const std::uint32_t* mask, std::uint16_t value)
{
    return value < 32 * MaskWords && ((mask[value >> 5] >> (value & 31)) & 1u) != 0;
}

// Two Any values do not match here; that case belongs to DetailInMask, which also looks at the
// exception mask.
bool DetailValuesMatch(const GrabDetail& first, const GrabDetail& second, std::uint16_t any)
{
    return first.exact != any && second.exact != any && first.exact == second.exact;
}

GrabEntry* PassiveGrabsOf(const WindowNode* window)
{
    return window->optional != nullptr ? window->optional->passiveGrabs : nullptr;
}

bool IsCoreDevice(const InputDevice* device)
{
    return device != nullptr && (device == inputDevices.coreKeyboard || device == inputDevices.corePointer);
}

// Through the resource, so the table forgets the id too; a grab whose resource is missing
// would otherwise stay linked for ever.
void DeletePassiveGrab(GrabEntry* grab)
{
    // Read first, because deleting the resource normally frees the grab through
    // FreePassiveGrabEntry.
    WindowNode* window = grab->window;
    DeleteResource(grab->resourceId, ResourceTypeNone);
    // From here the grab may already be freed, so it is compared by address only and touched again
    // only if it is still found in the list. The list head is fetched anew because the window's
    // optional record may have gone with its last grab.
    for (GrabEntry* g = PassiveGrabsOf(window); g != nullptr; g = g->next) {
        if (g == grab) {
            (void)FreePassiveGrabEntry(grab, grab->resourceId);
            return;
        }
    }
}

// The client's grab the new one replaces: same device, type, modifier device and values.
GrabEntry* ReplacedGrab(const GrabEntry* grab)
{
    // Exception masks are left out of the comparison, so an Any grab that ungrabs have cut down is
    // still replaced by a fresh, whole one. The new grab is already linked when this runs and has
    // to be skipped.
    for (GrabEntry* g = PassiveGrabsOf(grab->window); g != nullptr; g = g->next) {
        if (g != grab && SameClient(g, grab) && g->device == grab->device && g->type == grab->type &&
            g->modifierDevice == grab->modifierDevice && g->modifiers.exact == grab->modifiers.exact &&
            g->detail.exact == grab->detail.exact)
            return g;
    }
    return nullptr;
}

// A device's grab copy keeps nothing of the passive grab it came from that an ungrab frees.
void CopyIntoDevice(InputDevice* device, const GrabEntry* grab)
{
    device->grabCopy = *grab;
    device->grabCopy.next = nullptr;
    device->grabCopy.modifiers.exceptionMask = nullptr;
    device->grabCopy.detail.exceptionMask = nullptr;
    // The device points at its own copy, so the passive grab may be ungrabbed and freed while the
    // active grab goes on. A null device->grab means that the device is not grabbed.
    device->grab = &device->grabCopy;
}

// During a replay of frozen events the replayed event's time counts instead of the caller's.
// GrabCoreDevice later refuses requests older than this stamp, so a stamp that is too late would
// turn away valid ones.
WideTimeStamp GrabStartTime(std::uint32_t months, std::uint32_t milliseconds)
{
    return ReplayingFrozenEvents() ? ReplayEventTime() : WideTimeStamp{months, milliseconds};
}

// freezingGrab holds the address of some device's grabCopy. That storage is used again by the
// device's next grab, so a pointer left behind would make the old freeze look like the work of the
// new grab.
void DropFreezingGrabsOf(const GrabEntry* grab)
{
    for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next) {
        if (d->freezingGrab == grab)
            d->freezingGrab = nullptr;
    }
}

// Only the asynchronous modes have a flag, so a clear bit stands for synchronous.
int ModeOf(const GrabEntry* grab, std::uint32_t asyncFlag)
{
    return (grab->flags & asyncFlag) != 0 ? GrabModeAsync : GrabModeSync;
}

bool ConfineWindowUsable(WindowNode* confine)
{
    // No confine window means no restriction. Otherwise the window must be realized and have a
    // non-empty border region, or the pointer would have nowhere to stay.
    if (confine == nullptr)
        return true;
    ScreenRecord* screen = confine->drawable.screen;
    return IsRealized(confine) && screen->RgnNotEmpty(&confine->borderSize);
}

std::uint16_t ModifierStateFor(const GrabEntry* grab, const InputDevice* device, int type)
{
    const InputDevice* modifierDevice = grab->modifierDevice;
    if (modifierDevice == nullptr || modifierDevice->keys == nullptr)
        return 0;
    // The X protocol matches a key press on the modifiers held just before it, hence prevState.
    // With the current state, a grab on a modifier key without modifiers could miss because of the
    // bit that key has just set.
    if (modifierDevice == device && type == KeyPress)
        return modifierDevice->keys->prevState;
    return modifierDevice->keys->state;
}

bool TriedWindowActivates(WindowNode* window, InputDevice* device, std::uint8_t* event, int count)
{
    return window->optional != nullptr && ActivateMatchingPassiveGrab(window, device, event, count);
}

}  // namespace

// With a mask that lacks 38, Any covers 39 but not 38. It does not cover a second Any either,
// since the mask leaves something out; only an Any without a mask covers another Any.
bool DetailInMask(const GrabDetail& first, const GrabDetail& second, std::uint16_t any)
{
    return first.exact == any &&
           (first.exceptionMask == nullptr || (second.exact != any && MaskHas(first.exceptionMask, second.exact)));
}

bool DetailCovers(const GrabDetail& first, const GrabDetail& second, std::uint16_t any)
{
    return DetailInMask(first, second, any) || DetailValuesMatch(first, second, any);
}

bool GrabCovers(const GrabEntry* a, const GrabEntry* b)
{
    return DetailCovers(a->modifiers, b->modifiers, AnyModifier) && DetailCovers(a->detail, b->detail, AnyDetail);
}

bool PassiveGrabsConflict(const GrabEntry* a, const GrabEntry* b)
{
    if (a->device != b->device || a->modifierDevice != b->modifierDevice || a->type != b->type)
        return false;
    // The last two tests catch grabs that cross without either covering the other. Key 38 with
    // AnyModifier and AnyKey with modifiers 4 are such a pair: both stand for key 38 with
    // modifiers 4.
    return GrabCovers(a, b) || GrabCovers(b, a) ||
           (DetailCovers(b->detail, a->detail, AnyDetail) && DetailCovers(a->modifiers, b->modifiers, AnyModifier)) ||
           (DetailCovers(a->detail, b->detail, AnyDetail) && DetailCovers(b->modifiers, a->modifiers, AnyModifier));
}

std::uint32_t* MaskWithoutDetail(const std::uint32_t* mask, std::uint16_t value)
{
    auto* result = static_cast<std::uint32_t*>(xalloc(MaskWords * sizeof(std::uint32_t)));
    if (result == nullptr)
        return nullptr;
    // A null mask stands for no exceptions, so the copy starts with all bits set. The caller owns
    // the result, and the given mask is left alone.
    if (mask != nullptr)
        std::memcpy(result, mask, MaskWords * sizeof(std::uint32_t));
    else
        std::memset(result, 0xFF, MaskWords * sizeof(std::uint32_t));
    // For 38 this clears bit 6 of word 1. A value outside the mask leaves the copy as it was.
    if (value < 32 * MaskWords)
        result[value >> 5] &= ~(1u << (value & 31));
    return result;
}

GrabEntry* NewGrabRecord(int clientIndex, InputDevice* device, WindowNode* window, std::uint32_t eventMask,
                         bool ownerEvents, int keyboardMode, int pointerMode, InputDevice* modifierDevice,
                         std::uint16_t modifiers, int type, int keyOrButton, WindowNode* confineWindow,
                         CursorRecord* cursor)
{
    auto* grab = static_cast<GrabEntry*>(xallocZeroed(sizeof(GrabEntry)));
    if (grab == nullptr)
        return nullptr;
    // The id comes from the client's range, which is what lets ClientIndexOfGrab find the owner.
    // The record is neither linked nor registered here; the caller does both.
    grab->resourceId = FakeClientID(clientIndex);
    grab->device = device;
    grab->window = window;
    grab->flags = (ownerEvents ? GrabOwnerEvents : 0) | (keyboardMode == GrabModeAsync ? GrabKeyboardAsync : 0) |
                  (pointerMode == GrabModeAsync ? GrabPointerAsync : 0) |
                  (IsCoreDevice(device) ? GrabDeviceIsCore : 0) |
                  (IsCoreDevice(modifierDevice) ? GrabModifierDeviceIsCore : 0);
    grab->type = static_cast<std::uint8_t>(type);
    grab->modifiers = {modifiers, nullptr};
    grab->modifierDevice = modifierDevice;
    // An event carries its key or button in one byte, so only the low byte is kept.
    grab->detail = {static_cast<std::uint16_t>(keyOrButton & 0xFF), nullptr};
    grab->confineWindow = confineWindow;
    grab->cursor = cursor;
    grab->eventMask = eventMask;
    // FreeGrabRecord gives this reference back, so each record with a cursor holds exactly one.
    if (cursor != nullptr)
        AddCursorReference(cursor);
    return grab;
}

// Accepts null, which RemovePassiveGrab relies on when a split could not be allocated. It does not
// unlink, so a grab that is in a window's list has to go through FreePassiveGrabEntry.
void FreeGrabRecord(GrabEntry* grab)
{
    if (grab == nullptr)
        return;
    xfree(grab->modifiers.exceptionMask);
    xfree(grab->detail.exceptionMask);
    if (grab->cursor != nullptr)
        (void)dixFreeCursor(grab->cursor, 0);
    xfree(grab);
}

int FreePassiveGrabEntry(void* value, std::uint32_t)
{
    auto* grab = static_cast<GrabEntry*>(value);
    WindowNode* window = grab->window;
    // A grab whose registration failed was never linked.
    if (window->optional != nullptr) {
        // Walking the links rather than the entries lets the first grab be unlinked in the same
        // way as a later one.
        for (GrabEntry** link = &window->optional->passiveGrabs; *link != nullptr; link = &(*link)->next) {
            if (*link == grab) {
                *link = grab->next;
                if (window->optional->passiveGrabs == nullptr)
                    DropWindowOptionalIfDefault(window);
                // The walk has to stop here: link may point into the optional record that was just
                // dropped.
                break;
            }
        }
    }
    FreeGrabRecord(grab);
    return 0;
}

int InstallPassiveGrab(GrabEntry* grab)
{
    WindowNode* window = grab->window;
    for (GrabEntry* g = PassiveGrabsOf(window); g != nullptr; g = g->next) {
        // Only other clients' grabs stand in the way; a client may overlap its own. Nothing is
        // linked yet, so a refusal just frees the record.
        if (!SameClient(g, grab) && PassiveGrabsConflict(g, grab)) {
            FreeGrabRecord(grab);
            return BadAccess;
        }
    }
    if (!EnsureWindowOptional(window)) {
        FreeGrabRecord(grab);
        return BadAlloc;
    }
    // New grabs go to the front, and ActivateMatchingPassiveGrab takes the first match, so of a
    // client's overlapping grabs the latest wins.
    grab->next = window->optional->passiveGrabs;
    window->optional->passiveGrabs = grab;
    // The grab is linked before it is registered. A failed registration runs the delete function,
    // which unlinks and frees the grab, so it must not be freed again here.
    if (!AddResource(grab->resourceId, ResourceTypePassiveGrab, grab))
        return BadAlloc;
    // The protocol lets a client's new grab override its earlier one for the same combination;
    // kept behind it, the old one would linger with its mask, modes and cursor, and a client
    // that grabs again at every focus change would grow the list without end.
    while (GrabEntry* replaced = ReplacedGrab(grab))
        DeletePassiveGrab(replaced);
    return Success;
}

// Works in two steps: the loop only collects deletions, new masks and split grabs, and the list is
// changed once everything has been allocated. That is how a failure can leave the client's grabs
// as they were.
bool RemovePassiveGrab(const GrabEntry* grabTemplate)
{
    WindowNode* window = grabTemplate->window;
    // Each grab adds at most one entry to each array, so the length of the list is room enough for
    // all four.
    int length = 0;
    for (GrabEntry* g = PassiveGrabsOf(window); g != nullptr; g = g->next)
        ++length;
    if (length == 0)
        return true;
    const std::int64_t bytes = std::int64_t{length} * std::int64_t{sizeof(void*)};
    auto* deletions = static_cast<GrabEntry**>(xalloc(bytes));
    auto* additions = static_cast<GrabEntry**>(xalloc(bytes));
    auto* changedMasks = static_cast<std::uint32_t***>(xalloc(bytes));
    auto* newMasks = static_cast<std::uint32_t**>(xalloc(bytes));
    bool ok = deletions != nullptr && additions != nullptr && changedMasks != nullptr && newMasks != nullptr;
    int deleted = 0;
    int added = 0;
    int changed = 0;
    // Prepares the shorter mask and remembers the field it belongs in. The grab itself keeps its
    // old mask until the commit.
    const auto loseValue = [&](GrabDetail* detail, std::uint16_t value) {
        std::uint32_t* mask = MaskWithoutDetail(detail->exceptionMask, value);
        if (mask == nullptr) {
            ok = false;
            return;
        }
        changedMasks[changed] = &detail->exceptionMask;
        newMasks[changed++] = mask;
    };
    const bool specificDetail = grabTemplate->detail.exact != AnyDetail;
    const bool specificModifiers = grabTemplate->modifiers.exact != AnyModifier;
    for (GrabEntry* g = PassiveGrabsOf(window); g != nullptr && ok; g = g->next) {
        if (!SameClient(g, grabTemplate) || !PassiveGrabsConflict(g, grabTemplate))
            continue;
        const bool anyDetail = g->detail.exact == AnyDetail;
        const bool anyModifiers = g->modifiers.exact == AnyModifier;
        // The template stands for everything the grab does, so nothing of it remains. The other
        // branches handle grabs that are only partly removed.
        if (GrabCovers(grabTemplate, g)) {
            deletions[deleted++] = g;
        } else if (!anyDetail && anyModifiers) {
            // Grab: key 38 with AnyModifier. Ungrabbing 38 with modifiers 4 leaves key 38 with
            // every modifier combination but 4.
            loseValue(&g->modifiers, grabTemplate->modifiers.exact);
        } else if (anyDetail && !anyModifiers) {
            // The mirror case: the grab has AnyKey with fixed modifiers and loses the one key.
            loseValue(&g->detail, grabTemplate->detail.exact);
        } else if (specificDetail && specificModifiers) {
            // Here the grab is Any in both parts and one single pair is to go, which one exception
            // mask cannot express. For key 38 with modifiers 4, the grab gives up key 38
            // altogether, and a second grab takes key 38 with all modifiers but 4.
            loseValue(&g->detail, grabTemplate->detail.exact);
            if (!ok)
                break;
            GrabEntry* split = NewGrabRecord(ClientIndexOfGrab(g), g->device, g->window, g->eventMask, false,
                                             GrabModeSync, GrabModeSync, g->modifierDevice, AnyModifier, g->type,
                                             grabTemplate->detail.exact, g->confineWindow, g->cursor);
            // Starts from the grab's own modifier exceptions, so combinations ungrabbed earlier do
            // not come back through the split.
            std::uint32_t* splitMask =
                split != nullptr ? MaskWithoutDetail(g->modifiers.exceptionMask, grabTemplate->modifiers.exact)
                                 : nullptr;
            if (splitMask == nullptr) {
                FreeGrabRecord(split);
                ok = false;
                break;
            }
            // Replaces the flags made from the placeholder modes and owner-events value passed
            // above, so the split behaves just like the grab it came from.
            split->flags = g->flags;
            split->modifiers.exceptionMask = splitMask;
            // A failed registration has freed the split through its delete function.
            if (!AddResource(split->resourceId, ResourceTypePassiveGrab, split)) {
                ok = false;
                break;
            }
            // Recorded only after registration succeeded, so the undo below does not delete a
            // split that is already freed.
            additions[added++] = split;
        } else if (specificDetail) {
            // The template takes the key with any modifiers, so one exception in the detail is
            // enough.
            loseValue(&g->detail, grabTemplate->detail.exact);
        } else {
            loseValue(&g->modifiers, grabTemplate->modifiers.exact);
        }
    }
    if (ok) {
        // Additions go in before any deletion. The list is not empty at this point, so the
        // optional record exists; deleting the last grab could drop it.
        for (int i = 0; i < added; ++i) {
            additions[i]->next = window->optional->passiveGrabs;
            window->optional->passiveGrabs = additions[i];
        }
        for (int i = 0; i < changed; ++i) {
            xfree(*changedMasks[i]);
            *changedMasks[i] = newMasks[i];
        }
        for (int i = 0; i < deleted; ++i)
            DeletePassiveGrab(deletions[i]);
    } else {
        // The splits were registered but never linked, so deleting their resources frees them. The
        // old masks are still in place, and only the new ones need freeing.
        for (int i = 0; i < added; ++i)
            DeleteResource(additions[i]->resourceId, ResourceTypeNone);
        for (int i = 0; i < changed; ++i)
            xfree(newMasks[i]);
    }
    xfree(deletions);
    xfree(additions);
    xfree(changedMasks);
    xfree(newMasks);
    return ok;
}

void FreeWindowPassiveGrabs(WindowNode* window)
{
    // Each deletion unlinks the head, so the head is read again every time; the loop also ends
    // when the optional record itself is gone.
    while (GrabEntry* grab = PassiveGrabsOf(window))
        DeletePassiveGrab(grab);
}

void StartPointerGrab(InputDevice* device, GrabEntry* grab, std::uint32_t months, std::uint32_t milliseconds,
                      bool fromPassiveGrab)
{
    // When one grab replaces another, the pointer leaves the old grab's window, not the window it
    // is really over.
    WindowNode* oldWindow = device->grab != nullptr ? device->grab->window : sprite.window;
    if (WindowNode* confine = grab->confineWindow) {
        // The old coordinates belong to another screen, so the pointer starts from the origin
        // before it is confined.
        if (confine->drawable.screen != sprite.physical.screen) {
            sprite.physical.x = 0;
            sprite.physical.y = 0;
        }
        ConfineSpriteToWindow(confine, false, true);
    }
    if (oldWindow != nullptr)
        GenerateCrossingEvents(oldWindow, grab->window, NotifyGrab);
    SetMotionHintWindow(nullptr);
    device->grabTime = GrabStartTime(months, milliseconds);
    // This reference belongs to the device's copy, apart from the one the passive grab holds.
    // EndPointerGrab releases it.
    if (grab->cursor != nullptr)
        AddCursorReference(grab->cursor);
    CopyIntoDevice(device, grab);
    device->fromPassiveGrab = fromPassiveGrab ? 1 : 0;
    ChooseSpriteCursor();
    // The device's own mode comes first and the other device's second; StartKeyboardGrab passes
    // the two flags the other way round.
    SetGrabSyncModes(device, ModeOf(grab, GrabPointerAsync), ModeOf(grab, GrabKeyboardAsync));
    GrabPointer(device->grabCopy.window);
}

void EndPointerGrab(InputDevice* device)
{
    GrabEntry* grab = device->grab;
    if (grab == nullptr)
        return;
    SetMotionHintWindow(nullptr);
    // Taken while the grab still stands: grab points at grabCopy, which the device's next grab
    // overwrites.
    WindowNode* grabWindow = grab->window;
    const bool confined = grab->confineWindow != nullptr;
    CursorRecord* cursor = grab->cursor;
    device->grab = nullptr;
    device->syncState = SyncNotGrabbed;
    device->fromPassiveGrab = 0;
    // Has to come before RecomputeFreezes, or devices held by this grab would still count as
    // frozen.
    DropFreezingGrabsOf(grab);
    if (sprite.window != nullptr)
        GenerateCrossingEvents(grabWindow, sprite.window, NotifyUngrab);
    if (confined) {
        if (WindowNode* root = PointerRootWindow())
            ConfineSpriteToWindow(root, false, false);
    }
    ChooseSpriteCursor();
    // Released only after the sprite's cursor has been chosen anew, so the grab's cursor is not
    // freed while it may still be showing.
    if (cursor != nullptr)
        (void)dixFreeCursor(cursor, 0);
    RecomputeFreezes();
    ReleasePointer(grabWindow);
}

void StartKeyboardGrab(InputDevice* device, GrabEntry* grab, std::uint32_t months, std::uint32_t milliseconds,
                       bool fromPassiveGrab)
{
    // Focus events start from the window that had the keyboard: the earlier grab's window, else
    // the focus, else, for a device without focus, the window under the pointer.
    WindowNode* oldWindow = nullptr;
    if (device->grab != nullptr)
        oldWindow = device->grab->window;
    else if (device->focus != nullptr)
        oldWindow = ResolvedFocus(device);
    else
        oldWindow = sprite.window;
    if (device->valuators != nullptr)
        SetMotionHintWindow(nullptr);
    GenerateFocusEvents(device, oldWindow, grab->window, NotifyGrab);
    device->grabTime = GrabStartTime(months, milliseconds);
    CopyIntoDevice(device, grab);
    // No reference is taken for a keyboard grab, so none may be kept.
    device->grabCopy.cursor = nullptr;
    device->fromPassiveGrab = fromPassiveGrab ? 1 : 0;
    SetGrabSyncModes(device, ModeOf(grab, GrabKeyboardAsync), ModeOf(grab, GrabPointerAsync));
    GrabKeyboard(device->grabCopy.window);
}

void EndKeyboardGrab(InputDevice* device)
{
    GrabEntry* grab = device->grab;
    if (grab == nullptr)
        return;
    // Where the keyboard returns to. Unlike the pointer's case there is no cursor to release,
    // because the copy never kept one.
    WindowNode* focus = device->focus != nullptr ? ResolvedFocus(device) : sprite.window;
    if (device->valuators != nullptr)
        SetMotionHintWindow(nullptr);
    WindowNode* grabWindow = grab->window;
    device->grab = nullptr;
    device->syncState = SyncNotGrabbed;
    device->fromPassiveGrab = 0;
    DropFreezingGrabsOf(grab);
    GenerateFocusEvents(device, grabWindow, focus, NotifyUngrab);
    RecomputeFreezes();
    ReleaseKeyboard(grabWindow);
}

// A malformed request returns an X error. A well-formed one returns Success even when the grab is
// refused, and the reason then stands in *status.
int GrabCoreDevice(ClientRecord* client, InputDevice* device, int thisMode, int otherMode, std::uint32_t windowId,
                   int ownerEvents, std::uint32_t clientTime, std::uint32_t eventMask, int* status)
{
    // The request's time is compared with ClockNow below; with a stale clock, a time the client
    // has just received could seem to lie in the future.
    RefreshClockNow();
    // Both modes and the owner-events flag are 0 or 1 in the protocol, so one range check covers
    // all three.
    for (int value : {thisMode, otherMode, ownerEvents}) {
        if (value != 0 && value != 1) {
            client->errorValue = static_cast<std::uint32_t>(value);
            return BadValue;
        }
    }
    WindowNode* window = LookupWindowById(windowId, client);
    if (window == nullptr)
        return BadWindow;
    // Must lie between the device's last grab time and now, both included. With a grab time of
    // 1000 and a clock of 5000, 999 and 5001 are refused while 1000 and 5000 pass.
    const WideTimeStamp time = StampFromClientTime(clientTime);
    GrabEntry* current = device->grab;
    if (current != nullptr && ClientIndexOfGrab(current) != client->index) {
        *status = AlreadyGrabbed;
    } else if (!IsRealized(window)) {
        *status = GrabNotViewable;
    } else if (TimeStampOrder(time, ClockNow) > 0 || TimeStampOrder(time, device->grabTime) < 0) {
        *status = GrabInvalidTime;
    } else if (device->freezingGrab != nullptr && ClientIndexOfGrab(device->freezingGrab) != client->index) {
        *status = GrabFrozen;
    } else {
        GrabEntry grab{};
        // Serves only to name the owner; an active grab is not entered in the resource table. The
        // record may live on the stack because the core devices' activate procedures copy it.
        grab.resourceId = client->idBase;
        grab.device = device;
        grab.window = window;
        grab.flags = (ownerEvents != 0 ? GrabOwnerEvents : 0) | (thisMode == GrabModeAsync ? GrabKeyboardAsync : 0) |
                     (otherMode == GrabModeAsync ? GrabPointerAsync : 0) |
                     (IsCoreDevice(device) ? GrabDeviceIsCore : 0);
        grab.eventMask = eventMask;
        device->activateGrab(device, &grab, time.months, time.milliseconds, false);
        *status = GrabSuccess;
    }
    return Success;
}

bool ActivateMatchingPassiveGrab(WindowNode* window, InputDevice* device, std::uint8_t* event, int count)
{
    const int type = event[0];
    GrabEntry probe{};
    probe.device = device;
    probe.window = window;
    probe.type = static_cast<std::uint8_t>(type);
    probe.detail = {event[1], nullptr};
    for (GrabEntry* g = PassiveGrabsOf(window); g != nullptr; g = g->next) {
        // Each grab may name its own modifier device, so this part of the probe is filled in again
        // for every entry. The probe holds exact values, so a conflict with it means that the grab
        // matches the press.
        probe.modifierDevice = g->modifierDevice;
        probe.modifiers = {ModifierStateFor(g, device, type), nullptr};
        if (!PassiveGrabsConflict(g, &probe) || !ConfineWindowUsable(g->confineWindow))
            continue;
        ClientRecord* client = ClientInSlot(ClientIndexOfGrab(g));
        device->activateGrab(device, g, ClockNow.months, ClockNow.milliseconds, true);
        FillEventWindowFields(event, window, 0, true);
        // The same mask is passed as selection and as filter, so the press that activates the grab
        // is offered whatever the grab's own event mask says.
        const std::uint32_t mask = EventTypeMasks[type];
        (void)OfferEventToClient(client, event, count, mask, mask, device->grab);
        // A synchronous grab has just frozen the device. The press is saved with it, so that it
        // can be replayed later.
        if (device->syncState == SyncFrozenNoEvent) {
            SaveFrozenEvents(device, event, count);
            device->syncState = SyncFrozenWithEvent;
        }
        return true;
    }
    return false;
}

bool TryPassiveGrabs(InputDevice* device, std::uint8_t* event, int startIndex, int count)
{
    // Only the first button down can activate a grab. The count already includes this press, so a
    // second button makes it 2 and is turned away.
    if (event[0] == ButtonPress && device->buttons != nullptr && device->buttons->buttonsDown != 1)
        return false;
    int i = startIndex;
    if (FocusState* focus = device->focus) {
        for (; i < focus->traceGood; ++i) {
            if (TriedWindowActivates(focus->trace[i], device, event, count))
                return true;
        }
        // With focus trace root, A, B and pointer trace root, A, B, C the search goes on at C.
        // With root, A, D the third windows differ and it stops. If the first loop took no step,
        // there is no previous entry to compare.
        if (focus->window == FocusNone || i >= spriteTrace.count)
            return false;
        // Below the focus only when the focus lies on the pointer's way down.
        if (i > startIndex && spriteTrace.windows[i - 1] != focus->trace[i - 1])
            return false;
    }
    for (; i < spriteTrace.count; ++i) {
        if (TriedWindowActivates(spriteTrace.windows[i], device, event, count))
            return true;
    }
    return false;
}

int DeliverToGrab(std::uint8_t* event, InputDevice* device, bool grabEnds, int count)
{
    GrabEntry* grab = device->grab;
    // A sent event carries an extra bit in its type, which would spoil the lookup in
    // EventTypeMasks.
    const int type = event[0] & ~SentEventBit;
    int deliveries = 0;
    // With owner events the event first takes its normal way through the windows, with the grab
    // passed along. Only if that delivers nothing does it go to the grab window.
    if (grab->flags & GrabOwnerEvents) {
        WindowNode* focus = device->focus != nullptr ? ResolvedFocus(device) : FocusPointerRoot;
        WindowNode* pointerWindow = sprite.window;
        if (focus == FocusPointerRoot) {
            if (pointerWindow != nullptr)
                deliveries = PropagateDeviceEvent(pointerWindow, event, grab, nullptr, device, count);
        } else if (focus != FocusNone) {
            // A pointer inside the focus window starts the event at the pointer's window and ends
            // it at the focus; anywhere else it starts at the focus itself.
            if (pointerWindow != nullptr && (pointerWindow == focus || IsAncestorOf(focus, pointerWindow)))
                deliveries = PropagateDeviceEvent(pointerWindow, event, grab, focus, device, count);
            else
                deliveries = PropagateDeviceEvent(focus, event, grab, focus, device, count);
        }
    }
    if (deliveries == 0) {
        FillEventWindowFields(event, grab->window, 0, true);
        deliveries = OfferEventToClient(ClientInSlot(ClientIndexOfGrab(grab)), event, count, grab->eventMask,
                                        EventTypeMasks[type], grab);
        if (deliveries > 0 && type == MotionNotify)
            SetMotionHintWindow(grab->window);
        if (deliveries <= 0)
            return deliveries;
    }
    // The freeze-next states wait for a delivered event other than motion. If the grab is about to
    // end, there is nothing left to freeze for.
    if (deliveries <= 0 || grabEnds || type == MotionNotify)
        return deliveries;
    const int state = device->syncState;
    if (state != SyncFreezeNextEvent && state != SyncFreezeBothNextEvent)
        return deliveries;
    if (state == SyncFreezeBothNextEvent) {
        for (InputDevice* other = inputDevices.active; other != nullptr; other = other->next) {
            if (other == device)
                continue;
            // A device that the same client holds in the same state freezes on its own account;
            // any other is marked as frozen by this grab.
            if (other->grab != nullptr && SameClient(other->grab, grab) && other->syncState == SyncFreezeBothNextEvent)
                other->syncState = SyncFrozenNoEvent;
            else
                other->freezingGrab = grab;
            // Relies on the order of the sync states: SyncFrozenNoEvent and those after it count
            // as frozen.
            SetDeviceFrozen(other, other->freezingGrab != nullptr || other->syncState >= SyncFrozenNoEvent);
        }
    }
    device->syncState = SyncFrozenWithEvent;
    SetDeviceFrozen(device, true);
    SaveFrozenEvents(device, event, count);
    return deliveries;
}

void EndClientGrabs(ClientRecord* client)
{
    // Ending a grab sends events and can change the state of other devices, so the scan starts
    // again from the head after each one. It ends with a pass that finds nothing.
    for (bool found = true; found;) {
        found = false;
        for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next) {
            if (d->grab != nullptr && ClientIndexOfGrab(d->grab) == client->index && d->deactivateGrab != nullptr) {
                d->deactivateGrab(d);
                found = true;
                break;
            }
        }
    }
}
