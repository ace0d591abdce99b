// What a media test needs of its caller, as the window gives it: the reply record, the two locks,
// and the argument list bound to them. Tests set the parameters they try.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disklib/drive/critical_section.h"
#include "disklib/drive/message_reply.h"
#include "disklib/media_tests/test_arguments.h"
#include "toolbox/operation_records.h"

namespace testsupport {

struct MediaRun {
    MediaRun() {
        args.saveLock = &saveLock;
        args.powerLock = &powerLock;
        args.devicePath = "\\\\.\\PhysicalDrive0";
        args.log = &replies.log;
        args.powerLog = &replies.powerLog;
        args.rdt = &replies.rdt;
        args.seqSteps = &replies.seqSteps;
        args.randomSteps = &replies.randomSteps;
        args.powerStatus = &replies.powerStatus;
        args.powerCount = &replies.powerCount;
        args.currentLba = &replies.currentLba;
        args.percent = &replies.percent;
        args.loopNumber = &replies.loopNumber;
        args.lastSeqOffset = &replies.lastSeqOffset;
        args.lastSeqLength = &replies.lastSeqLength;
        args.replayFactor = 1.0;
        args.loopCount = 1;
        args.windowsRelease = 13;  // Windows 8: the ATA pass-through
    }
    MediaRun(const MediaRun&) = delete;
    MediaRun& operator=(const MediaRun&) = delete;

    // The read scan's parameters: 512 KiB at random sectors of the whole drive, batches of 300
    // for `seconds`, every check off.
    void ReadScan(int seconds) {
        args.transferKB = 512;
        args.testSeconds = seconds;
        args.commandCount = 300;
        args.loopCount = 1;
        args.replayFactor = 1.0;
    }

    // A short write half of the scan: random writes of fresh words in a "Test.tmp" of 1 MiB at
    // the root of the drive's first volume, for tests that run many scans.
    void SmallWriteScan() {
        args.testFileName = "Test.tmp";
        args.testFileKB = 1024;
        args.transferKB = 64;
        args.commandCount = 8;
        args.randomWords = 1;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const _MESSAGE_REPLY& line : log) texts.push_back(line.text);
        return texts;
    }
    // The index of the first line with exactly this text, or -1.
    int IndexOf(const std::string& text) const {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].text == text) return static_cast<int>(i);
        return -1;
    }
    bool Has(const std::string& text) const { return IndexOf(text) >= 0; }
    int Count(const std::string& text) const {
        int count = 0;
        for (const _MESSAGE_REPLY& line : log) count += line.text == text ? 1 : 0;
        return count;
    }
    // The colour of the line with this text, or -1.
    int ColourOf(const std::string& text) const {
        const int index = IndexOf(text);
        return index < 0 ? -1 : log[static_cast<std::size_t>(index)].colour;
    }

    REPLY_LIST replies;
    // Short names for what the tests look at most.
    ReplyLog& log = replies.log;
    std::vector<_ACCESS_STEP>& randomSteps = replies.randomSteps;
    RdtData& rdt = replies.rdt;
    double& percent = replies.percent;
    int& loopNumber = replies.loopNumber;
    CriticalSection saveLock;
    CriticalSection powerLock;
    MediaTestArgs args;
};

}  // namespace testsupport
