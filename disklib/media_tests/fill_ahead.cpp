#include "disklib/media_tests/fill_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "disklib/drive/buffer_memory.h"
#include "disklib/media_tests/write_buffer_fill.h"

namespace {

std::atomic<std::uint64_t> helpersStarted{0};

void CopyState(const std::uint32_t (&from)[4], std::uint32_t (&to)[4]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

}  // namespace

FillAhead::FillAhead(DiskDevice& device, const FillAheadSettings& settings)
    : device(device), settings(settings), ahead(Ahead(settings)) {}

FillAhead::~FillAhead() {
    StopHelper();
    BufferFree(spare);
}

bool FillAhead::Ahead(const FillAheadSettings& settings) {
    return (settings.randomWords == 1 || settings.randomSector == 1) && settings.blockCount != 0 &&
           !settings.generatorInTransfers;
}

std::uint64_t FillAhead::HelpersStarted() {
    return helpersStarted.load();
}

std::uint32_t FillAhead::NextLengthUnits() {
    if (!Prepared()) return device.XorShift128() % settings.lengthModulus;
    CopyState(made.afterLength, taken);
    return made.units;
}

void FillAhead::Fill() {
    // With random lengths the length draw has already waited for the command.
    if (settings.randomLength ? !ahead : !Prepared()) {
        FillWriteBuffer(device, settings.randomWords, settings.randomSector);
        return;
    }

    // The made pattern becomes the write buffer; bytes the fill does not reach (an odd last
    // byte, a tail shorter than a sector) keep what the write buffer held, as in place.
    DiskDevice::AccessBuffer& current = device.accessBuffers[device.currentAccessBuffer];
    const std::uint32_t covered = settings.randomWords == 1
                                      ? made.fillLength / 2 * 2
                                      : made.fillLength / kSectorBytes * kSectorBytes;
    if (current.data != nullptr && current.capacity == spareCapacity) {
        if (device.writeLength > covered)
            std::memcpy(spare + covered, current.data + covered, device.writeLength - covered);
        std::swap(current.data, spare);
        device.writeBuffer = current.data;
    } else if (device.writeBuffer != nullptr) {
        std::memcpy(device.writeBuffer, spare, std::min(covered, device.writeLength));
    }
    if (settings.randomWords != 1)
        std::memcpy(device.randomTemplate, made.sector, sizeof device.randomTemplate);
    CopyState(made.afterFill, taken);
    address = made.address;
    CopyState(made.afterAddress, afterAddress);

    // The next command goes into the buffer just given up.
    {
        std::lock_guard<std::mutex> guard(lock);
        ready = false;
        wanted = true;
    }
    changed.notify_all();
}

std::uint32_t FillAhead::NextAddress() {
    if (!ahead) return device.XorShift128() % settings.blockCount;
    CopyState(afterAddress, taken);
    return address;
}

// The draws of one command, in the order the test takes them in line.
void FillAhead::Make(Made& next, std::uint8_t* buffer) {
    next.fillLength = settings.fixedLength;
    if (settings.randomLength) {
        next.units = device.XorShift128() % settings.lengthModulus;
        next.fillLength = std::max<std::uint32_t>(next.units, 1) * settings.lengthUnit;
    }
    CopyState(device.randomState, next.afterLength);
    if (settings.randomWords == 1) {
        device.FillRandomWordsInto(buffer, next.fillLength);
    } else {
        device.FillRandomWordsInto(next.sector, kSectorBytes);
        for (std::uint32_t i = 0; i < next.fillLength / kSectorBytes; ++i)
            std::memcpy(buffer + std::size_t{i} * kSectorBytes, next.sector, kSectorBytes);
    }
    CopyState(device.randomState, next.afterFill);
    next.address = device.XorShift128() % settings.blockCount;
    CopyState(device.randomState, next.afterAddress);
}

void FillAhead::Helper() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return wanted || stopping; });
        if (stopping) return;
        wanted = false;
        guard.unlock();
        try {
            Make(made, spare);
        } catch (...) {
            guard.lock();
            failure = std::current_exception();
            ready = true;
            changed.notify_all();
            return;
        }
        guard.lock();
        ready = true;
        changed.notify_all();
    }
}

bool FillAhead::Prepared() {
    if (!ahead) return false;
    if (!helper.joinable()) {
        // Started with the first command, so that a run that writes nothing starts no thread.
        spareCapacity = device.accessBuffers[device.currentAccessBuffer].capacity;
        const std::uint32_t longest =
            settings.randomLength
                ? std::max<std::uint32_t>(settings.lengthModulus - 1, 1) * settings.lengthUnit
                : settings.fixedLength;
        if (spareCapacity >= longest)
            spare = static_cast<std::uint8_t*>(BufferMalloc(spareCapacity));
        if (spare == nullptr) {
            // No room for a second buffer of the longest command: the draws are made in line.
            ahead = false;
            return false;
        }
        CopyState(device.randomState, taken);
        wanted = true;
        helper = std::thread(&FillAhead::Helper, this);
        ++helpersStarted;
    }
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return ready; });
    if (failure) std::rethrow_exception(failure);
    return true;
}

void FillAhead::StopHelper() {
    if (!helper.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    helper.join();
    // The helper drew ahead; the generator goes back to where the commands taken left it.
    CopyState(taken, device.randomState);
}
