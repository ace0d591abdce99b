// The lab's timings: seconds on the steady clock since a start.
#pragma once

#include <chrono>

namespace disklab {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace disklab
