#include "platform/linux/linux_device.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host_file.h"
#include "platform/linux/sg_ata_command.h"
#include "platform/linux/sg_errors.h"
#include "platform/platform.h"

namespace platform::linuxhost {

namespace {

sg_io_hdr_t MakeHeader(SgCommand& command, std::uint8_t* data, std::uint8_t* sense) {
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.dxfer_direction = command.direction;
    header.cmd_len = command.cdbLength;
    header.mx_sb_len = static_cast<unsigned char>(kSenseBufferSize);
    header.dxfer_len = command.direction == kSgDxferNone ? 0 : command.length;
    header.dxferp = command.direction == kSgDxferNone ? nullptr : data;
    header.cmdp = command.cdb;
    header.sbp = sense;
    header.timeout = command.timeoutMs;
    return header;
}

SgReply ReplyOf(const sg_io_hdr_t& header, const std::uint8_t* sense) {
    SgReply reply;
    reply.status = header.status;
    reply.hostStatus = header.host_status;
    reply.driverStatus = header.driver_status;
    reply.resid = header.resid;
    reply.sense = sense;
    reply.senseCapacity = kSenseBufferSize;
    reply.senseWritten = header.sb_len_wr;
    return reply;
}

}  // namespace

int SystemSgIo(int fd, sg_io_hdr_t& header) {
    return ::ioctl(fd, SG_IO, &header) < 0 ? errno : 0;
}

LinuxDevice::LinuxDevice(int fd, SgIoCall sgIo, InUseCheck inUse)
    : fd_(fd), sgIo_(std::move(sgIo)), inUse_(std::move(inUse)) {}

LinuxDevice::LinuxDevice(int fd, SgIoCall sgIo, std::shared_ptr<const NodeServices> services,
                         OpenedNode node)
    : fd_(fd), sgIo_(std::move(sgIo)), services_(std::move(services)), node_(std::move(node)) {}

LinuxDevice::~LinuxDevice() {
    if (fd_ >= 0) ::close(fd_);
}

// Only a destructive command pays for the look at the system's use of the disk, and the first
// one for making the guard.
bool LinuxDevice::RefusedAsInUse(bool destructive) {
    if (!destructive) return false;
    if (services_) std::call_once(inUseMade_, [this] { inUse_ = services_->GuardFor(node_); });
    return !inUse_ || inUse_();
}

bool LinuxDevice::ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error) {
    error = CheckAtaRequest(request);
    if (error != ERROR_SUCCESS) return false;
    if (RefusedAsInUse(IsDestructiveAta(request))) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    SgCommand command = BuildAtaPassThrough(request);
    std::uint8_t sense[kSenseBufferSize] = {};
    sg_io_hdr_t header = MakeHeader(command, request.data, sense);
    if (const int failure = sgIo_(fd_, header); failure != 0) {
        error = ErrorFromErrno(failure);
        return false;
    }
    return JudgeAtaReply(request, ReplyOf(header, sense), result, error);
}

std::uint32_t LinuxDevice::MaximumTransferLength() const {
    std::call_once(transferLimitRead_, [this] {
        if (services_) maximumTransfer_ = services_->TransferLimitFor(fd_, node_);
    });
    return maximumTransfer_;
}

bool LinuxDevice::OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                                 std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (services_)
        std::call_once(storageControlsMade_,
                       [this] { storageControls_ = services_->ControlsFor(node_); });
    if (!storageControls_)
        return Device::OtherIoControl(controlCode, block, blockSize, bytesReturned, error);
    return storageControls_(fd_, controlCode, block, blockSize, bytesReturned, error);
}

bool LinuxDevice::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                         std::uint32_t& transferred, std::uint32_t& error) {
    const int failure = ReadFully(fd_, offset, buffer, count, transferred);
    if (failure != 0) error = ErrorFromErrno(failure);
    return failure == 0;
}

bool LinuxDevice::WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                          std::uint32_t& transferred, std::uint32_t& error) {
    transferred = 0;
    if (RefusedAsInUse(true)) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    const int failure = WriteFully(fd_, offset, buffer, count, transferred);
    if (failure != 0) error = ErrorFromErrno(failure);
    return failure == 0;
}

bool LinuxDevice::FlushBuffers(std::uint32_t& error) {
    if (::fsync(fd_) == 0) return true;
    error = ErrorFromErrno(errno);
    return false;
}

bool LinuxDevice::GetSize(std::uint64_t& size, std::uint32_t& error) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    if (!S_ISBLK(info.st_mode)) {
        size = static_cast<std::uint64_t>(info.st_size);
        return true;
    }
    std::uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    size = bytes;
    return true;
}

bool LinuxDevice::ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error) {
    if (request.cdbLength == 0 || request.cdbLength > sizeof request.cdb) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (RefusedAsInUse(IsDestructiveCdb(request.cdb, request.cdbLength))) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    SgCommand command;
    std::copy(std::begin(request.cdb), std::end(request.cdb), command.cdb);
    command.cdbLength = request.cdbLength;
    command.timeoutMs = TimeoutMilliseconds(request.timeoutSeconds);
    if (request.direction != DataDirection::None && request.length > 0) {
        if (request.data == nullptr) {
            error = ERROR_INVALID_USER_BUFFER;
            return false;
        }
        command.direction =
            request.direction == DataDirection::In ? kSgDxferFromDevice : kSgDxferToDevice;
        command.length = request.length;
    }

    std::uint8_t sense[kSenseBufferSize] = {};
    sg_io_hdr_t header = MakeHeader(command, request.data, sense);
    if (const int failure = sgIo_(fd_, header); failure != 0) {
        error = ErrorFromErrno(failure);
        return false;
    }
    error = ErrorFromTransport(header.host_status, header.driver_status);
    if (error != ERROR_SUCCESS) return false;

    result.status = header.status;
    const std::size_t capacity = request.sense == nullptr ? 0 : request.senseCapacity;
    const std::size_t senseLength =
        std::min(UsableSenseLength(header.sb_len_wr, kSenseBufferSize), capacity);
    if (senseLength > 0) std::copy_n(sense, senseLength, request.sense);
    result.senseLength = static_cast<std::uint32_t>(senseLength);
    result.transferred =
        command.direction == kSgDxferNone ? 0 : TransferredBytes(command.length, header.resid);
    return true;
}

}  // namespace platform::linuxhost
