/*
 * Keeps one wanted pointer state and one shown state, shared by all screens, and brings the device
 * cursor from the second to the first. Set-up stores each screen's device tables in a private slot
 * and installs the cursor slots, which, like mouse moves, mostly just change the wanted screen,
 * position or cursor. A move also queues a motion event and adds to the history, while the cursor
 * itself follows either at once or when miUpdatePointerSprite compares the two states.
 * miInitPointer has to run for a screen first, since without its private the device calls are
 * skipped.
 */
#include "render/pointer/mi_pointer.h"

#include <cstring>
#include <iterator>

#include "render/input/input_queue.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/protocol/event_fields.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "windowing/events.h"
#include "windowing/sprite.h"

PointerState pointerState = {};

namespace {

// The far edges are exclusive, so positions run from 0 to 32766 until a confine box or a change of
// screen narrows them.
constexpr Box StartLimits = {0, 0, 0x7fff, 0x7fff};

int pointerPrivateIndex = -1;
// The index belongs to one server generation; a mismatch here makes miInitPointer ask for a new
// one.
std::uint32_t pointerPrivateGeneration = 0;

PointerScreenPrivate* PrivateOf(const ScreenRecord* screen)
{
    // Only screens set up by miInitPointer reach here, through the slots it installed or as
    // the pointer's screens, which their close forgets: the index is theirs.
    if (screen == nullptr || pointerPrivateIndex < 0 || pointerPrivateIndex >= screenPrivateCount ||
        screen->privates == nullptr)
        return nullptr;
    return static_cast<PointerScreenPrivate*>(screen->privates[pointerPrivateIndex]);
}

// Both ends are inclusive, so callers holding an exclusive edge pass it less one.
int Clamp(int value, int low, int high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// This and the next three helpers do nothing for a screen without a private; the result of
// SpriteShowCursor is dropped, so a failed show goes unnoticed by the callers.
void ShowCursor(ScreenRecord* screen, CursorRecord* cursor, int x, int y)
{
    if (PointerScreenPrivate* priv = PrivateOf(screen))
        priv->sprite.SpriteShowCursor(screen, cursor, x, y);
}

void MoveCursor(ScreenRecord* screen, int x, int y)
{
    if (PointerScreenPrivate* priv = PrivateOf(screen))
        priv->sprite.SpriteMoveCursor(screen, x, y);
}

void Crossing(ScreenRecord* screen, bool entering)
{
    if (PointerScreenPrivate* priv = PrivateOf(screen))
        priv->screenProcedures.ScreenCrossing(screen, entering);
}

void SwitchEventScreen(ScreenRecord* screen, bool fromCore)
{
    if (PointerScreenPrivate* priv = PrivateOf(screen))
        priv->screenProcedures.SwitchEventScreen(screen, fromCore);
}

// With wait-for-update off the device cursor follows at once on the screen that shows it.
void FollowAtOnce(ScreenRecord* screen, int x, int y)
{
    const PointerScreenPrivate* priv = PrivateOf(screen);
    if (priv == nullptr || priv->waitForUpdate || screen != pointerState.shownScreen)
        return;
    // Noting the position as shown keeps the next miUpdatePointerSprite from moving the cursor
    // there a second time.
    pointerState.shownX = x;
    pointerState.shownY = y;
    MoveCursor(screen, x, y);
}

void RecordMotion(ScreenRecord* screen, int x, int y, std::uint32_t time)
{
    PointerState& state = pointerState;
    // Equal start and end mean an empty ring, so there is no last record to compare with.
    if (state.historyStart != state.historyEnd) {
        // Adding the size before the remainder keeps the index from going negative: with the end
        // at 0, (0 + 256 - 1) % 256 gives 255. Motions with the same time share one record, which
        // holds the latest position.
        MotionHistoryRecord& last = state.history[(state.historyEnd + MotionHistorySize - 1) % MotionHistorySize];
        if (last.time == time) {
            last = MotionHistoryRecord{time, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), screen};
            return;
        }
    }
    state.history[state.historyEnd] =
        MotionHistoryRecord{time, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), screen};
    state.historyEnd = (state.historyEnd + 1) % MotionHistorySize;
    // The end has caught up with the start, which would read as empty, so the oldest record is
    // given up. With the start at 0 and the end stepping from 255 to 0, the start becomes 1 and
    // 255 records remain.
    if (state.historyEnd == state.historyStart)
        state.historyStart = (state.historyStart + 1) % MotionHistorySize;
}

// Runs at the end of each successful miInitPointer, so setting up a further screen also clears the
// position, the history and the cursor to show.
void ResetPointerState()
{
    InputDevice* device = pointerState.pointerDevice;
    std::memset(&pointerState, 0, sizeof pointerState);
    pointerState.limits = StartLimits;
    // The shell names the core pointer once per generation, before or after the screens.
    pointerState.pointerDevice = device;
}

}  // namespace

PointerScreenPrivate* PointerPrivateOf(const ScreenRecord* screen)
{
    return PrivateOf(screen);
}

bool miInitPointer(ScreenRecord* screen, const SpriteProcedures* sprite, const PointerScreenProcedures* procedures,
                   bool waitForUpdate)
{
    // Every slot but the two the queue fills is called without a check.
    if (screen == nullptr || sprite == nullptr || procedures == nullptr ||
        EmptyRequiredSlot(sprite, SpriteProcedureContracts, std::size(SpriteProcedureContracts)) != nullptr ||
        EmptyRequiredSlot(procedures, PointerScreenProcedureContracts, std::size(PointerScreenProcedureContracts)) !=
            nullptr)
        return false;
    // Further screens of the same generation reuse the index.
    if (pointerPrivateGeneration != serverGeneration || pointerPrivateIndex < 0 ||
        pointerPrivateIndex >= screenPrivateCount || screen->privates == nullptr) {
        const int index = NewScreenPrivateIndex();
        if (index < 0)
            return false;
        pointerPrivateIndex = index;
        pointerPrivateGeneration = serverGeneration;
    }
    auto* priv = static_cast<PointerScreenPrivate*>(xalloc(sizeof(PointerScreenPrivate)));
    if (priv == nullptr)
        return false;
    // The tables are copied, so the caller's need not outlive the call, and the defaults filled in
    // below leave them untouched.
    priv->sprite = *sprite;
    priv->screenProcedures = *procedures;
    if (priv->screenProcedures.QueueInputEvent == nullptr)
        priv->screenProcedures.QueueInputEvent = miQueueInputEvent;
    if (priv->screenProcedures.SwitchEventScreen == nullptr)
        priv->screenProcedures.SwitchEventScreen = miSwitchEventScreen;
    priv->waitForUpdate = waitForUpdate ? 1 : 0;
    priv->savedScreenClose = screen->ScreenClose;
    screen->privates[pointerPrivateIndex] = priv;
    screen->ScreenClose = miPointerScreenClose;

    screen->ConfineCursor = miPointerConfine;
    screen->CursorBounds = miPointerCursorBounds;
    screen->DisplayCursorShape = miPointerShowShape;
    screen->CursorCreated = miPointerCursorCreated;
    screen->CursorFreed = miPointerCursorFreed;
    screen->RecolorCursor = miRecolorPointerCursor;
    screen->MoveCursorTo = miPointerMoveTo;
    screen->PointerIgnoreBox = miPointerIgnoreBox;

    ResetPointerState();
    return true;
}

bool miPointerScreenClose(int index, ScreenRecord* screen)
{
    PointerScreenPrivate* priv = PrivateOf(screen);
    if (priv == nullptr)
        return false;
    // With the pointer's screen null, miMovePointerAbsolute and miUpdatePointerSprite return early
    // instead of using a closed screen.
    if (pointerState.pointerScreen == screen)
        pointerState.pointerScreen = nullptr;
    if (pointerState.shownScreen == screen)
        pointerState.shownScreen = nullptr;
    // Unwrapped before calling on: the layer below unwraps itself the same way, and the next
    // generation wraps a clean table.
    screen->ScreenClose = priv->savedScreenClose;
    screen->privates[pointerPrivateIndex] = nullptr;
    xfree(priv);
    return screen->ScreenClose != nullptr ? screen->ScreenClose(index, screen) : true;
}

void miPointerConfine(ScreenRecord*, const Box* box)
{
    pointerState.limits = *box;
    // While set, miMovePointerAbsolute clamps to the box and doesn't offer the pointer to another
    // screen.
    pointerState.confined = SpriteIsConfined();
}

void miPointerCursorBounds(ScreenRecord*, CursorRecord*, const Box* hotBox, Box* bounds)
{
    *bounds = *hotBox;
}

bool miPointerShowShape(ScreenRecord* screen, CursorRecord* cursor)
{
    // Both fields must be set before the update, which reads them to decide what to show and
    // where.
    pointerState.cursorToShow = cursor;
    pointerState.pointerScreen = screen;
    miUpdatePointerSprite();
    return true;
}

bool miPointerCursorCreated(ScreenRecord* screen, CursorRecord* cursor)
{
    PointerScreenPrivate* priv = PrivateOf(screen);
    return priv != nullptr && priv->sprite.SpriteCursorCreated(screen, cursor);
}

bool miPointerCursorFreed(ScreenRecord* screen, CursorRecord* cursor)
{
    PointerScreenPrivate* priv = PrivateOf(screen);
    return priv != nullptr && priv->sprite.SpriteCursorFreed(screen, cursor);
}

void miRecolorPointerCursor(ScreenRecord* screen, CursorRecord* cursor, bool displayed)
{
    (void)screen->CursorFreed(screen, cursor);
    const bool saved = abortOnAllocFailure;
    // The result of the creation is dropped, so its allocations run with the must-succeed flag;
    // the previous setting is put back afterwards.
    abortOnAllocFailure = true;
    (void)screen->CursorCreated(screen, cursor);
    abortOnAllocFailure = saved;
    if (!displayed)
        return;
    // The device cursor of the record shown was just made anew: forgotten as shown, so that
    // the update shows the new one rather than keeping the freed one up.
    if (pointerState.shownCursor == cursor)
        pointerState.shownCursor = nullptr;
    (void)screen->DisplayCursorShape(screen, cursor);
}

bool miPointerMoveTo(ScreenRecord* screen, int x, int y, bool generateEvent)
{
    // Must be set before WarpPointer, which calls miWarpPointer, where the flag decides between a
    // queued event and a silent move.
    pointerState.generateEvent = generateEvent;
    if (PointerScreenPrivate* priv = PrivateOf(screen))
        priv->screenProcedures.WarpPointer(screen, x, y);
    // With an event asked for, the cursor waits for the update that follows the batch of input.
    if (!generateEvent)
        miUpdatePointerSprite();
    return true;
}

void miPointerIgnoreBox(ScreenRecord*, const Box*)
{
}

void miWarpPointer(ScreenRecord* screen, int x, int y)
{
    // Compared before the new screen is stored below, or the change would never be seen.
    if (screen != pointerState.pointerScreen)
        SwitchEventScreen(screen, true);
    if (pointerState.generateEvent) {
        // This call stores the position and screen itself, so nothing is left to do after it.
        miPointerMoveQueued(screen, x, y, CurrentTimeMillis());
        return;
    }
    FollowAtOnce(screen, x, y);
    pointerState.x = x;
    pointerState.y = y;
    pointerState.pointerScreen = screen;
}

void miPointerMoveQueued(ScreenRecord* screen, int x, int y, std::uint32_t time)
{
    FollowAtOnce(screen, x, y);
    pointerState.x = x;
    pointerState.y = y;
    pointerState.pointerScreen = screen;

    std::uint8_t event[InputEventBytes] = {};
    event[0] = MotionNotify;
    PutCard32(event, offsetof(DeviceEventFields, time), time);
    PutInt16(event, offsetof(DeviceEventFields, rootX), x);
    PutInt16(event, offsetof(DeviceEventFields, rootY), y);
    if (PointerScreenPrivate* priv = PrivateOf(screen))
        priv->screenProcedures.QueueInputEvent(event);

    RecordMotion(screen, x, y, time);
}

void miMovePointerAbsolute(int x, int y, std::uint32_t time)
{
    ScreenRecord* screen = pointerState.pointerScreen;
    if (screen == nullptr)
        return;
    // On a screen 1024 wide, x = 1024 is already outside, as the last column is 1023.
    if ((x < 0 || x >= screen->width || y < 0 || y >= screen->height) && !pointerState.confined) {
        ScreenRecord* newScreen = screen;
        PointerScreenPrivate* priv = PrivateOf(screen);
        // The procedure may rewrite x and y as well as the screen, so the clamp below works on the
        // translated position.
        if (priv != nullptr && priv->screenProcedures.PointerLeftScreen(&newScreen, &x, &y) && newScreen != nullptr &&
            newScreen != screen) {
            screen = newScreen;
            SwitchEventScreen(screen, false);
            // The far edges take the size of the screen entered, so the clamp doesn't hold the
            // pointer to the old one's.
            pointerState.limits.x2 = screen->width;
            pointerState.limits.y2 = screen->height;
        }
    }
    x = Clamp(x, pointerState.limits.x1, pointerState.limits.x2 - 1);
    y = Clamp(y, pointerState.limits.y1, pointerState.limits.y2 - 1);
    // pointerState still names the old screen here, so a crossing that lands on the same
    // coordinates is still queued.
    if (x == pointerState.x && y == pointerState.y && screen == pointerState.pointerScreen)
        return;
    miPointerMoveQueued(screen, x, y, time);
}

void miUpdatePointerSprite()
{
    PointerState& state = pointerState;
    ScreenRecord* screen = state.pointerScreen;
    if (screen == nullptr)
        return;
    // A change of screen is handled first: the old screen's cursor is hidden and the screen left
    // before the new one is entered and shown its cursor.
    if (screen != state.shownScreen) {
        if (state.shownScreen != nullptr) {
            if (state.cursorToShow != nullptr)
                ShowCursor(state.shownScreen, nullptr, 0, 0);
            Crossing(state.shownScreen, false);
        }
        Crossing(screen, true);
        ShowCursor(screen, state.cursorToShow, state.x, state.y);
        state.shownX = state.x;
        state.shownY = state.y;
        state.shownCursor = state.cursorToShow;
        state.shownScreen = screen;
    } else if (state.cursorToShow != state.shownCursor) {
        // Showing a cursor also places it, so a position that changed along with the shape needs
        // no separate move.
        ShowCursor(screen, state.cursorToShow, state.x, state.y);
        state.shownX = state.x;
        state.shownY = state.y;
        state.shownCursor = state.cursorToShow;
    } else if (state.x != state.shownX || state.y != state.shownY) {
        state.shownX = state.x;
        state.shownY = state.y;
        MoveCursor(screen, state.x, state.y);
    }
}

void miSetPointerDevice(ScreenRecord*, InputDevice* device)
{
    // Survives ResetPointerState, so it may be set before the screens are initialised.
    pointerState.pointerDevice = device;
}
