#pragma once

// The pixel layout of the display, measured for the visuals of its depths.

struct PendingDepth;

// The device layer's probe of the display's pixel format for a pending depth.
void ntfbProbePixelMasks(PendingDepth* depth);
