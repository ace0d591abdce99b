#include "platform/sim/sim_device.h"

#include <algorithm>

#include "platform/ioctl_blocks.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/storage_queries.h"

namespace platform::sim {

namespace {

constexpr std::uint32_t kFileReadAccess = 1;
constexpr std::uint32_t kFileWriteAccess = 2;

bool IsAtaPassThrough(std::uint32_t code) {
    return code == IOCTL_ATA_PASS_THROUGH || code == IOCTL_ATA_PASS_THROUGH_DIRECT;
}

bool IsMiniport(std::uint32_t code) {
    return code == IOCTL_SCSI_MINIPORT || code == CMD_IDE_MINIPORT_CODE;
}

// Which ATA-carrying controls the driver of each bus answers: the ATA port drivers take the
// IDE and ATA pass-through, a disk reported on a SCSI bus is reached through its "CMD_IDE "
// miniport, and RAID members and bridged disks take no ATA control at all.
bool BusAnswersAta(Bus bus, std::uint32_t code) {
    switch (bus) {
        case Bus::Sata:
        case Bus::Ide:
            return code == IOCTL_IDE_PASS_THROUGH || IsAtaPassThrough(code);
        case Bus::Scsi:
            return IsMiniport(code);
        case Bus::Raid:
        case Bus::Usb:
        case Bus::Sas:
            break;
    }
    return false;
}

struct ScsiPath {
    bool answered = false;
    bool tunnelsAta = false;
};

// SCSI pass-through reaches every disk; whether ATA PASS-THROUGH gets through depends on the
// translator in the path. The "LSILOGIC" miniport answers only on a RAID member.
ScsiPath ScsiPathFor(const DiskConfig& disk, std::uint32_t code) {
    if (code == IOCTL_SCSI_PASS_THROUGH || code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        switch (disk.bus) {
            case Bus::Sata:
            case Bus::Ide:
                return {true, true};
            case Bus::Usb:
            case Bus::Sas:
                return {true, disk.sat};
            case Bus::Scsi:
            case Bus::Raid:
                return {true, false};
        }
    }
    if (code == IOCTL_SCSI_MINIPORT && disk.bus == Bus::Raid) return {true, true};
    return {};
}

std::vector<std::uint8_t> DataOutPrefix(DataDirection direction, const std::uint8_t* data,
                                        std::uint32_t length) {
    if (direction != DataDirection::Out || data == nullptr) return {};
    return {data, data + std::min<std::uint32_t>(length, kSectorSize)};
}

}  // namespace

void SimDevice::Observe(std::uint32_t controlCode, const void* block, std::uint32_t blockSize,
                        const std::uint8_t*, std::uint32_t dataLength) {
    observed_ = disk_->BeginRecord(controlCode, block, blockSize, dataLength);
}

std::uint64_t SimDevice::CurrentRecord(std::uint32_t controlCode, std::uint32_t dataLength) {
    std::uint64_t record = observed_;
    observed_ = 0;
    if (record == 0) record = disk_->BeginRecord(controlCode, nullptr, 0, dataLength);
    return record;
}

bool SimDevice::HasAccessFor(std::uint32_t controlCode) const {
    // Bits 14-15 of a control code name the access its handle must have been opened with.
    const std::uint32_t required = (controlCode >> 14) & 3;
    if ((required & kFileReadAccess) != 0 && (access_ & GENERIC_READ) == 0) return false;
    if ((required & kFileWriteAccess) != 0 && (access_ & GENERIC_WRITE) == 0) return false;
    return true;
}

std::uint32_t SimDevice::MaximumTransferLength() const {
    return disk_->Config().maxTransferBytes;
}

bool SimDevice::ExceedsTransferLimit(std::uint32_t length) const {
    const std::uint32_t limit = MaximumTransferLength();
    return limit != 0 && length > limit;
}

bool SimDevice::Fail(std::uint64_t record, std::uint32_t code, std::uint32_t& error) {
    disk_->UpdateRecord(record, [code](ControlRecord& r) {
        r.completed = true;
        r.succeeded = false;
        r.error = code;
    });
    error = code;
    return false;
}

bool SimDevice::ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error) {
    const std::uint64_t record = CurrentRecord(request.controlCode, request.length);
    disk_->UpdateRecord(record, [&request](ControlRecord& r) {
        r.ata = request;
        r.ata->data = nullptr;
        r.dataOut = DataOutPrefix(request.direction, request.data, request.length);
    });

    if (!HasAccessFor(request.controlCode)) return Fail(record, ERROR_ACCESS_DENIED, error);
    if (!BusAnswersAta(disk_->Config().bus, request.controlCode))
        return Fail(record, ERROR_INVALID_FUNCTION, error);
    if (request.length > 0 && request.data == nullptr)
        return Fail(record, ERROR_INVALID_PARAMETER, error);
    // The queue refuses a command above its limit before the drive sees it, as the kernel's
    // SG_IO does (EIO).
    if (ExceedsTransferLimit(request.length)) return Fail(record, ERROR_IO_DEVICE, error);

    const CommandFacts facts = SimDrive::FactsOf(request);
    if (auto failure = disk_->Faults().Take(FaultType::CallFails, facts)) {
        machine_->Advance(failure->seconds);
        return Fail(record, failure->error, error);
    }

    const AtaCarrier carrier{IsAtaPassThrough(request.controlCode)};
    const AtaOutcome outcome = disk_->Drive().Execute(request, result, carrier, disk_->Faults());
    machine_->Advance(outcome.busySeconds);
    disk_->UpdateRecord(record, [&result](ControlRecord& r) {
        r.completed = true;
        r.succeeded = true;
        r.ataResult = result;
    });
    return true;
}

bool SimDevice::ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error) {
    const std::uint64_t record = CurrentRecord(request.controlCode, request.length);
    disk_->UpdateRecord(record, [&request](ControlRecord& r) {
        r.scsi = request;
        r.scsi->data = nullptr;
        r.scsi->sense = nullptr;
        r.dataOut = DataOutPrefix(request.direction, request.data, request.length);
    });

    if (!HasAccessFor(request.controlCode)) return Fail(record, ERROR_ACCESS_DENIED, error);
    const ScsiPath path = ScsiPathFor(disk_->Config(), request.controlCode);
    if (!path.answered) return Fail(record, ERROR_INVALID_FUNCTION, error);
    if (request.length > 0 && request.data == nullptr)
        return Fail(record, ERROR_INVALID_PARAMETER, error);
    if (ExceedsTransferLimit(request.length)) return Fail(record, ERROR_IO_DEVICE, error);

    CommandFacts facts;
    AtaRequest carried;
    if (SatTranslator::CarriedAta(request, carried)) facts = SimDrive::FactsOf(carried);
    facts.scsiOpcode = request.cdb[0];
    if (auto failure = disk_->Faults().Take(FaultType::CallFails, facts)) {
        machine_->Advance(failure->seconds);
        return Fail(record, failure->error, error);
    }

    SatTranslator::Outcome outcome = disk_->Translator().Execute(request, result, path.tunnelsAta);
    machine_->Advance(outcome.busySeconds);
    disk_->UpdateRecord(record, [&result, &outcome](ControlRecord& r) {
        r.completed = true;
        r.succeeded = true;
        r.scsiResult = result;
        if (outcome.carriedAta) {
            r.satAta = outcome.ata;
            r.satAta->data = nullptr;
            r.satAtaResult = outcome.ataResult;
        }
    });
    return true;
}

bool SimDevice::OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                               std::uint32_t* bytesReturned, std::uint32_t& error) {
    const std::uint64_t record = CurrentRecord(controlCode, 0);
    const DiskConfig& disk = disk_->Config();
    SimDiskFacts facts(disk, machine_->Tree().Descriptor(disk.number));
    std::uint32_t refusal = ERROR_SUCCESS;
    if (!AnswerStorageControl(facts, controlCode, block, blockSize, bytesReturned, refusal))
        return Fail(record, refusal, error);
    disk_->UpdateRecord(record, [](ControlRecord& r) {
        r.completed = true;
        r.succeeded = true;
    });
    return true;
}

}  // namespace platform::sim
