/*
 * Fills one OsFacts record from two sources: fixed constants for the Windows identity, and the
 * running system for processor architecture and computer name. A failing uname or gethostname
 * affects only its own field, which becomes unknown or empty.
 */
#include "platform/linux/linux_os_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace platform::linuxhost {

std::uint16_t ArchitectureFromMachine(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") return PROCESSOR_ARCHITECTURE_AMD64;
    if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return PROCESSOR_ARCHITECTURE_INTEL;
    if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
    // This prefix test must follow the "arm64" comparison, or that machine would be taken for
    // 32-bit ARM. Names such as "armv7l" end up here.
    if (machine.starts_with("arm")) return PROCESSOR_ARCHITECTURE_ARM;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

std::string ComputerNameFromHostName(const std::string& hostName) {
    // Without a dot, find gives npos and the minimum is 15. "build-server-0123.lan" has its dot at
    // 17, so it is cut to "build-server-01".
    std::string name = hostName.substr(0, std::min(hostName.find('.'), std::size_t{15}));
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
    // plain char above 127 can become.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

OsFacts LinuxOsFacts() {
    OsFacts facts;  // Windows 8, NT, workstation, no service pack, extended record
    facts.platformId = VER_PLATFORM_WIN32_NT;
    facts.majorVersion = 6;
    facts.minorVersion = 2;
    facts.buildNumber = 9200;
    facts.csdVersion.clear();
    facts.productType = VER_NT_WORKSTATION;
    facts.suiteMask = VER_SUITE_SINGLEUSERTS;
    // No Windows edition is claimed: the product type gives no edition text.
    facts.productInfo = PRODUCT_UNDEFINED;
    facts.registryProductType = "WinNT";
    facts.windowsDirectory = "C:\\Windows";

    utsname system{};
    facts.nativeArchitecture = uname(&system) == 0 ? ArchitectureFromMachine(system.machine)
                                                   : PROCESSOR_ARCHITECTURE_UNKNOWN;
    // The buffer is zeroed and its last byte is withheld from gethostname, so the text stays
    // terminated even if the name fills the rest.
    char host[HOST_NAME_MAX + 1] = {};
    facts.computerName =
        gethostname(host, sizeof host - 1) == 0 ? ComputerNameFromHostName(host) : std::string();
    return facts;
}

}  // namespace platform::linuxhost
