/*
 * Carries a photoflo from its request bytes to its release. XieBuildFlo parses the list into
 * elements[1..count] and orders whatever the exports depend on; XieExecuteFlo prepares the
 * elements in that order, picks runtimes and starts them; XieFloDone finishes the elements and
 * reports. An error is recorded in the photoflo itself, and the later steps test for it instead of
 * passing codes along. XieFloDone frees an immediate photoflo, so after it, or after
 * XieExecuteFlo, such a pointer may be dead. Stored photoflos live on until XieDeletePhotoflo.
 */
#include "xie/engine/photoflo.h"

#include <cstring>
#include <utility>
#include <vector>

#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/swap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/resources.h"
#include "xie/engine/xie_extension.h"

// Head of a doubly linked list with new photoflos put in front. XieForgetClient walks it, so a
// photoflo must be unlinked before its memory goes.
XiePhotoflo* XieLiveFlos = nullptr;

namespace {

// The element's type and length in the server's order, read without turning the bytes
// around (the parser does that).
void PeekHeader(const XiePhotoflo* flo, const std::uint8_t* at, std::uint16_t* type, std::uint16_t* units)
{
    std::uint16_t t = 0;
    std::uint16_t u = 0;
    std::memcpy(&t, at, 2);
    std::memcpy(&u, at + 2, 2);
    // The byte order is that of the latest requester, so it must be set before a list is read. The
    // value 0x0300 read from a swapped client becomes 0x0003.
    if (flo->latestRequester != nullptr && flo->latestRequester->swapped) {
        t = static_cast<std::uint16_t>(t >> 8 | t << 8);
        u = static_cast<std::uint16_t>(u >> 8 | u << 8);
    }
    *type = t;
    *units = u;
}

// Checks that the element at `at` fits the `remaining` bytes; records FloLength otherwise.
bool ElementFits(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* at, std::int64_t remaining,
                 std::int64_t* bytes)
{
    // Type and length take 4 bytes; with fewer left the type cannot be read, so the error carries
    // 0.
    if (remaining < 4) {
        XieFloError(flo, tag, 0, FloLength);
        return false;
    }
    std::uint16_t type = 0;
    std::uint16_t units = 0;
    PeekHeader(flo, at, &type, &units);
    *bytes = std::int64_t{units} * 4;
    // A length of 0 would not even cover the header and would leave the caller's offset where it
    // is. A length of 5 units needs 20 bytes, so it fails with 16 remaining.
    if (units == 0 || *bytes > remaining) {
        XieFloError(flo, tag, type, FloLength);
        return false;
    }
    return true;
}

void AppendToOrder(XiePhotoflo* flo, XieElement* element)
{
    // The order is a ring: a lone element points to itself, and the head's `previous` is the tail,
    // so appending needs no walk.
    if (flo->executionFirst == nullptr) {
        element->next = element;
        element->previous = element;
        flo->executionFirst = element;
        return;
    }
    XieElement* last = flo->executionFirst->previous;
    element->previous = last;
    element->next = flo->executionFirst;
    last->next = element;
    flo->executionFirst->previous = element;
}

bool InOrder(const XiePhotoflo* flo, const XieElement* element)
{
    // In the ring even the last element has a `next`, so a null one means the element has not been
    // placed.
    return element->next != nullptr || flo->executionFirst == element;
}

void AppendToImportChain(XiePhotoflo* flo, XieElement* element)
{
    // Runs before AppendToOrder. When the order is still empty, the element is about to become its
    // head, and the head is also where the import chain starts.
    if (flo->executionFirst == nullptr)
        return;
    XieElement* at = flo->executionFirst;
    if (at == element)
        return;
    while (at->chain != nullptr)
        at = at->chain;
    at->chain = element;
}

template <typename Visit>
void ForEachInOrder(XiePhotoflo* flo, Visit visit)
{
    XieElement* first = flo->executionFirst;
    if (first == nullptr)
        return;
    XieElement* element = first;
    // The ring has no null end, so the walk stops on coming back to the first element. The next
    // link is read before the visit, which may therefore change the element's own links.
    do {
        XieElement* next = element->next;
        visit(element);
        element = next;
    } while (element != first);
}

void LinkLive(XiePhotoflo* flo)
{
    flo->liveNext = XieLiveFlos;
    flo->livePrevious = nullptr;
    if (XieLiveFlos != nullptr)
        XieLiveFlos->livePrevious = flo;
    XieLiveFlos = flo;
}

}  // namespace

void XieUnlinkLiveFlo(XiePhotoflo* flo)
{
    // Without a previous link the photoflo is either the head or not in the list. Both links are
    // cleared at the end, so a second call changes nothing.
    if (flo->livePrevious != nullptr)
        flo->livePrevious->liveNext = flo->liveNext;
    else if (XieLiveFlos == flo)
        XieLiveFlos = flo->liveNext;
    if (flo->liveNext != nullptr)
        flo->liveNext->livePrevious = flo->livePrevious;
    flo->liveNext = nullptr;
    flo->livePrevious = nullptr;
}

XiePhotoflo* XieBuildFlo(ClientRecord* client, std::uint16_t count, std::uint8_t* list, std::int64_t available)
{
    XiePhotoflo* flo = XieAllocFlo(client, count);
    if (flo == nullptr)
        return nullptr;
    LinkLive(flo);
    std::int64_t offset = 0;
    // The counter is an int because count may be 65535: a 16-bit tag would wrap to 0 and the loop
    // would not end.
    for (int tag = 1; tag <= count && !XieFloHasError(flo); ++tag) {
        std::int64_t bytes = 0;
        const auto t = static_cast<std::uint16_t>(tag);
        if (!ElementFits(flo, t, list + offset, available - offset, &bytes))
            break;
        flo->elements[tag] = XieParseElement(flo, t, list + offset, bytes);
        offset += bytes;
    }
    XieElement* previousExport = nullptr;
    // Ordering starts from the exports alone. An element that no export depends on stays out of
    // the order and is neither prepared nor finished.
    for (int tag = 1; tag <= count && !XieFloHasError(flo); ++tag) {
        XieElement* element = flo->elements[tag];
        if (element == nullptr || (element->flags & XieElementExport) == 0)
            continue;
        // Exports chain backwards: with exports at tags 3 and 7, element 7 points to 3 and 3 to
        // null. Imports use the same field for their own chain.
        element->chain = previousExport;
        previousExport = element;
        XieOrderElements(flo, element);
    }
    return flo;
}

// Depth first with a stack of its own: a chain of 65535 elements is as deep as it goes.
void XieOrderElements(XiePhotoflo* flo, XieElement* root)
{
    if (InOrder(flo, root))
        return;
    struct Frame {
        XieElement* element;
        int input;
    };
    std::vector<Frame> stack;
    root->flags |= XieElementVisiting;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        // Taken anew on each round, because push_back may move the frames; nothing uses the
        // reference after a push.
        Frame& frame = stack.back();
        XieElement* element = frame.element;
        if (frame.input < element->inputCount) {
            XieElementInput& input = element->inputs[frame.input++];
            // Tag 0 means that this input has no source; it stays unconnected.
            if (input.sourceTag == 0)
                continue;
            if (input.sourceTag > flo->elementCount || flo->elements[input.sourceTag] == nullptr) {
                XieFloElementError(flo, element, FloSource);
                break;
            }
            XieElement* source = flo->elements[input.sourceTag];
            input.owner = element;
            input.source = source;
            // An export cannot feed another element. A source still being visited closes a loop:
            // if 3 reads 5 and 5 reads 3, element 3 is on the stack when 5 names it.
            if ((source->flags & (XieElementExport | XieElementVisiting)) != 0) {
                XieFloElementError(flo, element, FloSource);
                break;
            }
            // Linked before the InOrder test, so a source shared by two elements lists both as
            // consumers although it is placed only once.
            input.nextConsumer = source->consumers;
            source->consumers = &input;
            if (InOrder(flo, source))
                continue;
            source->flags |= XieElementVisiting;
            stack.push_back({source, 0});
            continue;
        }
        // Reached when all inputs are dealt with, so sources come before their consumers: if
        // export 3 reads 2 and 2 reads 1, the order is 1, 2, 3.
        element->flags &= ~XieElementVisiting;
        if ((element->flags & XieElementImport) != 0)
            AppendToImportChain(flo, element);
        AppendToOrder(flo, element);
        stack.pop_back();
    }
    // After an error the elements left on the stack still carry the mark; a later walk would take
    // it for a loop.
    for (const Frame& frame : stack)
        frame.element->flags &= ~XieElementVisiting;
}

bool XiePrepareFlo(XiePhotoflo* flo)
{
    bool ok = true;
    ForEachInOrder(flo, [&](XieElement* element) {
        // The walk goes on after a failure, but `ok` keeps the remaining elements from being
        // prepared.
        if (ok && element->elementClass != nullptr && element->elementClass->prepare != nullptr)
            ok = element->elementClass->prepare(flo, element);
    });
    return ok;
}

int XieExecuteFlo(ClientRecord* client, XiePhotoflo* flo)
{
    flo->executingClient = client;
    flo->latestRequester = client;
    if (!XieFloHasError(flo)) {
        XiePrepareFlo(flo);
        // A photoflo that is neither new nor changed keeps the runtimes of its last run, and the
        // setUp below is skipped for the same reason.
        if (!XieFloHasError(flo) && (flo->flags & XieFloNewOrChanged) != 0)
            XieDevice.selectRuntimes(flo);
    }
    // A missing manager without an error means that no runtime took the photoflo; it is reported
    // as FloImplementation.
    if (XieFloHasError(flo) || flo->floManager == nullptr) {
        if (!XieFloHasError(flo))
            XieFloError(flo, 0, 0, FloImplementation);
        XieFloDone(flo);
        return Success;
    }
    if ((flo->flags & XieFloNewOrChanged) != 0)
        flo->floManager->setUp(flo);
    bool waiting = false;
    if (!XieFloHasError(flo))
        waiting = flo->floManager->start(flo);
    // Must stay the last use of the photoflo, which may be freed here. Failures reach the client
    // as photoflo errors, so the request itself returns Success.
    if (!waiting || XieFloHasError(flo))
        XieFloDone(flo);
    return Success;
}

int XieFloDone(XiePhotoflo* flo)
{
    bool ok = !XieFloHasError(flo) && (flo->flags & XieFloAborted) == 0;
    // Imports finish before the other elements. The chain is left at the first element that is not
    // an import, because exports use the same link.
    for (XieElement* element = flo->executionFirst; element != nullptr; element = element->chain) {
        if ((element->flags & XieElementImport) == 0)
            break;
        // The call stands left of `&&` so that each element gets its finish even after an earlier
        // one failed; `ok` tells it how things stand.
        if (element->elementClass != nullptr && element->elementClass->finish != nullptr)
            ok = element->elementClass->finish(flo, element, ok) && ok;
    }
    ForEachInOrder(flo, [&](XieElement* element) {
        if ((element->flags & XieElementImport) == 0 && element->elementClass != nullptr &&
            element->elementClass->finish != nullptr)
            ok = element->elementClass->finish(flo, element, ok) && ok;
    });
    // Tested again after the finishes, since one of them may have recorded an error.
    if (XieFloHasError(flo)) {
        if (flo->floManager != nullptr)
            flo->floManager->stop(flo);
        XieSendFloError(flo->executingClient, flo);
        if (flo->latestRequester != flo->executingClient)
            XieSendFloError(flo->latestRequester, flo);
    } else if ((flo->flags & XieFloActive) != 0 && flo->floManager != nullptr) {
        // Finished without an error while still flagged running: its runtimes let go first.
        flo->floManager->stop(flo);
    }
    if ((flo->flags & XieFloNotify) != 0) {
        flo->eventPacket[0] = XiePhotofloDoneEvent;
        // An error outranks an abort: a photoflo with both reports the error outcome.
        flo->eventPacket[1] = XieFloHasError(flo)                 ? XieFloOutcomeError
                              : (flo->flags & XieFloAborted) != 0 ? XieFloOutcomeAborted
                                                                  : XieFloOutcomeDone;
        XieSendFloEvent(flo);
    }
    // Only immediate photoflos have a photospace id. The stored ones remain for another run.
    if (flo->photospaceId != 0)
        XieFreeImmediateFlo(flo);
    return 0;
}

void XieFreeImmediateFlo(XiePhotoflo* flo)
{
    // The manager is destroyed while the photoflo is still whole; the unlinking and XieFreeFlo
    // come after.
    if (flo->floManager != nullptr)
        flo->floManager->destroy(flo);
    XiePhotospace* photospace = flo->photospace;
    if (photospace != nullptr) {
        --photospace->immediateCount;
        if (flo->photospacePrevious != nullptr)
            flo->photospacePrevious->photospaceNext = flo->photospaceNext;
        else if (photospace->first == flo)
            photospace->first = flo->photospaceNext;
        if (flo->photospaceNext != nullptr)
            flo->photospaceNext->photospacePrevious = flo->photospacePrevious;
    }
    XieFreeFlo(flo);
}

namespace {

// Ends a running photoflo as aborted, with no PhotofloDone.
void StopAsAborted(XiePhotoflo* flo)
{
    // Making both clients the same keeps XieFloDone from sending an error twice, should a finish
    // record one.
    flo->executingClient = flo->latestRequester;
    flo->flags |= XieFloAborted;
    flo->flags &= ~XieFloNotify;
    if (flo->floManager != nullptr)
        flo->floManager->stop(flo);
    // Clears any error recorded up to the end of the stop, so XieFloDone starts out treating the
    // run as aborted rather than failed.
    flo->errorPacket[11] = 0;
    XieFloDone(flo);
}

}  // namespace

void XieAbortImmediateFlos(XiePhotospace* photospace)
{
    while (photospace->first != nullptr) {
        // The head is read afresh each round, because both branches free it and move `first` to
        // the next photoflo.
        XiePhotoflo* flo = photospace->first;
        if ((flo->flags & XieFloActive) != 0) {
            StopAsAborted(flo);  // frees it
        } else {
            XieFreeImmediateFlo(flo);
        }
    }
}

int XieDeletePhotoflo(void* record, std::uint32_t)
{
    auto* flo = static_cast<XiePhotoflo*>(record);
    // A stored photoflo has photospace id 0, so the XieFloDone inside StopAsAborted does not free
    // it and the XieFreeFlo below is the only release.
    if ((flo->flags & XieFloActive) != 0)
        StopAsAborted(flo);
    if (flo->floManager != nullptr)
        flo->floManager->destroy(flo);
    XieFreeFlo(flo);
    return 0;
}

XiePhotoflo* XieLookupImmediateFlo(std::uint32_t photospaceId, std::uint32_t floId, XiePhotospace** out)
{
    auto* photospace = static_cast<XiePhotospace*>(LookupResourceByType(photospaceId, XiePhotospaceResourceType));
    // Written even when null, so a caller can tell an unknown photospace from a photoflo id that
    // is not in use there.
    if (out != nullptr)
        *out = photospace;
    if (photospace == nullptr)
        return nullptr;
    for (XiePhotoflo* flo = photospace->first; flo != nullptr; flo = flo->photospaceNext) {
        if (flo->floId == floId)
            return flo;
    }
    return nullptr;
}

XiePhotoflo* XieLookupFlo(std::uint32_t photospaceId, std::uint32_t floId)
{
    // Photospace id 0 selects the stored photoflos, which are resources of their own; any other id
    // selects an immediate one.
    if (photospaceId == 0)
        return static_cast<XiePhotoflo*>(LookupResourceByType(floId, XiePhotofloResourceType));
    return XieLookupImmediateFlo(photospaceId, floId, nullptr);
}

bool XieModifyFloElements(XiePhotoflo* flo, std::uint16_t first, std::uint16_t last, std::uint8_t* list,
                          std::int64_t available)
{
    std::int64_t offset = 0;
    for (int tag = first; tag <= last && !XieFloHasError(flo); ++tag) {
        const auto t = static_cast<std::uint16_t>(tag);
        std::int64_t bytes = 0;
        if (!ElementFits(flo, t, list + offset, available - offset, &bytes))
            return false;
        XieElement* old = flo->elements[tag];
        std::uint16_t type = 0;
        std::uint16_t units = 0;
        PeekHeader(flo, list + offset, &type, &units);
        // A new definition must keep the element's type, since the class and links of the old
        // element stay in use.
        if (old == nullptr || type != XieElementType(old) || type > XieElementTypeCount) {
            XieFloError(flo, t, type, FloElement);
            return false;
        }
        XieElement* fresh = XieParseElement(flo, t, list + offset, bytes);
        if (fresh == nullptr)
            return false;
        // The sources must match input by input: the execution order and the consumer lists were
        // built from them and are not rebuilt here.
        bool sameSources = fresh->inputCount == old->inputCount;
        for (int i = 0; sameSources && i < old->inputCount; ++i)
            sameSources = fresh->inputs[i].sourceTag == old->inputs[i].sourceTag;
        if (!sameSources || XieFloHasError(flo)) {
            XieFreeElement(fresh);
            if (!XieFloHasError(flo))
                XieFloElementError(flo, old, FloSource);
            return false;
        }
        // The old element keeps its place, links and address and takes over the new contents;
        // freeing `fresh` then releases the former ones.
        std::swap(old->protocolElement, fresh->protocolElement);
        std::swap(old->parsedParameters, fresh->parsedParameters);
        std::swap(old->techniqueParameters, fresh->techniqueParameters);
        std::swap(old->technique, fresh->technique);
        old->flags |= XieElementChanged;
        XieFreeElement(fresh);
        offset += bytes;
    }
    // Makes the next XieExecuteFlo select runtimes and set them up again.
    flo->flags |= XieFloNewOrChanged;
    return true;
}

void XieForgetClient(const ClientRecord* client)
{
    for (XiePhotoflo* flo = XieLiveFlos; flo != nullptr; flo = flo->liveNext) {
        if (flo->executingClient == client)
            flo->executingClient = nullptr;
        if (flo->latestRequester == client)
            flo->latestRequester = nullptr;
        // Closes the gaps in place: `kept` never passes `i`, so no unread entry is overwritten.
        // Forgetting A in A, B, A leaves B and a count of 1.
        int kept = 0;
        for (int i = 0; i < flo->waitingClientCount; ++i) {
            if (flo->waitingClients[i] != client)
                flo->waitingClients[kept++] = flo->waitingClients[i];
        }
        flo->waitingClientCount = kept;
    }
}
