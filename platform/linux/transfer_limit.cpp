#include "platform/linux/transfer_limit.h"

#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/sysfs_facts.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kLargestLimit = 0xFFFFFE00u;  // the largest 32-bit count of sectors

// A whole disk's folder holds its queue; a partition's folder lies inside its disk's.
fs::path QueueOfDeviceFolder(const fs::path& folder) {
    if (IsFolder(folder / "queue")) return folder / "queue";
    if (fs::exists(folder / "partition")) return folder / ".." / "queue";
    return {};
}

fs::path QueueFolderOf(const std::string& sysRoot, const OpenedNode& node) {
    const fs::path root(sysRoot);
    switch (node.kind) {
        case OpenedNode::Kind::Block:
            return QueueOfDeviceFolder(root / "dev/block" / node.majorMinor);
        case OpenedNode::Kind::Character: {
            // A SCSI generic node shares the queue of its SCSI device's disk.
            const std::vector<std::string> disks =
                SortedEntries(root / "dev/char" / node.majorMinor / "device/block");
            if (disks.empty()) return {};
            return QueueOfDeviceFolder(root / "dev/char" / node.majorMinor / "device/block" /
                                       disks.front());
        }
        case OpenedNode::Kind::Other: {
            const std::string name = fs::path(node.path).filename().string();
            if (name.empty()) return {};
            if (IsFolder(root / "block" / name)) return QueueOfDeviceFolder(root / "block" / name);
            for (const std::string& disk : SortedEntries(root / "block")) {
                if (fs::exists(root / "block" / disk / name / "partition"))
                    return root / "block" / disk / "queue";
            }
            return {};
        }
    }
    return {};
}

std::uint64_t ReadCount(const fs::path& file) {
    unsigned long value = 0;
    return ReadNumberAttribute(file, value) ? value : 0;
}

// What the node answers itself when sysfs does not show its queue. A block device tells its
// queue's (soft, never larger) sector limit; a SCSI generic node tells it in bytes, and its
// scatter-gather table size.
std::uint32_t AskTheNode(int fd, const OpenedNode& node, std::uint32_t pageBytes) {
    QueueLimits limits;
    if (node.kind == OpenedNode::Kind::Block) {
        unsigned short sectors = 0;
        if (::ioctl(fd, BLKSECTGET, &sectors) == 0 && sectors > 0)
            limits.maxHwSectorsKb = sectors / 2;
    } else if (node.kind == OpenedNode::Kind::Character) {
        int bytes = 0;
        if (::ioctl(fd, BLKSECTGET, &bytes) == 0 && bytes > 0)
            limits.maxHwSectorsKb = static_cast<std::uint64_t>(bytes) / 1024;
        int segments = 0;
        if (::ioctl(fd, SG_GET_SG_TABLESIZE, &segments) == 0 && segments > 0)
            limits.maxSegments = static_cast<std::uint64_t>(segments);
    }
    return TransferLimitOf(limits, pageBytes);
}

std::uint32_t PageBytes() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint32_t>(page) : 4096;
}

}  // namespace

QueueLimits ReadQueueLimits(const std::string& sysRoot, const OpenedNode& node) {
    QueueLimits limits;
    const fs::path queue = QueueFolderOf(sysRoot, node);
    if (queue.empty()) return limits;
    limits.maxHwSectorsKb = ReadCount(queue / "max_hw_sectors_kb");
    limits.maxSegments = ReadCount(queue / "max_segments");
    limits.maxSegmentSize = ReadCount(queue / "max_segment_size");
    return limits;
}

std::uint32_t TransferLimitOf(const QueueLimits& limits, std::uint32_t pageBytes) {
    std::uint64_t limit = kLargestLimit;
    bool known = false;
    if (limits.maxHwSectorsKb > 0) {
        limit = std::min(limit, limits.maxHwSectorsKb * 1024);
        known = true;
    }
    if (limits.maxSegments > 0) {
        std::uint64_t segment = pageBytes;
        if (limits.maxSegmentSize > 0) segment = std::min(segment, limits.maxSegmentSize);
        const std::uint64_t whole = std::max<std::uint64_t>(limits.maxSegments, 2) - 1;
        limit = std::min(limit, whole * segment);
        known = true;
    }
    if (!known) return 0;
    return static_cast<std::uint32_t>(std::max(kSectorBytes, limit / kSectorBytes * kSectorBytes));
}

std::uint32_t ReadMaximumTransferLength(const std::string& sysRoot, int fd,
                                        const OpenedNode& node) {
    const std::uint32_t pageBytes = PageBytes();
    const std::uint32_t fromSysfs = TransferLimitOf(ReadQueueLimits(sysRoot, node), pageBytes);
    return fromSysfs != 0 ? fromSysfs : AskTheNode(fd, node, pageBytes);
}

}  // namespace platform::linuxhost
