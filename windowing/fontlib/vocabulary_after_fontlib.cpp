// The protocol's vocabulary must stay usable in a file that has included the font library's
// headers first: their macros (None, LSBFirst, FirstExtensionError, the X_ opcodes...) would
// otherwise rewrite its names. This file only has to compile.

#include <cstddef>

// The library's headers name a field `private` and need NULL.
#define private privateData
extern "C" {
#include <X11/fonts/fontstruct.h>
#include <X11/fonts/libxfont2.h>
#include <X11/fonts/FSproto.h>
}
#undef private

#include "server/protocol/atoms.h"
#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "server/protocol/graphics.h"
#include "server/protocol/input.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
