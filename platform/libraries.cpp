// System libraries as opaque module numbers whose presence the backend answers for.
#include <map>
#include <mutex>

#include "platform/backend.h"
#include "platform/backend_state.h"
#include "platform/name_case.h"
#include "platform/platform.h"

namespace platform {

namespace {

struct Module {
    std::string name;  // as first given
    // Only LoadLibrary raises this count. At zero the module still keeps its number and its entry
    // points.
    int references = 0;
    std::map<std::string, std::uintptr_t> entryPoints;
};

// Guards both maps. The backend is asked only while this lock is not held.
std::mutex moduleMutex;
std::map<HMODULE, Module> modules;
std::map<std::string, HMODULE> moduleByName;  // lower-case name
// Numbers shaped like load addresses; they only need to be non-zero and distinct.
constexpr HMODULE kFirstModule = 0x10000000;
constexpr HMODULE kModuleStride = 0x00100000;
constexpr std::uintptr_t kEntryPointStride = 0x10;

// Library names compare without regard to case, as the system's loader compares them.
HMODULE ModuleFor(const std::string& name) {
    std::string key = Lower(name);
    auto it = moduleByName.find(key);
    if (it != moduleByName.end()) return it->second;
    // Entries are never erased, so the current size gives an unused number: the first module gets
    // 0x10000000, the second 0x10100000.
    HMODULE module = kFirstModule + kModuleStride * modules.size();
    modules[module].name = name;
    moduleByName[key] = module;
    return module;
}

}  // namespace

HMODULE LoadLibrary(const std::string& name) {
    if (name.empty() || !detail::CurrentBackend()->LibraryLoads(name)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::lock_guard lock(moduleMutex);
    HMODULE module = ModuleFor(name);
    ++modules[module].references;
    return module;
}

// Takes no reference, so a handle obtained only this way makes FreeLibrary fail with
// ERROR_INVALID_HANDLE.
HMODULE GetModuleHandle(const std::string& name) {
    if (name.empty() || !detail::CurrentBackend()->LibraryHasModuleHandle(name)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::lock_guard lock(moduleMutex);
    return ModuleFor(name);
}

std::uintptr_t GetProcAddress(HMODULE module, const std::string& name) {
    std::string library;
    {
        std::lock_guard lock(moduleMutex);
        auto it = modules.find(module);
        if (it == modules.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // The name is copied so that the backend can be asked about it after the lock is released.
        library = it->second.name;
    }
    if (name.empty() || !detail::CurrentBackend()->LibraryExports(library, name)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    std::lock_guard lock(moduleMutex);
    // The module found above is still present, since no function removes one, so this lookup never
    // creates an entry.
    Module& entry = modules[module];
    auto found = entry.entryPoints.find(name);
    if (found != entry.entryPoints.end()) return found->second;
    // Adding one keeps the first address apart from the module number itself: in module 0x10000000
    // the first name gets 0x10000010 and the second 0x10000020. A repeated name returns its
    // earlier address.
    std::uintptr_t address = module + kEntryPointStride * (entry.entryPoints.size() + 1);
    entry.entryPoints[name] = address;
    return address;
}

void FreeLibrary(HMODULE module) {
    std::lock_guard lock(moduleMutex);
    auto it = modules.find(module);
    if (it == modules.end() || it->second.references == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return;
    }
    --it->second.references;
}

}  // namespace platform
