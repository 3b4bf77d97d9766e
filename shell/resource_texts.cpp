/*
 * Loads a text through DisplayInfo.ResourceModule into a 512-byte buffer, or returns the fallback
 * when nothing loads.
 */
#include "shell/resource_texts.h"

#include "shell/display_info.h"
#include "win32/user32/strings.h"

std::string ResourceText(win32::UINT id, const char* fallback)
{
    char text[512];
    if (win32::LoadString(DisplayInfo.ResourceModule, id, text, sizeof text) == 0)
        return fallback;
    return text;
}
