/*
 * Notes the pointer's position and screen in the shared sprite and reads its confinement flag.
 */
#include "windowing/standin_sprite_screen.h"

#include "windowing/input_device.h"

void SetPointerScreen(ScreenRecord* screen, int x, int y)
{
    sprite.physical = SpritePosition{x, y, screen};
}

bool SpriteIsConfined()
{
    return sprite.confinedToScreen != 0;
}
