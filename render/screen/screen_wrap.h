#pragma once

// Save-and-forward wrapping of one slot of a table of procedures (screen procedures, GC
// tables). A layer keeps what it replaced in its own private area; its procedure calls the
// saved one with the slot put back for the duration of the call, so that the layer below
// sees the table as it left it and may change its own slot.

// Saves the slot's procedure and installs the layer's own in front of it.
template <typename Proc>
void WrapSlot(Proc& slot, Proc& saved, Proc own)
{
    saved = slot;
    slot = own;
}

// Puts the saved procedure back (the close chain: each layer unwraps itself before calling
// on, so the next generation starts from a clean table).
template <typename Proc>
void UnwrapSlot(Proc& slot, Proc& saved)
{
    slot = saved;
    saved = nullptr;
}

// Calls the saved procedure through the slot, then saves whatever the layer below left in
// the slot and puts the layer's own procedure back.
template <typename Proc, typename... Args>
auto CallWrapped(Proc& slot, Proc& saved, Proc own, Args&&... args)
{
    slot = saved;
    struct Rewrap {
        Proc& slot;
        Proc& saved;
        Proc own;
        ~Rewrap()
        {
            saved = slot;
            slot = own;
        }
    } rewrap{slot, saved, own};
    return slot(static_cast<Args&&>(args)...);
}
