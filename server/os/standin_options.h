#pragma once

// FIXME: stand-in for the server options and option files, which are not written yet: the
// arguments pass through unchanged and no option is acted on.

void ExpandConfigOptions(int* argc, char*** argv);
void ParseServerOptions(int argc, char** argv);
