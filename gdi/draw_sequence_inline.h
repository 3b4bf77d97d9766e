/*
 * Runs a caller's drawing step with pen, brush and mix selected, either on the target context
 * itself or on a plane-masked scratch copy of the figure's box.
 */
#pragma once

// The template half of draw_sequence.h.

template <class Draw>
void DrawFigure(const DrawingContext& target, const FigureBounds& bounds, win32::HGDIOBJ pen, win32::HGDIOBJ brush,
                int rop2, Draw draw)
{
    if (ntfbWritesAllPlanes(target.Drawable(), target.Gc())) {
        SelectedObject selectedPen(target.Dc(), pen);
        SelectedObject selectedBrush(target.Dc(), brush);
        MixMode mix(target.Dc(), rop2);
        draw(target.Dc());
        return;
    }
    PlaneMaskedFigure scratch(target, bounds);
    if (scratch.Dc() == nullptr)
        return;
    // These guards unwind before scratch does, so its context is restored before the copy goes
    // back.
    SelectedObject selectedPen(scratch.Dc(), pen);
    SelectedObject selectedBrush(scratch.Dc(), brush);
    MixMode mix(scratch.Dc(), rop2);
    draw(scratch.Dc());
}
