#pragma once

// The timed sleep queue: a client stops being read until a server time, then goes on. A
// caller delaying the request it is handling puts the request back first (see
// RequeueCurrentRequest) so that it is read and numbered again at the wake-up.

#include <cstdint>

#include "windowing/timestamps.h"

struct ClientRecord;

// Called once as the sleeper goes: when it is due, or with the client's resources.
using SleeperWakeProc = void (*)(ClientRecord* client, std::uint32_t closure);

// Null `wake` means WakeSleeper. False, with nothing queued and the client still read, when
// the queue's resource type, its wait handlers, the record or its resource cannot be had.
[[nodiscard]] bool SleepClientUntil(ClientRecord* client, WideTimeStamp wakeTime, SleeperWakeProc wake,
                                    std::uint32_t closure);
// Reads from the client again unless it is gone.
void WakeSleeper(ClientRecord* client, std::uint32_t closure);
