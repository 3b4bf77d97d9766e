/*
 * Takes a photoflo through its runtime life: set-up creates the element runtimes, start
 * initializes them and enters the scheduler, stop resets them and lets waiting clients continue,
 * and destroy releases everything. Set-up must come before start, which uses the photoflo's
 * runtime without checking it. Stop keeps the runtime, while destroy frees it and clears the
 * installed vectors.
 */
#include "xie/engine/flo_manager.h"

#include "server/client.h"
#include "server/os/client_io.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

// Filled by position, so the order here must follow the members of XieFloManagerOps.
XieFloManagerOps FloManager{XieSetUpFloRuntime, XieStartFlo, XieFloUnsupported, XieStopFlo, XieDestroyFloRuntime};

// Walks the circular list from executionFirst until it comes round again. The next element is read
// before the visit, so a visit may change the links of its own element. False means that a visit
// ended the walk early.
template <typename Visit>
bool EachInOrder(XiePhotoflo* flo, Visit visit)
{
    XieElement* first = flo->executionFirst;
    if (first == nullptr)
        return true;
    XieElement* element = first;
    do {
        XieElement* next = element->next;
        if (!visit(element))
            return false;
        element = next;
    } while (element != first);
    return true;
}

// The element's destroy, called with its vector kept: destroy clears the slots of the copy.
void DestroyKeepingOps(XiePhotoflo* flo, XieElement* element)
{
    const XieElementOps saved = element->ops;
    if (element->ops.destroy != nullptr)
        element->ops.destroy(flo, element);
    element->ops = saved;
}

}  // namespace

bool XieInstallFloManager(XiePhotoflo* flo)
{
    flo->floManager = &FloManager;
    return true;
}

bool XieSetUpFloRuntime(XiePhotoflo* flo)
{
    if (flo->runtime == nullptr) {
        flo->runtime = static_cast<XieFloRuntime*>(XieAllocateZeroed(sizeof(XieFloRuntime)));
        if (flo->runtime == nullptr) {
            XieFloError(flo, 0, 0, FloAlloc);
            return false;
        }
    }
    return EachInOrder(flo, [&](XieElement* element) {
        if ((flo->flags & XieFloNewOrChanged) == 0)
            return false;
        // A runtime left from an earlier set-up is destroyed first; the vector has to survive
        // that, because create is called from it on the next line.
        if (element->runtime != nullptr)
            DestroyKeepingOps(flo, element);
        return element->ops.create == nullptr || element->ops.create(flo, element);
    });
}

bool XieStartFlo(XiePhotoflo* flo)
{
    XieInstallScheduler(flo);
    XieInstallStripManager(flo);
    XieFloRuntime* runtime = flo->runtime;
    runtime->pendingClientInput = 0;
    runtime->pendingClientOutput = 0;
    runtime->suspensions = 0;
    EachInOrder(flo, [&](XieElement* element) {
        if (element->runtime != nullptr) {
            element->runtime->lastSuspensions = 0;
            element->runtime->pendingReceptors = 0;
            element->runtime->scheduled = 0;
            element->runtime->queued = 0;
        }
        // The result of the walk is not used: a failed initialize is noticed below through the
        // recorded error. That element and those after it keep XieElementChanged.
        if (element->ops.initialize != nullptr && !element->ops.initialize(flo, element))
            return false;
        element->flags &= ~XieElementChanged;
        return true;
    });
    flo->flags |= XieFloActive;
    flo->flags &= ~(XieFloAborted | XieFloNewOrChanged);
    // The photoflo is already marked active here, and XieStopFlo takes the mark off again while
    // resetting the elements.
    if (XieFloHasError(flo)) {
        XieStopFlo(flo);
        return false;
    }
    return flo->scheduler->run(flo, nullptr);
}

bool XieFloUnsupported(XiePhotoflo* flo)
{
    XieFloError(flo, 0, 0, FloImplementation);
    return false;
}

bool XieStopFlo(XiePhotoflo* flo)
{
    if (flo->runtime == nullptr)
        return true;
    EachInOrder(flo, [&](XieElement* element) {
        if (element->runtime != nullptr) {
            if (element->ops.reset != nullptr)
                element->ops.reset(flo, element);
            element->runtime->queued = 0;
            element->runtime->scheduled = 0;
        }
        return true;
    });
    // The queued marks were cleared above, so the ready list is dropped with them to keep the two
    // in agreement.
    flo->runtime->readyFirst = nullptr;
    XieEmptyStripCache(flo);
    flo->runtime->standardStripSize = 0;
    // Resumed from the last to the first, as they are taken off the array.
    ClientRecord** waiting = flo->waitingClients;
    const int count = flo->waitingClientCount;
    // The array is detached from the photoflo before any client is resumed, so the photoflo no
    // longer refers to it during those calls or after it is freed.
    flo->waitingClients = nullptr;
    flo->waitingClientCount = 0;
    for (int i = count - 1; i >= 0; --i) {
        if (waiting[i] != nullptr && waiting[i]->gone == 0)
            ResumeReadingClient(waiting[i]);
    }
    XieDeallocate(waiting);
    flo->flags &= ~XieFloActive;
    return true;
}

bool XieDestroyFloRuntime(XiePhotoflo* flo)
{
    if (flo->runtime != nullptr) {
        EachInOrder(flo, [&](XieElement* element) {
            if (element->runtime != nullptr && element->ops.destroy != nullptr)
                element->ops.destroy(flo, element);
            return true;
        });
        // The strip cache is emptied after the elements are destroyed and while the runtime still
        // exists.
        XieEmptyStripCache(flo);
        flo->runtime = static_cast<XieFloRuntime*>(XieDeallocate(flo->runtime));
    }
    flo->floManager = nullptr;
    flo->scheduler = nullptr;
    flo->stripManager = nullptr;
    return true;
}
