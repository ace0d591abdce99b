// The local date and time, asked of the backend so that a simulated machine can keep its own.
#include "platform/backend.h"
#include "platform/backend_state.h"
#include "platform/platform.h"

namespace platform {

SYSTEMTIME GetLocalTime() {
    return detail::CurrentBackend()->LocalTime();
}

}  // namespace platform
