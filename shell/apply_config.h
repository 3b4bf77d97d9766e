#pragma once

// Bringing the configuration into force at the start of every generation.

#include "shell/config.h"

// The name given with "-Hestara"; null for the default configuration.
extern const char* ConfigurationName;

// Measures the display again, reads the configuration again (a missing one keeps the old
// values after a box saying so) and brings the main window, when there is one, in line.
void SetupMainWindowFromConfig();
// The box "Cannot open configuration <name>", captioned with Title (or the product's name).
void ShowMissingConfiguration(const char* name);
// How the main window is shown for the configuration: minimised without activation in the
// multi-window modes, else by StartMaximized and WindowState.
int MainWindowShowCommand(const ServerConfigRecord& config);
// Copies the record into the settings of the server core, XDMCP and the device layer.
void ApplyConfiguration(const ServerConfigRecord* config);
// One-session XDMCP is set from the configuration, never cleared by it.
void ApplyOneSessionFlag();
