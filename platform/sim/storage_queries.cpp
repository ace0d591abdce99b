/*
 * Turns the configuration of simulated disks and controllers into the answers their handles give
 * to storage queries. Each answer is a success with data, a failure or, for a missing descriptor,
 * unknown. Disks and controllers share one helper for the SCSI address, so a configured
 * misbehaviour looks the same on both.
 */
#include "platform/sim/storage_queries.h"

#include "platform/sim/sim_volumes.h"

namespace platform::sim {

namespace {

ControlAnswer<SCSI_ADDRESS> AddressAnswer(const NodeScsiAddress& address,
                                          ScsiAddressAnswer answer) {
    if (answer == ScsiAddressAnswer::Fails) return ControlAnswer<SCSI_ADDRESS>::Fail();
    // ZeroLength still succeeds and carries the full address; only the length field is 0, which a
    // caller can notice only by checking it.
    const std::uint32_t length = answer == ScsiAddressAnswer::ZeroLength ? 0 : sizeof(SCSI_ADDRESS);
    return ControlAnswer<SCSI_ADDRESS>::With(
        {length, address.port, address.path, address.target, address.lun});
}

class ControllerFacts final : public StorageFacts {
  public:
    ControllerFacts(const NodeScsiAddress& address, ScsiAddressAnswer answer)
        : address_(address), answer_(answer) {}

    ControlAnswer<SCSI_ADDRESS> ScsiAddress() override { return AddressAnswer(address_, answer_); }

  private:
    NodeScsiAddress address_;
    ScsiAddressAnswer answer_;
};

}  // namespace

// As the machine file gives it, else the translated 255 x 63 geometry.
ControlAnswer<DISK_GEOMETRY> SimDiskFacts::Geometry() {
    // Volumes use the same function, so a disk and the volumes on it report matching geometry.
    return ControlAnswer<DISK_GEOMETRY>::With(GeometryOf(disk_));
}

// A disk handle names the whole disk.
ControlAnswer<DeviceNumberFacts> SimDiskFacts::DeviceNumber() {
    // Partition 0 stands for the whole disk; volumes count from 1.
    return ControlAnswer<DeviceNumberFacts>::With({static_cast<std::uint32_t>(disk_.number), 0});
}

ControlAnswer<SCSI_ADDRESS> SimDiskFacts::ScsiAddress() {
    const NodeScsiAddress address{disk_.scsiAddress.port, disk_.scsiAddress.path,
                                  disk_.scsiAddress.target, disk_.scsiAddress.lun};
    return AddressAnswer(address, disk_.tree.scsiAddressAnswer);
}

ControlAnswer<StorageDescriptor> SimDiskFacts::Descriptor() {
    // A missing descriptor is answered as unknown, which is distinct from a failure. A descriptor
    // whose error is 5 fails with 5, and its other contents are not returned.
    if (descriptor_ == nullptr) return ControlAnswer<StorageDescriptor>::Unknown();
    if (descriptor_->error != 0) return ControlAnswer<StorageDescriptor>::Fail(descriptor_->error);
    return ControlAnswer<StorageDescriptor>::With(*descriptor_);
}

// The address is copied into the device's facts, so the caller's copy need not outlive the call.
std::unique_ptr<Device> MakeControllerDevice(const NodeScsiAddress& address,
                                             ScsiAddressAnswer answer) {
    return MakeFactsOnlyDevice(std::make_unique<ControllerFacts>(address, answer));
}

}  // namespace platform::sim
