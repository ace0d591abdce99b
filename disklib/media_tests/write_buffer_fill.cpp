/*
 * Prepares the data of a write command and records the command afterwards. The fill and the stamps
 * are separate steps, with the stamps written in place into the device's write buffer; the command
 * then goes to the step list and the SaveLog.
 */
#include "disklib/media_tests/write_buffer_fill.h"

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/save_log_line.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

void FillWriteBuffer(DiskDevice& device, std::uint8_t randomWords, std::uint8_t randomSector) {
    // Random words win when both flags are 1; with neither, the buffer is left as it was.
    if (randomWords == 1) {
        device.FillRandomWords();
    } else if (randomSector == 1) {
        device.FillRandomSector();
    }
}

std::string CommandStampText() {
    return StampText(platform::GetLocalTime());
}

void RecordAccessStep(std::vector<_ACCESS_STEP>* steps, const MediaCommand& command) {
    // A null list means that no steps are kept.
    if (steps != nullptr)
        steps->push_back(_ACCESS_STEP{command.offset, command.length, command.stamp});
}

void StampWriteCommand(TestRun& run, const MediaCommand& command, const StampSections& sections) {
    const MediaTestArgs& args = run.args;
    DiskDevice& device = run.device;
    StampFields fields;
    fields.stampLba = args.stampLba == 1;
    fields.stampTag = args.stampTag == 1;
    fields.stampTime = args.stampTime == 1;
    fields.checksum = args.checksum == 1;
    fields.tagValue = static_cast<std::uint32_t>(args.tagValue);
    // Tag and time alone stamp nothing: they need the LBA stamp or the checksum switched on.
    if (!fields.stampLba && !fields.checksum) return;
    const std::string& section = fields.stampLba ? sections.lbaStamps : sections.checksums;
    // The caller learns of an exception only through runResult, as nothing is returned.
    if (!RunGuarded(device, run.log, {section}, [&] {
            StampSectors(device, device.writeBuffer, command.length, run.bytesPerSector,
                         command.firstLba, command.stamp, fields);
        }))
        run.runResult = kExceptionOccur;
}

void LogWriteAttempt(TestRun& run, const MediaCommand& command, const std::string& section,
                     std::uint32_t written) {
    if (run.args.saveLog != 1) return;
    DiskDevice& device = run.device;
    // The guard's answer is ignored here, so an exception while logging leaves runResult
    // unchanged.
    RunGuarded(device, run.log, {section}, [&] {
        device.lengthText = command.SectorsText(run.bytesPerSector);
        SetTransferFields(device, device.writeBuffer, command.length, written, run.bytesPerSector);
        const std::string line = SaveLogLine(device, command.lbaText, command.stamp);
        if (run.saveLogStream.is_open()) run.saveLogStream << line << std::endl;
    });
}
