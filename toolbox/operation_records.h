// The records the main window keeps for its long operations: the job of a secure erase and the
// parameter and reply records of one media-test run. Plain records, copied by value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disklib/drive/critical_section.h"
#include "disklib/drive/message_reply.h"
#include "disklib/media_tests/test_arguments.h"
#include "disklib/media_tests/test_records.h"

class DiskDevice;
struct _HARD_DRIVE;

// What one secure erase works on; copied into the erase thread.
struct SecureEraseJob {
    DiskDevice* device = nullptr;
    _HARD_DRIVE* drive = nullptr;
    std::uint8_t scsiFlag = 0;
    std::uint8_t directPortFlag = 0;
    std::uint8_t bridgeFlag = 0;
    std::uint8_t raidFlag = 0;
    std::uint8_t* resultSlot = nullptr;
};

// The parameters of one media-test run, in their order. Flags are 0 or 1.
struct PARAM_LIST {
    int testKind = 0;  // 1 sequential read, 2 sequential write, 3 random read, 4 random write
    int startLba = 0;
    int endLba = 0;  // 0: the end of the target
    int transferKB = 0;
    int targetMB = 0;
    int testSeconds = 0;
    int commandCount = 0;
    int loopCount = 0;
    std::uint8_t writeOnly = 0;
    int sectorsPerCommand = 0;
    int rateHigh = 0;  // KB/s
    int rateLow = 0;
    int maxRateHigh = 0;
    int maxRateLow = 0;
    int minRateHigh = 0;
    int minRateLow = 0;
    std::uint8_t continueOnError = 0;
    int accessTimeHigh = 0;  // ms
    int accessTimeLow = 0;
    std::uint8_t randomWords = 0;
    std::uint8_t randomSector = 0;
    std::uint8_t ataTransfer = 0;
    int commandTimeout = 0;  // seconds, 0 means 60
    std::uint8_t bufferedPassThrough = 0;
    std::uint8_t postChunkStep = 0;
    std::uint8_t ataFlush = 0;
    std::uint8_t fuaWrite = 0;
    std::uint8_t checksum = 0;
    std::uint8_t stampLba = 0;
    std::uint8_t checkLba = 0;
    std::uint8_t flushWriteOnly = 0;
    std::uint8_t continueSeqWrite = 0;
    std::uint8_t randomLength = 0;
    int maxRandomSectors = 0;  // 0 means 10240
    std::uint8_t recordSteps = 0;
    std::uint8_t replaySteps = 0;
    std::uint8_t stampTag = 0;
    int tagValue = 0;
    std::uint8_t saveLog = 0;
    double commandDelay = 0;  // milliseconds
    std::uint8_t stampTime = 0;
    std::uint8_t checkTime = 0;
    std::uint8_t powerOffStep = 0;
    int powerOffPort = 0;
    int powerOffArg = 0;
    std::uint8_t powerEvent = 0;
    double replayFactor = 0;
    int readLimitMB = 0;
    int writeLimitMB = 0;
    std::string logPath;
    std::string testFileName;
    std::int64_t testFileKB = 0;
    std::uint8_t senseRetry = 0;
    std::uint8_t accumulate = 0;
    CriticalSection* saveLock = nullptr;
    CriticalSection* powerLock = nullptr;
};

// Status and results of one media-test run, in their order.
struct REPLY_LIST {
    ReplyLog log;
    ReplyLog powerLog;  // power-event lines, moved into the log when a run passes on one
    std::vector<_ACCESS_STEP> seqSteps;     // recorded by the sequential write
    std::vector<_ACCESS_STEP> randomSteps;  // recorded by the random write
    RdtData rdt;
    int powerStatus = 0;
    int powerCount = 0;
    std::int64_t currentLba = 0;
    double percent = 0;
    int loopNumber = 0;
    std::int64_t lastSeqOffset = 0;
    std::uint32_t lastSeqLength = 0;
    std::uint8_t result = 0;  // a result-table index; written by the worker when the test returns
    // Called on the window thread when the worker thread has ended.
    std::function<void()> onDone;
};

// The reset before each scan phase: the reply record as it starts (vectors emptied and their
// storage released, totals and numbers 0, no completion call).
void ResetReplyList(REPLY_LIST& replies);

// The presets of the diagnostic scan's two phases. Every member they do not name is 0, 0.0 or
// empty; both lend the window's two locks.
//   read scan:  random read of the whole raw drive, 512 KiB commands, 60 s in batches of 300
//   write scan: random write with read-back in the 512 MiB file "Test.tmp", 512 MiB in all
void ApplyReadScanPreset(PARAM_LIST& params, CriticalSection* saveLock, CriticalSection* powerLock);
void ApplyWriteScanPreset(PARAM_LIST& params, CriticalSection* saveLock,
                          CriticalSection* powerLock);

// The argument list of the media tests' front ends from the two records and the drive record
// the run works on: the records' members by value, pointers to the reply record's members and
// to the drive record's task files and address, the route flags by its bus text, no views.
MediaTestArgs MakeMediaTestArgs(_HARD_DRIVE& drive, const PARAM_LIST& params, REPLY_LIST& replies);
