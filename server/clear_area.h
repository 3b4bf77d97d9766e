#pragma once

// ClearArea: painting part of a window with its background, optionally reporting it.

struct ClientRecord;

constexpr int ClearAreaOpcode = 61;

int HandleClearToBackground(ClientRecord* client);
