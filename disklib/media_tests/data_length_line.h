// The figures of a media test's data-length line, the red line of a transfer that moved another
// byte count than it asked for. Each test keeps its own labels: the tests print them differently
// (" (Len : 0x", " (Len [Byte]: 0x", " (Len [Byte] : 0x"), and some add the counts in 512-byte
// units.
#pragma once

#include <cstdint>
#include <string>

struct DataLengthLabels {
    const char* bytes = " (Len : 0x";
    const char* sectors = nullptr;  // the label of the 512-byte units; null: no such part
};

// label, the asked count, " Actual : 0x", the moved count, ")" for the bytes and then, when
// labelled, for the 512-byte units; every count in upper-case hexadecimal of at least six digits.
std::string DataLengthFigures(const DataLengthLabels& labels, std::uint32_t requested,
                              std::uint32_t actual);
