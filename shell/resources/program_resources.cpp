#include "shell/resources/program_resources.h"

#include "win32/kernel32/modules.h"

// A Windows loader maps an image's resources with the image; here the process start does, in
// a static initializer, so that every program linked with these resources (the server, its
// test programs and the unit tests alike) finds them through its instance handle before its
// main runs. The build keeps this object in every such program (its link options name the
// variable).
extern "C" {
extern const bool ovxProgramResourcesRegistered;
const bool ovxProgramResourcesRegistered = win32::RegisterProgramResources(
    {&programStringTable, &programIconTable, &programAcceleratorTable, &programMenuTable});
}
