/*
 * Ties one disk's image, drive, translator and faults together, and keeps a bounded log of its
 * controls. BeginRecord opens an entry and returns its sequence number, by which UpdateRecord can
 * later find it and fill in the outcome. One mutex guards the log.
 */
#include "platform/sim/sim_disk.h"

#include <algorithm>

namespace platform::sim {

SimDisk::SimDisk(const DiskConfig& config) : config_(config) {
    // By now every member exists, including faults_, which is declared after translator_.
    drive_ = std::make_unique<SimDrive>(config_.drive, image_);
    translator_ = std::make_unique<SatTranslator>(*drive_, faults_, config_.senseFormat);
    for (const FaultSpec& fault : config_.faults) faults_.Add(fault);
}

bool SimDisk::Start(std::string& error) {
    return image_.Open(config_.imagePath, config_.drive.sectors * kSectorSize, error);
}

std::uint64_t SimDisk::BeginRecord(std::uint32_t controlCode, const void* block,
                                   std::uint32_t blockSize, std::uint32_t dataLength) {
    ControlRecord record;
    record.controlCode = controlCode;
    record.dataLength = dataLength;
    if (block != nullptr && blockSize > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(block);
        record.block.assign(bytes, bytes + std::min(blockSize, kRecordedBlockBytes));
    }
    std::lock_guard<std::mutex> lock(recordMutex_);
    record.sequence = nextSequence_++;
    records_.push_back(std::move(record));
    while (records_.size() > recordLimit_) records_.pop_front();
    return records_.back().sequence;
}

// The caller holds recordMutex_. Sequences in the deque are consecutive, so with 5 in front, 7 is
// at index 2; a trimmed or cleared record gives null.
ControlRecord* SimDisk::FindRecord(std::uint64_t sequence) {
    if (records_.empty() || sequence < records_.front().sequence) return nullptr;
    std::size_t index = static_cast<std::size_t>(sequence - records_.front().sequence);
    return index < records_.size() ? &records_[index] : nullptr;
}

std::vector<ControlRecord> SimDisk::Records() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return {records_.begin(), records_.end()};
}

void SimDisk::ClearRecords() {
    std::lock_guard<std::mutex> lock(recordMutex_);
    records_.clear();
}

void SimDisk::SetRecordLimit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    // At least one record stays, because BeginRecord reads the last one after trimming.
    recordLimit_ = limit == 0 ? 1 : limit;
    while (records_.size() > recordLimit_) records_.pop_front();
}

}  // namespace platform::sim
