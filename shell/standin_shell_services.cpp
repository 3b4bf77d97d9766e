/*
 * The font list is neither built nor freed: both bodies are empty.
 */
#include "shell/standin_shell_services.h"

void ntfbTempFontListInit()
{
}

void ntfbTempFontListDelete()
{
}
