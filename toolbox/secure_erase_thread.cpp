#include "toolbox/secure_erase_thread.h"

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/message_reply.h"
#include "platform/platform.h"

namespace {

constexpr int kEraseTimeoutSeconds = 60;

}  // namespace

SecureEraseThread::SecureEraseThread(const SecureEraseJob& givenJob)
    : job(givenJob), device(givenJob.device) {
    if (job.drive != nullptr) {
        route = MakeDriveRoute(*job.drive, kEraseTimeoutSeconds, false);
        route.scsiFlag = job.scsiFlag;
        route.directPortFlag = job.directPortFlag;
        route.bridgeFlag = job.bridgeFlag;
        route.raidFlag = job.raidFlag;
        route.bufferedFlag = 0;
    }
    // Ends with its body; the window hears of it through `finished`, bound before the start.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void SecureEraseThread::run() {
    Execute();
}

void SecureEraseThread::Execute() {
    if (device == nullptr || job.drive == nullptr) return;
    // The erase keeps its clock and drive to its end, whatever machine is installed meanwhile.
    const platform::MachineHold machine;
    try {
        RunSecureErase();
    } catch (...) {
    }
}

void SecureEraseThread::RunSecureErase() {
    // The erase's own lines are not shown: the window reports only the result.
    ReplyLog reply;
    const std::uint8_t result = device->SecureErase(route.devicePath, reply, route);
    if (job.resultSlot != nullptr) *job.resultSlot = result;
}
