// SERVERTIME: milliseconds of the server's clock as a 64-bit counter. It moves only when
// something waits on it: the wait handlers are in place while a trigger sets a greater
// bracket, and they end the wait when the clock reaches it.

#include "extensions/sync.h"
#include "server/os/wait.h"

namespace {

// Builds a 64-bit time from a 32-bit clock and a count of its wraps, and fires the counter's
// triggers from the server's wait loop. RecomputeCounterBrackets hands over the greater bracket
// through ServerTimeBracketChanged. The block handler then limits the wait to the time left, and
// the wakeup handler calls SetCounterValue once the bracket is reached. A non-null greaterBracket
// also means that the handlers are registered, so the two must change together.
SyncCounter* serverTime = nullptr;
const SyncValue* greaterBracket = nullptr;
std::uint32_t lastReading = 0;
std::uint32_t highWord = 0;

SyncValue ReadServerTime()
{
    const std::uint32_t reading = CurrentTimeMillis();
    // The clock has wrapped: after 0xFFFFFFF0, a reading of 5 gives high word 1 and low word 5.
    if (reading < lastReading)
        ++highWord;
    lastReading = reading;
    return SyncValueOf(highWord, reading);
}

void QueryServerTime(SyncCounter*, SyncValue* value)
{
    *value = ReadServerTime();
}

void ServerTimeBlockHandler(void*, WaitDelay** timeout, SocketSet*)
{
    if (greaterBracket == nullptr)
        return;
    const SyncValue now = ReadServerTime();
    if (now >= *greaterBracket) {
        ShortenWaitDelay(timeout, 0);
        return;
    }
    const SyncValue left = *greaterBracket - now;
    // A bracket of 5000 at time 4200 waits 800 ms; a longer wait than fits is capped, and the
    // handler works it out afresh next time.
    ShortenWaitDelay(timeout, left > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(left));
}

void ServerTimeWakeupHandler(void*, int, SocketSet*)
{
    if (greaterBracket == nullptr || serverTime == nullptr)
        return;
    const SyncValue now = ReadServerTime();
    if (now >= *greaterBracket)
        SetCounterValue(serverTime, now);
}

void ServerTimeBracketChanged(SyncCounter*, const SyncValue*, const SyncValue* greater)
{
    if (greater != nullptr && greaterBracket == nullptr) {
        // On failure greaterBracket stays null, so the next bracket change tries again.
        if (!AddWaitHandlers(ServerTimeBlockHandler, ServerTimeWakeupHandler, nullptr))
            return;
    } else if (greater == nullptr && greaterBracket != nullptr) {
        RemoveWaitHandlers(ServerTimeBlockHandler, ServerTimeWakeupHandler, nullptr);
    }
    greaterBracket = greater;
}

}  // namespace

SyncCounter* CreateServerTimeCounter()
{
    greaterBracket = nullptr;
    highWord = 0;
    lastReading = CurrentTimeMillis();
    serverTime = CreateSystemCounter("SERVERTIME", SyncValueOf(0, lastReading), SyncValueOf(0, 4),
                                     SystemCounterType::NeverDecreases, QueryServerTime, ServerTimeBracketChanged);
    return serverTime;
}

void ForgetServerTimeCounter()
{
    if (greaterBracket != nullptr)
        RemoveWaitHandlers(ServerTimeBlockHandler, ServerTimeWakeupHandler, nullptr);
    greaterBracket = nullptr;
    serverTime = nullptr;
}
