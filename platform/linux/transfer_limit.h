// The most data one SG_IO command may carry on an open node. The kernel refuses a pass-through
// command larger than its queue's hardware limit (queue/max_hw_sectors_kb), and one whose buffer
// needs more scatter-gather segments than the queue has (queue/max_segments): a buffer of user
// memory takes one segment per page in the worst case, plus one when it does not start on a
// page. Read once per open, from a sysfs tree given by its root so that tests use fakes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/linux_disk_use.h"

namespace platform::linuxhost {

// What a request queue tells about itself; 0 for a value sysfs does not show.
struct QueueLimits {
    std::uint64_t maxHwSectorsKb = 0;
    std::uint64_t maxSegments = 0;
    std::uint64_t maxSegmentSize = 0;
};

// The queue behind a node: a whole disk's own, a partition's disk's, the disk of a SCSI generic
// node; for other nodes (the fakes of a test tree) the disk of the node's name.
QueueLimits ReadQueueLimits(const std::string& sysRoot, const OpenedNode& node);

// The largest transfer the limits allow for a buffer anywhere in memory, in whole sectors; 0 when
// the limits say nothing.
std::uint32_t TransferLimitOf(const QueueLimits& limits, std::uint32_t pageBytes);

// The node's limit from sysfs, else from the node itself (BLKSECTGET, on a SCSI generic node also
// its scatter-gather table size); 0 when neither tells.
std::uint32_t ReadMaximumTransferLength(const std::string& sysRoot, int fd, const OpenedNode& node);

}  // namespace platform::linuxhost
