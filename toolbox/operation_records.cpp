#include "toolbox/operation_records.h"

namespace {

constexpr int kRandomRead = 3;
constexpr int kRandomWrite = 4;

// What both presets share.
void ApplyScanPreset(PARAM_LIST& params, CriticalSection* saveLock, CriticalSection* powerLock) {
    params = PARAM_LIST{};
    params.transferKB = 512;
    params.commandCount = 300;
    params.loopCount = 1;
    params.replayFactor = 1.0;
    params.saveLock = saveLock;
    params.powerLock = powerLock;
}

}  // namespace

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
