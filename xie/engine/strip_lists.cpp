#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_records.h"

namespace {

// Drops one reference; at the last, a clone lets go of its parent, a strip that owns its
// buffer frees it, and the header goes.
void FreeStripHeader(XieStrip* strip)
{
    while (strip != nullptr && --strip->referenceCount <= 0) {
        XieStrip* parent = strip->parent;
        if (parent == nullptr && !strip->clientOwned && strip->data != nullptr) {
            XieStripBytes -= strip->bufferSize;
            XieDeallocate(strip->data);
        }
        XieDeallocate(strip);
        --XieStripCount;
        strip = parent;
    }
}

}  // namespace

void XieFreeStripList(XieStripList* list)
{
    XieStrip* strip = list->first;
    while (strip != nullptr) {
        XieStrip* next = strip->next;
        strip->next = nullptr;
        strip->previous = nullptr;
        strip->listed = 0;
        FreeStripHeader(strip);
        strip = next;
    }
    list->first = nullptr;
    list->last = nullptr;
}
