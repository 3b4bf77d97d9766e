#pragma once

// SYNC's counters and the triggers that wait on them, as other code of the server sees them:
// system counters are made and moved through these.

#include <cstdint>

#include "extensions/sync_value.h"
#include "server/client.h"

struct SyncTrigger;
struct SyncCounter;

struct SyncTriggerNode {
    SyncTrigger* trigger;
    SyncTriggerNode* next;
};

enum class SystemCounterType { NeverChanges = 0, NeverIncreases = 1, NeverDecreases = 2, Unrestricted = 3 };

// Refreshes the counter's value from its source.
using SyncQueryProc = void (*)(SyncCounter* counter, SyncValue* value);
// Told the brackets that changed (null for the one that did not).
using SyncBracketProc = void (*)(SyncCounter* counter, const SyncValue* less, const SyncValue* greater);

struct SystemCounterInfo {
    const char* name;
    SyncValue resolution;
    SyncValue greaterBracket;
    SyncValue lessBracket;
    SystemCounterType type;
    SyncQueryProc query;
    SyncBracketProc bracketChanged;
};

struct SyncCounter {
    ClientRecord* owner;  // null for a system counter
    std::uint32_t id;
    SyncValue value;
    SyncTriggerNode* triggers;  // new ones at the front, each trigger once
    bool beingDestroyed;
    SystemCounterInfo* system;
};

// Null when memory runs out, nothing kept then.
SyncCounter* CreateSystemCounter(const char* name, SyncValue initial, SyncValue resolution, SystemCounterType type,
                                 SyncQueryProc query, SyncBracketProc bracketChanged);
void SetCounterValue(SyncCounter* counter, SyncValue value);

// SERVERTIME, made at each start of the extension.
SyncCounter* CreateServerTimeCounter();
// Forgets the wait handlers' bracket of a counter that is gone.
void ForgetServerTimeCounter();
