// Text without a Windows font. FIXME(#41): no font gets one (exported bitmap fonts and the
// Windows-fonts element make them), so every font takes the glyph path.

#include "gdi/text_output.h"

#include "gdi/draw_sequence.h"
#include "render/text/mi_glyph_text.h"
#include "server/drawable.h"
#include "shell/config.h"
#include "windowing/gc.h"
#include "windowing/window.h"

namespace {

// The skip tests of text: those of every drawing operation, an empty string, and the root
// window in the multi-window modes unless drawing on it is allowed.
bool SkipText(DrawableHeader* drawable, GCRecord* gc, int count)
{
    if (count <= 0)
        return true;
    if (drawable->kind == DrawableWindow && ServerConfig.WindowMode != 0 && !ServerConfig.AllowDrawingOnRootWindow &&
        reinterpret_cast<WindowNode*>(drawable)->parent == nullptr)
        return true;
    return ntfbSkipDrawing(drawable, gc);
}

}  // namespace

int ntfbPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    if (SkipText(drawable, gc, count))
        return x;
    return miDrawPolyText8(drawable, gc, x, y, count, characters);
}

int ntfbPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters)
{
    if (SkipText(drawable, gc, count))
        return x;
    return miDrawPolyText16(drawable, gc, x, y, count, characters);
}

void ntfbImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    if (!SkipText(drawable, gc, count))
        miDrawImageText8(drawable, gc, x, y, count, characters);
}

void ntfbImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count,
                     const std::uint16_t* characters)
{
    if (!SkipText(drawable, gc, count))
        miDrawImageText16(drawable, gc, x, y, count, characters);
}
