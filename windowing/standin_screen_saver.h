#pragma once

// FIXME: stand-in for the screen saver, which is not written yet: it is never on.

extern bool screenSaverActive;
void SwitchScreenSaver(bool on, int mode);
