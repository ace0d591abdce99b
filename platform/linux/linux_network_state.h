// Whether this machine is connected to a network: a default route, IPv4 or IPv6, through an
// interface that is up and has its link (not the loopback, not a route that only rejects).
// Read from the routing table texts and a sysfs tree it is given, so that tests use fakes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::linuxhost {

// Whether the interface of that name is up and has its link; false for one the system does not
// know.
using InterfaceLive = std::function<bool(const std::string& interface)>;

// `ipv4Routes`: the text of /proc/net/route; `ipv6Routes`: the text of /proc/net/ipv6_route.
bool HasLiveDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                         const InterfaceLive& interfaceLive);

// From <sysRoot>/class/net/<interface>: switched on ("flags" holds IFF_UP), not the loopback, and
// its link operational ("operstate" up, or unknown with "carrier" 1, as drivers that do not track
// the operational state report it).
InterfaceLive SysfsInterfaceLive(std::string sysRoot);

}  // namespace platform::linuxhost
