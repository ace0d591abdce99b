/*
 * Fills and resets the records one media-test run works on. The two scan presets share a base that
 * wipes the parameter record, then add what their phase needs. MakeMediaTestArgs then joins
 * parameters, reply record and drive record into one argument list. That list points back into the
 * reply and drive records, so progress and results land there while the test runs.
 */
#include "toolbox/operation_records.h"

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/drive_route.h"

namespace {

constexpr int kRandomRead = 3;
constexpr int kRandomWrite = 4;

// What both presets share.
void ApplyScanPreset(PARAM_LIST& params, CriticalSection* saveLock, CriticalSection* powerLock) {
    // Must come first: it clears what an earlier phase left, such as the write scan's "Test.tmp"
    // and randomWords, and would equally wipe anything set before it. Callers add their own
    // settings after the preset.
    params = PARAM_LIST{};
    params.transferKB = 512;
    params.commandCount = 300;
    params.loopCount = 1;
    params.replayFactor = 1.0;
    params.saveLock = saveLock;
    params.powerLock = powerLock;
}

}  // namespace

// Also drops onDone, so a completion call has to be set after the reset. The record stays at its
// address, but no run may still be writing to it.
void ResetReplyList(REPLY_LIST& replies) {
    // Assigning a fresh record releases the vectors' storage too.
    replies = REPLY_LIST{};
}

void ApplyReadScanPreset(PARAM_LIST& params, CriticalSection* saveLock,
                         CriticalSection* powerLock) {
    ApplyScanPreset(params, saveLock, powerLock);
    params.testKind = kRandomRead;
    params.testSeconds = 60;
}

// The sizes agree across units: 524288 KB / 1024 = 512 MB, the same as targetMB, which is 1024
// transfers of 512 KB.
void ApplyWriteScanPreset(PARAM_LIST& params, CriticalSection* saveLock,
                          CriticalSection* powerLock) {
    ApplyScanPreset(params, saveLock, powerLock);
    params.testKind = kRandomWrite;
    params.targetMB = 512;
    params.randomWords = 1;
    params.flushWriteOnly = 1;
    params.testFileName = "Test.tmp";
    params.testFileKB = 524288;
}

// Both drive and r must outlive the run and stay where they are, since the list keeps addresses of
// their members. testKind is not passed on: the caller picks the test by it.
MediaTestArgs MakeMediaTestArgs(_HARD_DRIVE& drive, const PARAM_LIST& p, REPLY_LIST& r) {
    MediaTestArgs a;
    const DriveRoute route = MakeDriveRoute(drive, 0, false);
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
    a.commandPort = route.commandPort;
    a.controlPort = route.controlPort;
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

    // The route's flags are narrowed to one byte here, so only values from 0 to 255 pass
    // unchanged.
    a.scsiFlag = static_cast<std::uint8_t>(route.scsiFlag);
    a.bridgeFlag = static_cast<std::uint8_t>(route.bridgeFlag);
    a.raidFlag = static_cast<std::uint8_t>(route.raidFlag);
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
    // Keeps the low 16 bits: 70000 would arrive as 4464.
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
