// Reading a reply log in tests.
#pragma once

#include <algorithm>
#include <string>

#include "disklib/drive/message_reply.h"

namespace testsupport {

// Whether the log holds a line of exactly this text in this colour.
inline bool HasLine(const ReplyLog& reply, const std::string& text, int colour) {
    return std::any_of(reply.begin(), reply.end(), [&](const _MESSAGE_REPLY& line) {
        return line.text == text && line.colour == colour;
    });
}

}  // namespace testsupport
