// The operating-system facts of this machine. The drive routes are chosen by the Windows release
// (disklib/discovery/os_facts.h), so the machine reports Windows 8 (6.2, build 9200, a
// workstation without a service pack), never the kernel's version.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os_facts.h"

namespace platform::linuxhost {

// The PROCESSOR_ARCHITECTURE_ value of a uname machine text ("x86_64" gives AMD64).
std::uint16_t ArchitectureFromMachine(const std::string& machine);

// A host name as a NetBIOS computer name: up to the first dot, upper case, at most 15 characters.
std::string ComputerNameFromHostName(const std::string& hostName);

// Windows 8 with this machine's processor architecture and host name.
OsFacts LinuxOsFacts();

}  // namespace platform::linuxhost
