/*
 * Runs a caller's body and turns whatever it throws into a false result and red log lines. Both
 * kinds of line end in Append, the one place that chooses between passing through the drive object
 * and writing to the log alone.
 */
#include "disklib/media_tests/guarded_section.h"

#include <exception>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/vendor_text.h"

namespace {

void Append(DiskDevice& device, ReplyLog& log, const GuardedSection& section, std::string text) {
    if (section.throughDevice) {
        device.lastMessage = _MESSAGE_REPLY{std::move(text), kColourError};
        log.push_back(device.lastMessage);
    } else {
        AppendReply(log, std::move(text), kColourError);
    }
}

void AppendSystemLine(DiskDevice& device, ReplyLog& log, const GuardedSection& section) {
    const std::string errorText = DiskDevice::GetLastErrorText();
    if (section.throughDevice) device.lastErrorText = errorText;
    Append(device, log, section, section.name + " Exception Error : " + errorText);
}

}  // namespace

bool RunGuarded(DiskDevice& device, ReplyLog& log, const GuardedSection& section,
                const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        // Logging must not throw out of the guard that reports the failure.
        try {
            const std::string first =
                section.name + " VCL Exception Error : " + vendortext::ExceptionClassName(error) +
                " - " + error.what();
            if (section.throughDevice && section.firstLineToLastError) device.lastErrorText = first;
            Append(device, log, section, first);
            AppendSystemLine(device, log, section);
        } catch (...) {
        }
    } catch (...) {
        // A thrown object of another type carries no message to show, so the system error line is
        // the one line it can get.
        try {
            if (section.logOtherExceptions) AppendSystemLine(device, log, section);
        } catch (...) {
        }
    }
    // Reached after either catch, even when the logging itself threw: the caller still learns of
    // the failure though lines may be missing.
    return false;
}
