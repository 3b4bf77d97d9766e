#include "extensions/sync.h"

#include <cstring>

#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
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
#include "windowing/events.h"
#include "windowing/timestamps.h"

struct SyncTrigger {
    SyncCounter* counter;
    SyncValue waitValue;
    std::uint32_t valueType;
    std::uint32_t testType;
    SyncValue testValue;
    bool (*CheckTrigger)(SyncTrigger* trigger, SyncValue oldValue);
    void (*TriggerFired)(SyncTrigger* trigger);
    void (*CounterDestroyed)(SyncTrigger* trigger);
};

namespace {

constexpr std::uint8_t SyncMajorVersion = 3;
constexpr std::uint8_t SyncMinorVersion = 0;
constexpr int SyncEventCount = 2;
constexpr int SyncErrorCount = 2;
constexpr int AlarmClientNotListed = 305;

constexpr std::uint32_t Absolute = 0;
constexpr std::uint32_t Relative = 1;
constexpr std::uint32_t PositiveTransition = 0;
constexpr std::uint32_t NegativeTransition = 1;
constexpr std::uint32_t PositiveComparison = 2;
constexpr std::uint32_t NegativeComparison = 3;

constexpr std::uint32_t TriggerCounterBit = 1;
constexpr std::uint32_t TriggerValueTypeBit = 2;
constexpr std::uint32_t TriggerValueBit = 4;
constexpr std::uint32_t TriggerTestTypeBit = 8;
constexpr std::uint32_t TriggerBits = 15;
constexpr std::uint32_t AlarmDeltaBit = 16;
constexpr std::uint32_t AlarmEventsBit = 32;

enum class AlarmState : std::uint8_t { Active = 0, Inactive = 1, Destroyed = 2 };

constexpr std::uint8_t CounterNotifyKind = 0;
constexpr std::uint8_t AlarmNotifyKind = 1;

struct AlarmClientEntry {
    ClientRecord* client;
    std::uint32_t id;
    AlarmClientEntry* next;
};

struct SyncAlarm {
    SyncTrigger trigger;
    ClientRecord* client;
    std::uint32_t id;
    SyncValue delta;
    bool events;
    AlarmState state;
    AlarmClientEntry* clients;
};

struct SyncAwaitHead {
    ClientRecord* client;
    std::uint32_t id;
    std::uint32_t conditionCount;
    // Set when a condition fired: the block stays until the walk over the counter's triggers
    // that fired it has ended, since that walk may still hold its other conditions.
    bool fired;
    SyncAwaitHead* nextEnded;
};

struct SyncAwaitCondition {
    SyncTrigger trigger;
    SyncValue eventThreshold;
    SyncAwaitHead* head;
};

struct SyncAwaitBlock {
    SyncAwaitHead head;
    SyncAwaitCondition conditions[1];
};

int syncOpcode = 0;
int syncEventBase = 0;
int syncErrorBase = 0;
std::uint32_t CounterType = 0;
std::uint32_t AlarmType = 0;
std::uint32_t AwaitType = 0;
std::uint32_t AlarmClientType = 0;

SyncCounter** systemCounters = nullptr;
int systemCounterCount = 0;

// Walks over trigger lists under way, and the Awaits they ended, freed when the last is over.
int triggerWalks = 0;
SyncAwaitHead* endedAwaits = nullptr;

int CounterError()
{
    return syncErrorBase;
}

int AlarmError()
{
    return syncErrorBase + 1;
}

void PutSyncValue(std::uint8_t* bytes, int offset, SyncValue value)
{
    PutCard32(bytes, offset, SyncHighWord(value));
    PutCard32(bytes, offset + 4, SyncLowWord(value));
}

SyncValue GetSyncValue(const std::uint8_t* bytes, int offset)
{
    return SyncValueOf(GetCard32(bytes, offset), GetCard32(bytes, offset + 4));
}

// ---- Triggers ----

bool TestPositiveTransition(SyncTrigger* trigger, SyncValue oldValue)
{
    return trigger->counter == nullptr ||
           (oldValue < trigger->testValue && trigger->counter->value >= trigger->testValue);
}

bool TestNegativeTransition(SyncTrigger* trigger, SyncValue oldValue)
{
    return trigger->counter == nullptr ||
           (oldValue > trigger->testValue && trigger->counter->value <= trigger->testValue);
}

bool TestPositiveComparison(SyncTrigger* trigger, SyncValue)
{
    return trigger->counter == nullptr || trigger->counter->value >= trigger->testValue;
}

bool TestNegativeComparison(SyncTrigger* trigger, SyncValue)
{
    return trigger->counter == nullptr || trigger->counter->value <= trigger->testValue;
}

void RecomputeCounterBrackets(SyncCounter* counter, bool startOver)
{
    SystemCounterInfo* info = counter->system;
    if (info == nullptr || info->type == SystemCounterType::NeverChanges)
        return;
    bool lessChanged = false;
    bool greaterChanged = false;
    if (startOver) {
        info->greaterBracket = MaxSyncValue;
        info->lessBracket = MinSyncValue;
    }
    const bool mayIncrease = info->type != SystemCounterType::NeverIncreases;
    const bool mayDecrease = info->type != SystemCounterType::NeverDecreases;
    const SyncValue value = counter->value;
    for (SyncTriggerNode* node = counter->triggers; node != nullptr; node = node->next) {
        const SyncValue test = node->trigger->testValue;
        const std::uint32_t type = node->trigger->testType;
        const bool raise = value < test && test < info->greaterBracket;
        const bool lower = test < value && test > info->lessBracket;
        if (type == PositiveComparison) {
            if (mayIncrease && raise) {
                info->greaterBracket = test;
                greaterChanged = true;
            }
        } else if (type == NegativeComparison) {
            if (mayDecrease && lower) {
                info->lessBracket = test;
                lessChanged = true;
            }
        } else if ((type == PositiveTransition && mayIncrease) || (type == NegativeTransition && mayDecrease)) {
            if (raise) {
                info->greaterBracket = test;
                greaterChanged = true;
            } else if (lower) {
                info->lessBracket = test;
                lessChanged = true;
            }
        }
    }
    if ((lessChanged || greaterChanged) && info->bracketChanged != nullptr)
        info->bracketChanged(counter, lessChanged ? &info->lessBracket : nullptr,
                             greaterChanged ? &info->greaterBracket : nullptr);
}

void RemoveTriggerFromCounter(SyncTrigger* trigger)
{
    SyncCounter* counter = trigger->counter;
    if (counter == nullptr)
        return;
    for (SyncTriggerNode** link = &counter->triggers; *link != nullptr; link = &(*link)->next) {
        if ((*link)->trigger == trigger) {
            SyncTriggerNode* node = *link;
            *link = node->next;
            xfree(node);
            break;
        }
    }
    RecomputeCounterBrackets(counter, true);
}

int AddTriggerToCounter(SyncTrigger* trigger)
{
    SyncCounter* counter = trigger->counter;
    if (counter == nullptr)
        return 0;
    for (SyncTriggerNode* node = counter->triggers; node != nullptr; node = node->next) {
        if (node->trigger == trigger)
            return 0;
    }
    auto* node = static_cast<SyncTriggerNode*>(xalloc(sizeof(SyncTriggerNode)));
    if (node == nullptr)
        return BadAlloc;
    node->trigger = trigger;
    node->next = counter->triggers;
    counter->triggers = node;
    RecomputeCounterBrackets(counter, true);
    return 0;
}

int InitTrigger(ClientRecord* client, SyncTrigger* trigger, std::uint32_t counterId, std::uint32_t mask)
{
    SyncCounter* counter = trigger->counter;
    bool counterChanged = false;
    if ((mask & TriggerCounterBit) != 0) {
        SyncCounter* named = nullptr;
        if (counterId != 0) {
            named = static_cast<SyncCounter*>(LookupResourceByType(counterId, CounterType));
            if (named == nullptr) {
                client->errorValue = counterId;
                return CounterError();
            }
        }
        if (named != trigger->counter) {
            RemoveTriggerFromCounter(trigger);
            trigger->counter = named;
            counter = named;
            counterChanged = true;
        }
    }
    if (counter != nullptr && counter->system != nullptr && counter->system->query != nullptr)
        counter->system->query(counter, &counter->value);
    if ((mask & TriggerValueTypeBit) != 0 && trigger->valueType != Absolute && trigger->valueType != Relative) {
        client->errorValue = trigger->valueType;
        return BadValue;
    }
    if ((mask & TriggerTestTypeBit) != 0) {
        switch (trigger->testType) {
        case PositiveTransition:
            trigger->CheckTrigger = TestPositiveTransition;
            break;
        case NegativeTransition:
            trigger->CheckTrigger = TestNegativeTransition;
            break;
        case PositiveComparison:
            trigger->CheckTrigger = TestPositiveComparison;
            break;
        case NegativeComparison:
            trigger->CheckTrigger = TestNegativeComparison;
            break;
        default:
            client->errorValue = trigger->testType;
            return BadValue;
        }
    }
    if ((mask & (TriggerValueTypeBit | TriggerValueBit)) != 0) {
        if (trigger->valueType == Absolute) {
            trigger->testValue = trigger->waitValue;
        } else {
            if (counter == nullptr)
                return BadMatch;
            if (!AddSyncValues(counter->value, trigger->waitValue, &trigger->testValue)) {
                client->errorValue = SyncHighWord(trigger->waitValue);
                return BadValue;
            }
        }
    }
    if (counterChanged)
        return AddTriggerToCounter(trigger);
    if (counter != nullptr)
        RecomputeCounterBrackets(counter, true);
    return 0;
}

void BeginTriggerWalk()
{
    ++triggerWalks;
}

void EndTriggerWalk()
{
    if (--triggerWalks > 0)
        return;
    while (endedAwaits != nullptr) {
        SyncAwaitHead* head = endedAwaits;
        endedAwaits = head->nextEnded;
        DeleteResource(head->id, ResourceTypeNone);
    }
}

}  // namespace

void SetCounterValue(SyncCounter* counter, SyncValue value)
{
    const SyncValue oldValue = counter->value;
    counter->value = value;
    // Nothing a trigger does while the walk lasts frees a node: Awaits that fire are freed
    // once it ends, and the conditions of one that already fired are passed over.
    BeginTriggerWalk();
    for (SyncTriggerNode* node = counter->triggers; node != nullptr; node = node->next) {
        SyncTrigger* trigger = node->trigger;
        if (trigger->CheckTrigger(trigger, oldValue))
            trigger->TriggerFired(trigger);
    }
    EndTriggerWalk();
    if (counter->system != nullptr)
        RecomputeCounterBrackets(counter, false);
}

namespace {

SyncCounter* NewCounter(ClientRecord* owner, std::uint32_t id, SyncValue initial)
{
    auto* counter = static_cast<SyncCounter*>(xalloc(sizeof(SyncCounter)));
    if (counter == nullptr)
        return nullptr;
    counter->owner = owner;
    counter->id = id;
    counter->value = initial;
    counter->triggers = nullptr;
    counter->beingDestroyed = false;
    counter->system = nullptr;
    if (!AddResource(id, CounterType, counter))
        return nullptr;
    return counter;
}

int DeleteCounter(void* value, std::uint32_t)
{
    auto* counter = static_cast<SyncCounter*>(value);
    counter->beingDestroyed = true;
    // The list leaves the counter first, so that nothing the triggers do changes it under the
    // walk; a trigger forgets the counter once it has been told.
    SyncTriggerNode* node = counter->triggers;
    counter->triggers = nullptr;
    BeginTriggerWalk();
    while (node != nullptr) {
        SyncTriggerNode* next = node->next;
        SyncTrigger* trigger = node->trigger;
        trigger->CounterDestroyed(trigger);
        trigger->counter = nullptr;
        xfree(node);
        node = next;
    }
    EndTriggerWalk();
    if (SystemCounterInfo* info = counter->system) {
        for (int i = 0; i < systemCounterCount; ++i) {
            if (systemCounters[i] != counter)
                continue;
            std::memmove(systemCounters + i, systemCounters + i + 1,
                         sizeof(SyncCounter*) * static_cast<std::size_t>(systemCounterCount - i - 1));
            --systemCounterCount;
            break;
        }
        if (std::strcmp(info->name, "SERVERTIME") == 0)
            ForgetServerTimeCounter();
        xfree(info);
    }
    xfree(counter);
    return 1;
}

// ---- Await ----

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
        PutCard16(event, 28, static_cast<std::uint16_t>(count - 1 - i));
        event[30] = trigger.counter != nullptr && trigger.counter->beingDestroyed ? 1 : 0;
    }
    WriteClientEvents(client, count, events);
    xfree(events);
}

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

void AwaitTriggerFired(SyncTrigger* trigger)
{
    SyncAwaitHead* head = reinterpret_cast<SyncAwaitCondition*>(trigger)->head;
    if (head->fired)
        return;
    head->fired = true;
    SyncAwaitCondition* conditions = ConditionsOf(head);
    auto* reported = static_cast<SyncAwaitCondition**>(
        xalloc(std::int64_t{head->conditionCount} * std::int64_t{sizeof(SyncAwaitCondition*)}));
    int count = 0;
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
        if (trigger->counter != nullptr && !trigger->counter->beingDestroyed)
            RemoveTriggerFromCounter(trigger);
    }
    if (!head->fired && head->client->gone == 0)
        ResumeReadingClient(head->client);
    xfree(head);
    return 1;
}

// ---- Alarms ----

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
    for (AlarmClientEntry* entry = alarm->clients; entry != nullptr; entry = entry->next) {
        if (entry->client->gone != 0)
            continue;
        PutCard16(event, 2, static_cast<std::uint16_t>(entry->client->sequence));
        WriteClientEvents(entry->client, 1, event);
    }
}

void AlarmTriggerFired(SyncTrigger* trigger)
{
    auto* alarm = reinterpret_cast<SyncAlarm*>(trigger);
    if (alarm->state != AlarmState::Active)
        return;
    const bool comparison = trigger->testType == PositiveComparison || trigger->testType == NegativeComparison;
    if (trigger->counter == nullptr || (alarm->delta == 0 && comparison))
        alarm->state = AlarmState::Inactive;
    const SyncValue reached = trigger->testValue;
    if (alarm->state == AlarmState::Active) {
        const SyncValue oldValue = trigger->counter->value;
        do {
            if (!AddSyncValues(trigger->testValue, alarm->delta, &trigger->testValue)) {
                trigger->testValue = reached;
                alarm->state = AlarmState::Inactive;
                break;
            }
        } while (trigger->CheckTrigger(trigger, oldValue));
    }
    SendAlarmNotify(alarm, reached);
}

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
    if (!AddResource(entry->id, AlarmClientType, alarm))
        return BadAlloc;
    return 0;
}

// The values of the mask, as many words as its bits take; 0 when the count is wrong.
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
    if ((mask & (TriggerTestTypeBit | AlarmDeltaBit)) != 0) {
        const std::uint32_t type = trigger->testType;
        const bool positive = type == PositiveComparison || type == PositiveTransition;
        const bool negative = type == NegativeComparison || type == NegativeTransition;
        if ((positive && alarm->delta < 0) || (negative && alarm->delta > 0))
            return BadMatch;
    }
    if (const int error = InitTrigger(client, trigger, counterId, mask & TriggerBits); error != 0)
        return error;
    alarm->state = AlarmState::Active;
    return 0;
}

// ---- Requests ----

int HandleSyncInitialize(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    reply[8] = SyncMajorVersion;
    reply[9] = SyncMinorVersion;
    return SendExtensionReply(client, reply, {}, {});
}

std::int64_t SystemCounterEntryBytes(const SyncCounter* counter)
{
    return (static_cast<std::int64_t>(std::strlen(counter->system->name)) + 17) & ~std::int64_t{3};
}

int HandleSyncListSystemCounters(ClientRecord* client)
{
    if (!RequestHasUnits(client, 1))
        return BadLength;
    std::int64_t bytes = 0;
    for (int i = 0; i < systemCounterCount; ++i)
        bytes += SystemCounterEntryBytes(systemCounters[i]);
    std::uint8_t* list = nullptr;
    if (bytes > 0) {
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
        if (client->swapped) {
            SwapCard32At(entry);
            SwapCard32At(entry + 4);
            SwapCard32At(entry + 8);
            SwapCard16At(entry + 12);
        }
        at += SystemCounterEntryBytes(counter);
    }
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, static_cast<std::uint32_t>(bytes / 4));
    PutCard32(reply, 8, static_cast<std::uint32_t>(systemCounterCount));
    SendExtensionReply(client, reply, {}, {8});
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
    client->errorValue = id;
    if (*counter == nullptr)
        return CounterError();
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
    if (counter->system != nullptr && counter->system->query != nullptr)
        counter->system->query(counter, &counter->value);
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutSyncValue(reply, 8, counter->value);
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

constexpr int AwaitConditionBytes = 28;

int HandleSyncAwait(ClientRecord* client)
{
    const std::uint32_t units = client->requestLength;
    if (units < 1 || (units - 1) % 7 != 0)
        return BadLength;
    const std::uint32_t count = (units - 1) / 7;
    if (count == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    std::int64_t blockBytes = 0;
    if (__builtin_mul_overflow(std::int64_t{count}, std::int64_t{sizeof(SyncAwaitCondition)}, &blockBytes) ||
        __builtin_add_overflow(blockBytes, std::int64_t{sizeof(SyncAwaitBlock)}, &blockBytes))
        return BadAlloc;
    auto* block = static_cast<SyncAwaitBlock*>(xallocZeroed(blockBytes));
    if (block == nullptr)
        return BadAlloc;
    SyncAwaitHead* head = &block->head;
    head->client = client;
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
        if (counterId == 0) {
            client->errorValue = 0;
            error = CounterError();
        } else {
            condition->trigger.counter = nullptr;
            condition->trigger.valueType = GetCard32(from, 4);
            condition->trigger.waitValue = GetSyncValue(from, 8);
            condition->trigger.testType = GetCard32(from, 16);
            condition->trigger.TriggerFired = AwaitTriggerFired;
            condition->trigger.CounterDestroyed = AwaitTriggerFired;
            condition->eventThreshold = GetSyncValue(from, 20);
            condition->head = head;
            // Counted first, so that the deletion on an error takes it off its counter.
            head->conditionCount = i + 1;
            error = InitTrigger(client, &condition->trigger, counterId, TriggerBits);
        }
        if (error != 0) {
            DeleteResource(head->id, ResourceTypeNone);
            return error;
        }
    }
    StopReadingClient(client);
    head->fired = false;
    BeginTriggerWalk();
    for (std::uint32_t i = 0; i < count; ++i) {
        SyncTrigger* trigger = &block->conditions[i].trigger;
        const SyncValue current = trigger->counter != nullptr ? trigger->counter->value : 0;
        if (trigger->CheckTrigger(trigger, current)) {
            trigger->TriggerFired(trigger);
            break;
        }
    }
    EndTriggerWalk();
    return 0;
}

int CheckAlarmLength(ClientRecord* client, std::uint32_t mask)
{
    if (client->requestLength - 3 != AlarmValueWords(mask))
        return BadLength;
    return 0;
}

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
    trigger->valueType = Absolute;
    trigger->testType = PositiveComparison;
    trigger->TriggerFired = AlarmTriggerFired;
    trigger->CounterDestroyed = AlarmCounterGone;
    alarm->client = client;
    alarm->id = id;
    alarm->delta = 1;
    alarm->events = true;
    alarm->state = AlarmState::Inactive;
    static_cast<void>(InitTrigger(client, trigger, 0, TriggerBits));
    if (const int error = ChangeAlarmValues(client, alarm, mask, client->request + 12); error != 0) {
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
    std::uint8_t reply[40] = {};
    BeginExtensionReply(reply, client, 2);
    PutCard32(reply, 8, trigger.counter != nullptr ? trigger.counter->id : 0);
    PutCard32(reply, 12, Absolute);
    PutSyncValue(reply, 16, trigger.testValue);
    PutCard32(reply, 24, trigger.testType);
    PutSyncValue(reply, 28, alarm->delta);
    reply[36] = alarm->events ? 1 : 0;
    reply[37] = static_cast<std::uint8_t>(alarm->state);
    if (client->swapped) {
        SwapCard16At(reply + 2);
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
    const std::int32_t priority = static_cast<std::int32_t>(RequestCard32(client, 8));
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

constexpr RequestHandler SyncHandlers[] = {
    HandleSyncInitialize,   HandleSyncListSystemCounters, HandleSyncCreateCounter, HandleSyncSetCounter,
    HandleSyncChangeCounter, HandleSyncQueryCounter,      HandleSyncDestroyCounter, HandleSyncAwait,
    HandleSyncCreateAlarm,  HandleSyncChangeAlarm,        HandleSyncQueryAlarm,    HandleSyncDestroyAlarm,
    HandleSyncSetPriority,  HandleSyncGetPriority,
};

int DispatchSync(ClientRecord* client)
{
    return DispatchByMinorOpcode(client, SyncHandlers, 14);
}

void SwapRequestWords(ClientRecord* client, int offset, std::int64_t words)
{
    if (words > 0)
        SwapLongArray(client->request + offset, words);
}

int DispatchSwappedSync(ClientRecord* client)
{
    SwapRequestLength(client);
    const std::uint32_t units = client->requestLength;
    switch (client->request[1]) {
    case 2:
    case 3:
    case 4:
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
        SwapRequestWords(client, 4, std::int64_t{units} - 1);
        break;
    case 8:
    case 9:
        if (units >= 3) {
            SwapRequestCard32(client, 4);
            SwapRequestCard32(client, 8);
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

void SwapCounterNotifyEvent(const void* from, void* to)
{
    auto* swapped = static_cast<std::uint8_t*>(to);
    std::memcpy(swapped, from, EventSize);
    SwapCard16At(swapped + 2);
    for (int offset = 4; offset < 28; offset += 4)
        SwapCard32At(swapped + offset);
    SwapCard16At(swapped + 28);
}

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
    xfree(systemCounters);
    systemCounters = nullptr;
    systemCounterCount = 0;
    CounterType = 0;
}

bool MakeCounterType()
{
    if (CounterType == 0)
        CounterType = NewResourceType(DeleteCounter);
    return CounterType != 0;
}

void ReportFailedStart()
{
    TraceLogF(TraceErrors, "Sync Extension %d.%d failed to Initialise\n", SyncMajorVersion, SyncMinorVersion);
}

}  // namespace

SyncCounter* CreateSystemCounter(const char* name, SyncValue initial, SyncValue resolution, SystemCounterType type,
                                 SyncQueryProc query, SyncBracketProc bracketChanged)
{
    if (!MakeCounterType())
        return nullptr;
    auto* grown = static_cast<SyncCounter**>(
        xreallocate(systemCounters, (std::int64_t{systemCounterCount} + 1) * std::int64_t{sizeof(SyncCounter*)}));
    if (grown == nullptr)
        return nullptr;
    systemCounters = grown;
    auto* info = static_cast<SystemCounterInfo*>(xalloc(sizeof(SystemCounterInfo)));
    if (info == nullptr)
        return nullptr;
    SyncCounter* counter = NewCounter(nullptr, FakeClientID(0), initial);
    if (counter == nullptr) {
        xfree(info);
        return nullptr;
    }
    info->name = name;
    info->resolution = resolution;
    info->greaterBracket = MaxSyncValue;
    info->lessBracket = MinSyncValue;
    info->type = type;
    info->query = query;
    info->bracketChanged = bracketChanged;
    counter->system = info;
    systemCounters[systemCounterCount++] = counter;
    return counter;
}

void InitSyncExtension()
{
    if (!MakeCounterType()) {
        ReportFailedStart();
        return;
    }
    AlarmType = NewResourceType(DeleteAlarm);
    AwaitType = NewResourceType(DeleteAwait);
    AlarmClientType = NewResourceType(DeleteAlarmClient);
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
    eventSwapTable[syncEventBase] = SwapCounterNotifyEvent;
    eventSwapTable[syncEventBase + 1] = SwapAlarmNotifyEvent;
    static_cast<void>(CreateServerTimeCounter());
}
