// Whether the machine is connected to a network, the question the drive check program asks before
// it invites the user to register online. The active backend answers: the real machine from its
// routing table and interfaces, a simulated machine from the `online` fact of its file.
#pragma once

#include <cstdint>

namespace platform {

// The connection kind the flags word receives while connected.
inline constexpr std::uint32_t INTERNET_CONNECTION_LAN = 0x02;

// True when the machine is connected; `flags` (may be null) then receives
// INTERNET_CONNECTION_LAN, otherwise 0. `reserved` is not looked at. Asked afresh on every call.
bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved);

}  // namespace platform
