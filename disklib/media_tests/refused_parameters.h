// The parameter sets that the read tests refuse before their first command: they would divide
// by zero, never end, or send file offsets to the drive as LBAs.
#pragma once

#include <cstdint>
#include <optional>

class TestRun;

// The first refusal that applies, the common ones before the test's own (`ownRefusal`, null for
// none): its red line is logged and the refused run's result (0) given.
std::optional<std::uint8_t> RefusedParameters(TestRun& run, const char* ownRefusal);
