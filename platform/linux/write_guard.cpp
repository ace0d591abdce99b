#include "platform/linux/write_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/ioctl_blocks.h"

namespace platform::linuxhost {

namespace {

// ---------------------------------------------------------------------------------------------
// Commands

// Subcommands (features) that leave the data alone; any other value counts as destructive, so
// that a subcommand added later is refused until it is known.
constexpr std::uint8_t kSanitizeDevice = 0xB4;
constexpr std::uint16_t kSanitizeStatus = 0x0000;
constexpr std::uint16_t kSanitizeFreezeLock = 0x0020;
constexpr std::uint16_t kSanitizeAntifreezeLock = 0x0040;

constexpr std::uint8_t kDeviceConfigurationOverlay = 0xB1;
constexpr std::uint16_t kDcoFreezeLock = 0xC1;
constexpr std::uint16_t kDcoIdentify = 0xC2;
constexpr std::uint16_t kDcoIdentifyDma = 0xC4;

constexpr std::uint8_t kAccessibleMaxAddressConfiguration = 0x78;
constexpr std::uint16_t kGetNativeMaxAddressExt = 0x0000;
constexpr std::uint16_t kFreezeAccessibleMaxAddressExt = 0x0002;

bool IsAlwaysDestructiveAta(std::uint8_t command) {
    switch (command) {
        case 0x06:  // DATA SET MANAGEMENT (TRIM)
        case 0x07:  // DATA SET MANAGEMENT XL
        case 0x30:  // WRITE SECTORS
        case 0x31:  // WRITE SECTORS without retry
        case 0x32:  // WRITE LONG
        case 0x33:  // WRITE LONG without retry
        case 0x34:  // WRITE SECTORS EXT
        case 0x35:  // WRITE DMA EXT
        case 0x36:  // WRITE DMA QUEUED EXT
        case 0x37:  // SET MAX ADDRESS EXT
        case 0x38:  // CFA WRITE SECTORS WITHOUT ERASE
        case 0x39:  // WRITE MULTIPLE EXT
        case 0x3A:  // WRITE STREAM DMA EXT
        case 0x3B:  // WRITE STREAM EXT
        case 0x3C:  // WRITE VERIFY
        case 0x3D:  // WRITE DMA FUA EXT
        case 0x3E:  // WRITE DMA QUEUED FUA EXT
        case 0x44:  // ZERO EXT
        case 0x45:  // WRITE UNCORRECTABLE EXT
        case 0x61:  // WRITE FPDMA QUEUED
        case 0x64:  // SEND FPDMA QUEUED (queued TRIM, zone resets)
        case 0x92:  // DOWNLOAD MICROCODE
        case 0x93:  // DOWNLOAD MICROCODE DMA
        case 0x9F:  // ZAC MANAGEMENT OUT (zone resets)
        case 0xC0:  // CFA ERASE SECTORS
        case 0xC5:  // WRITE MULTIPLE
        case 0xCA:  // WRITE DMA
        case 0xCB:  // WRITE DMA without retry
        case 0xCC:  // WRITE DMA QUEUED
        case 0xCD:  // CFA WRITE MULTIPLE WITHOUT ERASE
        case 0xCE:  // WRITE MULTIPLE FUA EXT
        case 0xF1:  // SECURITY SET PASSWORD
        case 0xF4:  // SECURITY ERASE UNIT
        case 0xF9:  // SET MAX ADDRESS and its subcommands
            return true;
        default:
            return false;
    }
}

bool IsAlwaysDestructiveCdb(std::uint8_t opcode) {
    switch (opcode) {
        case 0x04:  // FORMAT UNIT
        case 0x0A:  // WRITE (6)
        case 0x2A:  // WRITE (10)
        case 0x2E:  // WRITE AND VERIFY (10)
        case 0x3B:  // WRITE BUFFER (also downloads microcode)
        case 0x3F:  // WRITE LONG (10)
        case 0x41:  // WRITE SAME (10)
        case 0x42:  // UNMAP
        case 0x48:  // SANITIZE
        case 0x50:  // XDWRITE (10)
        case 0x51:  // XPWRITE (10)
        case 0x53:  // XDWRITEREAD (10)
        case 0x7F:  // variable length: WRITE, WRITE SAME, ... (32); cannot fit 16 bytes anyway
        case 0x89:  // COMPARE AND WRITE
        case 0x8A:  // WRITE (16)
        case 0x8B:  // ORWRITE (16)
        case 0x8E:  // WRITE AND VERIFY (16)
        case 0x93:  // WRITE SAME (16)
        case 0x94:  // ZBC OUT (zone resets)
        case 0x9C:  // WRITE ATOMIC (16)
        case 0x9F:  // SERVICE ACTION OUT (16): WRITE LONG (16), WRITE SCATTERED
        case 0xAA:  // WRITE (12)
        case 0xAE:  // WRITE AND VERIFY (12)
            return true;
        default:
            return false;
    }
}

constexpr std::uint8_t kAtaPassThrough12 = 0xA1;
constexpr std::uint8_t kAtaPassThrough16 = 0x85;

// ---------------------------------------------------------------------------------------------
// The tables the decision reads

constexpr long kProcFileSystem = 0x9fa0;  // PROC_SUPER_MAGIC

// One of the system's tables. A /proc table stays open: the kernel tells through poll()
// (POLLPRI) that it changed since it was last asked. An ordinary file cannot tell, so it is read
// again by its name and compared.
class WatchedTable {
  public:
    // `path` must outlive the table.
    explicit WatchedTable(const std::string& path) : path_(path) {}
    ~WatchedTable() { Close(); }
    WatchedTable(const WatchedTable&) = delete;
    WatchedTable& operator=(const WatchedTable&) = delete;

    // Reads the whole table; false (and an empty text) when it cannot be read.
    bool Read() {
        read_ = (signalled_ || OpenSignalling()) && ReadOpen();
        if (!signalled_) Close();
        if (!read_) text_.clear();
        return read_;
    }

    // The descriptor to poll() for a change, or -1 for a table that must be compared instead.
    int SignalDescriptor() const { return signalled_ ? fd_ : -1; }

    // For a table that cannot signal: whether it differs from what was last read (the new text
    // is kept); a table that appears or goes away has changed.
    bool ComparedChanged() {
        const bool wasRead = read_;
        const std::string before = text_;
        return Read() != wasRead || text_ != before;
    }

    const std::string& Text() const { return text_; }

  private:
    // Opens the table; it is kept open only when the kernel signals its changes.
    bool OpenSignalling() {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return false;
        struct statfs fileSystem {};
        signalled_ = ::fstatfs(fd_, &fileSystem) == 0 &&
                     static_cast<long>(fileSystem.f_type) == kProcFileSystem;
        return true;
    }

    bool ReadOpen() {
        std::string text;
        char chunk[16384];
        if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
        for (;;) {
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        text_ = std::move(text);
        return true;
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        signalled_ = false;
    }

    const std::string& path_;
    int fd_ = -1;
    bool signalled_ = false;
    bool read_ = false;
    std::string text_;
};

using Clock = std::chrono::steady_clock;

// What no table signals (a mount in another mount namespace, another program's exclusive open)
// is found by deciding again once a decision is this old.
constexpr std::chrono::milliseconds kDecisionLifetime{250};

// The decision of one open node and what it was made from.
class InUseGuard {
  public:
    InUseGuard(std::shared_ptr<const InUsePlaces> places, OpenedNode node)
        : places_(std::move(places)),
          mounts_(places_->mountinfoPath),
          swaps_(places_->swapsPath),
          node_(std::move(node)) {}

    bool InUse() {
        std::lock_guard lock(mutex_);
        if (!decided_) {
            Decide(true);
        } else if (TablesChanged()) {  // asked first, so that a signalled change is taken once
            Decide(true);
        } else if (Clock::now() - decidedAt_ >= kDecisionLifetime) {
            Decide(false);  // the tables are as they were read
        }
        return inUse_;
    }

  private:
    // One poll() call for both tables; the kernel forgets a change once it has reported it.
    bool TablesChanged() {
        pollfd watched[2];
        nfds_t count = 0;
        bool changed = false;
        const auto watch = [&](WatchedTable& table) {
            if (const int fd = table.SignalDescriptor(); fd >= 0)
                watched[count++] = pollfd{fd, POLLPRI, 0};
            else
                changed = table.ComparedChanged() || changed;
        };
        watch(mounts_);
        watch(swaps_);
        if (count > 0 && ::poll(watched, count, 0) > 0) {
            for (nfds_t i = 0; i < count; ++i)
                if ((watched[i].revents & (POLLPRI | POLLERR)) != 0) changed = true;
        }
        return changed;
    }

    void Decide(bool readTables) {
        decided_ = false;
        inUse_ = true;
        decidedAt_ = Clock::now();
        if (readTables) {
            if (!mounts_.Read()) return;  // nothing can be told: refused, and read again next time
            swaps_.Read();                // without a swap list the kernel has no swap
        }
        inUse_ = FindNodeUse(places_->view, node_, mounts_.Text(), swaps_.Text()) != DiskUse::Free;
        decided_ = true;
    }

    std::mutex mutex_;
    std::shared_ptr<const InUsePlaces> places_;  // shared by every guard of a backend
    WatchedTable mounts_;
    WatchedTable swaps_;
    OpenedNode node_;
    bool decided_ = false;
    bool inUse_ = true;
    Clock::time_point decidedAt_;
};

}  // namespace

bool IsDestructiveAtaCommand(std::uint8_t command, std::uint16_t features) {
    if (IsAlwaysDestructiveAta(command)) return true;
    switch (command) {
        case kSanitizeDevice:
            return features != kSanitizeStatus && features != kSanitizeFreezeLock &&
                   features != kSanitizeAntifreezeLock;
        case kDeviceConfigurationOverlay:
            return features != kDcoFreezeLock && features != kDcoIdentify &&
                   features != kDcoIdentifyDma;
        case kAccessibleMaxAddressConfiguration:
            return features != kGetNativeMaxAddressExt &&
                   features != kFreezeAccessibleMaxAddressExt;
        default:
            return false;
    }
}

bool IsDestructiveAta(const AtaRequest& request) {
    const std::uint16_t high = request.lba48 ? request.previous[kFeatures] : 0;
    return IsDestructiveAtaCommand(
        request.current[kCommand],
        static_cast<std::uint16_t>(high << 8 | request.current[kFeatures]));
}

bool IsDestructiveCdb(const std::uint8_t* cdb, std::size_t length) {
    if (cdb == nullptr || length == 0) return false;
    const std::uint8_t opcode = cdb[0];
    if (opcode == kAtaPassThrough16) {
        if (length < 15) return true;
        const bool extend = (cdb[1] & 0x01) != 0;
        const std::uint16_t features =
            static_cast<std::uint16_t>((extend ? cdb[3] << 8 : 0) | cdb[4]);
        return IsDestructiveAtaCommand(cdb[14], features);
    }
    if (opcode == kAtaPassThrough12) {
        if (length < 10) return true;
        return IsDestructiveAtaCommand(cdb[9], cdb[3]);
    }
    return IsAlwaysDestructiveCdb(opcode);
}

InUseCheck MakeInUseCheck(std::shared_ptr<const InUsePlaces> places, OpenedNode node) {
    auto guard = std::make_shared<InUseGuard>(std::move(places), std::move(node));
    return [guard] { return guard->InUse(); };
}

InUseCheck MakeInUseCheck(DiskUseView view, std::string mountinfoPath, std::string swapsPath,
                          OpenedNode node) {
    return MakeInUseCheck(std::make_shared<const InUsePlaces>(InUsePlaces{
                              std::move(view), std::move(mountinfoPath), std::move(swapsPath)}),
                          std::move(node));
}

}  // namespace platform::linuxhost
