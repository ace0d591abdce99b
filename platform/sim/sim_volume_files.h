// The files on a simulated machine's volumes: each read and write takes the time of a drive
// command on the machine's clock, and faults act on them. Faults of the files which tests add while
// the machine runs: a file call that fails with a system error, or a read that returns the data
// with one byte changed, as a medium that went bad under a file system would. A fault acts on the
// files whose name ends in its `fileName`, on its first `times` matching calls (0: on every one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace platform::sim {

enum class FileFaultType {
    WriteFails,   // WriteFile fails with `error`, moving nothing
    CorruptRead,  // ReadFile passes with byte `byteOffset` of its data inverted
    SeekFails,    // SetFilePointerEx fails with `error`, the position unchanged
    SeekShort,    // SetFilePointerEx passes `byteOffset` bytes before the position asked
};

struct FileFault {
    FileFaultType type = FileFaultType::WriteFails;
    std::string fileName;          // the end of the host path; empty: every file
    std::uint32_t error = 1117;    // WriteFails, SeekFails
    std::uint32_t byteOffset = 0;  // CorruptRead: within the data of the call; SeekShort
    int times = 0;                 // 0: every matching call
};

// The faults of one machine, shared by its open files.
class FileFaults {
  public:
    void Add(const FileFault& fault);
    void Clear();
    // The fault that acts on this call, counted as used; none when no fault matches.
    bool Take(FileFaultType type, const std::string& hostPath, FileFault& taken);

  private:
    struct Entry {
        FileFault fault;
        int used = 0;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// `file` as a volume's file: `advance` moves the machine's clock by each call's time, and the
// machine's faults act on its calls.
std::unique_ptr<Device> AsVolumeFile(std::unique_ptr<Device> file, std::string hostPath,
                                     std::shared_ptr<FileFaults> faults,
                                     std::function<void(double)> advance);

}  // namespace platform::sim
