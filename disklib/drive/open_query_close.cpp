/*
 * Brackets an operation between opening and closing a drive, so the handle lives only as long as
 * the query runs. A failed open returns before the query; once the drive is open, a normal return
 * and an exception both lead to the one close.
 */
#include "disklib/drive/open_query_close.h"

#include "disklib/drive/disk_device.h"

std::uint8_t OpenQueryClose(DiskDevice& device, const std::string& path, ReplyLog& reply,
                            double waitSeconds, const OpenQueryTexts& texts,
                            const std::function<std::uint8_t(platform::HANDLE)>& query) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    std::uint8_t result = kOpenDeviceFailed;
    try {
        opened = device.OpenDevice(path, reply, waitSeconds, result);
    } catch (...) {
        AppendReply(reply, texts.openException + DiskDevice::GetLastErrorText(), kColourError);
        AppendReply(reply, "Device Path : " + path, kColourError);
        // No handle to close here: opened is assigned only when OpenDevice returns.
        return kExceptionOccur;
    }
    if (opened == INVALID_HANDLE_VALUE) return result;

    try {
        result = query(opened);
    } catch (...) {
        if (!texts.queryException.empty()) {
            device.lastErrorText = DiskDevice::GetLastErrorText();
            device.lastMessage =
                _MESSAGE_REPLY{texts.queryException + device.lastErrorText, kColourError};
            reply.push_back(device.lastMessage);
        }
        result = kExceptionOccur;
    }
    // Reached after a caught exception too, so the handle does not leak.
    platform::CloseHandle(opened);
    return result;
}
