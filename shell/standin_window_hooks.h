#pragma once

// Stand-in for the shell's menus and scrollbars, FIXME(#44): nothing is made.

void CreateMenusAndScrollbars();
