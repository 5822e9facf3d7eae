/*
 * Builds the process's one secure store at the first call, a fallback wrapped around the Secret
 * Service.
 */
#include "platform/FallbackSecureStore.h"
#include "platform/linux/SecretServiceStore.h"

namespace dixo {

SecureStore &systemSecureStore()
{
    static SecretServiceStore service;
    static FallbackSecureStore store(service);
    return store;
}

} // namespace dixo
