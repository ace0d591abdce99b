/*
 * Plays the platform backend in memory, so tests can script devices, clock, libraries and device
 * tree and then look at what the code under test did. Open hands out devices that share one locked
 * state with the backend; each command is recorded there first, then answered by the script set
 * for its path or by a default success. The clock moves only when a test or Idle moves it. The
 * mutex is not recursive, so no method may call another locking one while it holds the lock.
 */
#include "tests/support/fake_backend.h"

#include <cstring>
#include <utility>

#include "platform/name_case.h"

namespace testsupport {

using platform::Lower;

namespace {

// The behaviour set for one path. An empty function means the default answer, and an openError of
// 0 lets the device open.
struct DeviceScript {
    std::uint32_t openError = 0;
    AtaScript ata;
    ScsiScript scsi;
    OtherControlScript other;
};

}  // namespace

// Held by shared pointer in the backend and in each open device, so a device that outlives its
// backend can still lock the mutex and record.
struct FakeBackend::State {
    // Mutable because ScriptOf is const and still has to lock.
    mutable std::mutex mutex;
    std::map<std::string, DeviceScript> devices;
    std::vector<ObservedControl> observed;
    std::vector<ExecutedAta> executedAta;
    std::vector<ExecutedScsi> executedScsi;
    std::vector<OpenCall> openCalls;
    std::map<std::string, int> openCounts;
    int liveDevices = 0;

    std::int64_t counter = 0;
    // At this default one tick is a nanosecond, which matches the factor 1e9 in AdvanceSeconds and
    // Idle.
    std::int64_t frequency = 1'000'000'000;
    int idleCalls = 0;
    double lastIdleRemaining = 0;

    // Library names compare as the system compares them: without regard to case.
    std::set<std::string> librariesNotLoading;
    // This set and its neighbours hold exceptions only: a library no test has named loads, has a
    // module handle and exports whatever is asked for.
    std::set<std::string> librariesWithoutHandle;
    std::set<std::pair<std::string, std::string>> missingExports;

    // Tells a tree that was set to null from one that was never set; only the latter falls back to
    // the base class.
    bool treeGiven = false;
    std::shared_ptr<const platform::DeviceTreeSnapshot> tree;
    bool reenumerateFails = false;
    int reenumerateCalls = 0;

    // Scripts are copied out under the lock and run outside it, so a script may call back
    // into the backend.
    DeviceScript ScriptOf(const std::string& path) const {
        std::lock_guard lock(mutex);
        auto it = devices.find(path);
        // A path that is no longer listed yields an empty script, so a device still open after
        // RemoveDevice goes on with the default answers.
        return it == devices.end() ? DeviceScript{} : it->second;
    }
};

// Succeeds with the request's registers echoed back, apart from two that are replaced. SetAta puts
// a script in its place.
bool DefaultAtaAnswer(platform::AtaRequest& request, platform::AtaResult& result) {
    std::memcpy(result.current, request.current, sizeof result.current);
    std::memcpy(result.previous, request.previous, sizeof result.previous);
    // Has to follow the copies, which would otherwise bring the request's own features and command
    // values into the result.
    result.current[platform::kFeatures] = 0x00;
    result.current[platform::kCommand] = 0x50;
    if (request.direction == platform::DataDirection::In && request.data != nullptr) {
        // Each byte is computed from its index, so a test can work out the data it should receive.
        for (std::uint32_t i = 0; i < request.length; ++i) request.data[i] = FakeDataByte(i);
    }
    // A transfer in either direction counts as complete: a length of 512 reports 512, while a
    // request without data reports 0 whatever its length says.
    result.transferred = request.direction == platform::DataDirection::None ? 0 : request.length;
    return true;
}

bool DefaultScsiAnswer(platform::ScsiRequest& request, platform::ScsiResult& result) {
    result.status = 0;
    result.senseLength = 0;
    if (request.direction == platform::DataDirection::In && request.data != nullptr) {
        for (std::uint32_t i = 0; i < request.length; ++i) request.data[i] = FakeDataByte(i);
    }
    result.transferred = request.direction == platform::DataDirection::None ? 0 : request.length;
    return true;
}

namespace {

// Keeps only its path and the shared state. The script is looked up again for each command, so one
// changed after Open takes effect on the next call.
class FakeDevice : public platform::Device {
  public:
    // Does not count itself as live: Open does that while holding the mutex, and locking it here
    // would deadlock.
    FakeDevice(std::shared_ptr<FakeBackend::State> state, std::string path)
        : state(std::move(state)), path(std::move(path)) {}

    // Takes the lock, so a device must not be destroyed by code that already holds it.
    ~FakeDevice() override {
        std::lock_guard lock(state->mutex);
        --state->liveDevices;
    }

    bool ExecuteAta(platform::AtaRequest& request, platform::AtaResult& result,
                    std::uint32_t& error) override {
        {
            // Recorded before the answer, so a command that its script fails is listed too.
            // Outgoing bytes are copied, because the caller's buffer may be gone by the time a
            // test looks at the record.
            ExecutedAta record{path, request, {}};
            if (request.direction == platform::DataDirection::Out && request.data != nullptr)
                record.dataOut.assign(request.data, request.data + request.length);
            // The inner scope releases the lock before ScriptOf takes the same mutex.
            std::lock_guard lock(state->mutex);
            state->executedAta.push_back(std::move(record));
        }
        DeviceScript script = state->ScriptOf(path);
        if (script.ata) return script.ata(request, result, error);
        return DefaultAtaAnswer(request, result);
    }

    bool ExecuteScsi(platform::ScsiRequest& request, platform::ScsiResult& result,
                     std::uint32_t& error) override {
        {
            ExecutedScsi record{path, request, {}};
            if (request.direction == platform::DataDirection::Out && request.data != nullptr)
                record.dataOut.assign(request.data, request.data + request.length);
            std::lock_guard lock(state->mutex);
            state->executedScsi.push_back(std::move(record));
        }
        DeviceScript script = state->ScriptOf(path);
        if (script.scsi) return script.scsi(request, result, error);
        return DefaultScsiAnswer(request, result);
    }

    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        DeviceScript script = state->ScriptOf(path);
        if (script.other) return script.other(controlCode, block, blockSize, bytesReturned, error);
        // Without a script the base class decides, unlike ATA and SCSI commands, which have a
        // default answer here.
        return Device::OtherIoControl(controlCode, block, blockSize, bytesReturned, error);
    }

    void Observe(std::uint32_t controlCode, const void* block, std::uint32_t blockSize,
                 const std::uint8_t* data, std::uint32_t dataLength) override {
        // Block and data are copied for the same reason as in ExecuteAta; a null pointer leaves
        // its vector empty, whatever length came with it.
        ObservedControl record{path, controlCode, {}, {}};
        if (block != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(block);
            record.block.assign(bytes, bytes + blockSize);
        }
        if (data != nullptr) record.data.assign(data, data + dataLength);
        std::lock_guard lock(state->mutex);
        state->observed.push_back(std::move(record));
    }

  private:
    std::shared_ptr<FakeBackend::State> state;
    std::string path;
};

}  // namespace

FakeBackend::FakeBackend() : state(std::make_shared<State>()) {}
FakeBackend::~FakeBackend() = default;

void FakeBackend::AddDevice(const std::string& path) {
    std::lock_guard lock(state->mutex);
    // Indexing creates an entry with no scripts if there is none, and leaves an existing one as it
    // was.
    state->devices[path];
}

void FakeBackend::SetOpenError(const std::string& path, std::uint32_t error) {
    std::lock_guard lock(state->mutex);
    // Also adds the path when it is new, as the script setters below do, so AddDevice is not
    // needed first. An error of 0 makes the path open again.
    state->devices[path].openError = error;
}

void FakeBackend::SetAta(const std::string& path, AtaScript script) {
    std::lock_guard lock(state->mutex);
    state->devices[path].ata = std::move(script);
}

void FakeBackend::SetScsi(const std::string& path, ScsiScript script) {
    std::lock_guard lock(state->mutex);
    state->devices[path].scsi = std::move(script);
}

void FakeBackend::SetOtherControl(const std::string& path, OtherControlScript script) {
    std::lock_guard lock(state->mutex);
    state->devices[path].other = std::move(script);
}

// Later opens fail with ERROR_FILE_NOT_FOUND. Devices already open stay alive and counted, but
// lose their scripts.
void FakeBackend::RemoveDevice(const std::string& path) {
    std::lock_guard lock(state->mutex);
    state->devices.erase(path);
}

std::vector<ObservedControl> FakeBackend::Observed() const {
    std::lock_guard lock(state->mutex);
    return state->observed;
}

std::vector<ExecutedAta> FakeBackend::ExecutedAtaCommands() const {
    std::lock_guard lock(state->mutex);
    return state->executedAta;
}

std::vector<ExecutedScsi> FakeBackend::ExecutedScsiCommands() const {
    std::lock_guard lock(state->mutex);
    return state->executedScsi;
}

int FakeBackend::OpenCount(const std::string& path) const {
    std::lock_guard lock(state->mutex);
    auto it = state->openCounts.find(path);
    return it == state->openCounts.end() ? 0 : it->second;
}

int FakeBackend::LiveDevices() const {
    std::lock_guard lock(state->mutex);
    return state->liveDevices;
}

std::vector<FakeBackend::OpenCall> FakeBackend::OpenCalls() const {
    std::lock_guard lock(state->mutex);
    return state->openCalls;
}

// Forgets commands and opens only. Scripts, the clock, the count of live devices and the idle and
// reenumerate counts stay.
void FakeBackend::ClearRecords() {
    std::lock_guard lock(state->mutex);
    state->observed.clear();
    state->executedAta.clear();
    state->executedScsi.clear();
    state->openCalls.clear();
    state->openCounts.clear();
}

void FakeBackend::SetCounter(std::int64_t nanoseconds) {
    std::lock_guard lock(state->mutex);
    state->counter = nanoseconds;
}

void FakeBackend::AdvanceSeconds(double seconds) {
    std::lock_guard lock(state->mutex);
    // Fractions of a tick are cut off; 0.5 seconds adds 500000000.
    state->counter += static_cast<std::int64_t>(seconds * 1e9);
}

void FakeBackend::SetFrequency(std::int64_t frequency) {
    std::lock_guard lock(state->mutex);
    state->frequency = frequency;
}

int FakeBackend::IdleCalls() const {
    std::lock_guard lock(state->mutex);
    return state->idleCalls;
}

double FakeBackend::LastIdleRemaining() const {
    std::lock_guard lock(state->mutex);
    return state->lastIdleRemaining;
}

void FakeBackend::SetLibraryLoads(const std::string& library, bool loads) {
    std::lock_guard lock(state->mutex);
    if (loads)
        state->librariesNotLoading.erase(Lower(library));
    else
        state->librariesNotLoading.insert(Lower(library));
}

void FakeBackend::SetLibraryHasModuleHandle(const std::string& library, bool has) {
    std::lock_guard lock(state->mutex);
    if (has)
        state->librariesWithoutHandle.erase(Lower(library));
    else
        state->librariesWithoutHandle.insert(Lower(library));
}

void FakeBackend::SetLibraryExports(const std::string& library, const std::string& entryPoint,
                                    bool exports) {
    std::lock_guard lock(state->mutex);
    // Only the library name is lowered; the entry point must match in case, here and in
    // LibraryExports.
    auto key = std::make_pair(Lower(library), entryPoint);
    if (exports)
        state->missingExports.erase(key);
    else
        state->missingExports.insert(key);
}

// Access and share are recorded but do not affect the outcome. On success error is left as the
// caller had it.
std::unique_ptr<platform::Device> FakeBackend::Open(const std::string& path, std::uint32_t access,
                                                    std::uint32_t share, std::uint32_t& error) {
    std::lock_guard lock(state->mutex);
    // Noted before the lookup, so refused opens appear in OpenCalls, while OpenCount counts only
    // those that succeeded.
    state->openCalls.push_back({path, access, share});
    auto it = state->devices.find(path);
    if (it == state->devices.end()) {
        error = platform::ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (it->second.openError != 0) {
        error = it->second.openError;
        return nullptr;
    }
    ++state->openCounts[path];
    // Balanced by the destructor of FakeDevice.
    ++state->liveDevices;
    return std::make_unique<FakeDevice>(state, path);
}

std::int64_t FakeBackend::Counter() {
    std::lock_guard lock(state->mutex);
    return state->counter;
}

std::int64_t FakeBackend::Frequency() {
    std::lock_guard lock(state->mutex);
    return state->frequency;
}

// Returns at once and moves the clock on by the time asked for, so a loop that waits for a
// deadline gets there without real delay: 0.25 seconds adds 250000000 ticks. Zero or a negative
// time is counted and noted but leaves the clock alone.
void FakeBackend::Idle(double remainingSeconds) {
    std::lock_guard lock(state->mutex);
    ++state->idleCalls;
    state->lastIdleRemaining = remainingSeconds;
    if (remainingSeconds > 0) state->counter += static_cast<std::int64_t>(remainingSeconds * 1e9);
}

bool FakeBackend::LibraryLoads(const std::string& library) {
    std::lock_guard lock(state->mutex);
    return state->librariesNotLoading.count(Lower(library)) == 0;
}

bool FakeBackend::LibraryHasModuleHandle(const std::string& library) {
    std::lock_guard lock(state->mutex);
    return state->librariesWithoutHandle.count(Lower(library)) == 0;
}

bool FakeBackend::LibraryExports(const std::string& library, const std::string& entryPoint) {
    std::lock_guard lock(state->mutex);
    return state->missingExports.count({Lower(library), entryPoint}) == 0;
}

void FakeBackend::SetDeviceTree(std::shared_ptr<const platform::DeviceTreeSnapshot> tree) {
    std::lock_guard lock(state->mutex);
    state->treeGiven = true;
    state->tree = std::move(tree);
}

void FakeBackend::SetReenumerateFails(bool fails) {
    std::lock_guard lock(state->mutex);
    state->reenumerateFails = fails;
}

int FakeBackend::ReenumerateCalls() const {
    std::lock_guard lock(state->mutex);
    return state->reenumerateCalls;
}

// The lock ends before the base class is asked, so that call may use this backend's locking
// methods.
std::shared_ptr<const platform::DeviceTreeSnapshot> FakeBackend::DeviceTree() {
    {
        std::lock_guard lock(state->mutex);
        if (state->treeGiven) return state->tree;
    }
    return Backend::DeviceTree();
}

bool FakeBackend::Reenumerate() {
    std::lock_guard lock(state->mutex);
    // Counted whether or not the call is set to fail.
    ++state->reenumerateCalls;
    return !state->reenumerateFails;
}

// Keeps what InstallBackend returns and installs it again on destruction, so nested scopes must
// end in reverse order for the outermost backend to come back.
ScopedBackend::ScopedBackend(std::shared_ptr<platform::Backend> backend)
    : previous(platform::InstallBackend(std::move(backend))) {}

ScopedBackend::~ScopedBackend() {
    platform::InstallBackend(std::move(previous));
}

}  // namespace testsupport
