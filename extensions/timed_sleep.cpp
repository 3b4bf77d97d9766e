#include "extensions/timed_sleep.h"

#include "server/client.h"
#include "server/os/client_io.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/resource.h"
#include "server/server_main.h"

namespace {

struct TimedSleeper {
    TimedSleeper* next;
    WideTimeStamp wakeTime;
    ClientRecord* client;
    std::uint32_t id;
    SleeperWakeProc wake;  // null while the sleeper is being registered
    std::uint32_t closure;
};

// Ordered by wake time; equal times in the order they were added.
TimedSleeper* sleepQueue = nullptr;
std::uint32_t sleeperType = 0;
std::uint32_t sleeperTypeGeneration = 0;
bool handlersRegistered = false;

int DeleteSleeper(void* value, std::uint32_t)
{
    auto* sleeper = static_cast<TimedSleeper*>(value);
    for (TimedSleeper** link = &sleepQueue; *link != nullptr; link = &(*link)->next) {
        if (*link == sleeper) {
            *link = sleeper->next;
            break;
        }
    }
    if (sleeper->wake != nullptr)
        sleeper->wake(sleeper->client, sleeper->closure);
    xfree(sleeper);
    return 1;
}

// ClockNow's month count with a fresh millisecond reading, one month on when the reading has
// wrapped past ClockNow's milliseconds.
WideTimeStamp SleepClockNow()
{
    WideTimeStamp now{ClockNow.months, CurrentTimeMillis()};
    if (static_cast<std::int32_t>(now.milliseconds - ClockNow.milliseconds) < 0)
        ++now.months;
    return now;
}

void FreeDueSleepers(WideTimeStamp now, WaitDelay** timeout)
{
    while (sleepQueue != nullptr && TimeStampOrder(sleepQueue->wakeTime, now) <= 0) {
        TimedSleeper* head = sleepQueue;
        if (LookupResourceByType(head->id, sleeperType) == head) {
            DeleteResource(head->id, ResourceTypeNone);
        } else {
            // Not stored under its id: the queue must still lose it, or the loop would not end.
            sleepQueue = head->next;
            head->wake(head->client, head->closure);
            xfree(head);
        }
        if (timeout != nullptr)
            ShortenWaitDelay(timeout, 0);
    }
}

void SleeperBlockHandler(void*, WaitDelay** timeout, SocketSet*)
{
    if (sleepQueue == nullptr)
        return;
    const WideTimeStamp now = SleepClockNow();
    FreeDueSleepers(now, timeout);
    if (sleepQueue != nullptr) {
        const auto left = static_cast<std::int32_t>(sleepQueue->wakeTime.milliseconds - now.milliseconds);
        ShortenWaitDelay(timeout, left > 0 ? left : 0);
    }
}

void SleeperWakeupHandler(void*, int, SocketSet*)
{
    FreeDueSleepers(SleepClockNow(), nullptr);
    if (sleepQueue == nullptr && handlersRegistered) {
        RemoveWaitHandlers(SleeperBlockHandler, SleeperWakeupHandler, nullptr);
        handlersRegistered = false;
    }
}

}  // namespace

bool SleepClientUntil(ClientRecord* client, WideTimeStamp wakeTime, SleeperWakeProc wake, std::uint32_t closure)
{
    if (sleeperType == 0 || sleeperTypeGeneration != serverGeneration) {
        // Never retained with a closed-down client: its connection, the only thing a sleeper
        // acts on, is gone.
        const std::uint32_t type = NewResourceType(DeleteSleeper);
        if (type == 0)
            return false;
        sleeperType = type | ResourceClassNeverRetain;
        sleeperTypeGeneration = serverGeneration;
        handlersRegistered = false;
    }
    auto* sleeper = static_cast<TimedSleeper*>(xalloc(sizeof(TimedSleeper)));
    if (sleeper == nullptr)
        return false;
    *sleeper = TimedSleeper{nullptr, wakeTime, client, FakeClientID(client->index), nullptr, closure};
    if (!handlersRegistered) {
        if (!AddWaitHandlers(SleeperBlockHandler, SleeperWakeupHandler, nullptr)) {
            xfree(sleeper);
            return false;
        }
        handlersRegistered = true;
    }
    // A failed addition has freed the record through DeleteSleeper, which calls no wake
    // procedure yet.
    if (!AddResource(sleeper->id, sleeperType, sleeper))
        return false;
    sleeper->wake = wake != nullptr ? wake : WakeSleeper;
    TimedSleeper** link = &sleepQueue;
    while (*link != nullptr && TimeStampOrder((*link)->wakeTime, wakeTime) <= 0)
        link = &(*link)->next;
    sleeper->next = *link;
    *link = sleeper;
    StopReadingClient(client);
    return true;
}

void WakeSleeper(ClientRecord* client, std::uint32_t)
{
    if (!client->gone)
        ResumeReadingClient(client);
}
