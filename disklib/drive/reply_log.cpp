// Texts of system errors for the reply logs, and appending lines to a log.
#include "disklib/drive/disk_device.h"

std::string DiskDevice::GetLastErrorText() {
    const std::uint32_t error = platform::GetLastError();
    std::string text = platform::SystemErrorText(error);
    // The system text ends in a line end that a log line must not carry.
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    return "Error Code : <" + std::to_string(error) + "> -- " + text;
}

void DiskDevice::AppendLines(ReplyLog& reply, std::vector<std::string>& lines, int colour) {
    for (std::string& line : lines) AppendReply(reply, std::move(line), colour);
    lines.clear();
}
