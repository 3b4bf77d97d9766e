/*
 * Runs a photoflo by activating the elements on its ready list until the list runs dry, a client
 * must act, an error occurs or the other clients get their turn. XieRunScheduler takes the front
 * element, activates it and asks XieElementReady whether it stays listed; newly scheduled elements
 * go to the front and so run next. To give way, TakeTurns queues a work item, and ResumeFlo later
 * finds the photoflo again and re-enters the run. The ready list lives in the photoflo's runtime,
 * so it survives between runs.
 */
#include <cstdint>

#include "server/os/wait.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/photoflo.h"
#include "xie/engine/xie_extension.h"

namespace {

// One table shared by all photoflos; it holds no state of theirs.
XieSchedulerOps Scheduler{XieRunScheduler, XieElementReady};

// Counts up for each yield, so each queued work item carries a number of its own, starting at 1.
std::uint64_t lastResumeSerial = 0;

// The work item of a photoflo that gave the other clients their turn: its run goes on, and
// ends as an executing photoflo's does. A photoflo gone or stopped meanwhile is left alone.
bool ResumeFlo(ClientRecord*, void* closure)
{
    // The closure is a number and not a pointer, so an item that outlives its photoflo finds no
    // match in the live list instead of following freed memory.
    const auto serial = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(closure));
    for (XiePhotoflo* flo = XieLiveFlos; flo != nullptr; flo = flo->liveNext) {
        if (flo->resumeSerial != serial)
            continue;
        // The run may have been taken up by another call meanwhile, which clears yielded; this
        // item then has nothing left to do.
        if (flo->runtime == nullptr || !flo->runtime->yielded || (flo->flags & XieFloActive) == 0)
            return true;
        const bool waiting = XieRunScheduler(flo, nullptr);
        // A true result without an error means that the photoflo waits for a client or has yielded
        // again under a new serial, so it must not be ended yet.
        if (!waiting || XieFloHasError(flo))
            XieFloDone(flo);
        // The walk stops here because the photoflo may be gone after XieFloDone, and its liveNext
        // with it.
        return true;
    }
    return true;
}

// True when the run may stop here and go on from the work queue.
bool TakeTurns(XiePhotoflo* flo)
{
    flo->resumeSerial = ++lastResumeSerial;
    void* closure = reinterpret_cast<void*>(static_cast<std::uintptr_t>(flo->resumeSerial));
    // When the item cannot be queued, yielded stays unset and the caller simply goes on with the
    // run.
    if (!QueueWorkItem(ResumeFlo, nullptr, closure))
        return false;
    flo->runtime->yielded = 1;
    WakeForQueuedWork();
    return true;
}

void Unlink(XieFloRuntime* floRuntime, XieElementRuntime* runtime)
{
    // Makes a call for an element that is not listed harmless, which the run relies on for the
    // given element and after an activation.
    if (!runtime->queued)
        return;
    if (runtime->readyPrevious != nullptr)
        runtime->readyPrevious->readyNext = runtime->readyNext;
    else
        floRuntime->readyFirst = runtime->readyNext;
    if (runtime->readyNext != nullptr)
        runtime->readyNext->readyPrevious = runtime->readyPrevious;
    runtime->readyNext = nullptr;
    runtime->readyPrevious = nullptr;
    runtime->queued = 0;
    runtime->scheduled = 0;
}

// The element must not be listed already, or its old neighbours would keep links to it; callers
// test queued or unlink first.
void PushFront(XieFloRuntime* floRuntime, XieElementRuntime* runtime)
{
    runtime->readyPrevious = nullptr;
    runtime->readyNext = floRuntime->readyFirst;
    if (floRuntime->readyFirst != nullptr)
        floRuntime->readyFirst->readyPrevious = runtime;
    floRuntime->readyFirst = runtime;
    runtime->queued = 1;
}

// Imports that can still produce and wait for nothing: queued whenever the list runs empty.
void QueueProducers(XiePhotoflo* flo)
{
    XieElement* first = flo->executionFirst;
    if (first == nullptr)
        return;
    XieElement* element = first;
    // The execution list is a ring, so the walk ends on coming back to its first element. Each
    // push goes to the front, so the last producer found runs first.
    do {
        XieElementRuntime* runtime = element->runtime;
        if (runtime != nullptr && runtime->emitting != 0 && runtime->pendingReceptors == 0 && !runtime->queued)
            XieScheduleRuntime(flo, runtime, runtime->emitting);
        element = element->next;
    } while (element != first);
}

}  // namespace

bool XieInstallScheduler(XiePhotoflo* flo)
{
    flo->scheduler = &Scheduler;
    if (flo->runtime != nullptr)
        flo->runtime->readyFirst = nullptr;
    return true;
}

// An element already listed keeps its place and just has its scheduled bands replaced.
void XieScheduleRuntime(XiePhotoflo* flo, XieElementRuntime* runtime, std::uint8_t value)
{
    if (!runtime->queued)
        PushFront(flo->runtime, runtime);
    runtime->scheduled = value;
}

bool XieRunScheduler(XiePhotoflo* flo, XieElementRuntime* given)
{
    XieFloRuntime* floRuntime = flo->runtime;
    if (given != nullptr) {
        // Unlinked first, so that an element already waiting moves to the front instead of being
        // linked twice.
        Unlink(floRuntime, given);
        PushFront(floRuntime, given);
        given->scheduled = given->element->inputCount > 0 ? given->receptors[0].ready : 0;
    }
    // Cleared on entry, so a work item still queued from an earlier yield finds nothing to resume.
    floRuntime->yielded = 0;
    // Counts activations in a row that moved no strip; it starts afresh whenever stripsMoved
    // changes, and reaching zero ends the run with an error.
    int stall = XieStallLimit;
    std::int32_t moved = floRuntime->stripsMoved;
    const std::int32_t movedAtStart = moved;
    for (;;) {
        if (floRuntime->readyFirst == nullptr) {
            QueueProducers(flo);
            // While client input is awaited the run stops here even if producers were just queued;
            // they stay listed for the next run.
            if (floRuntime->pendingClientInput != 0 || floRuntime->readyFirst == nullptr)
                break;
        }
        XieElementRuntime* runtime = floRuntime->readyFirst;
        XieElement* element = runtime->element;
        const bool worked = element->ops.activate != nullptr && element->ops.activate(flo, element);
        const std::uint8_t ready = worked ? XieElementReady(flo, runtime) : 0;
        // The element may have left the list during its own activation, so queued is tested again
        // before it is kept.
        if (ready != 0 && runtime->queued) {
            runtime->scheduled = ready;
        } else {
            Unlink(floRuntime, runtime);
            // Testing in this branch is enough, since XieElementReady returns 0 once the photoflo
            // has an error.
            if (XieFloHasError(flo)) {
                flo->flags &= ~XieFloActive;
                return false;
            }
        }
        if (floRuntime->stripsMoved != moved) {
            stall = XieStallLimit;
            moved = floRuntime->stripsMoved;
        } else if (--stall == 0) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        // No client waits for a long photoflo: once a strip has moved and more is ready, the
        // others have their turn before the run goes on.
        if (floRuntime->stripsMoved != movedAtStart && floRuntime->readyFirst != nullptr && TakeTurns(flo))
            return true;
    }
    // An empty list with client data outstanding is a pause; without any, the photoflo is finished
    // and is stopped.
    if (floRuntime->pendingClientInput != 0 || floRuntime->pendingClientOutput != 0)
        ++floRuntime->suspensions;
    else
        flo->floManager->stop(flo);
    return (flo->flags & XieFloActive) != 0;
}

// Returns the bands that the element can work on, one bit each, or 0 when it must wait. Bands that
// are not active on an input are masked out throughout.
std::uint8_t XieElementReady(XiePhotoflo* flo, XieElementRuntime* runtime)
{
    if (XieFloHasError(flo))
        return 0;
    const int count = runtime->element->inputCount;
    const bool allInputs = runtime->allInputs != 0;
    const bool allBands = runtime->allBands != 0;
    if (allInputs && allBands) {
        // All ones is the neutral start for the intersection, and it is also the answer for an
        // element without inputs.
        std::uint8_t value = 0xff;
        for (int i = 0; i < count; ++i) {
            const XieReceptor& r = runtime->receptors[i];
            const std::uint8_t ready = r.ready & r.active;
            // One input short of a needed band holds the element back: with 0x7 needed and 0x3
            // ready the answer is 0.
            if (ready != (r.needed & r.active))
                return 0;
            value &= ready;
        }
        return value;
    }
    if (allInputs) {
        std::uint8_t value = 0xff;
        bool any = false;
        for (int i = 0; i < count; ++i) {
            const XieReceptor& r = runtime->receptors[i];
            const std::uint8_t needed = r.needed & r.active;
            const std::uint8_t ready = r.ready & r.active;
            // An input that needs nothing is passed over once an earlier one has counted; as the
            // first input it ends the test with 0.
            if (needed == 0) {
                if (!any)
                    return 0;
                continue;
            }
            if (ready == 0)
                return 0;
            any = true;
            // Only bands ready on all the counted inputs remain: 0x3 and 0x6 give 0x2.
            value &= ready;
        }
        return any ? value : 0;
    }
    // Here the inputs are joined: 0x1 on one and 0x4 on another give 0x5. With allBands set, each
    // input must still have all its needed bands.
    std::uint8_t value = 0;
    for (int i = 0; i < count; ++i) {
        const XieReceptor& r = runtime->receptors[i];
        const std::uint8_t ready = r.ready & r.active;
        if (allBands && ready != (r.needed & r.active))
            return 0;
        value |= ready;
    }
    return value;
}
