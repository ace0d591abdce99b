#include "platform/network_state.h"

#include "platform/backend_state.h"

namespace platform {

bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t /*reserved*/) {
    const bool connected = detail::CurrentBackend()->NetworkConnected();
    if (flags != nullptr) *flags = connected ? INTERNET_CONNECTION_LAN : 0;
    return connected;
}

}  // namespace platform
