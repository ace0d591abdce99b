// How many rounds a loop over many runs makes (random kills, a racing user, one scan after
// another): all of them in the release build's test run, a short sample where CI runs the same
// tests again under the sanitizers (TARVOLIN_TEST_ROUNDS=sample), so that each build still runs
// every path once while the full loops run in one of them.
#pragma once

#include <cstdlib>
#include <cstring>

namespace testsupport {

inline int Rounds(int full, int sample) {
    const char* setting = std::getenv("TARVOLIN_TEST_ROUNDS");
    return setting != nullptr && std::strcmp(setting, "sample") == 0 ? sample : full;
}

}  // namespace testsupport
