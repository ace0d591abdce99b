// The lock the window lends to a test run for its buffer dumps and power-off step. It may be
// entered again by the thread that holds it, as the system's critical sections may.
#pragma once

#include <mutex>

using CriticalSection = std::recursive_mutex;
