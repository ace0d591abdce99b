// Shared between the common platform files: the active backend as an owning pointer, so that a
// call in progress keeps its backend alive while another thread installs a new one.
#pragma once

#include <memory>

#include "platform/backend.h"

namespace platform::detail {

std::shared_ptr<Backend> CurrentBackend();

}  // namespace platform::detail
