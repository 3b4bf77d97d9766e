#pragma once

// Dead keys: the press and release steps key processing runs for keys that are no modifiers.
// A dead key waits for the next key; together they give the compose result's key code, and a
// sequence that does not complete sends the dead key on its own.

#include <cstdint>

// Compose indexes of a dead key pressed, and released, and not yet resolved; 0 when none.
extern std::int32_t PendingComposeDown;
extern std::int32_t PendingComposeUp;
// After a sequence that did not complete the next key release is dropped; every press clears it.
extern bool DropNextKeyRelease;

// The key's compose index (key code times 4, plus 1 with Shift held, plus 2 with Mode_switch)
// when a sequence starts with it, else 0.
std::int32_t ComposeKeyIndex(std::uint8_t keycode);
void ComposePressStep(std::uint8_t keycode, std::uint32_t time, const std::uint8_t* keyState);
void ComposeReleaseStep(std::uint8_t keycode, std::uint32_t time, const std::uint8_t* keyState);
