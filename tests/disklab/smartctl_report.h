// Reading what smartctl printed for a disk, so that the lab probe can put our values beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace disklab {

// One row of "smartctl -A" (run with "-v N,raw48", so that every raw value is one number).
struct SmartctlAttribute {
    int id = 0;
    std::string name;
    int value = 0;
    int worst = 0;
    int threshold = 0;
    std::uint64_t raw = 0;
};

// The rows of the attribute table; empty when the text holds none.
std::vector<SmartctlAttribute> ParseSmartctlAttributes(const std::string& text);

// The fields of "smartctl -i" that IDENTIFY DEVICE gives.
struct SmartctlIdentity {
    std::string model;
    std::string serial;
    std::string firmware;
    std::string wwn;  // hex digits only, lower case ("5002538a1b2c3d4e")
    std::uint64_t capacityBytes = 0;
};

SmartctlIdentity ParseSmartctlInformation(const std::string& text);

}  // namespace disklab
