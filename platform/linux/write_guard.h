// Keeps commands that can destroy data away from a disk the running system uses. Two questions,
// each answered in one place: does a command destroy data (pure, bytes only), and is the disk
// behind an open device in use (linux_disk_use.h), decided at the first destructive command and
// again when the system's tables change or the decision is 250 ms old.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/linux/linux_disk_use.h"

namespace platform::linuxhost {

// ---------------------------------------------------------------------------------------------
// Commands

// An ATA command by its command code and 16-bit features (the subcommand of SANITIZE, DEVICE
// CONFIGURATION OVERLAY and ACCESSIBLE MAX ADDRESS CONFIGURATION). Writes of any kind, TRIM,
// sanitize, erase, microcode download, capacity changes and security passwords count; reads,
// status queries, the log and buffer commands and vendor-unique commands do not.
bool IsDestructiveAtaCommand(std::uint8_t command, std::uint16_t features);

// The command of a request as it would be sent: the features high byte only with lba48.
bool IsDestructiveAta(const AtaRequest& request);

// A SCSI command block of `length` bytes: the SCSI writes, erases and firmware downloads, and an
// ATA PASS-THROUGH (12) or (16) that carries a destructive ATA command. A block too short to
// show what it carries counts as destructive; an empty one does not (it is never sent).
bool IsDestructiveCdb(const std::uint8_t* cdb, std::size_t length);

// ---------------------------------------------------------------------------------------------
// The guard of an open device

// Asked right before each destructive command; true refuses it.
using InUseCheck = std::function<bool()>;

// Where the guards of a backend look: the decision's view and the two tables; shared by all of
// them, so that a guard costs an open almost nothing.
struct InUsePlaces {
    DiskUseView view;
    std::string mountinfoPath;
    std::string swapsPath;
};

// The guard of one open node: decides whether the disks behind `node` are in use
// (linux_disk_use.h) at the first destructive command, and again when the mount table or the swap
// list changed since, or when the last decision is 250 ms old: a mount in another mount namespace
// or another program's exclusive open signals nothing here, and only a new decision (its
// exclusive opens included) finds them. The kernel signals a change of /proc/self/mountinfo and
// /proc/swaps to poll(), so a command while nothing changes costs one poll() call and a clock
// read; a table in an ordinary file (a test's) is read again and compared before each command.
// An unreadable mount table counts as in use (and is read again at the next command); a missing
// swap list as no swap.
InUseCheck MakeInUseCheck(std::shared_ptr<const InUsePlaces> places, OpenedNode node);
InUseCheck MakeInUseCheck(DiskUseView view, std::string mountinfoPath, std::string swapsPath,
                          OpenedNode node);

}  // namespace platform::linuxhost
