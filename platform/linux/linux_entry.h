// The backend of the real machine: block devices through SG_IO.
#pragma once

#include <memory>

#include "platform/backend.h"

namespace platform::linuxhost {

std::shared_ptr<Backend> MakeLinuxBackend();

}  // namespace platform::linuxhost
