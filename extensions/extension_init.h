#pragma once

// The initialisers of the server's extensions, each called once a generation by
// StartExtensions under its configuration switch. An extension whose registration is refused
// stays absent.

void InitShapeExtension();
void InitMultiBufferingExtension();
void InitXTestExtension();
void InitBigRequestsExtension();
void InitMitSundryExtension();
void InitXCMiscExtension();
void InitSyncExtension();
