#pragma once

// The flo manager, which gives a running photoflo its runtime and drives its element
// runtimes through set-up, start, stop and tear-down, and the scheduler, which activates
// the elements that can run until the photoflo finishes, must wait for a client, or fails.

#include "xie/engine/xie_records.h"

// Each stores its vector in the photoflo; true.
bool XieInstallFloManager(XiePhotoflo* flo);
bool XieInstallScheduler(XiePhotoflo* flo);

bool XieSetUpFloRuntime(XiePhotoflo* flo);
bool XieStartFlo(XiePhotoflo* flo);
bool XieFloUnsupported(XiePhotoflo* flo);
bool XieStopFlo(XiePhotoflo* flo);
bool XieDestroyFloRuntime(XiePhotoflo* flo);

// Runs ready elements (the given runtime first); true while the photoflo waits for a client.
bool XieRunScheduler(XiePhotoflo* flo, XieElementRuntime* runtime);
// The band mask with which the element can run now; 0 when it cannot.
std::uint8_t XieElementReady(XiePhotoflo* flo, XieElementRuntime* runtime);
// Pushes the runtime onto the front of the ready list with the value given (a runtime already
// on the list stays where it is and takes the value).
void XieScheduleRuntime(XiePhotoflo* flo, XieElementRuntime* runtime, std::uint8_t value);

// Activations in a row that move no strip before the photoflo ends with FloImplementation.
constexpr int XieStallLimit = 10000;
