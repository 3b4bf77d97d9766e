#pragma once

// The slot contracts held at the end of start-up: every table a screen was given (its
// procedures, the GC functions and operations its GCs get, the pointer layer's device
// procedures) must have each required slot filled before the first request is read.

struct ScreenRecord;

struct EmptySlot {
    const char* table;  // both null when every required slot is filled
    const char* slot;
};

// The first required slot left empty among the screen's tables. The GC tables are those of
// its scratch GCs, which CreateGC made as it makes every GC; the pointer's are looked at once
// the pointer layer is on the screen.
[[nodiscard]] EmptySlot FindEmptyRequiredSlot(const ScreenRecord* screen);

// Ends the server with the table and slot named when a screen has a required slot empty.
// XSERVER_EMPTY_SLOT=<table>:<slot> (tables "screen", "gc-functions", "gc-operations",
// "sprite", "pointer-screen") empties that slot on every screen first, for the tests of the
// check itself.
void CheckSlotContracts();
