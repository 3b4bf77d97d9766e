/*
 * Resolves the drawable and GC ids of an element to the server's records, going through the
 * executing client's one-entry cache before the resource tables. Both entry points write what they
 * find back to that cache, and so keep its rule: a non-null GC there has passed the depth and
 * screen check against the drawable beside it. Failures are recorded on the photoflo.
 */
#include "xie/engine/drawable_lookup.h"

#include "server/client.h"
#include "server/drawable.h"
#include "server/resource.h"
#include "windowing/gc.h"
#include "xie/engine/xie_extension.h"

namespace {

// A client that has gone counts as none at all, so its cache is neither read nor written.
ClientRecord* PresentClient(const XiePhotoflo* flo)
{
    ClientRecord* client = flo->executingClient;
    return client != nullptr && client->gone == 0 ? client : nullptr;
}

// Id 0 marks an emptied entry, so it must not match even when the cached id is 0 too.
DrawableHeader* CachedDrawable(const ClientRecord* client, std::uint32_t id)
{
    return id != 0 && id == client->lastDrawableId ? client->lastDrawable : nullptr;
}

GCRecord* CachedGC(const ClientRecord* client, std::uint32_t id)
{
    return id != 0 && id == client->lastGCId ? client->lastGC : nullptr;
}

DrawableHeader* FindDrawable(XiePhotoflo* flo, XieElement* element, ClientRecord* client, std::uint32_t id)
{
    auto* drawable = static_cast<DrawableHeader*>(LookupResourceByClass(id, ResourceClassDrawable));
    if (drawable == nullptr) {
        client->errorValue = id;
        XieFloResourceError(flo, element, FloDrawable, id);
    }
    return drawable;
}

}  // namespace

// The two results are written only on success.
bool XieGetDrawableAndGC(XiePhotoflo* flo, XieElement* element, std::uint32_t drawableId, std::uint32_t gcId,
                         DrawableHeader** drawableOut, GCRecord** gcOut)
{
    ClientRecord* client = PresentClient(flo);
    if (client == nullptr) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    DrawableHeader* drawable = CachedDrawable(client, drawableId);
    GCRecord* gc = CachedGC(client, gcId);
    // The cache holds a pair only once it was checked together.
    if (drawable == nullptr || gc == nullptr) {
        if (drawable == nullptr) {
            drawable = FindDrawable(flo, element, client, drawableId);
            if (drawable == nullptr)
                return false;
        }
        if (gc == nullptr) {
            gc = static_cast<GCRecord*>(LookupResourceByType(gcId, ResourceTypeGC));
            if (gc == nullptr) {
                client->errorValue = gcId;
                XieFloResourceError(flo, element, FloGC, gcId);
                return false;
            }
        }
        if (drawable->kind == DrawableInputOnly || gc->depth != drawable->depth || gc->screen != drawable->screen) {
            XieFloElementError(flo, element, FloMatch);
            return false;
        }
        // Stored only after the match check, because a later call with the same two ids skips that
        // check.
        client->lastDrawable = drawable;
        client->lastDrawableId = drawableId;
        client->lastGC = gc;
        client->lastGCId = gcId;
    }
    // Outside the block above, so that a cache hit is validated as well.
    ValidateGCFor(drawable, gc);
    *drawableOut = drawable;
    *gcOut = gc;
    return true;
}

DrawableHeader* XieLookupDrawable(XiePhotoflo* flo, XieElement* element, std::uint32_t drawableId)
{
    ClientRecord* client = PresentClient(flo);
    if (client == nullptr)
        return nullptr;
    DrawableHeader* drawable = CachedDrawable(client, drawableId);
    const bool cached = drawable != nullptr;
    if (!cached)
        drawable = FindDrawable(flo, element, client, drawableId);
    if (drawable == nullptr)
        return nullptr;
    // Tested on a cache hit too, before anything is stored.
    if (drawable->kind == DrawableInputOnly) {
        XieFloElementError(flo, element, FloMatch);
        return nullptr;
    }
    // A hit leaves the cached GC alone, since its pairing with this drawable still stands.
    if (cached)
        return drawable;
    // The GC cached with the old drawable was checked against that one only.
    client->lastDrawable = drawable;
    client->lastDrawableId = drawableId;
    client->lastGC = nullptr;
    client->lastGCId = 0;
    return drawable;
}
