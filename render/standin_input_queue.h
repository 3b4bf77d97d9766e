#pragma once

// FIXME: stand-in for the input event queue, which is not written yet: nothing is ever
// queued, so processing does nothing.

#include <cstdint>

// The dispatch loop treats input as pending while the two words differ.
void SetPendingInputCheck(const volatile std::int32_t* head, const volatile std::int32_t* tail);
[[nodiscard]] bool InputEventsPending();
void ProcessQueuedInput();
