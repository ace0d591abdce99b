// One named section of a media test or a front end, run in an exception guard of its own. A
// caught exception becomes the section's two red log lines, made of its name:
//   <name> VCL Exception Error : <exception class> - <message>
//   <name> Exception Error : <the thread's last system error text>
// The caller decides what the catch means for the run's result.
#pragma once

#include <functional>
#include <string>

#include "disklib/drive/message_reply.h"

class DiskDevice;

struct GuardedSection {
    // "DiskDevice-RandomRead(SaveLog)", "CommandRunner-RadnomRead", ...
    std::string name;
    // An exception that is no std::exception: its second line (true), or nothing (false).
    bool logOtherExceptions = true;
    // The lines pass through the drive object's lastMessage and lastErrorText; the open
    // helpers of the front ends leave both alone.
    bool throughDevice = true;
    // The first line also becomes lastErrorText (the front ends do that).
    bool firstLineToLastError = false;
};

// Runs `body`; true when it ran to its end, false when it raised an exception (logged as above).
bool RunGuarded(DiskDevice& device, ReplyLog& log, const GuardedSection& section,
                const std::function<void()>& body);
