// A drive operation named by the drive's path: open it (DiskDevice::OpenDevice, with its attempts
// and lines), run the operation on the handle, close it. The two places an exception can come
// from each get their own line, the operation's through the drive object's lastErrorText and
// lastMessage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "disklib/drive/message_reply.h"
#include "disklib/drive/result_table.h"
#include "platform/platform.h"

class DiskDevice;

// How long the queries (SMART, EEPROM, the vendor's) go on trying to open the drive.
inline constexpr double kQueryOpenWaitSeconds = 10.0;

struct OpenQueryTexts {
    // An exception in the open: this text and the system's error text make one red line, and
    // "Device Path : <path>" follows.
    std::string openException;
    // An exception in the operation: this text and the system's error text; empty for no line.
    std::string queryException;
};

// The operation's result; OpenDevice's when the drive does not open; kExceptionOccur after an
// exception.
std::uint8_t OpenQueryClose(DiskDevice& device, const std::string& path, ReplyLog& reply,
                            double waitSeconds, const OpenQueryTexts& texts,
                            const std::function<std::uint8_t(platform::HANDLE)>& query);
