// The faults injected into one simulated disk, from its machine file or from a test. Each fault
// may be limited to one command, to an LBA range and to its first k matches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sim/machine_config.h"

namespace platform::sim {

// What a fault can be matched against.
struct CommandFacts {
    std::optional<std::uint8_t> ataCommand;
    std::optional<std::uint8_t> scsiOpcode;
    bool hasLba = false;
    std::uint64_t firstLba = 0;
    std::uint64_t sectorCount = 0;

    std::optional<std::uint16_t> features;
    std::optional<std::uint8_t> vendorQuery;  // the vendor command block a command carries or runs
    std::optional<std::uint8_t> vendorSelector;
};

class FaultSet {
  public:
    void Add(const FaultSpec& fault);
    void Clear();

    // The first armed fault of `type` that matches, counted as used; none when nothing matches.
    std::optional<FaultSpec> Take(FaultType type, const CommandFacts& facts);

  private:
    struct Armed {
        FaultSpec spec;
        std::uint32_t used = 0;
    };
    static bool Matches(const FaultSpec& spec, const CommandFacts& facts);

    std::mutex mutex_;
    std::vector<Armed> faults_;
    std::atomic<bool> empty_{true};  // the common case costs no lock
};

}  // namespace platform::sim
