// Buffer management of the drive object. Buffers only grow; a failed allocation leaves the
// buffer absent with capacity and length 0 so that the caller can report it as a result.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "disklib/drive/buffer_memory.h"
#include "disklib/drive/disk_device.h"

namespace {

// Guards allocationRefusal, since one thread may install a rule while another allocates.
std::mutex refusalLock;
BufferAllocationRefusal allocationRefusal;

// The rule runs with refusalLock held, and the mutex is not recursive, so a rule must not allocate
// through these functions or install another rule. An empty rule tests false and refuses nothing.
bool Refused(std::size_t size) {
    std::lock_guard<std::mutex> guard(refusalLock);
    return allocationRefusal && allocationRefusal(size);
}

void ZeroFill(std::uint8_t* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) std::memset(buffer, 0, size);
}

// Grows `buffer` to `size` bytes keeping its contents; on failure the old memory is released
// and null returned.
std::uint8_t* GrowKeeping(std::uint8_t* buffer, std::uint32_t size) {
    // A failed BufferRealloc leaves the old block alive, so it is released here. The caller must
    // store the result over its own pointer, null included, because the old address is dead either
    // way.
    void* grown = BufferRealloc(buffer, size);
    if (grown == nullptr) BufferFree(buffer);
    return static_cast<std::uint8_t*>(grown);
}

}  // namespace

void SetBufferAllocationRefusal(BufferAllocationRefusal refusal) {
    std::lock_guard<std::mutex> guard(refusalLock);
    allocationRefusal = std::move(refusal);
}

void* BufferMalloc(std::size_t size) {
    if (Refused(size)) return nullptr;
    void* memory = nullptr;
    // A request for 0 bytes asks for 1, so a null result means only refusal or failure.
    return ::posix_memalign(&memory, kBufferAlignment, size == 0 ? 1 : size) == 0 ? memory
                                                                                  : nullptr;
}

void* BufferCalloc(std::size_t size) {
    void* memory = BufferMalloc(size);
    if (memory != nullptr) std::memset(memory, 0, size);
    return memory;
}

void* BufferRealloc(void* buffer, std::size_t size) {
    if (buffer == nullptr) return BufferMalloc(size);
    // A fresh block is taken because realloc does not promise to keep the page alignment. Old and
    // new exist side by side until the copy is done.
    void* grown = BufferMalloc(size);
    if (grown == nullptr) return nullptr;
    // The usable size is at least what was once requested, so growing loses no contents; the
    // minimum keeps a shrinking copy inside the new block.
    const std::size_t kept = std::min(::malloc_usable_size(buffer), size);
    std::memcpy(grown, buffer, kept);
    // The grown part holds zeros, never what the heap held before: a write without a fill
    // sends the buffer as it is.
    std::memset(static_cast<std::uint8_t*>(grown) + kept, 0, size - kept);
    std::free(buffer);
    return grown;
}

void BufferFree(void* buffer) {
    std::free(buffer);
}

// Old contents are not kept. With a capacity of 262144, a request for 512 sets the length to 512,
// zeroes those 512 bytes of dataInBuffer only, and leaves compareBuffer and the capacity alone.
bool DiskDevice::AllocateReadBuffer(std::uint32_t size) {
    if (readCapacity >= size) {
        readLength = size;
        ZeroFill(dataInBuffer, size);
        return true;
    }

    BufferFree(dataInBuffer);
    BufferFree(compareBuffer);
    // Cleared now because the early return below would otherwise leave a pointer to freed memory.
    compareBuffer = nullptr;
    readLength = readCapacity = 0;

    dataInBuffer = static_cast<std::uint8_t*>(BufferMalloc(size));
    if (dataInBuffer == nullptr) return false;
    readLength = readCapacity = size;
    ZeroFill(dataInBuffer, size);

    compareBuffer = static_cast<std::uint8_t*>(BufferMalloc(size));
    if (compareBuffer == nullptr) {
        BufferFree(dataInBuffer);
        dataInBuffer = nullptr;
        readLength = readCapacity = 0;
        return false;
    }
    ZeroFill(compareBuffer, size);
    return true;
}

bool DiskDevice::ResizeReadBuffer(std::uint32_t size, bool clear) {
    if (readCapacity >= size) {
        readLength = size;
        if (clear) {
            ZeroFill(dataInBuffer, size);
            ZeroFill(compareBuffer, size);
        }
        return true;
    }
    // With nothing to preserve, growth needs no copy, and AllocateReadBuffer zeroes both new
    // buffers.
    if (clear) return AllocateReadBuffer(size);

    dataInBuffer = GrowKeeping(dataInBuffer, size);
    // If the first growth failed, compareBuffer passes through unchanged and is freed below. If
    // this one fails, GrowKeeping has already freed it and the later free gets null.
    compareBuffer = dataInBuffer != nullptr ? GrowKeeping(compareBuffer, size) : compareBuffer;
    if (dataInBuffer == nullptr || compareBuffer == nullptr) {
        // Both go, so that the two never differ in size.
        BufferFree(dataInBuffer);
        BufferFree(compareBuffer);
        dataInBuffer = compareBuffer = nullptr;
        readLength = readCapacity = 0;
        return false;
    }
    readLength = readCapacity = size;
    return true;
}

bool DiskDevice::AllocateWriteBuffer(std::uint32_t size) {
    return AllocateAccessBuffer(size, currentAccessBuffer);
}

bool DiskDevice::AllocateAccessBuffer(std::uint32_t size, int index) {
    if (index < 0 || index >= static_cast<int>(std::size(accessBuffers))) return false;
    AccessBuffer& buffer = accessBuffers[index];
    const bool current = index == currentAccessBuffer;

    // Unlike the read buffer, a buffer that is already large enough keeps its bytes: only the
    // length changes, mirrored in writeLength for the current one.
    if (buffer.capacity >= size) {
        buffer.length = size;
        if (current) writeLength = size;
        return true;
    }

    buffer.data = GrowKeeping(buffer.data, size);
    buffer.capacity = buffer.length = buffer.data != nullptr ? size : 0;
    if (!current) return buffer.data != nullptr;

    // Growing moves the memory, so until this line writeBuffer still holds the freed address.
    writeBuffer = buffer.data;
    writeLength = buffer.length;
    writeCapacity = buffer.capacity;
    if (writeBuffer == nullptr) return false;
    return GrowSaveBuffer();
}

bool DiskDevice::GrowSaveBuffer() {
    if (saveCapacity >= writeCapacity) return true;

    // The save buffer is scratch space: its old contents need not survive.
    BufferFree(saveBuffer);
    saveBuffer = static_cast<std::uint8_t*>(BufferMalloc(writeCapacity));
    if (saveBuffer == nullptr) {
        saveLength = saveCapacity = 0;
        // The access buffer has already grown by now, yet it is given up with its contents, so a
        // failure leaves both buffers absent and a later request starts from nothing.
        AccessBuffer& current = accessBuffers[currentAccessBuffer];
        BufferFree(current.data);
        current = AccessBuffer{};
        writeBuffer = nullptr;
        writeLength = writeCapacity = 0;
        return false;
    }
    ZeroFill(saveBuffer, writeCapacity);
    saveLength = saveCapacity = writeCapacity;
    return true;
}

// The first `size` bytes are zero on success whether the block is reused or replaced, so no
// earlier command shows through.
bool DiskDevice::AllocateCommandBuffer(std::uint32_t size) {
    if (commandCapacity >= size) {
        commandLength = size;
        ZeroFill(commandBuffer, size);
        return true;
    }

    BufferFree(commandBuffer);
    commandBuffer = static_cast<std::uint8_t*>(BufferCalloc(size));
    commandLength = commandCapacity = commandBuffer != nullptr ? size : 0;
    return commandBuffer != nullptr;
}
