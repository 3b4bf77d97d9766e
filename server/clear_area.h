#pragma once

// ClearArea: painting part of a window with its background, optionally reporting it.

#include "server/protocol/requests.h"

struct ClientRecord;

int HandleClearToBackground(ClientRecord* client);
