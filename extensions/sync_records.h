#pragma once

// The records SYNC keeps behind its counters: triggers, alarms and Awaits, the resource types
// and codes of this generation, and what the counter, wait and request parts share.

#include <cstdint>

#include "extensions/sync.h"
#include "server/client.h"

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

namespace syncext {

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

extern int syncEventBase;
extern int syncErrorBase;
extern std::uint32_t CounterType;
extern std::uint32_t AlarmType;
extern std::uint32_t AwaitType;
extern std::uint32_t AlarmClientType;
extern SyncCounter** systemCounters;
extern int systemCounterCount;

// The Awaits that walks over trigger lists ended, freed once the last walk is over.
extern SyncAwaitHead* endedAwaits;

int CounterError();
int AlarmError();
void PutSyncValue(std::uint8_t* bytes, int offset, SyncValue value);
SyncValue GetSyncValue(const std::uint8_t* bytes, int offset);

// Sets the trigger up from the fields the mask names (1 counter, 2 value type, 4 value,
// 8 test type); answers the X error, the error value set.
int InitTrigger(ClientRecord* client, SyncTrigger* trigger, std::uint32_t counterId, std::uint32_t mask);
void RemoveTriggerFromCounter(SyncTrigger* trigger);
void BeginTriggerWalk();
void EndTriggerWalk();
// Null when memory runs out, the record then gone.
SyncCounter* NewCounter(ClientRecord* owner, std::uint32_t id, SyncValue initial);
bool MakeCounterType();

void AwaitTriggerFired(SyncTrigger* trigger);
int DeleteAwait(void* value, std::uint32_t id);
void AlarmTriggerFired(SyncTrigger* trigger);
void AlarmCounterGone(SyncTrigger* trigger);
int DeleteAlarm(void* value, std::uint32_t id);
int DeleteAlarmClient(void* value, std::uint32_t id);
// The words of values the mask asks for.
std::uint32_t AlarmValueWords(std::uint32_t mask);
int ChangeAlarmValues(ClientRecord* client, SyncAlarm* alarm, std::uint32_t mask, const std::uint8_t* values);

}  // namespace syncext
