// Parsed IDENTIFY DEVICE data of one drive.
#pragma once

#include <cstdint>
#include <string>

struct _IDENTIFY {
    std::uint8_t valid = 0;
    std::string serial;
    std::string firmware;
    std::string model;
    std::string modelPrefix;
    std::string modelSuffix;
    std::string wwn;
    std::string additionalId;
    std::uint64_t maxLba28 = 0;
    std::uint64_t maxLba48 = 0;
    // word 82 bit 1, word 128 bits 0, (word 85 bit 1), 1, 2, 3, 4, 8: supported, supported,
    // enabled, enabled, locked, frozen, count expired, level maximum
    std::uint8_t securityBits[8] = {};
    std::uint8_t lba48 = 0;
    int capacityGB = 0;
    std::uint8_t solidState = 0;
    // Words 89 and 90: the drive's estimate of a normal and an enhanced security erase, in
    // minutes; 0 when not given. The top of the scale (510, or 65534 in the extended format)
    // means at least that long.
    int securityEraseMinutes = 0;
    int enhancedEraseMinutes = 0;
};

enum SecurityBit : int {
    kSecuritySupported82 = 0,
    kSecuritySupported = 1,
    kSecurityEnabled85 = 2,
    kSecurityEnabled = 3,
    kSecurityLocked = 4,
    kSecurityFrozen = 5,
    kSecurityCountExpired = 6,
    kSecurityLevelMaximum = 7,
};
