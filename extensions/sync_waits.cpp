// What fires on a counter: Awaits, which hold their client until a condition holds, and
// alarms, which step their test value by their delta and tell their clients.

#include "extensions/sync_records.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "server/resource.h"
#include "windowing/events.h"
#include "windowing/timestamps.h"

namespace syncext {

namespace {

// Does what follows when a trigger fires or its counter goes, and changes and deletes alarms. The
// functions that take a trigger cast its address back to the Await condition or alarm that begins
// with it, so the trigger must stay the first member. An Await fires once: it sends its events,
// resumes its client and waits on endedAwaits until EndTriggerWalk deletes it. An alarm lives on,
// stepping its test value until it goes Inactive, and ChangeAlarmValues makes it Active again.
constexpr int AlarmClientNotListed = 305;

SyncAwaitCondition* ConditionsOf(SyncAwaitHead* head)
{
    return reinterpret_cast<SyncAwaitBlock*>(head)->conditions;
}

void SendCounterNotify(ClientRecord* client, SyncAwaitCondition** reported, int count)
{
    if (client->gone != 0 || count == 0)
        return;
    RefreshClockNow();
    auto* events = static_cast<std::uint8_t*>(xallocZeroed(std::int64_t{count} * EventSize));
    if (events == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* event = events + std::int64_t{i} * EventSize;
        const SyncTrigger& trigger = reported[i]->trigger;
        event[0] = static_cast<std::uint8_t>(syncEventBase);
        event[1] = CounterNotifyKind;
        PutCard16(event, 2, static_cast<std::uint16_t>(client->sequence));
        PutCard32(event, 4, trigger.counter != nullptr ? trigger.counter->id : 0);
        PutSyncValue(event, 8, trigger.testValue);
        PutSyncValue(event, 16, trigger.counter != nullptr ? trigger.counter->value : 0);
        PutCard32(event, 24, ClockNow.milliseconds);
        // The number of events still to follow: three events carry 2, 1 and 0.
        PutCard16(event, 28, static_cast<std::uint16_t>(count - 1 - i));
        event[30] = trigger.counter != nullptr && trigger.counter->beingDestroyed ? 1 : 0;
    }
    WriteClientEvents(client, count, events);
    xfree(events);
}

// Decides whether a condition of a fired Await gets an event, by how far the value lies from the
// test value. With a test value of 100 and the counter at 105 the difference is 5, which a
// positive test reports for a threshold of 5 but not of 6; negative tests compare the other way. A
// difference that does not fit in 64 bits gives no event.
bool ConditionReported(const SyncAwaitCondition& condition)
{
    const SyncTrigger& trigger = condition.trigger;
    if (trigger.counter == nullptr)
        return false;
    if (trigger.counter->beingDestroyed)
        return true;
    SyncValue difference = 0;
    if (!SubtractSyncValues(trigger.counter->value, trigger.testValue, &difference))
        return false;
    if (trigger.testType == PositiveTransition || trigger.testType == PositiveComparison)
        return difference >= condition.eventThreshold;
    return difference <= condition.eventThreshold;
}

void SendAlarmNotify(SyncAlarm* alarm, SyncValue alarmValue)
{
    RefreshClockNow();
    std::uint8_t event[EventSize] = {};
    event[0] = static_cast<std::uint8_t>(syncEventBase + 1);
    event[1] = AlarmNotifyKind;
    PutCard32(event, 4, alarm->id);
    PutSyncValue(event, 8, alarm->trigger.counter != nullptr ? alarm->trigger.counter->value : 0);
    PutSyncValue(event, 16, alarmValue);
    PutCard32(event, 24, ClockNow.milliseconds);
    event[28] = static_cast<std::uint8_t>(alarm->state);
    if (alarm->events && alarm->client->gone == 0) {
        PutCard16(event, 2, static_cast<std::uint16_t>(alarm->client->sequence));
        WriteClientEvents(alarm->client, 1, event);
    }
    // One buffer serves all the listeners, with just the sequence number rewritten for the client
    // it goes to.
    for (AlarmClientEntry* entry = alarm->clients; entry != nullptr; entry = entry->next) {
        if (entry->client->gone != 0)
            continue;
        PutCard16(event, 2, static_cast<std::uint16_t>(entry->client->sequence));
        WriteClientEvents(entry->client, 1, event);
    }
}

// The alarm's own client is a flag; another client has at most one list entry, with a resource of
// its own. Switching off deletes that resource, and DeleteAlarmClient then unlinks and frees the
// entry, so the loop must not go on from it.
int SetAlarmEventSelection(SyncAlarm* alarm, ClientRecord* client, bool on)
{
    if (client == alarm->client) {
        alarm->events = on;
        return 0;
    }
    for (AlarmClientEntry* entry = alarm->clients; entry != nullptr; entry = entry->next) {
        if (entry->client == client) {
            if (!on)
                DeleteResource(entry->id, ResourceTypeNone);
            return 0;
        }
    }
    if (!on)
        return 0;
    auto* entry = static_cast<AlarmClientEntry*>(xalloc(sizeof(AlarmClientEntry)));
    if (entry == nullptr)
        return BadAlloc;
    entry->client = client;
    entry->id = FakeClientID(client->index);
    // Linked before the resource is added: a failed addition frees the entry through
    // DeleteAlarmClient, which must find it.
    entry->next = alarm->clients;
    alarm->clients = entry;
    // The value stored is the alarm, not the entry: DeleteAlarmClient is given the alarm and finds
    // the entry by its id.
    if (!AddResource(entry->id, AlarmClientType, alarm))
        return BadAlloc;
    return 0;
}

}  // namespace

void AwaitTriggerFired(SyncTrigger* trigger)
{
    SyncAwaitHead* head = reinterpret_cast<SyncAwaitCondition*>(trigger)->head;
    // Several conditions of one Await may hold in the same walk. The later ones stop here, which
    // keeps the head from being put on endedAwaits twice.
    if (head->fired)
        return;
    head->fired = true;
    SyncAwaitCondition* conditions = ConditionsOf(head);
    auto* reported = static_cast<SyncAwaitCondition**>(
        xalloc(std::int64_t{head->conditionCount} * std::int64_t{sizeof(SyncAwaitCondition*)}));
    int count = 0;
    // When memory runs out the events are lost, but the client is still resumed below.
    if (reported != nullptr) {
        for (std::uint32_t i = 0; i < head->conditionCount; ++i) {
            if (ConditionReported(conditions[i]))
                reported[count++] = &conditions[i];
        }
        SendCounterNotify(head->client, reported, count);
        xfree(reported);
    }
    if (head->client->gone == 0)
        ResumeReadingClient(head->client);
    head->nextEnded = endedAwaits;
    endedAwaits = head;
}

int DeleteAwait(void* value, std::uint32_t)
{
    auto* head = static_cast<SyncAwaitHead*>(value);
    // Freed with its client or by a failed request while still listed as ended: no walk
    // may free it again.
    for (SyncAwaitHead** link = &endedAwaits; *link != nullptr; link = &(*link)->nextEnded) {
        if (*link == head) {
            *link = head->nextEnded;
            break;
        }
    }
    SyncAwaitCondition* conditions = ConditionsOf(head);
    for (std::uint32_t i = 0; i < head->conditionCount; ++i) {
        SyncTrigger* trigger = &conditions[i].trigger;
        // DeleteCounter has already detached the list of a counter being destroyed, so there is no
        // node to look for.
        if (trigger->counter != nullptr && !trigger->counter->beingDestroyed)
            RemoveTriggerFromCounter(trigger);
    }
    if (!head->fired && head->client->gone == 0)
        ResumeReadingClient(head->client);
    xfree(head);
    return 1;
}

void AlarmTriggerFired(SyncTrigger* trigger)
{
    auto* alarm = reinterpret_cast<SyncAlarm*>(trigger);
    if (alarm->state != AlarmState::Active)
        return;
    const bool comparison = trigger->testType == PositiveComparison || trigger->testType == NegativeComparison;
    // With a zero delta a comparison would stay true and the loop below would not end, so the
    // alarm stops after this event. A transition alarm with a zero delta stays Active at the same
    // test value.
    if (trigger->counter == nullptr || (alarm->delta == 0 && comparison))
        alarm->state = AlarmState::Inactive;
    const SyncValue reached = trigger->testValue;
    if (alarm->state == AlarmState::Active) {
        const SyncValue oldValue = trigger->counter->value;
        // Steps the test value past the present one, so that one change gives one event.
        // PositiveComparison at 10 with a delta of 5 and the counter at 25 goes to 15, 20, 25 and
        // 30, and stops there. A transition is tested with old and new value equal, which cannot
        // hold, so it steps once.
        do {
            if (!AddSyncValues(trigger->testValue, alarm->delta, &trigger->testValue)) {
                // Undoes the steps made before the overflow as well, so the alarm goes Inactive at
                // the value it reached.
                trigger->testValue = reached;
                alarm->state = AlarmState::Inactive;
                break;
            }
        } while (trigger->CheckTrigger(trigger, oldValue));
    }
    SendAlarmNotify(alarm, reached);
}

// The event goes out while the counter is still attached, so that it carries the counter's last
// value.
void AlarmCounterGone(SyncTrigger* trigger)
{
    auto* alarm = reinterpret_cast<SyncAlarm*>(trigger);
    alarm->state = AlarmState::Inactive;
    SendAlarmNotify(alarm, trigger->testValue);
    trigger->counter = nullptr;
}

int DeleteAlarmClient(void* value, std::uint32_t id)
{
    auto* alarm = static_cast<SyncAlarm*>(value);
    for (AlarmClientEntry** link = &alarm->clients; *link != nullptr; link = &(*link)->next) {
        if ((*link)->id == id) {
            AlarmClientEntry* entry = *link;
            *link = entry->next;
            xfree(entry);
            return 1;
        }
    }
    FatalErrorById(AlarmClientNotListed);
}

// The state is set first so that the last event says Destroyed, and that event is sent while the
// listeners are still listed. The trigger leaves its counter before the alarm is freed, or the
// counter's list would point into freed memory.
int DeleteAlarm(void* value, std::uint32_t)
{
    auto* alarm = static_cast<SyncAlarm*>(value);
    alarm->state = AlarmState::Destroyed;
    SendAlarmNotify(alarm, alarm->trigger.testValue);
    while (alarm->clients != nullptr)
        DeleteResource(alarm->clients->id, ResourceTypeNone);
    RemoveTriggerFromCounter(&alarm->trigger);
    xfree(alarm);
    return 1;
}

// One word for a bit, and one more for either of the 64-bit fields: TriggerValueBit with
// AlarmDeltaBit gives 2 + 1 + 1 = 4.
std::uint32_t AlarmValueWords(std::uint32_t mask)
{
    std::uint32_t words = static_cast<std::uint32_t>(__builtin_popcount(mask));
    words += (mask & TriggerValueBit) != 0 ? 1 : 0;
    words += (mask & AlarmDeltaBit) != 0 ? 1 : 0;
    return words;
}

int ChangeAlarmValues(ClientRecord* client, SyncAlarm* alarm, std::uint32_t mask, const std::uint8_t* values)
{
    SyncTrigger* trigger = &alarm->trigger;
    std::uint32_t counterId = trigger->counter != nullptr ? trigger->counter->id : 0;
    std::uint32_t remaining = mask;
    int offset = 0;
    while (remaining != 0) {
        // Takes the lowest set bit, as the values lie in bit order: a mask of 20 gives 4, then 16.
        // The values must hold as many words as AlarmValueWords counts for the mask.
        const std::uint32_t bit = remaining & (~remaining + 1);
        remaining &= ~bit;
        switch (bit) {
        case TriggerCounterBit:
            counterId = GetCard32(values, offset);
            offset += 4;
            break;
        case TriggerValueTypeBit:
            trigger->valueType = GetCard32(values, offset);
            offset += 4;
            break;
        case TriggerValueBit:
            trigger->waitValue = GetSyncValue(values, offset);
            offset += 8;
            break;
        case TriggerTestTypeBit:
            trigger->testType = GetCard32(values, offset);
            offset += 4;
            break;
        case AlarmDeltaBit:
            alarm->delta = GetSyncValue(values, offset);
            offset += 8;
            break;
        case AlarmEventsBit: {
            const std::uint32_t on = GetCard32(values, offset);
            offset += 4;
            if (on > 1) {
                client->errorValue = on;
                return BadValue;
            }
            if (const int error = SetAlarmEventSelection(alarm, client, on == 1); error != 0)
                return error;
            break;
        }
        default:
            client->errorValue = remaining;
            return BadValue;
        }
    }
    // The delta must move the test value the way the test looks. A negative delta on a
    // PositiveComparison would keep the test true in AlarmTriggerFired until the sum overflowed.
    // Zero goes with either direction.
    if ((mask & (TriggerTestTypeBit | AlarmDeltaBit)) != 0) {
        const std::uint32_t type = trigger->testType;
        const bool positive = type == PositiveComparison || type == PositiveTransition;
        const bool negative = type == NegativeComparison || type == NegativeTransition;
        if ((positive && alarm->delta < 0) || (negative && alarm->delta > 0))
            return BadMatch;
    }
    if (const int error = InitTrigger(client, trigger, counterId, mask & TriggerBits); error != 0)
        return error;
    // Set once the trigger has been accepted, so an alarm that had gone Inactive can fire again.
    alarm->state = AlarmState::Active;
    return 0;
}

}  // namespace syncext
