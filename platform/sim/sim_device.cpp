/*
 * Turns controls and media transfers on an open simulated disk into log records, checks and work
 * by the drive. Observe may open a record first; ExecuteAta, ExecuteScsi or OtherIoControl then
 * claims it through CurrentRecord or opens its own. The Execute methods store the request, run
 * their checks, ask the fault set, and then let the drive or translator run the command and move
 * the clock. TransferMedia does the same for file reads and writes. Their refusals end in Fail,
 * which closes the record with the code the caller gets.
 */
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

// Keeps two refusals apart: with answered false ExecuteScsi fails the call itself, while answered
// without tunnelsAta still runs the command and leaves an ATA PASS-THROUGH block to be turned down
// by the translator.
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
    // IOCTL_SCSI_MINIPORT also passes BusAnswersAta on a Scsi bus; there it arrives through
    // ExecuteAta, here through ExecuteScsi, so the bus decides which of the two methods takes it.
    if (code == IOCTL_SCSI_MINIPORT && disk.bus == Bus::Raid) return {true, true};
    return {};
}

// What the disk driver reports for a media command the drive ended with an error: an
// uncorrectable sector is a data error, a missing one a sector not found, anything else an I/O
// device error.
std::uint32_t MediaError(std::uint8_t errorRegister) {
    // The order matters when both bits are set: the data error wins and the caller gets ERROR_CRC.
    if ((errorRegister & 0x40) != 0) return ERROR_CRC;
    if ((errorRegister & kErrorIdNotFound) != 0) return ERROR_SECTOR_NOT_FOUND;
    return ERROR_IO_DEVICE;
}

std::vector<std::uint8_t> DataOutPrefix(DataDirection direction, const std::uint8_t* data,
                                        std::uint32_t length) {
    // Copies at most one sector, so a long write adds little to the log and the copy outlives the
    // caller's buffer. Reads and null buffers give an empty vector.
    if (direction != DataDirection::Out || data == nullptr) return {};
    return {data, data + std::min<std::uint32_t>(length, kSectorSize)};
}

}  // namespace

void SimDevice::Observe(std::uint32_t controlCode, const void* block, std::uint32_t blockSize,
                        const std::uint8_t*, std::uint32_t dataLength) {
    observed_ = disk_->BeginRecord(controlCode, block, blockSize, dataLength);
}

std::uint64_t SimDevice::CurrentRecord(std::uint32_t controlCode, std::uint32_t dataLength) {
    // Zero means no record is waiting. Clearing observed_ here makes the opened record good for
    // one control, so the next call cannot write over it.
    std::uint64_t record = observed_;
    observed_ = 0;
    if (record == 0) record = disk_->BeginRecord(controlCode, nullptr, 0, dataLength);
    return record;
}

bool SimDevice::HasAccessFor(std::uint32_t controlCode) const {
    // Bits 14-15 of a control code name the access its handle must have been opened with.
    const std::uint32_t required = (controlCode >> 14) & 3;
    // IOCTL_ATA_PASS_THROUGH is 0x4D02C; shifted right by 14 it gives 0x13, and the mask leaves 3,
    // so the handle needs both GENERIC_READ and GENERIC_WRITE.
    if ((required & kFileReadAccess) != 0 && (access_ & GENERIC_READ) == 0) return false;
    if ((required & kFileWriteAccess) != 0 && (access_ & GENERIC_WRITE) == 0) return false;
    return true;
}

std::uint32_t SimDevice::MaximumTransferLength() const {
    return disk_->Config().maxTransferBytes;
}

bool SimDevice::ExceedsTransferLimit(std::uint32_t length) const {
    // A limit of 0 means no limit. A length equal to the limit passes: with 65536, a transfer of
    // 65536 bytes goes on and one of 65537 is refused.
    const std::uint32_t limit = MaximumTransferLength();
    return limit != 0 && length > limit;
}

// Returns false so that a caller can close the record, set the error and leave in one statement.
// Completed means that the call has ended, even though it failed.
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
    // Stored ahead of the checks, so a refused command still shows in the log. The data pointer is
    // dropped because the buffer belongs to the caller and may be gone when the record is read.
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
    // Faults are asked for after the refusals above, so a control the driver turns down does not
    // reach the fault set. An injected failure costs its own seconds and the drive does not run
    // the command.
    if (auto failure = disk_->Faults().Take(FaultType::CallFails, facts)) {
        machine_->Advance(failure->seconds);
        return Fail(record, failure->error, error);
    }

    const AtaCarrier carrier{IsAtaPassThrough(request.controlCode)};
    const AtaOutcome outcome = disk_->Drive().Execute(request, result, carrier, disk_->Faults());
    machine_->Advance(outcome.busySeconds);
    // Success here means that the driver carried the command. An error the drive reports stays in
    // the registers of result, so callers have to look there too.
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
    // A block that wraps an ATA command takes the facts of that command, so a fault can be matched
    // on either layer. This happens even where path.tunnelsAta is false.
    if (SatTranslator::CarriedAta(request, carried)) facts = SimDrive::FactsOf(carried);
    // Set last, because the assignment above replaces the whole structure.
    facts.scsiOpcode = request.cdb[0];
    if (auto failure = disk_->Faults().Take(FaultType::CallFails, facts)) {
        machine_->Advance(failure->seconds);
        return Fail(record, failure->error, error);
    }

    SatTranslator::Outcome outcome = disk_->Translator().Execute(request, result, path.tunnelsAta);
    machine_->Advance(outcome.busySeconds);
    disk_->UpdateRecord(record, [&result, &outcome](ControlRecord& r) {
        // A CHECK CONDITION is not a failed call: it comes back in result with a true return
        // value.
        r.completed = true;
        r.succeeded = true;
        r.scsiResult = result;
        // satAta stays unset when the block carried no ATA command or the translator refused it,
        // which keeps such a command apart from one the drive ran.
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

namespace platform::sim {

bool SimDevice::TransferMedia(bool write, std::uint64_t offset, std::uint8_t* buffer,
                              std::uint32_t count, std::uint32_t& transferred,
                              std::uint32_t& error) {
    transferred = 0;
    // Control code 0 marks a file transfer. The record is opened directly, so one waiting in
    // observed_ is left for its control.
    const std::uint64_t record = disk_->BeginRecord(0, nullptr, 0, count);
    disk_->UpdateRecord(record, [&](ControlRecord& r) {
        r.media = MediaTransferRecord{write, offset, count, 0};
        if (write) r.dataOut = DataOutPrefix(DataDirection::Out, buffer, count);
    });
    const std::uint32_t needed = write ? GENERIC_WRITE : GENERIC_READ;
    if ((access_ & needed) == 0) return Fail(record, ERROR_ACCESS_DENIED, error);
    // Offset, length and buffer address must each be a multiple of kSectorSize, so one and a half
    // sectors are refused. A null address passes this test, hence the separate check below.
    const bool wholeSectors = offset % kSectorSize == 0 && count % kSectorSize == 0 &&
                              reinterpret_cast<std::uintptr_t>(buffer) % kSectorSize == 0;
    if (!wholeSectors || (count > 0 && buffer == nullptr))
        return Fail(record, ERROR_INVALID_PARAMETER, error);
    // The same guard as on the real machine: no raw write reaches a disk the system uses.
    if (write && machine_->RefusesRawWrites(disk_->Number()))
        return Fail(record, ERROR_ACCESS_DENIED, error);

    SimDrive& drive = disk_->Drive();
    if (auto failure =
            disk_->Faults().Take(FaultType::CallFails, drive.MediaFacts(write, offset, count))) {
        machine_->Advance(failure->seconds);
        return Fail(record, failure->error, error);
    }
    AtaResult result;
    const AtaOutcome outcome =
        drive.TransferMedia(write, offset, buffer, count, result, disk_->Faults());
    machine_->Advance(outcome.busySeconds);
    // After a command these two slots hold the status and error registers. Bit 0 of the status is
    // ERR: status 0x51 with error 0x40 becomes ERROR_CRC, and transferred stays 0.
    if ((result.current[kCommand] & 0x01) != 0)
        return Fail(record, MediaError(result.current[kFeatures]), error);
    transferred = result.transferred;
    disk_->UpdateRecord(record, [&](ControlRecord& r) {
        r.completed = true;
        r.succeeded = true;
        r.media->transferred = transferred;
    });
    return true;
}

bool SimDevice::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                       std::uint32_t& transferred, std::uint32_t& error) {
    return TransferMedia(false, offset, buffer, count, transferred, error);
}

bool SimDevice::WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                        std::uint32_t& transferred, std::uint32_t& error) {
    // The drive only reads from the buffer of a write.
    return TransferMedia(true, offset, const_cast<std::uint8_t*>(buffer), count, transferred,
                         error);
}

bool SimDevice::FlushBuffers(std::uint32_t& error) {
    // Touches neither drive nor log: the result depends on write access alone, and error is set on
    // refusal.
    if ((access_ & GENERIC_WRITE) != 0) return true;
    error = ERROR_ACCESS_DENIED;
    return false;
}

bool SimDevice::GetSize(std::uint64_t& size, std::uint32_t&) {
    size = disk_->Config().drive.sectors * kSectorSize;
    return true;
}

}  // namespace platform::sim
