/*
 * Leaves the root alone: placing the sprite changes no state.
 */
#include "windowing/standin_input.h"

void InitSpriteOnRoot(WindowNode*)
{
}
