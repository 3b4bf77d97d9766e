#pragma once

// Stand-ins for the wait loop's sleeping clients and the dispatcher's error packets, until the
// server main provides them; only what the font operations call.

#include <cstdint>

struct ClientRecord;

using SleepProc = bool (*)(ClientRecord* client, void* closure);

// False when out of memory.
bool PutClientToSleep(ClientRecord* client, SleepProc function, void* closure);
void WakeSleepingClient(ClientRecord* client);
void SendProtocolError(ClientRecord* client, int majorOpcode, int minorOpcode, std::uint32_t badValue, int errorCode);

// What the stand-ins recorded, for the tests: the last sleeper and the last error.
struct StandInSleeper {
    ClientRecord* client;
    SleepProc function;
    void* closure;
};
extern StandInSleeper standInSleeper;
struct StandInError {
    ClientRecord* client;
    int majorOpcode;
    int minorOpcode;
    std::uint32_t badValue;
    int errorCode;
    int count;
};
extern StandInError standInError;
