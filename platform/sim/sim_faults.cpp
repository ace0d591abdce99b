/*
 * Holds a disk's armed faults and hands out one per request. Add and Clear keep an atomic
 * emptiness flag in step with the list, so Take can return without locking while nothing is armed.
 * Otherwise Take walks the list in the order of Add and lets Matches judge each candidate.
 */
#include "platform/sim/sim_faults.h"

namespace platform::sim {

void FaultSet::Add(const FaultSpec& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back({fault, 0});
    empty_.store(false, std::memory_order_release);
}

void FaultSet::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    empty_.store(true, std::memory_order_release);
}

bool FaultSet::Matches(const FaultSpec& spec, const CommandFacts& facts) {
    if (spec.command && facts.ataCommand != spec.command) return false;
    if (spec.scsiOpcode && facts.scsiOpcode != spec.scsiOpcode) return false;
    if (spec.features && facts.features != spec.features) return false;
    if (spec.query && facts.vendorQuery != spec.query) return false;
    if (spec.selector && facts.vendorSelector != spec.selector) return false;
    if (spec.firstLba) {
        if (!facts.hasLba || facts.sectorCount == 0) return false;
        std::uint64_t first = *spec.firstLba;
        std::uint64_t last = spec.lastLba.value_or(first);
        // Both ranges are inclusive: 8 sectors from LBA 100 end at 107, so a fault on 107 matches
        // and one on 108 does not.
        std::uint64_t commandLast = facts.firstLba + facts.sectorCount - 1;
        if (commandLast < first || facts.firstLba > last) return false;
    }
    return true;
}

std::optional<FaultSpec> FaultSet::Take(FaultType type, const CommandFacts& facts) {
    if (empty_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Armed& armed : faults_) {
        if (armed.spec.type != type) continue;
        // A used-up fault stays listed but is passed over, letting a later one act.
        if (armed.spec.times && armed.used >= *armed.spec.times) continue;
        if (!Matches(armed.spec, facts)) continue;
        ++armed.used;
        return armed.spec;
    }
    return std::nullopt;
}

}  // namespace platform::sim
