#include "toolbox/disk_access.h"

#include <pthread.h>

#include <QCoreApplication>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/media_tests/command_runner.h"

namespace {

using FrontEnd = std::uint8_t (*)(DiskDevice&, const MediaTestArgs&);

// The front end of each test kind.
FrontEnd FrontEndOf(int testKind) {
    switch (testKind) {
        case 1:
            return &CommandRunner::SeqRead;
        case 2:
            return &CommandRunner::SeqWrite;
        case 3:
            return &CommandRunner::RadnomRead;
        case 4:
            return &CommandRunner::RandomWrite;
        default:
            return nullptr;
    }
}

// A progress update of the test runs on the window thread while the worker waits; called on the
// window thread itself (a test run without a worker) it runs at once.
void RunOnWindowThread(const std::function<void()>& update) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        update();
        return;
    }
    QMetaObject::invokeMethod(application, update, Qt::BlockingQueuedConnection);
}

}  // namespace

DiskAccess::DiskAccess(_HARD_DRIVE* givenDrive, DiskDevice* givenDevice, PARAM_LIST* givenParams,
                       REPLY_LIST* givenReplies)
    : drive(givenDrive), device(givenDevice), paramList(givenParams), replyList(givenReplies) {
    // Bound before the start, so that even the end of a very short run is reported.
    connect(this, &QThread::finished, this, &DiskAccess::TestDone);
    // Stays bound until the next run's thread replaces it; only the media tests use it.
    if (device != nullptr) device->syncCall = RunOnWindowThread;
    start();
}

void DiskAccess::run() {
    Execute();
}

void DiskAccess::NameThread() {
    // A name for debuggers; a failure does not matter.
    pthread_setname_np(pthread_self(), "DiskAccess");
}

void DiskAccess::Execute() {
    NameThread();
    if (device == nullptr || drive == nullptr || paramList == nullptr || replyList == nullptr)
        return;
    const FrontEnd frontEnd = FrontEndOf(paramList->testKind);
    // Another test kind runs nothing: the result stays as the preset left it.
    if (frontEnd == nullptr) return;
    const MediaTestArgs args = MakeMediaTestArgs(*drive, *paramList, *replyList);
    replyList->result = frontEnd(*device, args);
}

void DiskAccess::TestDone() {
    try {
        if (replyList != nullptr && replyList->onDone) replyList->onDone();
    } catch (...) {
    }
    deleteLater();
}

void DiskAccess::Cancel() {
    try {
        if (device != nullptr) device->CancelTest();
    } catch (...) {
    }
}

void DiskAccess::GetRouteFlags(const _HARD_DRIVE& drive, std::uint8_t& scsiFlag,
                               std::uint8_t& directPortFlag, std::uint8_t& bridgeFlag,
                               std::uint8_t& raidFlag) {
    const DriveRoute route = MakeDriveRoute(drive, 0, false);
    scsiFlag = static_cast<std::uint8_t>(route.scsiFlag);
    directPortFlag = 0;
    bridgeFlag = static_cast<std::uint8_t>(route.bridgeFlag);
    raidFlag = static_cast<std::uint8_t>(route.raidFlag);
}
