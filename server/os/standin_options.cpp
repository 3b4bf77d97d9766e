/*
 * Takes the command line in two calls that have empty bodies.
 */
#include "server/os/standin_options.h"

void ExpandConfigOptions(int*, char***)
{
}

void ParseServerOptions(int, char**)
{
}
