#pragma once

// FIXME: stand-in for the window tree, which is not written yet: a root window is a drawable
// header only, owned by the server client as a resource.

struct ScreenRecord;
struct WindowNode;

[[nodiscard]] bool MakeScreenRootWindow(ScreenRecord* screen);
void StartRootWindow(WindowNode* root);
