/*
 * Holds the root window table pointer, null until it is allocated.
 */
#include "server/drawable.h"

WindowNode** rootWindows = nullptr;
