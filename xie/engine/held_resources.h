#pragma once

// The resources that imports and exports hold while their photoflo runs: the prepare takes a
// reference and keeps the record, the finish drops it.

#include <cstdint>

#include "server/resource.h"
#include "xie/engine/xie_extension.h"

// The record of the id and type with one more reference, kept in `*held`; null, with `code`
// and the id recorded, when there is none. `*held` is cleared first: a stored photoflo
// prepared again must not drop its last run's reference through a record that may be gone.
template <typename Record>
Record* XieHoldResource(XiePhotoflo* flo, XieElement* element, void** held, std::uint32_t id, std::uint32_t type,
                        std::uint8_t code)
{
    *held = nullptr;
    auto* record = static_cast<Record*>(LookupResourceByType(id, type));
    if (record == nullptr) {
        XieFloResourceError(flo, element, code, id);
        return nullptr;
    }
    ++record->referenceCount;
    *held = record;
    return record;
}
