/*
 * Formats the asked and moved byte counts of a transfer as text, optionally repeated in 512-byte
 * units.
 */
#include "disklib/media_tests/data_length_line.h"

#include "disklib/media_tests/test_run.h"

namespace {

// The units of the sector part, whatever the target's sector size.
constexpr std::uint32_t kLengthUnit = 512;

std::string Part(const char* label, std::uint32_t requested, std::uint32_t actual) {
    // The label must bring the opening parenthesis and the first 0x.
    return label + Formatted("%06X Actual : 0x%06X)", unsigned{requested}, unsigned{actual});
}

}  // namespace

std::string DataLengthFigures(const DataLengthLabels& labels, std::uint32_t requested,
                              std::uint32_t actual) {
    std::string figures = Part(labels.bytes, requested, actual);
    // Division drops a partial unit: 1024 asked and 1000 moved give 000002 and 0x000001.
    if (labels.sectors != nullptr)
        figures += Part(labels.sectors, requested / kLengthUnit, actual / kLengthUnit);
    return figures;
}
