// Construction and destruction of the drive object, the format-library look-ups, the stop
// request of the media tests and the transfer limit of a handle.
#include "disklib/drive/disk_device.h"

#include <cstdlib>

#include "disklib/drive/buffer_memory.h"

namespace {

constexpr std::uint32_t kInitialBufferBytes = 262144;
constexpr const char* kFormatLibraryCaption = "Error FS 002";

std::uint8_t* AllocateUncleared(std::uint32_t size) {
    return static_cast<std::uint8_t*>(BufferMalloc(size));
}

void ShowLibraryError(const std::string& text) {
    platform::ShowMessageBox(text, kFormatLibraryCaption, platform::MessageBoxIcon::Error);
}

}  // namespace

DiskDevice::DiskDevice(std::string path) : devicePath(std::move(path)) {
    stopFlag = 0;
    stopResult = kUserCancel;
    handle = INVALID_HANDLE_VALUE;
    dumpName.clear();
    dumpFolder.clear();
    preferredDumpFolder.clear();

    // The data-in and compare buffers exist together or not at all.
    dataInBuffer = AllocateUncleared(kInitialBufferBytes);
    compareBuffer = dataInBuffer != nullptr ? AllocateUncleared(kInitialBufferBytes) : nullptr;
    if (compareBuffer == nullptr) {
        BufferFree(dataInBuffer);
        dataInBuffer = nullptr;
    } else {
        readLength = readCapacity = kInitialBufferBytes;
    }

    // A write without a fill sends the buffer as it is: zeros, never what the heap held.
    for (AccessBuffer& buffer : accessBuffers) {
        buffer.data = static_cast<std::uint8_t*>(BufferCalloc(kInitialBufferBytes));
        buffer.capacity = buffer.length = buffer.data != nullptr ? kInitialBufferBytes : 0;
    }
    currentAccessBuffer = 0;
    writeBuffer = accessBuffers[0].data;
    writeLength = accessBuffers[0].length;
    writeCapacity = accessBuffers[0].capacity;

    if (writeCapacity > 0) {
        saveBuffer = AllocateUncleared(writeCapacity);
        if (saveBuffer != nullptr) saveLength = saveCapacity = writeCapacity;
    }

    commandBuffer = AllocateUncleared(kInitialBufferBytes);
    if (commandBuffer != nullptr) commandLength = commandCapacity = kInitialBufferBytes;

    formatLibraryLoaded = LoadFormatLibrary();
    shellFormatLoaded = LoadShellFormat();
    Reseed();
    vuProtocol = 1;
}

DiskDevice::~DiskDevice() {
    if (formatModule != 0) platform::FreeLibrary(formatModule);
    if (shellModule != 0) platform::FreeLibrary(shellModule);
    BufferFree(dataInBuffer);
    // writeBuffer is the current access buffer's memory and goes with it.
    for (AccessBuffer& buffer : accessBuffers) BufferFree(buffer.data);
    BufferFree(compareBuffer);
    BufferFree(saveBuffer);
    BufferFree(commandBuffer);
}

bool DiskDevice::LoadFormatLibrary() {
    bool found =
        LoadLibraryEntryPoints("fmifs.dll", "FormatEx", "EnableVolumeCompression", formatModule);
    if (!found) formatEx = enableVolumeCompression = 0;
    return found;
}

bool DiskDevice::LoadShellFormat() {
    bool found = LoadLibraryEntryPoints("Shell32.dll", "SHFormatDrive", nullptr, shellModule);
    if (!found) shFormatDrive = 0;
    return found;
}

// Loads `library` and looks up `entryPoint` (and `secondEntryPoint` when given). Each failing
// stage but the second entry point tells the user; a failure releases the library at once, so
// the module is left 0 and the destructor does not release it a second time.
bool DiskDevice::LoadLibraryEntryPoints(const char* library, const char* entryPoint,
                                        const char* secondEntryPoint, platform::HMODULE& module) {
    const std::string name = library;
    module = platform::LoadLibrary(name);
    if (module == 0) {
        ShowLibraryError("LoadLibrary:\n" + name + " not found.");
        return false;
    }
    auto release = [&module] {
        platform::FreeLibrary(module);
        module = 0;
    };

    platform::HMODULE moduleHandle = platform::GetModuleHandle(name);
    if (moduleHandle == 0) {
        release();
        ShowLibraryError("GetModuleHandle:\nCan't get module handle of " + name + ".");
        return false;
    }

    std::uintptr_t first = platform::GetProcAddress(moduleHandle, entryPoint);
    if (first == 0) {
        release();
        ShowLibraryError("GetFunctionHandle:\nCan't get function handle of " +
                         std::string(entryPoint) + ".");
        return false;
    }
    if (secondEntryPoint == nullptr) {
        shFormatDrive = first;
        return true;
    }

    formatEx = first;
    enableVolumeCompression = platform::GetProcAddress(moduleHandle, secondEntryPoint);
    if (enableVolumeCompression == 0) {
        release();
        return false;
    }
    return true;
}

void DiskDevice::CancelTest() {
    // The result first: a test that sees the flag must also see the result it is to return.
    stopResult.store(kUserCancel);
    stopFlag.store(1);
    testTimer.AbortWait();
}

std::uint32_t DiskDevice::MaximumTransferLength(HANDLE deviceHandle) {
    if (deviceHandle != limitHandle) {
        std::uint32_t bytes = 0;
        // A handle the platform does not know has no limit to tell; its command fails anyway.
        if (!platform::GetMaximumTransferLength(deviceHandle, &bytes)) bytes = 0;
        limitHandle = deviceHandle;
        limitBytes = bytes;
    }
    return limitBytes;
}
