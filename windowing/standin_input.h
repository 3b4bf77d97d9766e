#pragma once

// FIXME: stand-in for the sprite, which is not written yet.

struct WindowNode;

void InitSpriteOnRoot(WindowNode* root);
