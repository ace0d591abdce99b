// The secure erase and the ATA security commands it is made of.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/open_query_close.h"
#include "disklib/drive/security_block.h"

namespace {

// The one credential this program ever sets on a drive.
constexpr char kEraseCredential[] = "tulipane";

// Counts the first try too, so there is a single retry. ATA drives limit the wrong passwords they
// accept for UNLOCK before a reset, so a higher number uses up that limit faster.
constexpr int kSecurityAttempts = 2;
constexpr double kEraseOpenWaitSeconds = 3.0;

constexpr int kSetPassword = 0xF1;
constexpr int kUnlock = 0xF2;
constexpr int kErasePrepare = 0xF3;
constexpr int kEraseUnit = 0xF4;
constexpr int kDisablePassword = 0xF6;

// ERASE UNIT returns only when the drive has erased everything, so it waits at least this
// long, and longer when the drive announces a longer erase (see EraseUnitTimeoutSeconds).
constexpr int kEraseUnitMinimumSeconds = 120;
constexpr int kEraseMarginPercent = 25;
constexpr int kEraseMarginSeconds = 60;

constexpr char kFrozenLine[] = "Drive is in the Forzen mode !";
constexpr char kRestoredLine[] =
    "Security Restored : the erase password is removed, the drive is unlocked and its security "
    "is disabled";
constexpr char kNothingToRestoreLine[] =
    "Security Restored : the drive's security is not enabled, no password is left on it";
constexpr char kNotUnlockedLine[] =
    "Security Restore Failed : the drive stays locked with the user password \"tulipane\"";
constexpr char kNotDisabledLine[] =
    "Security Restore Failed : the drive keeps the user password \"tulipane\"";
constexpr char kForeignPasswordLine[] =
    "Drive security was already enabled : the erase needs the password that is set on the drive";

// The error text is fetched first, before other calls can replace the system's last error. The
// message is kept in the device and copied to the log, so both show the same text.
void AppendExceptionLine(DiskDevice& device, ReplyLog& reply, const std::string& label) {
    device.lastErrorText = DiskDevice::GetLastErrorText();
    device.lastMessage =
        _MESSAGE_REPLY{label + " Exception Error : " + device.lastErrorText, kColourError};
    reply.push_back(device.lastMessage);
}

void AppendLog(ReplyLog& reply, const ReplyLog& more) {
    reply.insert(reply.end(), more.begin(), more.end());
}

// One security command that sends `securityBlock` as its single data-out sector.
std::uint8_t SendSecurityBlock(DiskDevice& device, HANDLE handle, ReplyLog& reply, int command,
                               const DriveRoute& route) {
    // Without a buffer nothing is sent, and the device's security state is left as it was.
    if (!device.AllocateWriteBuffer(kSectorBytes)) return kAllocateWriteBufferFailed;
    std::memcpy(device.writeBuffer, device.securityBlock, kSecurityBlockBytes);
    // The write buffer belongs to the device and is used again, so the rest of the sector is
    // cleared; otherwise bytes of an earlier write would go out with the command.
    std::memset(device.writeBuffer + kSecurityBlockBytes, 0, kSectorBytes - kSecurityBlockBytes);
    AtaArgs args = AtaArgs::On(route);
    args.command = command;
    args.dataOutLength = static_cast<int>(kSectorBytes);
    return device.ATA(handle, reply, args);
}

std::uint8_t SendNonData(DiskDevice& device, HANDLE handle, ReplyLog& reply, int command,
                         const DriveRoute& route) {
    AtaArgs args = AtaArgs::On(route);
    args.command = command;
    return device.ATA(handle, reply, args);
}

// The attempts of one security command: `sendOnce(attempt)` sends it; success clears the log.
template <typename SendOnce>
std::uint8_t SendWithRetry(ReplyLog& reply, SendOnce sendOnce) {
    // Success clears the whole log, including lines that were in it before the first attempt.
    // After failure the lines of all attempts stay and the last attempt's result is returned. A
    // caller that must keep earlier lines has to pass a separate log, as RemoveErasePassword does.
    std::uint8_t result = kExecutionFail;
    for (int attempt = 1; attempt <= kSecurityAttempts; ++attempt) {
        result = sendOnce(attempt);
        if (result == kExecutionPass) {
            reply.clear();
            return result;
        }
    }
    return result;
}

// A security command that carries a credential.
std::uint8_t SendWithCredential(DiskDevice& device, HANDLE handle, ReplyLog& reply, int command,
                                std::uint16_t controlWord, const std::string& credentialText,
                                const std::string& credentialHex, std::uint16_t revision,
                                const DriveRoute& route) {
    // The block is rebuilt for each attempt, because it lives in the device and not in this call.
    return SendWithRetry(reply, [&](int) {
        BuildSecurityBlock(device.securityBlock, controlWord, credentialText, credentialHex,
                           revision);
        return SendSecurityBlock(device, handle, reply, command, route);
    });
}

// The drive's estimate plus a margin, for the drives that need longer than the minimum.
int EraseUnitTimeoutSeconds(const _IDENTIFY& identify) {
    // The arithmetic uses long long so that a large estimate cannot overflow before it is capped.
    // An announced 60 minutes gives 3600 + 900 + 60 = 4560 seconds; one minute gives 60 + 15 + 60
    // = 135, already above the minimum.
    const long long estimate = static_cast<long long>(identify.securityEraseMinutes) * 60;
    const long long withMargin =
        estimate + estimate * kEraseMarginPercent / 100 + kEraseMarginSeconds;
    if (identify.securityEraseMinutes <= 0 || withMargin <= kEraseUnitMinimumSeconds)
        return kEraseUnitMinimumSeconds;
    return static_cast<int>(std::min<long long>(withMargin, INT_MAX));
}

// After a failure that followed our SET PASSWORD: takes the credential off the drive again, so
// that a failed erase never leaves the drive locked at its next power-on. The commands' own
// lines go to the caller's log only when the restore fails.
void RemoveErasePassword(DiskDevice& device, HANDLE handle, ReplyLog& reply,
                         const DriveRoute& route) {
    // A log of its own, because a security command that succeeds clears the log it is given. With
    // the caller's log, a successful unlock would wipe the lines that explain why the erase
    // failed.
    ReplyLog steps;
    // The earlier identify data dates from before SET PASSWORD, so the enabled and locked bits
    // must be read again.
    const bool identified =
        device.Identify(handle, steps, &device.identifyData, 0, 0, route) == kExecutionPass;
    const _IDENTIFY& now = device.identifyData;
    // Only a successful identify can show that there is nothing to remove. If it failed, the code
    // goes on and still tries to disable the password.
    if (identified && now.securityBits[kSecurityEnabled] == 0) {
        AppendReply(reply, kNothingToRestoreLine, kColourNormal);
        return;
    }
    steps.clear();
    // The unlock has to come first, since a locked drive aborts DISABLE PASSWORD. It is sent only
    // when the drive is known to be locked; the && keeps it from being sent otherwise.
    if (identified && now.securityBits[kSecurityLocked] == 1 &&
        device.SecurityUnlock(handle, steps, kEraseCredential, "", 1, 0, route) != kExecutionPass) {
        AppendLog(reply, steps);
        AppendReply(reply, kNotUnlockedLine, kColourError);
        return;
    }
    if (device.SecurityDisablePassword(handle, steps, kEraseCredential, "", 1, 0, route) !=
        kExecutionPass) {
        AppendLog(reply, steps);
        AppendReply(reply, kNotDisabledLine, kColourError);
        return;
    }
    AppendReply(reply, kRestoredLine, kColourNormal);
}

}  // namespace

// Opens the drive by path and leaves the whole sequence to the overload that takes a handle. The
// lambda refers to this call's own arguments, so it must not be kept beyond the call.
std::uint8_t DiskDevice::SecureErase(const std::string& path, ReplyLog& reply,
                                     const DriveRoute& route) {
    const OpenQueryTexts texts{"DiskDevice-SecureErase(CreateFile) Exception Error : ",
                               "DiscDevice-SecureErase(SecureErase) Exception Error : "};
    return OpenQueryClose(*this, path, reply, kEraseOpenWaitSeconds, texts,
                          [&](HANDLE opened) { return SecureErase(opened, reply, route); });
}

std::uint8_t DiskDevice::SecureErase(HANDLE deviceHandle, ReplyLog& reply,
                                     const DriveRoute& callerRoute) {
    // A copy, because the caller's route is const. The cleared flag then holds for every command
    // below, including the restore.
    DriveRoute route = callerRoute;
    route.bufferedFlag = 0;

    // Fills identifyData, from which the frozen and enabled bits and the erase time are taken
    // later, so it must come first.
    std::uint8_t result = Identify(deviceHandle, reply, &identifyData, 0, 0, route);
    if (result != kExecutionPass) return result;
    // A frozen drive rejects the security commands until it is power-cycled, so the sequence stops
    // before anything is changed.
    if (identifyData.securityBits[kSecurityFrozen] == 1) {
        AppendReply(reply, kFrozenLine, kColourError);
        return kExecutionFail;
    }
    // A drive that fails here is left without a password, as none has been set yet.
    result = SmartReadData(deviceHandle, reply, route);
    if (result != kExecutionPass) return result;

    // A drive whose security is already enabled has a password we cannot know; setting ours
    // over it would replace the owner's. The erase then succeeds only when the password is ours.
    const bool alreadyEnabled = identifyData.securityBits[kSecurityEnabled] == 1;
    if (!alreadyEnabled) {
        // Sets a user password with the level flag for high rather than maximum; the empty string
        // is the unused hex form of the credential.
        result =
            SecuritySetPassword(deviceHandle, reply, 0, kEraseCredential, "", 1, 0, 0, 1, route);
        if (result != kExecutionPass) return result;
    }

    result = SecurityErasePrepare(deviceHandle, reply, route);
    if (result == kExecutionPass) {
        // The long timeout goes into a separate route, so the restore commands after a failure
        // keep the caller's timeout.
        DriveRoute eraseRoute = route;
        eraseRoute.timeoutSeconds = EraseUnitTimeoutSeconds(identifyData);
        result =
            SecurityEraseUnit(deviceHandle, reply, kEraseCredential, "", 1, 0, 0, 1, eraseRoute);
    }
    // Nothing has to be removed after success: a completed ERASE UNIT disables the drive's
    // security itself.
    if (result == kExecutionPass) return kExecutionPass;

    // Only a password set by this call is taken off again. Either way the erase's own result is
    // returned, so a successful restore does not hide the failed erase.
    if (alreadyEnabled)
        AppendReply(reply, kForeignPasswordLine, kColourError);
    else
        RemoveErasePassword(*this, deviceHandle, reply, route);
    return result;
}

std::uint8_t DiskDevice::SecuritySetPassword(HANDLE deviceHandle, ReplyLog& reply,
                                             std::uint16_t masterRevision,
                                             const std::string& credentialText,
                                             const std::string& credentialHex, int userFlag,
                                             int masterFlag, int maximumFlag, int highFlag,
                                             const DriveRoute& route) {
    // Exceptions do not leave the security methods: they become a log line and kExceptionOccur,
    // which lets SecureErase carry on to its restore step.
    try {
        // One pair of flags settles whose password is meant and the other its level; the two parts
        // are joined into one control word.
        const std::uint16_t controlWord =
            SecurityControlBit(userFlag, masterFlag, kSecurityIdentifierMaster) |
            SecurityControlBit(highFlag, maximumFlag, kSecurityMaximumLevel);
        return SendWithCredential(*this, deviceHandle, reply, kSetPassword, controlWord,
                                  credentialText, credentialHex, masterRevision, route);
    } catch (...) {
        AppendExceptionLine(*this, reply, "DiskDevice-SecuritySetPassword");
        return kExceptionOccur;
    }
}

std::uint8_t DiskDevice::SecurityErasePrepare(HANDLE deviceHandle, ReplyLog& reply,
                                              const DriveRoute& route) {
    try {
        return SendWithRetry(reply, [&](int) {
            return SendNonData(*this, deviceHandle, reply, kErasePrepare, route);
        });
    } catch (...) {
        AppendExceptionLine(*this, reply, "DiskDevice-SecurityErasePrepare");
        return kExceptionOccur;
    }
}

std::uint8_t DiskDevice::SecurityEraseUnit(HANDLE deviceHandle, ReplyLog& reply,
                                           const std::string& credentialText,
                                           const std::string& credentialHex, int userFlag,
                                           int masterFlag, int enhancedFlag, int normalFlag,
                                           const DriveRoute& route) {
    try {
        const std::uint16_t controlWord =
            SecurityControlBit(userFlag, masterFlag, kSecurityIdentifierMaster) |
            SecurityControlBit(normalFlag, enhancedFlag, kSecurityEraseEnhanced);
        // Does not use SendWithCredential, since a retry needs a further step before the block.
        // The first attempt relies on the caller having sent SecurityErasePrepare immediately
        // before.
        return SendWithRetry(reply, [&](int attempt) {
            if (attempt > 1) {
                // A drive aborts ERASE UNIT unless ERASE PREPARE came right before it; a failed
                // prepare is a failed attempt.
                const std::uint8_t prepared =
                    SendNonData(*this, deviceHandle, reply, kErasePrepare, route);
                // Ends this attempt without sending ERASE UNIT. As the second attempt is the last,
                // the code of the failed prepare becomes the method's result.
                if (prepared != kExecutionPass) return prepared;
            }
            // Filling the block sends nothing to the drive, so ERASE UNIT still directly follows
            // the prepare.
            BuildSecurityBlock(securityBlock, controlWord, credentialText, credentialHex, 0);
            return SendSecurityBlock(*this, deviceHandle, reply, kEraseUnit, route);
        });
    } catch (...) {
        AppendExceptionLine(*this, reply, "DiskDevice-SecurityEraseUnit");
        return kExceptionOccur;
    }
}

std::uint8_t DiskDevice::SecurityUnlock(HANDLE deviceHandle, ReplyLog& reply,
                                        const std::string& credentialText,
                                        const std::string& credentialHex, int userFlag,
                                        int masterFlag, const DriveRoute& route) {
    try {
        // Only the choice between user and master password matters here; the revision is passed as
        // 0.
        const std::uint16_t controlWord =
            SecurityControlBit(userFlag, masterFlag, kSecurityIdentifierMaster);
        return SendWithCredential(*this, deviceHandle, reply, kUnlock, controlWord, credentialText,
                                  credentialHex, 0, route);
    } catch (...) {
        AppendExceptionLine(*this, reply, "DiskDevice-SecurityUnlock");
        return kExceptionOccur;
    }
}

// The drive must be unlocked when this is called. The method does not check it, which is why
// RemoveErasePassword looks at the locked bit first.
std::uint8_t DiskDevice::SecurityDisablePassword(HANDLE deviceHandle, ReplyLog& reply,
                                                 const std::string& credentialText,
                                                 const std::string& credentialHex, int userFlag,
                                                 int masterFlag, const DriveRoute& route) {
    try {
        const std::uint16_t controlWord =
            SecurityControlBit(userFlag, masterFlag, kSecurityIdentifierMaster);
        return SendWithCredential(*this, deviceHandle, reply, kDisablePassword, controlWord,
                                  credentialText, credentialHex, 0, route);
    } catch (...) {
        AppendExceptionLine(*this, reply, "DiskDevice-SecurityDisablePassword");
        return kExceptionOccur;
    }
}
