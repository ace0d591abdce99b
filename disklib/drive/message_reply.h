// One coloured line of an operation's reply log; the caller owns the log.
#pragma once

#include <string>
#include <vector>

struct _MESSAGE_REPLY {
    std::string text;
    int colour = 0;  // a colour value 0x00BBGGRR
};

using ReplyLog = std::vector<_MESSAGE_REPLY>;

inline constexpr int kColourNormal = 0xFFFFFF;   // white: dumps, checksums, timing
inline constexpr int kColourSummary = 0xFFFF00;  // aqua: listings and summaries
inline constexpr int kColourHeading = 0xFFFF;    // yellow: headings and retries
inline constexpr int kColourError = 255;         // red: errors
inline constexpr int kColourDate = 0xF0CAA6;     // sky blue: dates in test summaries

inline void AppendReply(ReplyLog& reply, std::string text, int colour) {
    reply.push_back(_MESSAGE_REPLY{std::move(text), colour});
}
