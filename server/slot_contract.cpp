/*
 * Searches a table's contracts by need or by name; the table's type is never known here, only byte
 * offsets into it.
 */
#include "server/slot_contract.h"

#include <cstring>

namespace {

bool SlotIsNull(const void* table, std::size_t offset)
{
    // Procedure and data slots alike are one pointer wide; a null one has every byte 0.
    unsigned char bytes[sizeof(void*)];
    // Copying bytes avoids reading the slot through a pointer type it may not have.
    std::memcpy(bytes, static_cast<const unsigned char*>(table) + offset, sizeof bytes);
    for (unsigned char byte : bytes)
        if (byte != 0)
            return false;
    return true;
}

}  // namespace

const char* EmptyRequiredSlot(const void* table, const SlotContract* contracts, std::size_t count)
{
    // Optional and Data slots are skipped, even when null.
    for (std::size_t i = 0; i < count; ++i)
        if (contracts[i].need == SlotNeed::Required && SlotIsNull(table, contracts[i].offset))
            return contracts[i].name;
    return nullptr;
}

const SlotContract* FindSlotContract(const SlotContract* contracts, std::size_t count, const char* name)
{
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(contracts[i].name, name) == 0)
            return &contracts[i];
    return nullptr;
}
