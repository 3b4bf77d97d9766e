#pragma once

// The server grab: GrabServer and UngrabServer, and its release when the grabbing client goes.

#include <cstdint>

struct ClientRecord;

int HandleGrabServer(ClientRecord* client);
int HandleUngrabServer(ClientRecord* client);

enum class ServerGrabState : std::int32_t { ServerNotGrabbed = 0, ServerGrabbed = 1, ServerGrabKickout = 2 };
extern ServerGrabState serverGrabState;
extern ClientRecord* serverGrabClient;
void ReleaseServerGrab(ClientRecord* client);
