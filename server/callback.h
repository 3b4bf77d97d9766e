#pragma once

// Callback chains: hook points that run a list of (function, data) entries with a call-data
// record. A chain variable is null while its chain has no entries; operations take the
// variable's address so that a chain can clear it when it is destroyed.

#include <cstdint>

struct ClientRecord;
struct CallbackChain;

using CallbackProc = void (*)(CallbackChain** chain, void* data, void* callData);

struct CallbackEntry;

// The four operations come first, in this order; the rest belongs to them.
struct CallbackChain {
    bool (*add)(CallbackChain** chain, CallbackProc function, void* data);
    bool (*remove)(CallbackChain** chain, CallbackProc function, void* data);
    void (*call)(CallbackChain** chain, void* callData);
    void (*destroy)(CallbackChain** chain);
    CallbackEntry* entries;
    std::int32_t runningDepth;
    bool destroyPending;
    std::int32_t removedDuringRun;
};

// Call data of the server-grab hook.
constexpr std::int32_t ServerGrabbed = 0;
constexpr std::int32_t ServerReleased = 1;
constexpr std::int32_t ClientSubjectedToGrabs = 2;
constexpr std::int32_t ClientExemptedFromGrabs = 3;
struct ServerGrabCallbackData {
    ClientRecord* client;
    std::int32_t event;
};

// Call data of the hook run before events are written to a client.
struct EventWriteCallbackData {
    ClientRecord* client;
    const void* events;  // 32-byte events
    std::int32_t count;
};

// The client-state chain, clientStateCallbacks, is declared with the client table.
extern CallbackChain* serverGrabCallbacks;
extern CallbackChain* EventWriteCallbacks;

// The chains destroyed at every generation.
struct CallbackChainRegistry {
    std::int32_t count;
    CallbackChain*** chains;
};
extern CallbackChainRegistry callbackChainRegistry;

void RunCallbackChain(CallbackChain** chain, void* callData);
void DestroyCallbackChain(CallbackChain** chain);
void ResetCallbackChains();
