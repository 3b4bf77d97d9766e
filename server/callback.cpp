/*
 * Runs and destroys callback chains through the function pointers stored in the chains themselves,
 * treating a missing chain or operation as nothing to do. At a reset, the registered chains are
 * destroyed before the registry's own array is freed.
 */
#include "server/callback.h"

#include "server/os/memory.h"

CallbackChain* serverGrabCallbacks = nullptr;
CallbackChain* EventWriteCallbacks = nullptr;
CallbackChainRegistry callbackChainRegistry = {0, nullptr};

void RunCallbackChain(CallbackChain** chain, void* callData)
{
    if (chain != nullptr && *chain != nullptr && (*chain)->call != nullptr)
        (*chain)->call(chain, callData);
}

void DestroyCallbackChain(CallbackChain** chain)
{
    if (chain != nullptr && *chain != nullptr && (*chain)->destroy != nullptr)
        (*chain)->destroy(chain);
}

void ResetCallbackChains()
{
    // Entries are addresses of chain variables, which lets a destroy operation clear the variable
    // too.
    for (std::int32_t i = 0; i < callbackChainRegistry.count; ++i)
        DestroyCallbackChain(callbackChainRegistry.chains[i]);
    xfree(callbackChainRegistry.chains);
    callbackChainRegistry.chains = nullptr;
    callbackChainRegistry.count = 0;
}
