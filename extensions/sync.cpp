// SYNC's requests, their swapped twins and the extension's start: counters, Awaits, alarms
// and priorities as clients ask for them.

#include <cstring>

#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
#include "extensions/sync_records.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/swap.h"

using namespace syncext;

namespace {

// Each handler checks the request length before it reads the body, then finds or creates what the
// request names and returns 0 or a protocol error, which the dispatcher receives. A request in the
// other byte order enters through DispatchSwappedSync, which turns its words in place and then
// joins the normal path through SyncHandlers. Counters, alarms and Awaits are registered as
// resources, so a handler ends them with DeleteResource, and only an alarm that fails before its
// registration is taken apart by hand. InitSyncExtension has to run first, because it makes the
// resource types and installs the event swappers.
constexpr std::uint8_t SyncMajorVersion = 3;
constexpr std::uint8_t SyncMinorVersion = 0;
// Matches the two swappers that InitSyncExtension puts at syncEventBase and the slot after it.
constexpr int SyncEventCount = 2;
constexpr int SyncErrorCount = 2;

int syncOpcode = 0;

int HandleSyncInitialize(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    reply[8] = SyncMajorVersion;
    reply[9] = SyncMinorVersion;
    // Both version fields are single bytes, so the reply names no offsets to swap.
    return SendExtensionReply(client, reply, {}, {});
}

// Size of one list entry: 14 fixed bytes plus the name, rounded up to a multiple of 4. Adding 17
// is the 14 plus 3 for the rounding: a 10-byte name gives 27, cut to 24, and an 11-byte name gives
// 28.
std::int64_t SystemCounterEntryBytes(const SyncCounter* counter)
{
    return (static_cast<std::int64_t>(std::strlen(counter->system->name)) + 17) & ~std::int64_t{3};
}

// Works in two passes over systemCounters: the first sums the entry sizes, the second fills the
// buffer. Both use SystemCounterEntryBytes, so the entries end exactly where the allocation does.
int HandleSyncListSystemCounters(ClientRecord* client)
{
    if (!RequestHasUnits(client, 1))
        return BadLength;
    std::int64_t bytes = 0;
    for (int i = 0; i < systemCounterCount; ++i)
        bytes += SystemCounterEntryBytes(systemCounters[i]);
    std::uint8_t* list = nullptr;
    if (bytes > 0) {
        // Zeroed memory matters here, because the padding after each name is never written but is
        // sent to the client.
        list = static_cast<std::uint8_t*>(xallocZeroed(bytes));
        if (list == nullptr)
            return BadAlloc;
    }
    std::int64_t at = 0;
    for (int i = 0; i < systemCounterCount; ++i) {
        const SyncCounter* counter = systemCounters[i];
        std::uint8_t* entry = list + at;
        const std::size_t nameLength = std::strlen(counter->system->name);
        PutCard32(entry, 0, counter->id);
        PutSyncValue(entry, 4, counter->system->resolution);
        PutCard16(entry, 12, static_cast<std::uint16_t>(nameLength));
        std::memcpy(entry + 14, counter->system->name, nameLength);
        // The list goes out as raw bytes, so its fields are swapped here and not by
        // SendExtensionReply. The 64-bit resolution is swapped as two separate 32-bit words, and
        // the name stays as it is.
        if (client->swapped) {
            SwapCard32At(entry);
            SwapCard32At(entry + 4);
            SwapCard32At(entry + 8);
            SwapCard16At(entry + 12);
        }
        at += SystemCounterEntryBytes(counter);
    }
    std::uint8_t reply[ReplySize] = {};
    // The length counts 4-byte units after the fixed reply; the division is exact because every
    // entry size is a multiple of 4.
    BeginExtensionReply(reply, client, static_cast<std::uint32_t>(bytes / 4));
    PutCard32(reply, 8, static_cast<std::uint32_t>(systemCounterCount));
    SendExtensionReply(client, reply, {}, {8});
    // With no system counters the buffer is null, and the reply header alone, with a count of 0,
    // is the whole answer.
    if (list != nullptr)
        WriteBytesToClient(client, static_cast<std::int32_t>(bytes), list);
    xfree(list);
    return client->exception;
}

int HandleSyncCreateCounter(ClientRecord* client)
{
    if (!RequestHasUnits(client, 4))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    if (!IsLegalNewId(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    if (NewCounter(client, id, GetSyncValue(client->request, 8)) == nullptr)
        return BadAlloc;
    return 0;
}

// The client's counter, or the error with the id set.
int LookupCounter(ClientRecord* client, std::uint32_t id, bool toChange, SyncCounter** counter)
{
    *counter = static_cast<SyncCounter*>(LookupResourceByType(id, CounterType));
    // Set before both tests, so that an unknown id and a refused system counter report the same
    // value. On success it is left set, but the caller goes on without an error from here.
    client->errorValue = id;
    if (*counter == nullptr)
        return CounterError();
    // Clients may read a system counter but not set, change or destroy it. The callers that modify
    // pass true for toChange, and only the query passes false.
    if (toChange && (*counter)->system != nullptr)
        return BadAccess;
    return 0;
}

int HandleSyncSetCounter(ClientRecord* client)
{
    if (!RequestHasUnits(client, 4))
        return BadLength;
    SyncCounter* counter = nullptr;
    if (const int error = LookupCounter(client, RequestCard32(client, 4), true, &counter); error != 0)
        return error;
    SetCounterValue(counter, GetSyncValue(client->request, 8));
    return 0;
}

int HandleSyncChangeCounter(ClientRecord* client)
{
    if (!RequestHasUnits(client, 4))
        return BadLength;
    SyncCounter* counter = nullptr;
    if (const int error = LookupCounter(client, RequestCard32(client, 4), true, &counter); error != 0)
        return error;
    const SyncValue amount = GetSyncValue(client->request, 8);
    SyncValue value = 0;
    // The sum goes into a local first, so an overflow leaves the counter at its old value. The
    // error then carries the high word of the amount, as errorValue has no room for all 64 bits.
    if (!AddSyncValues(counter->value, amount, &value)) {
        client->errorValue = SyncHighWord(amount);
        return BadValue;
    }
    SetCounterValue(counter, value);
    return 0;
}

int HandleSyncQueryCounter(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    SyncCounter* counter = nullptr;
    if (const int error = LookupCounter(client, RequestCard32(client, 4), false, &counter); error != 0)
        return error;
    // A system counter with a query function is brought up to date first; otherwise the reply
    // would give the value last stored.
    if (counter->system != nullptr && counter->system->query != nullptr)
        counter->system->query(counter, &counter->value);
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutSyncValue(reply, 8, counter->value);
    // The 64-bit value is swapped as two words, at offsets 8 and 12.
    return SendExtensionReply(client, reply, {}, {8, 12});
}

int HandleSyncDestroyCounter(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    SyncCounter* counter = nullptr;
    if (const int error = LookupCounter(client, RequestCard32(client, 4), true, &counter); error != 0)
        return error;
    DeleteResource(counter->id, ResourceTypeNone);
    return 0;
}

// Seven 4-byte units: counter id, value type, a two-word wait value, test type and a two-word
// event threshold.
constexpr int AwaitConditionBytes = 28;

int HandleSyncAwait(ClientRecord* client)
{
    const std::uint32_t units = client->requestLength;
    // The length must be one header unit plus whole conditions. For example, 15 units leave 14,
    // which is 2 conditions, while 16 units leave 15 and are refused.
    if (units < 1 || (units - 1) % 7 != 0)
        return BadLength;
    const std::uint32_t count = (units - 1) / 7;
    if (count == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    std::int64_t blockBytes = 0;
    // The size comes from a client's count, so both steps are checked for overflow before one
    // allocation is made for the head and its conditions.
    if (__builtin_mul_overflow(std::int64_t{count}, std::int64_t{sizeof(SyncAwaitCondition)}, &blockBytes) ||
        __builtin_add_overflow(blockBytes, std::int64_t{sizeof(SyncAwaitBlock)}, &blockBytes))
        return BadAlloc;
    auto* block = static_cast<SyncAwaitBlock*>(xallocZeroed(blockBytes));
    if (block == nullptr)
        return BadAlloc;
    SyncAwaitHead* head = &block->head;
    head->client = client;
    // The request carries no id for the Await, so the server makes one under this client's index.
    head->id = FakeClientID(client->index);
    head->conditionCount = 0;
    head->nextEnded = nullptr;
    // Counted as fired until the client is stopped: deleting the block on an error must not
    // resume a client that was never stopped.
    head->fired = true;
    if (!AddResource(head->id, AwaitType, head))
        return BadAlloc;
    const std::uint8_t* from = client->request + 4;
    for (std::uint32_t i = 0; i < count; ++i, from += AwaitConditionBytes) {
        SyncAwaitCondition* condition = &block->conditions[i];
        const std::uint32_t counterId = GetCard32(from, 0);
        int error = 0;
        // InitTrigger accepts id 0 as "no counter", which alarm creation relies on, so an Await
        // has to refuse it here.
        if (counterId == 0) {
            client->errorValue = 0;
            error = CounterError();
        } else {
            condition->trigger.counter = nullptr;
            condition->trigger.valueType = GetCard32(from, 4);
            condition->trigger.waitValue = GetSyncValue(from, 8);
            condition->trigger.testType = GetCard32(from, 16);
            condition->trigger.TriggerFired = AwaitTriggerFired;
            // Destroying the counter ends the wait just as a true condition does, so the client is
            // not left stopped on a counter that no longer exists.
            condition->trigger.CounterDestroyed = AwaitTriggerFired;
            condition->eventThreshold = GetSyncValue(from, 20);
            condition->head = head;
            // Counted first, so that the deletion on an error takes it off its counter.
            head->conditionCount = i + 1;
            error = InitTrigger(client, &condition->trigger, counterId, TriggerBits);
        }
        if (error != 0) {
            // The head is already a resource, so deleting it cleans up the conditions set up so
            // far; conditionCount tells how many there are.
            DeleteResource(head->id, ResourceTypeNone);
            return error;
        }
    }
    // The client is stopped before fired is cleared. From then on, ending the Await has a stopped
    // client to resume.
    StopReadingClient(client);
    head->fired = false;
    BeginTriggerWalk();
    for (std::uint32_t i = 0; i < count; ++i) {
        SyncTrigger* trigger = &block->conditions[i].trigger;
        const SyncValue current = trigger->counter != nullptr ? trigger->counter->value : 0;
        // A condition may already hold when the request arrives, so each is tested once now. One
        // true condition is enough to end the wait, hence the break after the first.
        if (trigger->CheckTrigger(trigger, current)) {
            trigger->TriggerFired(trigger);
            break;
        }
    }
    EndTriggerWalk();
    return 0;
}

// Callers must have checked for at least 3 units, since the subtraction is unsigned and would wrap
// below that. The rest has to match the number of words the mask calls for.
int CheckAlarmLength(ClientRecord* client, std::uint32_t mask)
{
    if (client->requestLength - 3 != AlarmValueWords(mask))
        return BadLength;
    return 0;
}

// Used after an existing alarm has been changed. HandleSyncCreateAlarm does its own test, because
// there an alarm without a counter becomes Inactive without firing.
void CheckNewAlarm(SyncAlarm* alarm)
{
    SyncTrigger* trigger = &alarm->trigger;
    if (trigger->counter == nullptr) {
        // Fires once, as a test without a counter always holds, and so becomes Inactive.
        AlarmTriggerFired(trigger);
        return;
    }
    if (trigger->CheckTrigger(trigger, trigger->counter->value))
        AlarmTriggerFired(trigger);
}

int HandleSyncCreateAlarm(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    if (!IsLegalNewId(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    const std::uint32_t mask = RequestCard32(client, 8);
    if (const int error = CheckAlarmLength(client, mask); error != 0)
        return error;
    auto* alarm = static_cast<SyncAlarm*>(xallocZeroed(sizeof(SyncAlarm)));
    if (alarm == nullptr)
        return BadAlloc;
    SyncTrigger* trigger = &alarm->trigger;
    // Defaults for whatever the mask leaves out: an absolute value, a positive comparison, a delta
    // of 1 and events on. They must be in place before ChangeAlarmValues writes the client's
    // choices over them.
    trigger->valueType = Absolute;
    trigger->testType = PositiveComparison;
    trigger->TriggerFired = AlarmTriggerFired;
    trigger->CounterDestroyed = AlarmCounterGone;
    alarm->client = client;
    alarm->id = id;
    alarm->delta = 1;
    alarm->events = true;
    alarm->state = AlarmState::Inactive;
    // Id 0 starts the trigger with no counter; ChangeAlarmValues can attach one afterwards.
    static_cast<void>(InitTrigger(client, trigger, 0, TriggerBits));
    if (const int error = ChangeAlarmValues(client, alarm, mask, client->request + 12); error != 0) {
        // The alarm is not yet a resource, so it is undone by hand. Deleting the first entry takes
        // it off the list, which is what lets the loop end, and the trigger must leave its counter
        // before the memory is freed.
        while (alarm->clients != nullptr)
            DeleteResource(alarm->clients->id, ResourceTypeNone);
        RemoveTriggerFromCounter(trigger);
        xfree(alarm);
        return error;
    }
    if (!AddResource(id, AlarmType, alarm))
        return BadAlloc;
    if (trigger->counter == nullptr)
        alarm->state = AlarmState::Inactive;
    else if (trigger->CheckTrigger(trigger, trigger->counter->value))
        AlarmTriggerFired(trigger);
    return 0;
}

int HandleSyncChangeAlarm(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    auto* alarm = static_cast<SyncAlarm*>(LookupResourceByType(id, AlarmType));
    if (alarm == nullptr) {
        client->errorValue = id;
        return AlarmError();
    }
    const std::uint32_t mask = RequestCard32(client, 8);
    if (const int error = CheckAlarmLength(client, mask); error != 0)
        return error;
    // The alarm is tested again only if the change succeeds; on an error it does not fire from
    // here.
    if (const int error = ChangeAlarmValues(client, alarm, mask, client->request + 12); error != 0)
        return error;
    CheckNewAlarm(alarm);
    return 0;
}

int HandleSyncQueryAlarm(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    auto* alarm = static_cast<SyncAlarm*>(LookupResourceByType(id, AlarmType));
    if (alarm == nullptr) {
        client->errorValue = id;
        return AlarmError();
    }
    const SyncTrigger& trigger = alarm->trigger;
    // Eight bytes longer than the fixed 32-byte reply, hence the length of 2 units and the direct
    // write with its own swapping.
    std::uint8_t reply[40] = {};
    BeginExtensionReply(reply, client, 2);
    PutCard32(reply, 8, trigger.counter != nullptr ? trigger.counter->id : 0);
    // The value sent is testValue, so its type is reported as Absolute whatever type the client
    // gave.
    PutCard32(reply, 12, Absolute);
    PutSyncValue(reply, 16, trigger.testValue);
    PutCard32(reply, 24, trigger.testType);
    PutSyncValue(reply, 28, alarm->delta);
    reply[36] = alarm->events ? 1 : 0;
    reply[37] = static_cast<std::uint8_t>(alarm->state);
    if (client->swapped) {
        SwapCard16At(reply + 2);
        // Covers the words from offset 4 to 35. The events flag and state at 36 and 37 are single
        // bytes and keep their order.
        for (int offset = 4; offset < 36; offset += 4)
            SwapCard32At(reply + offset);
    }
    WriteBytesToClient(client, sizeof reply, reply);
    return client->exception;
}

int HandleSyncDestroyAlarm(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    if (LookupResourceByType(id, AlarmType) == nullptr) {
        client->errorValue = id;
        return AlarmError();
    }
    DeleteResource(id, ResourceTypeNone);
    return 0;
}

// Id 0 stands for the requesting client itself. For an unknown id the result is null with
// errorValue already set, and both callers turn that into BadMatch.
ClientRecord* PriorityTarget(ClientRecord* client, std::uint32_t id)
{
    if (id == 0)
        return client;
    ClientRecord* owner = LookupClientById(id);
    if (owner == nullptr)
        client->errorValue = id;
    return owner;
}

int HandleSyncSetPriority(ClientRecord* client)
{
    if (!RequestHasUnits(client, 3))
        return BadLength;
    ClientRecord* target = PriorityTarget(client, RequestCard32(client, 4));
    if (target == nullptr)
        return BadMatch;
    // The word is read as signed, so 0xFFFFFFFF becomes -1.
    const std::int32_t priority = static_cast<std::int32_t>(RequestCard32(client, 8));
    // Only a real change makes the dispatcher yield and take note of new priorities; setting the
    // same value again costs nothing.
    if (target->priority != priority) {
        target->priority = priority;
        yieldNow = 1;
        dispatchFlags = dispatchFlags | PriorityChanged;
    }
    return 0;
}

int HandleSyncGetPriority(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    ClientRecord* target = PriorityTarget(client, RequestCard32(client, 4));
    if (target == nullptr)
        return BadMatch;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutInt32(reply, 8, target->priority);
    return SendExtensionReply(client, reply, {}, {8});
}

// Indexed by minor opcode, so the order is part of the protocol. The count in DispatchSync and the
// case numbers in DispatchSwappedSync have to agree with it.
constexpr RequestHandler SyncHandlers[] = {
    HandleSyncInitialize,    HandleSyncListSystemCounters, HandleSyncCreateCounter,  HandleSyncSetCounter,
    HandleSyncChangeCounter, HandleSyncQueryCounter,       HandleSyncDestroyCounter, HandleSyncAwait,
    HandleSyncCreateAlarm,   HandleSyncChangeAlarm,        HandleSyncQueryAlarm,     HandleSyncDestroyAlarm,
    HandleSyncSetPriority,   HandleSyncGetPriority,
};

int DispatchSync(ClientRecord* client)
{
    return DispatchByMinorOpcode(client, SyncHandlers, 14);
}

// Swaps nothing for zero or negative counts. Callers compute the count in 64 bits, so a length
// shorter than the header gives a negative number and not a huge unsigned one.
void SwapRequestWords(ClientRecord* client, int offset, std::int64_t words)
{
    if (words > 0)
        SwapLongArray(client->request + offset, words);
}

// The length is swapped first because the cases depend on it. A request of the wrong size may keep
// its body unswapped: the handler then answers BadLength before reading it.
int DispatchSwappedSync(ClientRecord* client)
{
    SwapRequestLength(client);
    const std::uint32_t units = client->requestLength;
    switch (client->request[1]) {
    case 2:
    case 3:
    case 4:
        // The id and the two words of a counter value.
        if (units == 4)
            SwapRequestWords(client, 4, 3);
        break;
    case 5:
    case 6:
    case 10:
    case 11:
    case 13:
        if (units == 2)
            SwapRequestCard32(client, 4);
        break;
    case 7:
        // Every field of a condition is made of 32-bit words, so the whole body is swapped without
        // looking at its structure; 15 units give 14 words.
        SwapRequestWords(client, 4, std::int64_t{units} - 1);
        break;
    case 8:
    case 9:
        if (units >= 3) {
            SwapRequestCard32(client, 4);
            SwapRequestCard32(client, 8);
            // The value list after the mask is all 32-bit words; with exactly 3 units it is empty.
            SwapRequestWords(client, 12, std::int64_t{units} - 3);
        }
        break;
    case 12:
        if (units == 3) {
            SwapRequestCard32(client, 4);
            SwapRequestCard32(client, 8);
        }
        break;
    default:
        break;
    }
    return DispatchSync(client);
}

// Works on a copy, so the source event stays in server order for other clients. The sequence
// number at 2 and the field at 28 are 16 bits wide, with six 32-bit words between them.
void SwapCounterNotifyEvent(const void* from, void* to)
{
    auto* swapped = static_cast<std::uint8_t*>(to);
    std::memcpy(swapped, from, EventSize);
    SwapCard16At(swapped + 2);
    for (int offset = 4; offset < 28; offset += 4)
        SwapCard32At(swapped + offset);
    SwapCard16At(swapped + 28);
}

// Same layout as the counter event up to offset 28; from there on the bytes are copied unswapped.
void SwapAlarmNotifyEvent(const void* from, void* to)
{
    auto* swapped = static_cast<std::uint8_t*>(to);
    std::memcpy(swapped, from, EventSize);
    SwapCard16At(swapped + 2);
    for (int offset = 4; offset < 28; offset += 4)
        SwapCard32At(swapped + offset);
}

void ResetSync(ExtensionRecord*)
{
    // Only the array is freed here. Pointer and count are cleared together so that no loop over
    // systemCounters can reach the freed memory.
    xfree(systemCounters);
    systemCounters = nullptr;
    systemCounterCount = 0;
    CounterType = 0;
}

void ReportFailedStart()
{
    TraceLogF(TraceErrors, "Sync Extension %d.%d failed to Initialise\n", SyncMajorVersion, SyncMinorVersion);
}

}  // namespace

void InitSyncExtension()
{
    if (!MakeCounterType()) {
        ReportFailedStart();
        return;
    }
    AlarmType = NewResourceType(DeleteAlarm);
    AwaitType = NewResourceType(DeleteAwait);
    AlarmClientType = NewResourceType(DeleteAlarmClient);
    // Has to come before the class bits are added below, since a failed type of 0 would no longer
    // be 0 after them.
    if (AlarmType == 0 || AwaitType == 0 || AlarmClientType == 0) {
        ReportFailedStart();
        return;
    }
    AwaitType |= ResourceClassNeverRetain;
    AlarmClientType |= ResourceClassNeverRetain;
    ExtensionRecord* extension = RegisterExtension("SYNC", SyncEventCount, SyncErrorCount, DispatchSync,
                                                   DispatchSwappedSync, ResetSync, SecondByteMinorOpcode,
                                                   SyncRequestName);
    if (extension == nullptr) {
        ReportFailedStart();
        return;
    }
    syncOpcode = extension->majorOpcode;
    syncEventBase = extension->firstEvent;
    syncErrorBase = extension->firstError;
    // The swappers can be installed only now, because the event numbers are assigned by the
    // registration.
    eventSwapTable[syncEventBase] = SwapCounterNotifyEvent;
    eventSwapTable[syncEventBase + 1] = SwapAlarmNotifyEvent;
    // The result is ignored on purpose: the extension stays registered even if this counter cannot
    // be made.
    static_cast<void>(CreateServerTimeCounter());
}
