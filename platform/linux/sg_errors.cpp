/*
 * Maps failure reports to system error numbers with four stateless lookups, one for each layer
 * that can report. For a returned command, JudgeAtaReply asks them in order: transport, then SCSI
 * status, then sense. ERROR_SUCCESS from one of those means only that this layer has no objection,
 * so the next must still be asked. Values not listed become a general error, never success.
 */
#include "platform/linux/sg_errors.h"

#include <cerrno>

#include "platform/platform.h"

namespace platform::linuxhost {

// Expects the positive errno value; a negated one ends in the default.
std::uint32_t ErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
        case 0:
            return ERROR_SUCCESS;
        case EPERM:
        case EACCES:
        case EISDIR:  // the other system refuses to open a folder as a device the same way
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case ENXIO:
        case ENODEV:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so a separate case for it would not
        // compile.
        case EAGAIN:
            return ERROR_NO_SYSTEM_RESOURCES;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EFAULT:
            return ERROR_NOACCESS;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        // A device that does not know SG_IO answers as a driver that does not know the control.
        case ENOTTY:
        case ENOSYS:
            return ERROR_INVALID_FUNCTION;
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case ETIMEDOUT:
            return ERROR_SEM_TIMEOUT;
        case EIO:
            return ERROR_IO_DEVICE;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOMEDIUM:
        case EMEDIUMTYPE:
            return ERROR_NOT_READY;
        case EINTR:
            return ERROR_OPERATION_ABORTED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// The host status is judged first, and the driver status counts only when the host reports OK. A
// host timeout therefore wins even if the driver reports sense data.
std::uint32_t ErrorFromTransport(std::uint16_t hostStatus, std::uint16_t driverStatus) {
    switch (hostStatus) {
        case kDidOk:
            break;
        case kDidTimeOut:
            return ERROR_SEM_TIMEOUT;
        case kDidNoConnect:
        case kDidBadTarget:
            return ERROR_DEVICE_NOT_CONNECTED;
        default:
            return ERROR_IO_DEVICE;
    }
    // The mask drops the suggestion bits: 0x18 becomes 0x08, sense present, and counts as success.
    switch (driverStatus & 0x0F) {
        case kDriverOk:
        case kDriverSense:
            return ERROR_SUCCESS;
        case kDriverTimeout:
            return ERROR_SEM_TIMEOUT;
        default:
            return ERROR_IO_DEVICE;
    }
}

// Matches the byte exactly, so the caller clears the other bits first: JudgeAtaReply masks with
// 0x7E, turning 0x82 into 0x02.
std::uint32_t ErrorFromScsiStatus(std::uint8_t status) {
    switch (status) {
        case kScsiGood:
        // An error here would make JudgeAtaReply return before it decodes the sense data, losing
        // the ATA registers that come back with CHECK CONDITION.
        case kScsiCheckCondition:
        case kScsiCommandTerminated:
            return ERROR_SUCCESS;
        case kScsiBusy:
        case kScsiTaskSetFull:
            return ERROR_NOT_READY;
        case kScsiReservationConflict:
            return ERROR_SHARING_VIOLATION;
        case kScsiTaskAborted:
            return ERROR_OPERATION_ABORTED;
        default:
            return ERROR_IO_DEVICE;
    }
}

std::uint32_t ErrorFromSense(std::uint8_t senseKey, std::uint8_t asc) {
    switch (senseKey) {
        case kSenseNoSense:
        case kSenseRecoveredError:
            return ERROR_SUCCESS;
        case kSenseNotReady:
            return ERROR_NOT_READY;
        case kSenseMediumError:
            return ERROR_CRC;
        case kSenseIllegalRequest:
            // The additional code matters only under this key: 0x20 gives not supported, 0x21
            // sector not found, and others such as 0x24 an invalid parameter.
            if (asc == kAscInvalidOpcode) return ERROR_NOT_SUPPORTED;
            if (asc == kAscLbaOutOfRange) return ERROR_SECTOR_NOT_FOUND;
            return ERROR_INVALID_PARAMETER;
        case kSenseDataProtect:
            return ERROR_WRITE_PROTECT;
        // Hardware error, unit attention and aborted command all end here.
        default:
            return ERROR_IO_DEVICE;
    }
}

}  // namespace platform::linuxhost
