// The argument list of the media tests' front ends, as one record whose fields keep the names and
// the order of the list: the common head, the middle blocks of the four tests, the common tail.
// Each front end and test reads the fields of its own list; the others stay at their defaults.
// The pointers point into the caller's reply record, into the drive record and at the caller's
// locks; they must outlive the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disklib/drive/critical_section.h"
#include "disklib/drive/message_reply.h"
#include "disklib/media_tests/test_records.h"
#include "platform/ioctl_blocks.h"

struct MediaTestArgs {
    // ---- Common head
    CriticalSection* saveLock = nullptr;   // buffer dumps and the power-off step
    CriticalSection* powerLock = nullptr;  // powerStatus, powerCount, powerLog
    std::string devicePath;
    std::string childInstanceId;  // passed on, used by none
    std::string testFileName;     // empty: the raw drive
    std::int64_t testFileKB = 0;
    ReplyLog* log = nullptr;
    ReplyLog* powerLog = nullptr;
    std::uint8_t* previousTaskFileOut = nullptr;
    std::uint8_t* taskFileOut = nullptr;
    int commandPort = 0;
    int controlPort = 0;
    std::uint8_t isMaster = 0;
    void* lbaView = nullptr;
    void* percentView = nullptr;
    void* loopView = nullptr;
    int transferKB = 0;
    int loopCount = 0;
    int testSeconds = 0;
    int commandCount = 0;  // random tests
    std::int64_t startLba = 0;
    std::int64_t endLba = 0;     // 0: the last LBA
    std::uint8_t writeOnly = 0;  // write tests
    int targetMB = 0;
    int sectorsPerCommand = 0;
    int rateHigh = 0;  // KB/s
    int rateLow = 0;
    std::uint8_t continueOnError = 0;
    int accessTimeHigh = 0;  // ms
    int accessTimeLow = 0;

    // ---- Middle blocks (SeqRead, SeqWrite, RandomRead, RandomWrite; each its own order)
    std::uint8_t ataTransfer = 0;
    int commandTimeout = 0;  // seconds, 0 means 60
    std::uint8_t bufferedPassThrough = 0;
    std::uint8_t postChunkStep = 0;
    std::uint8_t checksum = 0;
    std::uint8_t checkLba = 0;  // read tests
    std::uint8_t accumulate = 0;
    RdtData* rdt = nullptr;
    std::uint8_t randomLength = 0;
    int maxRandomSectors = 0;      // 0 means 10240
    std::uint8_t replaySteps = 0;  // read tests
    std::vector<_ACCESS_STEP>* seqSteps = nullptr;
    std::vector<_ACCESS_STEP>* randomSteps = nullptr;
    std::uint8_t randomWords = 0;  // write tests
    std::uint8_t stampLba = 0;
    std::uint8_t flushWriteOnly = 0;
    std::uint8_t ataFlush = 0;
    std::uint8_t fuaWrite = 0;
    std::uint8_t recordSteps = 0;
    std::uint8_t continueSeqWrite = 0;  // SeqWrite
    std::int64_t* lastSeqOffset = nullptr;
    std::uint32_t* lastSeqLength = nullptr;

    // ---- Common tail
    std::uint8_t scsiFlag = 0;
    const platform::SCSI_ADDRESS* scsiAddress = nullptr;
    std::uint8_t saveLog = 0;
    std::string logPath;
    int windowsRelease = 0;
    std::uint8_t bridgeFlag = 0;
    std::uint8_t raidFlag = 0;
    double commandDelay = 0;        // milliseconds
    std::uint8_t randomSector = 0;  // write tests
    std::uint8_t stampTag = 0;
    int tagValue = 0;
    std::uint8_t stampTime = 0;
    std::uint8_t checkTime = 0;  // read tests
    std::uint8_t powerOffStep = 0;
    std::uint16_t powerOffPort = 0;
    int powerOffArg = 0;
    std::uint8_t powerEvent = 0;
    int* powerStatus = nullptr;
    int* powerCount = nullptr;
    double replayFactor = 0;  // read tests
    int readLimitMB = 0;
    int writeLimitMB = 0;  // write tests
    std::uint8_t senseRetry = 0;
    int maxRateHigh = 0;
    int maxRateLow = 0;
    int minRateHigh = 0;
    int minRateLow = 0;
    std::int64_t* currentLba = nullptr;
    double* percent = nullptr;
    int* loopNumber = nullptr;
};
