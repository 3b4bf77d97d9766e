#include "server/os/connection.h"

SocketSet listenerSockets = {};
SocketSet allSockets = {};
SocketSet allClientSockets = {};
SocketSet clientsWithInput = {};
SocketSet ignoredClientsWithInput = {};
SocketSet grabExemptSockets = {};
SocketSet savedAllSockets = {};
SocketSet savedAllClientSockets = {};
SocketSet savedClientsWithInput = {};
int grabbingClientIndex = 0;

SocketSet writeBlockedSockets = {};
bool anyClientWriteBlocked = false;
SocketSet pendingOutputSockets = {};
bool newOutputPending = false;
bool urgentOutputPending = false;
