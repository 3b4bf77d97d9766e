#pragma once

// Stand-ins for shell services: FIXME(#41) the font statistics.

void ntfbResetFontStatistics();
