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

int LowThirtyTwoBits(std::int64_t value) {
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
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
    const MediaTestArgs args = MakeArgs(*drive, *paramList, *replyList);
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

MediaTestArgs DiskAccess::MakeArgs(_HARD_DRIVE& drive, const PARAM_LIST& p, REPLY_LIST& r) {
    MediaTestArgs a;
    a.saveLock = p.saveLock;
    a.powerLock = p.powerLock;
    a.devicePath = drive.devicePath;
    a.childInstanceId = drive.childInstanceId;
    a.testFileName = p.testFileName;
    a.testFileKB = p.testFileKB;
    a.log = &r.log;
    a.powerLog = &r.powerLog;
    a.previousTaskFileOut = drive.previousTaskFileOut;
    a.taskFileOut = drive.taskFileOut;
    a.commandPort = LowThirtyTwoBits(drive.commandPort);
    a.controlPort = LowThirtyTwoBits(drive.controlPort);
    a.isMaster = drive.isMaster;
    a.transferKB = p.transferKB;
    a.loopCount = p.loopCount;
    a.testSeconds = p.testSeconds;
    a.commandCount = p.commandCount;
    a.startLba = p.startLba;  // widened with the sign
    a.endLba = p.endLba;
    a.writeOnly = p.writeOnly;
    a.targetMB = p.targetMB;
    a.sectorsPerCommand = p.sectorsPerCommand;
    a.rateHigh = p.rateHigh;
    a.rateLow = p.rateLow;
    a.continueOnError = p.continueOnError;
    a.accessTimeHigh = p.accessTimeHigh;
    a.accessTimeLow = p.accessTimeLow;

    a.ataTransfer = p.ataTransfer;
    a.commandTimeout = p.commandTimeout;
    a.bufferedPassThrough = p.bufferedPassThrough;
    a.postChunkStep = p.postChunkStep;
    a.checksum = p.checksum;
    a.checkLba = p.checkLba;
    a.accumulate = p.accumulate;
    a.rdt = &r.rdt;
    a.randomLength = p.randomLength;
    a.maxRandomSectors = p.maxRandomSectors;
    a.replaySteps = p.replaySteps;
    a.seqSteps = &r.seqSteps;
    a.randomSteps = &r.randomSteps;
    a.randomWords = p.randomWords;
    a.stampLba = p.stampLba;
    a.flushWriteOnly = p.flushWriteOnly;
    a.ataFlush = p.ataFlush;
    a.fuaWrite = p.fuaWrite;
    a.recordSteps = p.recordSteps;
    a.continueSeqWrite = p.continueSeqWrite;
    a.lastSeqOffset = &r.lastSeqOffset;
    a.lastSeqLength = &r.lastSeqLength;

    std::uint8_t directPortFlag = 0;
    GetRouteFlags(drive, a.scsiFlag, directPortFlag, a.bridgeFlag, a.raidFlag);
    a.scsiAddress = &drive.scsiAddress;
    a.saveLog = p.saveLog;
    a.logPath = p.logPath;
    a.windowsRelease = drive.windowsRelease;
    a.commandDelay = p.commandDelay;
    a.randomSector = p.randomSector;
    a.stampTag = p.stampTag;
    a.tagValue = p.tagValue;
    a.stampTime = p.stampTime;
    a.checkTime = p.checkTime;
    a.powerOffStep = p.powerOffStep;
    a.powerOffPort = static_cast<std::uint16_t>(p.powerOffPort);
    a.powerOffArg = p.powerOffArg;
    a.powerEvent = p.powerEvent;
    a.powerStatus = &r.powerStatus;
    a.powerCount = &r.powerCount;
    a.replayFactor = p.replayFactor;
    a.readLimitMB = p.readLimitMB;
    a.writeLimitMB = p.writeLimitMB;
    a.senseRetry = p.senseRetry;
    a.maxRateHigh = p.maxRateHigh;
    a.maxRateLow = p.maxRateLow;
    a.minRateHigh = p.minRateHigh;
    a.minRateLow = p.minRateLow;
    a.currentLba = &r.currentLba;
    a.percent = &r.percent;
    a.loopNumber = &r.loopNumber;
    return a;
}
