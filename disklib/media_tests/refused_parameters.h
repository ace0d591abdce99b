// The parameter sets that every media test refuses before its first command: they would divide
// by zero, never end, or send file offsets to the drive as LBAs. Each test adds its own.
#pragma once

#include <cstdint>

class TestRun;

// The red line of the first common refusal that applies, or null.
const char* CommonRefusal(const TestRun& run);

// Logs `line` in red and gives the refused run's result (0).
std::uint8_t Refuse(TestRun& run, const char* line);
