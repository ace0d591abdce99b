// The backend of this machine, with the places it reads the machine's facts from. Production
// uses the defaults; tests point them at a fake tree in a temporary folder.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/linux/linux_device.h"

namespace platform::linuxhost {

struct HostPaths {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";  // device nodes named "/dev/..." are looked up here
    std::string mountinfoPath = "/proc/self/mountinfo";
    std::string swapsPath = "/proc/swaps";
    std::string ipv4RoutesPath = "/proc/net/route";
    std::string ipv6RoutesPath = "/proc/net/ipv6_route";
};

// `sgIo` runs the SG_IO calls of every device the backend opens, `claim` asks whether a node is
// claimed (linux_disk_use.h); tests script both.
std::shared_ptr<Backend> MakeLinuxBackendAt(const HostPaths& paths, SgIoCall sgIo = SystemSgIo,
                                            ClaimProbe claim = ProbeNodeClaim);

}  // namespace platform::linuxhost
