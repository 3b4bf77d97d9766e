// A finished export's strips become a resource's: each strip is given a buffer that it alone
// owns before the list moves, since the resource outlives the photoflo whose strips shared
// their data.

#include <algorithm>
#include <cstring>

#include "xie/engine/counted_memory.h"
#include "xie/engine/strip_manager.h"

namespace {

// The bytes from the strip's data to the end of the buffer it points into. A clone may point
// past the start of its parent's buffer (the rest of a strip whose head was joined elsewhere),
// so its own buffer size can reach beyond what is there.
std::int64_t UsableBytes(const XieStrip* strip)
{
    const XieStrip* owner = strip;
    while (owner->parent != nullptr)
        owner = owner->parent;
    if (strip->data == nullptr || owner->data == nullptr || strip->data < owner->data)
        return 0;
    const std::int64_t offset = strip->data - owner->data;
    const std::int64_t usable = std::int64_t{owner->bufferSize} - offset;
    if (usable < 0)
        return 0;
    return std::min<std::int64_t>(usable, strip->bufferSize);
}

// The strip takes a copy of its data; its parent loses the reference it held.
bool TakeCopy(XieStrip* strip)
{
    const std::int64_t bytes = UsableBytes(strip);
    std::uint8_t* copy = nullptr;
    if (bytes > 0) {
        copy = static_cast<std::uint8_t*>(XieAllocate(bytes));
        if (copy == nullptr)
            return false;
        std::memcpy(copy, strip->data, static_cast<std::size_t>(bytes));
        XieStripBytes += static_cast<std::int32_t>(bytes);
    }
    XieStrip* parent = strip->parent;
    strip->parent = nullptr;
    strip->clientOwned = 0;
    strip->cacheSized = 0;
    strip->data = copy;
    strip->bufferSize = static_cast<std::int32_t>(bytes);
    if (parent != nullptr)
        XieFreeStrip(nullptr, parent);
    return true;
}

// Walks up the strip's parents: a parent nobody else holds, with the same buffer, hands the
// buffer over and goes; any other gives a copy.
bool OwnBuffer(XieStrip* strip)
{
    while (strip->parent != nullptr) {
        XieStrip* parent = strip->parent;
        if (parent->referenceCount != 1 || parent->data != strip->data || parent->bufferSize != strip->bufferSize)
            return TakeCopy(strip);
        strip->parent = parent->parent;
        strip->clientOwned = parent->clientOwned;
        strip->cacheSized = parent->cacheSized;
        XieDeallocate(parent);
        --XieStripCount;
    }
    // Data in someone else's keeping (a request buffer) does not outlive the request.
    if (strip->clientOwned && strip->data != nullptr)
        return TakeCopy(strip);
    return true;
}

}  // namespace

bool XieAdoptStrips(XieStripList* band, XieStripList* resource)
{
    for (XieStrip* strip = band->first; strip != nullptr; strip = strip->next) {
        if (!OwnBuffer(strip))
            return false;
    }
    // The band's format goes with the photoflo.
    for (XieStrip* strip = band->first; strip != nullptr; strip = strip->next)
        strip->format = nullptr;
    *resource = *band;
    band->first = nullptr;
    band->last = nullptr;
    return true;
}
