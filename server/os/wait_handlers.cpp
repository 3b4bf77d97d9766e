/*
 * Keeps the list of handler pairs that run before and after the server waits, and calls them
 * together with the hooks of each screen. Before a wait the screens go first and the handlers
 * follow in the order added; after it the handlers run in reverse and the screens come last. An
 * entry removed during a run is only marked, and EndRun drops it when the pass is over.
 * ShortenWaitDelay lets a handler lower the time-out of the coming wait.
 */
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/screen.h"

namespace {

WaitHandlerEntry* handlers = nullptr;
int handlerCount = 0;
int handlerCapacity = 0;
int runningDepth = 0;
bool purgeNeeded = false;

// Handed out by address when the caller has no time-out yet, so the next such call overwrites it.
WaitDelay staticDelay = {0, 0};

// Drops the entries marked deleted during a run, keeping the order of the others.
void PurgeDeletedHandlers()
{
    int kept = 0;
    for (int i = 0; i < handlerCount; ++i) {
        if (!handlers[i].deleted)
            handlers[kept++] = handlers[i];
    }
    handlerCount = kept;
    purgeNeeded = false;
}

void EndRun()
{
    if (purgeNeeded)
        PurgeDeletedHandlers();
    --runningDepth;
}

}  // namespace

bool AddWaitHandlers(BeforeWaitProc before, AfterWaitProc after, void* data)
{
    // Room grows by one entry, and the list pointer changes only after the reallocation succeeded;
    // a failure leaves count and capacity as they were.
    if (handlerCount == handlerCapacity) {
        const int capacity = handlerCapacity + 1;
        auto* grown = static_cast<WaitHandlerEntry*>(
            xreallocate(handlers, std::int64_t{capacity} * std::int64_t{sizeof(WaitHandlerEntry)}));
        if (grown == nullptr)
            return false;
        handlers = grown;
        handlerCapacity = capacity;
    }
    handlers[handlerCount++] = WaitHandlerEntry{before, after, data, false};
    return true;
}

void RemoveWaitHandlers(BeforeWaitProc before, AfterWaitProc after, void* data)
{
    for (int i = 0; i < handlerCount; ++i) {
        WaitHandlerEntry& entry = handlers[i];
        if (entry.deleted || entry.beforeWait != before || entry.afterWait != after || entry.data != data)
            continue;
        // Closing the gap during a run would shift entries under the running loop, which could
        // then skip one.
        if (runningDepth > 0) {
            entry.deleted = true;
            purgeNeeded = true;
        } else {
            for (int j = i + 1; j < handlerCount; ++j)
                handlers[j - 1] = handlers[j];
            --handlerCount;
        }
        return;
    }
}

void ResetWaitHandlers()
{
    xfree(handlers);
    handlers = nullptr;
    handlerCount = 0;
    handlerCapacity = 0;
    purgeNeeded = false;
}

void RunBeforeWaitHandlers(WaitDelay** timeout, SocketSet* readySockets)
{
    ++runningDepth;
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (screen != nullptr && screen->BeforeWait != nullptr)
            screen->BeforeWait(i, screen->beforeWaitData, timeout, readySockets);
    }
    // A handler may add others; the count is read again at each step.
    for (int i = 0; i < handlerCount; ++i) {
        if (!handlers[i].deleted && handlers[i].beforeWait != nullptr)
            handlers[i].beforeWait(handlers[i].data, timeout, readySockets);
    }
    EndRun();
}

void RunAfterWaitHandlers(int count, SocketSet* readySockets)
{
    ++runningDepth;
    // Counting down leaves handlers added during this pass for the next one. The index is checked
    // again because a handler may shorten the list, for example through ResetWaitHandlers.
    for (int i = handlerCount - 1; i >= 0; --i) {
        if (i < handlerCount && !handlers[i].deleted && handlers[i].afterWait != nullptr)
            handlers[i].afterWait(handlers[i].data, count, readySockets);
    }
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (screen != nullptr && screen->AfterWait != nullptr)
            screen->AfterWait(i, screen->afterWaitData, count, readySockets);
    }
    EndRun();
}

void ShortenWaitDelay(WaitDelay** timeout, std::int32_t milliseconds)
{
    // The product is 64 bits wide, as it would pass 32 bits above 2147483 ms. 1500 ms gives
    // 1500000 here and is stored as 1 s and 500000 us.
    const std::int64_t wanted = std::int64_t{milliseconds} * 1000;
    if (*timeout != nullptr) {
        const std::int64_t current = std::int64_t{(*timeout)->seconds} * 1000000 + (*timeout)->microseconds;
        if (current > wanted) {
            (*timeout)->seconds = milliseconds / 1000;
            (*timeout)->microseconds = (milliseconds % 1000) * 1000;
        }
        return;
    }
    staticDelay.seconds = milliseconds / 1000;
    staticDelay.microseconds = (milliseconds % 1000) * 1000;
    *timeout = &staticDelay;
}
