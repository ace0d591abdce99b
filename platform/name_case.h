// The system's names (device and interface paths, instance ids, library names) compare without
// regard to case, as the system compares them: a name is kept in one case to be compared.
#pragma once

#include <string>

namespace platform {

std::string Upper(std::string text);
std::string Lower(std::string text);

}  // namespace platform
