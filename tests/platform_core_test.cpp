// The common platform layer: per-thread last error, system error texts, the handle table, the
// wait step with its message pump, message boxes and library look-ups, all on a fake backend.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"

namespace {

using namespace platform;
using testsupport::FakeBackend;
using testsupport::ScopedBackend;

// The doubled backslashes are C++ escapes, so the string itself holds two backslashes, a dot, one
// backslash and the drive name.
const std::string kDrive = "\\\\.\\PhysicalDrive0";
const std::string kOtherDrive = "\\\\.\\PhysicalDrive1";
constexpr std::uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr std::uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Each test gets its own fake machine with one drive on it. The last error is reset because it
// belongs to the thread, and a number left by an earlier test on the same thread would otherwise
// still be there.
class PlatformCore : public ::testing::Test {
  protected:
    PlatformCore() : installed(fake) {
        fake->AddDevice(kDrive);
        SetLastError(ERROR_SUCCESS);
    }

    // A control the pass-through decoder does not know, answered by the device script.
    static constexpr std::uint32_t kGeometry = IOCTL_DISK_GET_DRIVE_GEOMETRY;

    // Must stay declared before the member below it. Members are built in declaration order, so
    // the backend exists when it is installed, and they are destroyed in reverse, so it is
    // uninstalled before this reference goes.
    std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
    ScopedBackend installed;
};

// ---------------------------------------------------------------------------------------------
// Last error

TEST_F(PlatformCore, FailingCallsSetTheirErrorOnTheCallingThreadOnly) {
    // A non-zero marker on the main thread. If the error were shared between threads, the worker's
    // failing close would replace it and the last check would see the wrong number.
    SetLastError(ERROR_CRC);
    std::uint32_t seenOnWorker = 0;
    std::thread worker([&] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a new thread starts clean
        EXPECT_FALSE(CloseHandle(0x7777));
        // Read inside the worker, because its last error cannot be asked for from another thread.
        seenOnWorker = GetLastError();
    });
    // The join orders the worker's write before the read below, which is why a plain integer is
    // enough.
    worker.join();
    EXPECT_EQ(seenOnWorker, ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_CRC);
}

TEST_F(PlatformCore, SuccessfulCallsLeaveTheLastErrorAlone) {
    // The marker is deliberately not ERROR_SUCCESS: a call that cleared the error on success would
    // be caught as well as one that set a new number.
    SetLastError(ERROR_SEM_TIMEOUT);
    HANDLE handle = CreateFile(kDrive, kReadWrite, kShareAll);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A zeroed block that is just the header, with no data area after it. With no ATA script set,
    // the fake lets the control succeed.
    std::uint8_t block[kIdeBlockHeaderSize] = {};
    std::uint32_t returned = 0;
    EXPECT_TRUE(IoControl(handle, IOCTL_IDE_PASS_THROUGH, block, sizeof block, &returned));
    QueryPerformanceCounter();
    WaitStep(0.5);
    HMODULE module = LoadLibrary("fmifs.dll");
    EXPECT_NE(GetProcAddress(module, "FormatEx"), 0u);
    FreeLibrary(module);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
}

TEST_F(PlatformCore, OpenFailureReportsTheBackendsErrorNumber) {
    // The drive exists in the fixture, so this open fails purely because of the scripted number.
    // The second open below names a drive that was not added and takes the fake's own not-found
    // path.
    fake->SetOpenError(kDrive, ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFile(kDrive, kReadWrite, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_EQ(CreateFile("\\\\.\\PhysicalDrive9", kReadWrite, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformCore, OpenPassesPathAccessAndShareToTheBackend) {
    HANDLE handle = CreateFile(kDrive, GENERIC_READ, FILE_SHARE_WRITE);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    auto calls = fake->OpenCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, kDrive);
    // The literal values pin the Windows bit assignments, which a comparison with the same
    // constants used in the call would not do.
    EXPECT_EQ(calls[0].access, 0x80000000u);
    EXPECT_EQ(calls[0].share, 0x2u);
    CloseHandle(handle);
}

TEST_F(PlatformCore, ADeviceFailureBecomesTheLastErrorOfTheControl) {
    // The script's false return makes the control fail, and the number it stores in its error
    // argument is what the caller then finds as last error.
    fake->SetAta(kDrive, [](AtaRequest&, AtaResult&, std::uint32_t& error) {
        error = ERROR_SEM_TIMEOUT;
        return false;
    });
    HANDLE handle = CreateFile(kDrive, kReadWrite, kShareAll);
    std::uint8_t block[kIdeBlockHeaderSize] = {};
    // Starts at a value no check expects, so the zero below proves that the failing control wrote
    // the count itself.
    std::uint32_t returned = 77;
    EXPECT_FALSE(IoControl(handle, IOCTL_IDE_PASS_THROUGH, block, sizeof block, &returned));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(returned, 0u);
    CloseHandle(handle);
}

TEST_F(PlatformCore, AFailureWithoutANumberIsNeverReportedAsSuccess) {
    // The callback fails but leaves its error argument untouched. The layer then supplies
    // ERROR_GEN_FAILURE, so a caller that got false does not read a last error meaning success.
    fake->SetAta(kDrive, [](AtaRequest&, AtaResult&, std::uint32_t&) { return false; });
    HANDLE handle = CreateFile(kDrive, kReadWrite, kShareAll);
    std::uint8_t block[kIdeBlockHeaderSize] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(IoControl(handle, IOCTL_IDE_PASS_THROUGH, block, sizeof block, &returned));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    CloseHandle(handle);
}

// ---------------------------------------------------------------------------------------------
// System error texts

TEST(SystemErrorText, GivesTheSystemsEnglishTextWithItsLineEnd) {
    const struct {
        std::uint32_t number;
        const char* text;
    } cases[] = {
        {5, "Access is denied.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {121, "The semaphore timeout period has expired.\r\n"},
        {1117, "The request could not be performed because of an I/O device error.\r\n"},
        {1167, "The device is not connected.\r\n"},
        {21, "The device is not ready.\r\n"},
        {23, "Data error (cyclic redundancy check).\r\n"},
        {31, "A device attached to the system is not functioning.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {0, "The operation completed successfully.\r\n"},
        {1, "Incorrect function.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {127, "The specified procedure could not be found.\r\n"},
        {995,
         "The I/O operation has been aborted because of either a thread exit or an application "
         "request.\r\n"},
        {112, "There is not enough space on the disk.\r\n"},
        {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
        {258, "The wait operation timed out.\r\n"},
        {1121,
         "A serial I/O operation completed because the timeout period expired. (The "
         "IOCTL_SERIAL_XOFF_COUNTER reached zero.)\r\n"},
        {1460, "This operation returned because the timeout period expired.\r\n"},
    };
    // The whole text is compared, final carriage return and line feed included, so code that puts
    // it inside a sentence has to strip them. The streamed number names the failing row.
    for (const auto& c : cases) EXPECT_EQ(SystemErrorText(c.number), c.text) << c.number;
}

TEST(SystemErrorText, EveryNumberTheLayerUsesHasALineEndedText) {
    const std::uint32_t numbers[] = {0,    1,    2,    3,    5,    6,   8,   13,   15,  19,  21,
                                     23,   24,   25,   27,   29,   30,  31,  32,   38,  50,  80,
                                     87,   112,  121,  122,  126,  127, 183, 234,  259, 995, 998,
                                     1117, 1167, 1168, 1450, 1784, 131, 258, 1121, 1460};
    for (std::uint32_t number : numbers) {
        std::string text = SystemErrorText(number);
        // At least one character besides the two of the line end. It is an assertion that stops
        // the test because the subtraction below would wrap around, and substr would throw, on a
        // text shorter than two.
        ASSERT_GE(text.size(), 3u) << number;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << number;
        // The first line end found must be the final one, so the text is a single line. For
        // "Access is denied." the size is 19 and the match is at 17, which is 19 - 2.
        EXPECT_EQ(text.find("\r\n"), text.size() - 2) << number;
    }
}

TEST(SystemErrorText, NumbersWithoutASystemTextGiveAnEmptyText) {
    // An unlisted number gives an empty string without even a line end, up to the largest 32-bit
    // value. Callers can test for emptiness to choose their own wording.
    for (std::uint32_t number : {4u, 9999u, 0xFFFFFFFFu}) EXPECT_EQ(SystemErrorText(number), "");
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(PlatformCore, HandlesAreDistinctSmallNonZeroNumbers) {
    fake->AddDevice(kOtherDrive);
    HANDLE first = CreateFile(kDrive, kReadWrite, kShareAll);
    HANDLE second = CreateFile(kOtherDrive, kReadWrite, kShareAll);
    // The first drive is opened a second time on purpose: a handle stands for one open, not for
    // one device, so it must differ from the first.
    HANDLE third = CreateFile(kDrive, kReadWrite, kShareAll);
    std::set<HANDLE> handles{first, second, third};
    EXPECT_EQ(handles.size(), 3u);
    for (HANDLE handle : handles) {
        // HANDLE is compared as a signed number here, so this rules out both zero and negative
        // values.
        EXPECT_GT(handle, 0);
        EXPECT_LT(handle, 0x10000000);
        EXPECT_TRUE(CloseHandle(handle));
    }
}

TEST_F(PlatformCore, ControlsOnUnknownOrClosedHandlesFailWithInvalidHandle) {
    HANDLE handle = CreateFile(kDrive, kReadWrite, kShareAll);
    // The rest of the test relies on this number being closed. Nothing is opened afterwards, so
    // the number cannot have been given out again.
    ASSERT_TRUE(CloseHandle(handle));
    std::uint8_t block[kIdeBlockHeaderSize] = {};
    std::uint32_t returned = 5;
    // Four ways to be invalid: closed already, the value a failed open returns, zero, and a number
    // that was not handed out.
    for (HANDLE bad : {handle, INVALID_HANDLE_VALUE, HANDLE{0}, HANDLE{0x12345}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(IoControl(bad, IOCTL_IDE_PASS_THROUGH, block, sizeof block, &returned));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(returned, 0u);
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The refusals happen at the handle table, before a device is involved, so the fake has seen
    // no request.
    EXPECT_TRUE(fake->Observed().empty());
}

TEST_F(PlatformCore, ClosingAHandleReleasesItsDevice) {
    HANDLE handle = CreateFile(kDrive, kReadWrite, kShareAll);
    EXPECT_EQ(fake->LiveDevices(), 1);
    CloseHandle(handle);
    EXPECT_EQ(fake->LiveDevices(), 0);
}

TEST_F(PlatformCore, AnOpenHandleKeepsItsDeviceAndBackendWhenAnotherBackendIsInstalled) {
    HANDLE handle = CreateFile(kDrive, kReadWrite, kShareAll);
    // A weak pointer watches the first backend without keeping it alive, so the test can tell when
    // its last owner lets go.
    std::weak_ptr<FakeBackend> firstBackend = fake;
    auto second = std::make_shared<FakeBackend>();
    second->AddDevice(kDrive);
    // The install returns the previous backend as an owning pointer. Dropping it at once, and the
    // fixture's pointer on the next line, removes the test's own references.
    InstallBackend(second).reset();
    fake.reset();
    // Only the open handle holds the first backend now.
    ASSERT_FALSE(firstBackend.expired());

    std::uint8_t block[kIdeBlockHeaderSize] = {};
    std::uint32_t returned = 0;
    EXPECT_TRUE(IoControl(handle, IOCTL_IDE_PASS_THROUGH, block, sizeof block, &returned));
    // The pointer from lock lives until the end of this statement, so it does not keep the backend
    // alive for the expiry check at the end.
    EXPECT_EQ(firstBackend.lock()->Observed().size(), 1u);
    EXPECT_TRUE(second->Observed().empty());

    EXPECT_TRUE(CloseHandle(handle));
    // Closing the handle releases its device and with it the last reference to the backend, which
    // is destroyed at that point.
    EXPECT_TRUE(firstBackend.expired());
}

TEST_F(PlatformCore, OtherControlsReachTheDevicesOwnHandler) {
    HANDLE handle = CreateFile(kDrive, kReadWrite, kShareAll);
    std::uint8_t block[24] = {};
    std::uint32_t returned = 9;
    // With no handler set, the fake refuses the control with ERROR_INVALID_FUNCTION and the count
    // is cleared from 9 to 0.
    EXPECT_FALSE(IoControl(handle, kGeometry, block, sizeof block, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(returned, 0u);

    fake->SetOtherControl(kDrive, [](std::uint32_t code, void* out, std::uint32_t size,
                                     std::uint32_t* bytes, std::uint32_t&) {
        // The number follows from the Windows control code layout: device type 7 shifted left by
        // 16 bits is 0x70000, and the function, method and access fields are zero.
        EXPECT_EQ(code, 0x70000u);
        static_cast<std::uint8_t*>(out)[0] = 0x42;
        *bytes = size;
        return true;
    });
    EXPECT_TRUE(IoControl(handle, kGeometry, block, sizeof block, &returned));
    EXPECT_EQ(block[0], 0x42);
    EXPECT_EQ(returned, 24u);
    CloseHandle(handle);
}

TEST_F(PlatformCore, HandlesOpenedOnManyThreadsAtOnceAreAllDistinct) {
    constexpr int kThreads = 8;
    constexpr int kOpensEach = 50;
    // One list per thread, all created up front. Each thread appends to its own list, so no lock
    // is needed and the outer vector does not move while they run.
    std::vector<std::vector<HANDLE>> opened(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value. By reference, a thread could see it after the loop had
        // moved on and write into another thread's list.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOpensEach; ++i)
                opened[t].push_back(CreateFile(kDrive, kReadWrite, kShareAll));
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<HANDLE> all;
    for (auto& list : opened) all.insert(list.begin(), list.end());
    // 8 threads with 50 opens each must give 400 different numbers. A handle given out twice would
    // collapse in the set and make it smaller.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kOpensEach));
    EXPECT_EQ(all.count(INVALID_HANDLE_VALUE), 0u);
    // The handles were opened on worker threads that have ended and are closed here on the main
    // thread, so the table is shared by the process rather than kept per thread.
    for (HANDLE handle : all) EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(fake->LiveDevices(), 0);
}

// ---------------------------------------------------------------------------------------------
// Clock and waiting

TEST_F(PlatformCore, CounterAndFrequencyComeFromTheActiveBackend) {
    fake->SetCounter(123'456'789);
    EXPECT_EQ(QueryPerformanceCounter(), 123'456'789);
    EXPECT_EQ(QueryPerformanceFrequency(), 1'000'000'000);
    // A zero frequency is passed through unchanged, so code that divides by the frequency has to
    // check for it.
    fake->SetFrequency(0);
    EXPECT_EQ(QueryPerformanceFrequency(), 0);
}

TEST_F(PlatformCore, AWaitStepIdlesTheBackendForTheRemainingTime) {
    fake->SetCounter(0);
    WaitStep(2.5);
    EXPECT_EQ(fake->IdleCalls(), 1);
    EXPECT_DOUBLE_EQ(fake->LastIdleRemaining(), 2.5);
    // The fake moves its clock by the time it was asked to idle: 2.5 seconds at 1,000,000,000
    // counts per second is 2,500,000,000, which no longer fits a signed 32-bit integer.
    EXPECT_EQ(QueryPerformanceCounter(), 2'500'000'000);
}

class MessagePump : public PlatformCore {
  protected:
    // The pumps installed by these tests capture locals of the test body, so none may stay
    // installed for a later test.
    ~MessagePump() override { ClearMessagePump(); }
};

TEST_F(MessagePump, RunsOnlyOnTheThreadThatInstalledIt) {
    std::atomic<int> pumped{0};
    SetMessagePump([&] { ++pumped; });

    // The worker's wait skips the pump but still idles the backend, which is why the idle count is
    // 1 while the pump count stays 0.
    std::thread worker([] { WaitStep(1.0); });
    worker.join();
    EXPECT_EQ(pumped, 0);
    EXPECT_EQ(fake->IdleCalls(), 1);

    WaitStep(1.0);
    EXPECT_EQ(pumped, 1);
    EXPECT_EQ(fake->IdleCalls(), 2);
}

TEST_F(MessagePump, AnInstallOnAnotherThreadMovesThePumpThere) {
    std::atomic<int> pumped{0};
    // The installing thread becomes the pump's owner and has ended before the wait below, so the
    // main thread's wait finds a pump that is not its own.
    std::thread installer([&] { SetMessagePump([&] { ++pumped; }); });
    installer.join();
    WaitStep(0.1);
    EXPECT_EQ(pumped, 0);
}

TEST_F(MessagePump, AThrowingPumpDoesNotEndTheWait) {
    // The exception is caught within the wait step, and the backend still idles for the full 3
    // seconds, as the idle count and the clock show.
    SetMessagePump([] { throw std::runtime_error("window gone"); });
    EXPECT_NO_THROW(WaitStep(3.0));
    EXPECT_EQ(fake->IdleCalls(), 1);
    EXPECT_EQ(QueryPerformanceCounter(), 3'000'000'000);
}

TEST_F(MessagePump, ClearedPumpIsNoLongerRun) {
    int pumped = 0;
    SetMessagePump([&] { ++pumped; });
    ClearMessagePump();
    WaitStep(0.1);
    EXPECT_EQ(pumped, 0);
}

// ---------------------------------------------------------------------------------------------
// Message boxes

class MessageBoxes : public ::testing::Test {
  protected:
    // A null handler restores the default route to standard error. It also drops a handler whose
    // captured locals ended with the test body.
    ~MessageBoxes() override { SetMessageBoxHandler(nullptr); }
};

TEST_F(MessageBoxes, WithoutAHandlerTheBoxGoesToStandardError) {
    ::testing::internal::CaptureStderr();
    // The default route prints the caption, a colon and the text on one line. The icon does not
    // appear in that output.
    ShowMessageBox("Cannot load fmifs.dll", "Error FS 002", MessageBoxIcon::Error);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error FS 002: Cannot load fmifs.dll\n");
}

TEST_F(MessageBoxes, TheInstalledHandlerReceivesTextCaptionAndIcon) {
    std::string text, caption;
    // Starts with a different icon from the one shown below, so the final check proves that the
    // handler stored it.
    MessageBoxIcon icon = MessageBoxIcon::Information;
    SetMessageBoxHandler([&](const std::string& t, const std::string& c, MessageBoxIcon i) {
        text = t;
        caption = c;
        icon = i;
    });
    ::testing::internal::CaptureStderr();
    ShowMessageBox("Disk not found", "Tarvolin", MessageBoxIcon::Warning);
    // An installed handler replaces the standard error output; the message does not go to both.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(text, "Disk not found");
    EXPECT_EQ(caption, "Tarvolin");
    EXPECT_EQ(icon, MessageBoxIcon::Warning);
}

// ---------------------------------------------------------------------------------------------
// Libraries

TEST_F(PlatformCore, EachStageOfALibraryLookUpFailsWithItsOwnError) {
    struct Stage {
        const char* name;
        // What the fake is told to do at each of the three stages; the next line holds the
        // expected outcome of the matching calls.
        bool loads, hasHandle, exports;
        bool loadOk, handleOk, procOk;
    };
    const Stage stages[] = {
        {"all present", true, true, true, true, true, true},
        {"library does not load", false, true, true, false, true, true},
        {"no module handle", true, false, true, true, false, true},
        {"entry point missing", true, true, false, true, true, false},
    };
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.name);
        auto backend = std::make_shared<FakeBackend>();
        // Installed on top of the fixture's backend for one row and removed at the end of the
        // iteration, so no row inherits the switches of the one before.
        ScopedBackend scoped(backend);
        backend->SetLibraryLoads("fmifs.dll", s.loads);
        backend->SetLibraryHasModuleHandle("fmifs.dll", s.hasHandle);
        backend->SetLibraryExports("fmifs.dll", "FormatEx", s.exports);

        SetLastError(ERROR_SUCCESS);
        HMODULE loaded = LoadLibrary("fmifs.dll");
        EXPECT_EQ(loaded != 0, s.loadOk);
        EXPECT_EQ(GetLastError(), s.loadOk ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);

        SetLastError(ERROR_SUCCESS);
        // The fake answers this from its own switch, independently of the load above: in the
        // second row the load fails and the module handle is still found.
        HMODULE module = GetModuleHandle("fmifs.dll");
        EXPECT_EQ(module != 0, s.handleOk);
        EXPECT_EQ(GetLastError(), s.handleOk ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);

        // In the row without a module handle there is nothing to look the entry point up in, so
        // its last expectation is not checked.
        if (module != 0) {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(GetProcAddress(module, "FormatEx") != 0, s.procOk);
            EXPECT_EQ(GetLastError(), s.procOk ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
        }
        if (loaded != 0) FreeLibrary(loaded);
    }
}

TEST_F(PlatformCore, OneLibraryHasOneModuleWhateverTheCaseOfItsName) {
    HMODULE loaded = LoadLibrary("FMIFS.DLL");
    // A name in another case reaches the module already loaded, so the two spellings share one
    // handle.
    EXPECT_EQ(GetModuleHandle("fmifs.dll"), loaded);
    EXPECT_NE(LoadLibrary("shell32.dll"), loaded);
    uintptr_t format = GetProcAddress(loaded, "FormatEx");
    uintptr_t check = GetProcAddress(loaded, "Chkdsk");
    EXPECT_NE(format, 0u);
    EXPECT_NE(check, 0u);
    EXPECT_NE(format, check);
    // Repeating a look-up gives the same address, so a caller may keep the value or ask again.
    EXPECT_EQ(GetProcAddress(loaded, "FormatEx"), format);
}

TEST_F(PlatformCore, LookUpsInAModuleThatWasNeverLoadedFail) {
    EXPECT_EQ(GetProcAddress(0, "FormatEx"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    SetLastError(ERROR_SUCCESS);
    // Freeing an unknown module reports ERROR_INVALID_HANDLE, unlike the look-up above, which
    // reports ERROR_MOD_NOT_FOUND. The call's result is not tested, so the last error is the
    // evidence.
    FreeLibrary(0x4242);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------------------------
// Backend selection

TEST(BackendSelection, InstallReturnsThePreviousBackendAndActivatesTheNewOne) {
    auto first = std::make_shared<FakeBackend>();
    auto second = std::make_shared<FakeBackend>();
    ScopedBackend outer(first);
    EXPECT_EQ(&ActiveBackend(), first.get());
    std::shared_ptr<Backend> previous = InstallBackend(second);
    EXPECT_EQ(previous, first);
    EXPECT_EQ(&ActiveBackend(), second.get());
    // Puts the first backend back so that the scope guard ends with the backend it installed still
    // active.
    InstallBackend(previous);
    EXPECT_EQ(&ActiveBackend(), first.get());
}

// A thread that holds its machine keeps it, its clock, waits and opens, while another machine is
// installed; other threads work on the installed one, and the hold ends with its scope.
TEST(BackendSelection, AHeldMachineAnswersItsThreadWhileAnotherIsInstalled) {
    auto first = std::make_shared<FakeBackend>();
    auto second = std::make_shared<FakeBackend>();
    // Different counter values show which machine answered each clock query below.
    first->SetCounter(111);
    second->SetCounter(222);
    first->AddDevice(kDrive);  // only the first machine has the drive
    ScopedBackend outer(first);
    {
        // The hold takes the machine active when it is made, so it must come before the install on
        // the next line.
        const MachineHold hold;
        InstallBackend(second);
        EXPECT_EQ(&ActiveBackend(), first.get());
        EXPECT_EQ(QueryPerformanceCounter(), 111);
        std::int64_t elsewhere = 0;
        // The temporary thread is joined in the same statement, so its result can be read safely
        // on the next line. It has no hold and therefore reads 222 from the installed machine.
        std::thread([&] { elsewhere = QueryPerformanceCounter(); }).join();
        EXPECT_EQ(elsewhere, 222);
        // The second machine has no such drive, so an open that went there would fail. Success
        // shows that opens follow the hold too.
        const HANDLE drive = CreateFile(kDrive, kReadWrite, kShareAll);
        EXPECT_NE(drive, INVALID_HANDLE_VALUE);
        CloseHandle(drive);
        {
            // A nested hold takes the machine this thread already holds, not the installed one.
            // When it ends the outer hold is still in force, as the wait after it idles the first
            // machine.
            const MachineHold inner;
            EXPECT_EQ(QueryPerformanceCounter(), 111);
        }
        WaitStep(1.0);
        EXPECT_EQ(first->IdleCalls(), 1);
        EXPECT_EQ(second->IdleCalls(), 0);
    }
    // The install made during the hold was not lost: once the hold is gone, this thread sees the
    // second machine as well.
    EXPECT_EQ(&ActiveBackend(), second.get());
    EXPECT_EQ(QueryPerformanceCounter(), 222);
}

// No machine is made behind a program's back: a call before one is installed ends the program
// with a line that says what is missing, not with a machine of the platform's own choosing.
TEST(BackendSelectionDeathTest, ACallWithNoMachineInstalledEndsWithAMessage) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork, which suits a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Installing a null pointer creates the state under test, with no machine present, and the
    // guard ends it with the scope.
    ScopedBackend none(nullptr);
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the constants
        // they use are at namespace scope.
        void (*call)();
    } calls[] = {
        {"clock", [] { QueryPerformanceCounter(); }},
        {"wait", [] { WaitStep(0.001); }},
        {"open", [] { CreateFile(kDrive, kReadWrite, kShareAll); }},
        {"active", [] { ActiveBackend(); }},
    };
    // Each call dies in its own child process, so the loop goes on to the next. The pattern is
    // matched against the child's standard error and wants both the complaint and the name of the
    // function to call.
    for (const auto& c : calls)
        EXPECT_DEATH(c.call(), "no machine is installed.*platform::InstallBackend") << c.name;
}

}  // namespace
