/*
 * Checks the parts of DiskDevice around its construction and its links to the caller: loading the
 * format libraries, the stop request, the progress targets and the reply log helpers. A fake
 * backend stands in for the platform and can be told which library step fails, while a recorder
 * gathers the message boxes. Most tests build the device in their own body, because the backend
 * has to be prepared before the constructor looks up the libraries. The stop request is also tried
 * across two threads on a real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"

namespace {

// One recorded box, copied out of the handler's arguments so that it can be examined after the
// call.
struct ShownBox {
    std::string text;
    std::string caption;
    platform::MessageBoxIcon icon;
};

// Collects the message boxes the code under test shows, instead of putting them on screen.
class MessageBoxRecorder {
  public:
    MessageBoxRecorder() {
        // The handler keeps a pointer to this recorder, so the recorder must outlive every call
        // that may show a box.
        platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                              platform::MessageBoxIcon icon) {
            shown.push_back({text, caption, icon});
        });
    }
    // Removes the handler before `shown` is destroyed.
    ~MessageBoxRecorder() { platform::SetMessageBoxHandler(nullptr); }
    std::vector<ShownBox> shown;
};

class DriveObject : public ::testing::Test {
  protected:
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    MessageBoxRecorder boxes;
};

TEST_F(DriveObject, ConstructionStartsWithNoStopRequestAndNoOpenHandle) {
    DiskDevice device("kept path");
    EXPECT_EQ(device.stopFlag.load(), 0);
    // The result already holds 2 before any cancel, the same value CancelTest stores. Only
    // stopFlag tells whether a stop was requested.
    EXPECT_EQ(device.stopResult.load(), 2);
    EXPECT_EQ(device.handle, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(device.devicePath, "kept path");
    EXPECT_TRUE(device.dumpName.empty());
    EXPECT_TRUE(device.dumpFolder.empty());
    EXPECT_TRUE(device.preferredDumpFolder.empty());
    EXPECT_EQ(device.vuProtocol, 1);
    // An empty function converts to false; in that state the progress updaters write to their
    // targets directly.
    EXPECT_FALSE(device.syncCall);
    EXPECT_TRUE(device.FormatLibraryLoaded());
    EXPECT_TRUE(device.ShellFormatLoaded());
    EXPECT_TRUE(boxes.shown.empty());
}

// One row of the failure table: how to spoil the backend, the box text expected, and which of the
// two libraries should still count as loaded.
struct LibraryFailure {
    const char* name;
    std::function<void(testsupport::FakeBackend&)> breakIt;
    const char* text;
    bool formatLoaded;
    bool shellLoaded;
};

TEST_F(DriveObject, EachFailingStageOfTheFormatLibrariesShowsItsOwnErrorBox) {
    // For each library the rows go through loading, the module handle and the exported function. A
    // failure in one library must not affect the other, so exactly one of the two flags is false
    // in each row.
    const LibraryFailure cases[] = {
        {"fmifs.dll does not load",
         [](testsupport::FakeBackend& f) { f.SetLibraryLoads("fmifs.dll", false); },
         "LoadLibrary:\nfmifs.dll not found.", false, true},
        {"fmifs.dll has no module handle",
         [](testsupport::FakeBackend& f) { f.SetLibraryHasModuleHandle("fmifs.dll", false); },
         "GetModuleHandle:\nCan't get module handle of fmifs.dll.", false, true},
        {"FormatEx is missing",
         [](testsupport::FakeBackend& f) { f.SetLibraryExports("fmifs.dll", "FormatEx", false); },
         "GetFunctionHandle:\nCan't get function handle of FormatEx.", false, true},
        {"Shell32.dll does not load",
         [](testsupport::FakeBackend& f) { f.SetLibraryLoads("Shell32.dll", false); },
         "LoadLibrary:\nShell32.dll not found.", true, false},
        {"Shell32.dll has no module handle",
         [](testsupport::FakeBackend& f) { f.SetLibraryHasModuleHandle("Shell32.dll", false); },
         "GetModuleHandle:\nCan't get module handle of Shell32.dll.", true, false},
        {"SHFormatDrive is missing",
         [](testsupport::FakeBackend& f) {
             f.SetLibraryExports("Shell32.dll", "SHFormatDrive", false);
         },
         "GetFunctionHandle:\nCan't get function handle of SHFormatDrive.", true, false},
    };
    for (const LibraryFailure& c : cases) {
        SCOPED_TRACE(c.name);
        auto broken = std::make_shared<testsupport::FakeBackend>();
        c.breakIt(*broken);
        // Takes over from the fixture's backend for this pass and has to be installed before the
        // device is constructed below.
        testsupport::ScopedBackend brokenInstalled(broken);
        // The recorder lives through all passes, so boxes from the previous one would spoil the
        // count.
        boxes.shown.clear();

        DiskDevice device("");
        // Stops the test here if no box was shown, since the lines below index the first element.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].caption, "Error FS 002");
        EXPECT_EQ(boxes.shown[0].icon, platform::MessageBoxIcon::Error);
        EXPECT_EQ(device.FormatLibraryLoaded(), c.formatLoaded);
        EXPECT_EQ(device.ShellFormatLoaded(), c.shellLoaded);
        // The rest of the object is built as usual.
        EXPECT_NE(device.writeBuffer, nullptr);
        EXPECT_EQ(device.vuProtocol, 1);
    }
}

TEST_F(DriveObject, AMissingVolumeCompressionEntryPointFailsTheLibraryWithoutABox) {
    // This entry point is required as well: without it the library counts as not loaded, but
    // unlike a missing FormatEx it is not reported to the user.
    fake->SetLibraryExports("fmifs.dll", "EnableVolumeCompression", false);
    DiskDevice device("");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(device.FormatLibraryLoaded());
    EXPECT_TRUE(device.ShellFormatLoaded());
}

TEST_F(DriveObject, ALibraryReleasedAfterAFailedLookUpIsNotReleasedAgainAtDestruction) {
    // Releasing a module no longer held is an invalid-handle error of the platform.
    const std::function<void(testsupport::FakeBackend&)> breaks[] = {
        [](testsupport::FakeBackend&) {},
        [](testsupport::FakeBackend& f) { f.SetLibraryHasModuleHandle("fmifs.dll", false); },
        [](testsupport::FakeBackend& f) { f.SetLibraryExports("fmifs.dll", "FormatEx", false); },
        [](testsupport::FakeBackend& f) {
            f.SetLibraryExports("fmifs.dll", "EnableVolumeCompression", false);
        },
        [](testsupport::FakeBackend& f) {
            f.SetLibraryExports("Shell32.dll", "SHFormatDrive", false);
        },
    };
    // Names the failing case by its position in the array. Case 0 breaks nothing and covers the
    // ordinary release of both libraries.
    int stage = 0;
    for (const auto& breakIt : breaks) {
        SCOPED_TRACE(stage++);
        auto broken = std::make_shared<testsupport::FakeBackend>();
        breakIt(*broken);
        // Declared outside the inner block so that this backend is still installed when the
        // device's destructor releases the libraries.
        testsupport::ScopedBackend brokenInstalled(broken);
        {
            DiskDevice device("");
            // Wipes whatever error the constructor's failed look-ups left behind, so a non-zero
            // value after the block can only come from destruction.
            platform::SetLastError(0);
        }
        EXPECT_EQ(platform::GetLastError(), 0u);
    }
}

TEST_F(DriveObject, CancelTestRequestsTheStopWithUserCancel) {
    DiskDevice device("");
    // The constructor leaves 2 here, so without this reset the last check would pass even if
    // CancelTest never stored the result.
    device.stopResult = 0;
    device.CancelTest();
    EXPECT_EQ(device.stopFlag.load(), 1);
    EXPECT_EQ(device.stopResult.load(), 2);
}

// A backend on the real steady clock whose wait step only yields.
class RealClockBackend : public testsupport::FakeBackend {
  public:
    // Ticks are nanoseconds and must match Frequency: 1,000,000,000 ticks make one second.
    std::int64_t Counter() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t Frequency() override { return 1'000'000'000; }
    // Ignores the requested time and sleeps for 200 microseconds, so a waiting thread soon looks
    // at the clock and the abort again.
    void Idle(double) override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

TEST(DriveObjectAcrossThreads, CancelTestFromAnotherThreadEndsTheTestTimersWait) {
    testsupport::ScopedBackend installed(std::make_shared<RealClockBackend>());
    MessageBoxRecorder boxes;
    DiskDevice device("");
    // Written by the worker and read by the loop below, hence atomic.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        device.testTimer.WaitSeconds(60);
        done = true;
    });
    // A wait clears an abort that came before it, so cancel until the wait has ended.
    while (!done) {
        device.CancelTest();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The worker must have finished before the timer is read here and before the device it uses
    // goes out of scope.
    worker.join();
    // The wait was set for 60 seconds, so a total below 59 shows that the cancel ended it and not
    // the timeout.
    EXPECT_LT(device.testTimer.TotalSeconds(), 59.0L);
    EXPECT_EQ(device.stopFlag.load(), 1);
}

// ---- Progress updaters

class ProgressUpdaters : public DriveObject {
  protected:
    // Runs after all members have their initial values, so the device is bound to targets that
    // still hold -1. The source values are all different from -1, which makes an update visible.
    ProgressUpdaters() {
        device.lbaTarget = &lba;
        device.percentTarget = &percent;
        device.loopTarget = &loop;
        device.lbaValue = 0x1234;
        device.percentValue = 42.5;
        device.loopValue = 7;
    }
    void UpdateAll() {
        device.UpdateLba();
        device.UpdateProgress();
        device.UpdateLoop();
    }

    DiskDevice device{""};
    std::int64_t lba = -1;
    double percent = -1;
    int loop = -1;
};

TEST_F(ProgressUpdaters, WithoutASynchroniseCallTheTargetsAreWrittenDirectly) {
    UpdateAll();
    EXPECT_EQ(lba, 0x1234);
    EXPECT_DOUBLE_EQ(percent, 42.5);
    EXPECT_EQ(loop, 7);
}

TEST_F(ProgressUpdaters, WithASynchroniseCallTheTargetsAreWrittenOnlyThroughIt) {
    std::vector<std::function<void()>> queued;
    // Stores the updates without running them, much as a window thread would receive them later.
    device.syncCall = [&queued](const std::function<void()>& update) { queued.push_back(update); };
    UpdateAll();
    EXPECT_EQ(queued.size(), 3u);
    EXPECT_EQ(lba, -1) << "nothing written before the window thread runs the update";
    // Each queued function must carry what it needs to write its target, because the updater that
    // made it has already returned.
    for (const auto& update : queued) update();
    EXPECT_EQ(lba, 0x1234);
    EXPECT_DOUBLE_EQ(percent, 42.5);
    EXPECT_EQ(loop, 7);
}

TEST_F(ProgressUpdaters, UnboundTargetsAndAFailingSynchroniseCallAreHarmless) {
    device.lbaTarget = nullptr;
    device.percentTarget = nullptr;
    device.loopTarget = nullptr;
    EXPECT_NO_THROW(UpdateAll());
    // An exception from the caller's function must not leave the updaters. The targets are still
    // null at this point.
    device.syncCall = [](const std::function<void()>&) { throw std::runtime_error("closed"); };
    EXPECT_NO_THROW(UpdateAll());
}

// ---- Reply log helpers

TEST_F(DriveObject, LastErrorTextForAccessDeniedCarriesNumberAndTextWithoutLineEnd) {
    // 5 is the Windows code for access denied. The system's message text ends with a line break,
    // which must not reach the log.
    platform::SetLastError(5);
    EXPECT_EQ(DiskDevice::GetLastErrorText(), "Error Code : <5> -- Access is denied.");
}

TEST_F(DriveObject, LastErrorTextForAnUnknownNumberHasAnEmptyMessage) {
    // A number without a system message still gives the full frame, including the space after the
    // dashes.
    platform::SetLastError(987654);
    EXPECT_EQ(DiskDevice::GetLastErrorText(), "Error Code : <987654> -- ");
}

TEST_F(DriveObject, AppendLinesAddsEveryLineInOrderWithTheColourAndEmptiesTheList) {
    ReplyLog reply = {{"earlier", kColourNormal}};
    std::vector<std::string> lines = {"Sense Key : 5", "ASC : 24"};
    // Existing entries stay in front and keep their own colour. The source list is emptied, so the
    // caller can fill it again without adding the same lines twice.
    DiskDevice::AppendLines(reply, lines, kColourError);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[0].text, "earlier");
    EXPECT_EQ(reply[1].text, "Sense Key : 5");
    EXPECT_EQ(reply[1].colour, 255);
    EXPECT_EQ(reply[2].text, "ASC : 24");
    EXPECT_EQ(reply[2].colour, 255);
    EXPECT_TRUE(lines.empty());
}

TEST_F(DriveObject, AppendLinesWithNoLinesLeavesTheLogAsItWas) {
    ReplyLog reply = {{"earlier", kColourHeading}};
    std::vector<std::string> lines;
    DiskDevice::AppendLines(reply, lines, kColourError);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "earlier");
    // The existing entry keeps its heading colour, although the call passed the error colour.
    EXPECT_EQ(reply[0].colour, 0xFFFF);
}

}  // namespace
