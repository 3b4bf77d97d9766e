/*
 * Records the latest sleeping client and the latest protocol error in two globals; each new call
 * replaces the old record, while the error count goes on rising.
 */
#include "windowing/sleep_standins.h"

StandInSleeper standInSleeper{};
StandInError standInError{};

bool PutClientToSleep(ClientRecord* client, SleepProc function, void* closure)
{
    standInSleeper = {client, function, closure};
    return true;
}

void WakeSleepingClient(ClientRecord* client)
{
    if (standInSleeper.client == client)
        standInSleeper = {};
}

void SendProtocolError(ClientRecord* client, int majorOpcode, int minorOpcode, std::uint32_t badValue, int errorCode)
{
    standInError = {client, majorOpcode, minorOpcode, badValue, errorCode, standInError.count + 1};
}
