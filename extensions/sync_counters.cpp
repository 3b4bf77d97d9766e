// Counters and the triggers on them: the four tests, the brackets a system counter keeps, a
// value change that walks the triggers, and a counter freed under them. A walk frees no list
// node while it lasts: the Awaits it ends are freed when the last walk is over.

#include <cstring>

#include "extensions/sync_records.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "server/resource.h"

namespace syncext {

// Ties each counter to the triggers that wait on it. InitTrigger turns request fields into a ready
// trigger: it picks the test function, works out the test value and joins the counter's list.
// SetCounterValue stores a new value, runs the triggers' tests and calls TriggerFired where one
// holds. For a system counter the same list yields the nearest test values on either side, passed
// to its source through bracketChanged. MakeCounterType must succeed before NewCounter, and
// deleting the resource leads to DeleteCounter.
int syncEventBase = 0;
int syncErrorBase = 0;
std::uint32_t CounterType = 0;
std::uint32_t AlarmType = 0;
std::uint32_t AwaitType = 0;
std::uint32_t AlarmClientType = 0;
SyncCounter** systemCounters = nullptr;
int systemCounterCount = 0;
SyncAwaitHead* endedAwaits = nullptr;

namespace {

// Depth of the walks now running. Ended Awaits are freed when it is back at zero, so a walk
// started inside another frees nothing the outer one still steps over.
int triggerWalks = 0;

// True when the change carried the value from below the test value up to it or past it: with a
// test value of 10, going from 5 to 10 fires and from 10 to 12 does not. A trigger without a
// counter counts as met.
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

// Looks at the present value alone, so it holds for as long as the counter stays at or above the
// test value, not just at the crossing.
bool TestPositiveComparison(SyncTrigger* trigger, SyncValue)
{
    return trigger->counter == nullptr || trigger->counter->value >= trigger->testValue;
}

bool TestNegativeComparison(SyncTrigger* trigger, SyncValue)
{
    return trigger->counter == nullptr || trigger->counter->value <= trigger->testValue;
}

// Finds the nearest test values above and below the present value. An Unrestricted counter at 50
// with PositiveComparison at 60 and 80 and NegativeComparison at 40 gets a greater bracket of 60
// and a less bracket of 40. A test value equal to the present one sets neither. startOver first
// opens both to the full range, so that a trigger since removed or altered leaves no bracket
// behind.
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
            // A transition needs the value on its starting side first: a PositiveTransition at 40
            // with the value at 50 cannot fire until the value has dropped below 40, so it sets
            // the less bracket.
            if (raise) {
                info->greaterBracket = test;
                greaterChanged = true;
            } else if (lower) {
                info->lessBracket = test;
                lessChanged = true;
            }
        }
    }
    // The pointers lead into info itself, so they hold until DeleteCounter frees it, and whoever
    // keeps one reads later bracket values through it.
    if ((lessChanged || greaterChanged) && info->bracketChanged != nullptr)
        info->bracketChanged(counter, lessChanged ? &info->lessBracket : nullptr,
                             greaterChanged ? &info->greaterBracket : nullptr);
}

// Joins the front of the counter's list. A trigger already listed is left as it is, since a second
// node would have it tested twice for one change.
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

// Marks the counter first, so that event code reports it as destroyed and DeleteAwait leaves its
// list alone. The triggers are told next, and the records are freed after the last of them has let
// go.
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
        // The wait handlers may hold a pointer to info's greater bracket, so they must drop it
        // before info is freed.
        if (std::strcmp(info->name, "SERVERTIME") == 0)
            ForgetServerTimeCounter();
        xfree(info);
    }
    xfree(counter);
    return 1;
}

}  // namespace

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

// Unlinks the trigger and rebuilds the brackets, one of which it may have set. trigger->counter is
// left as it was, so the caller must replace it or free the trigger. The node is freed at once, so
// this must not run on a list that a walk is stepping through.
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
    // Refreshes the stored value without testing the triggers, so that a Relative test value and
    // the brackets start from the current reading.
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
    // Either field alone alters the result. A Relative value is fixed here: a counter at 1000 and
    // a wait value of 50 give 1050, however the counter moves later. It needs a counter to add to,
    // and a sum beyond 64 bits is refused.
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
        // Advanced before the delete, because DeleteAwait frees the head.
        endedAwaits = head->nextEnded;
        DeleteResource(head->id, ResourceTypeNone);
    }
}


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
    // The fields are all set by now, since a failed addition hands the record to DeleteCounter,
    // which reads its triggers and system.
    if (!AddResource(id, CounterType, counter))
        return nullptr;
    return counter;
}

bool MakeCounterType()
{
    if (CounterType == 0)
        CounterType = NewResourceType(DeleteCounter);
    return CounterType != 0;
}

}  // namespace syncext

using namespace syncext;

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


// The name is kept as a pointer, so the string must outlive the counter.
SyncCounter* CreateSystemCounter(const char* name, SyncValue initial, SyncValue resolution, SystemCounterType type,
                                 SyncQueryProc query, SyncBracketProc bracketChanged)
{
    if (!MakeCounterType())
        return nullptr;
    auto* grown = static_cast<SyncCounter**>(
        xreallocate(systemCounters, (std::int64_t{systemCounterCount} + 1) * std::int64_t{sizeof(SyncCounter*)}));
    if (grown == nullptr)
        return nullptr;
    // Stored at once, as the old block may have moved. The count rises last, so a failure further
    // down leaves just an unused slot.
    systemCounters = grown;
    auto* info = static_cast<SystemCounterInfo*>(xalloc(sizeof(SystemCounterInfo)));
    if (info == nullptr)
        return nullptr;
    SyncCounter* counter = NewCounter(nullptr, FakeClientID(0), initial);
    // info is not attached to the counter yet, so DeleteCounter cannot have freed it.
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
