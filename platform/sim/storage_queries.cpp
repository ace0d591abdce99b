#include "platform/sim/storage_queries.h"

#include <cstring>

#include "platform/ioctl_blocks.h"

namespace platform::sim {

namespace {

bool Refuse(std::uint32_t code, std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    error = code;
    return false;
}

class SimControllerDevice final : public Device {
  public:
    SimControllerDevice(const NodeScsiAddress& address, ScsiAddressAnswer answer)
        : address_(address), answer_(answer) {}

    bool ExecuteAta(AtaRequest&, AtaResult&, std::uint32_t& error) override {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    bool ExecuteScsi(ScsiRequest&, ScsiResult&, std::uint32_t& error) override {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        if (controlCode == IOCTL_SCSI_GET_ADDRESS)
            return AnswerScsiAddress(address_, answer_, block, blockSize, bytesReturned, error);
        return Device::OtherIoControl(controlCode, block, blockSize, bytesReturned, error);
    }

  private:
    NodeScsiAddress address_;
    ScsiAddressAnswer answer_;
};

}  // namespace

bool AnswerScsiAddress(const NodeScsiAddress& address, ScsiAddressAnswer answer, void* block,
                       std::uint32_t blockSize, std::uint32_t* bytesReturned,
                       std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(SCSI_ADDRESS))
        return Refuse(ERROR_INSUFFICIENT_BUFFER, bytesReturned, error);
    if (answer == ScsiAddressAnswer::Fails)
        return Refuse(ERROR_INVALID_FUNCTION, bytesReturned, error);
    const std::uint32_t length = answer == ScsiAddressAnswer::ZeroLength ? 0 : sizeof(SCSI_ADDRESS);
    const SCSI_ADDRESS answered{length, address.port, address.path, address.target, address.lun};
    std::memcpy(block, &answered, sizeof answered);
    if (bytesReturned != nullptr) *bytesReturned = sizeof answered;
    return true;
}

bool AnswerStorageQuery(const StorageDescriptorFacts& facts, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) {
    return AnswerStorageDescriptorQuery(facts, facts.error, block, blockSize, bytesReturned, error);
}

std::unique_ptr<Device> MakeControllerDevice(const NodeScsiAddress& address,
                                             ScsiAddressAnswer answer) {
    return std::make_unique<SimControllerDevice>(address, answer);
}

}  // namespace platform::sim
