/*
 * Allocates and frees the records of a photoflo and its elements. Each record is one zeroed block
 * with its variable-length array placed right behind it, so the array needs no release of its own.
 * Freeing a photoflo also frees its elements with their strips, protocol bytes and parameters. The
 * free functions return null, so a caller can clear its pointer in the same statement.
 */
#include <cstring>

#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_records.h"

XiePhotoflo* XieAllocFlo(ClientRecord* client, std::uint16_t elementCount)
{
    // Phototags start at 1 and index the array directly, so it has one slot more than there are
    // elements: 3 elements take 4 slots, with tags 1 to 3 in use.
    const std::int64_t slots = std::int64_t{elementCount} + 1;
    const std::int64_t size = std::int64_t{sizeof(XiePhotoflo)} + slots * std::int64_t{sizeof(XieElement*)};
    auto* flo = static_cast<XiePhotoflo*>(XieAllocateZeroed(size));
    if (flo == nullptr)
        return nullptr;
    flo->latestRequester = client;
    flo->elementCount = elementCount;
    flo->elements = reinterpret_cast<XieElement**>(flo + 1);
    flo->flags = XieFloNewOrChanged;
    return flo;
}

std::nullptr_t XieFreeFlo(XiePhotoflo* flo)
{
    if (flo == nullptr)
        return nullptr;
    XieUnlinkLiveFlo(flo);
    // A slot not yet filled is null from the zeroed block, and XieFreeElement accepts that, so a
    // partly built photoflo can be freed too.
    for (int tag = 1; tag <= flo->elementCount; ++tag)
        flo->elements[tag] = XieFreeElement(flo->elements[tag]);
    XieDeallocate(flo->waitingClients);
    return XieDeallocate(flo);
}

XieElement* XieAllocElement(int inputCount, std::int64_t protocolBytes, std::int64_t parameterBytes)
{
    if (inputCount < 0)
        return nullptr;
    const std::int64_t size =
        std::int64_t{sizeof(XieElement)} + std::int64_t{inputCount} * std::int64_t{sizeof(XieElementInput)};
    auto* element = static_cast<XieElement*>(XieAllocateZeroed(size));
    if (element == nullptr)
        return nullptr;
    element->inputs = reinterpret_cast<XieElementInput*>(element + 1);
    element->inputCount = static_cast<std::uint16_t>(inputCount);
    element->protocolElement = static_cast<std::uint8_t*>(XieAllocate(protocolBytes));
    if (element->protocolElement == nullptr)
        return XieFreeElement(element);
    if (parameterBytes != 0) {
        element->parsedParameters = XieAllocateZeroed(parameterBytes);
        if (element->parsedParameters == nullptr)
            return XieFreeElement(element);
        // The size goes into the first four bytes of the block. In a block without a size word,
        // such as XieGeometryParameters, these bytes belong to the first double, which must be
        // written before it is read.
        const auto sizeWord = static_cast<std::uint32_t>(parameterBytes);
        std::memcpy(element->parsedParameters, &sizeWord, sizeof sizeWord);
    }
    element->flags = XieElementChanged;
    for (int band = 0; band < XieMaxBands; ++band)
        element->outputFormats[band].band = static_cast<std::uint8_t>(band);
    for (int i = 0; i < inputCount; ++i) {
        XieElementInput& input = element->inputs[i];
        input.index = static_cast<std::uint16_t>(i);
        for (int band = 0; band < XieMaxBands; ++band)
            input.formats[band].band = static_cast<std::uint8_t>(band);
    }
    return element;
}

std::nullptr_t XieFreeElement(XieElement* element)
{
    if (element == nullptr)
        return nullptr;
    for (XieStripList& list : element->outputStrips)
        XieFreeStripList(&list);
    XieDeallocate(element->protocolElement);
    XieDeallocate(element->parsedParameters);
    XieDeallocate(element->techniqueParameters);
    return XieDeallocate(element);
}
