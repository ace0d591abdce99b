// The main window's start-up, drive list, device changes and closing, on simulated machines.
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "disklib/drive/disk_device.h"
#include "platform/device_events.h"
#include "platform/machine_choice.h"
#include "platform/platform.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/program_entry.h"
#include "toolbox/tray_menu.h"

namespace {

using windowtest::BoxRecorder;
using windowtest::ComboItems;
using windowtest::ProcessEvents;
using windowtest::ProcessEventsUntil;

// These cases build the main window on a simulated machine, act on it, and read its public state,
// the recorded boxes and the counters quitCalls and checkProgramStarts. The machine has to be
// chosen before the window is built, because the constructor already lists the drives. Replacing
// the machine text afterwards stands for a hardware change: the window keeps its old list until it
// rescans, so a drive count going from 3 to 2 is the sign of a rescan. A volume change counts only
// once the window is activated, and one that comes during an operation, an open box or a pumped
// wait is kept until the event loop runs again.
class MainFormTest : public windowtest::WindowTest {};

// The order is also that of form.drives, and later cases rely on it: index 1 is the disk of
// another brand, index 2 the USB drive. Three entries here against two on the other-brands machine
// is what makes a rescan visible in the count alone.
const std::vector<std::string> kDemoItems = {
    "SATA [AHCI/P0] KORVANE SSD 256GB W1X00100 [C:]",
    "SATA [AHCI/P1] NORWELL ND1000A2 CC43 [D:]",
    "USB  [----/--] KORVANE SSD 128GB W1P00100 [E:]",
};

TEST_F(MainFormTest, DriveBoxListsEachDriveAsItsTitleFollowedByItsDriveLetters) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    EXPECT_EQ(ComboItems(form), kDemoItems);
    EXPECT_EQ(form.cboDrives->currentIndex(), 0);
    // Two of the three titles carry the brand KORVANE. With at least one such drive present the
    // check program is not started, hence the 0 below.
    EXPECT_EQ(form.brandDriveCount, 2);
    EXPECT_EQ(checkProgramStarts, 0);
}

// Letters are joined inside one pair of brackets, so C: and D: give [C:D:]. A disk without a
// volume gets no brackets at all rather than an empty pair.
TEST_F(MainFormTest, DiskWithTwoVolumesShowsBothLettersAndDiskWithoutVolumeItsTitleAlone) {
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    TfrmMainForm form(RecordingServices());
    const std::vector<std::string> expected = {
        "SATA [AHCI/P0] NORWELL ND500A1 CC41 [C:D:]",
        "SATA [AHCI/P1] NORWELL ND250B2 CC42",
    };
    EXPECT_EQ(ComboItems(form), expected);
}

TEST_F(MainFormTest, DisksOfOtherBrandsOnlyStartTheCheckProgramOnceAndShowTheFirstDisk) {
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    TfrmMainForm form(RecordingServices());
    // The start happens inside the constructor, because no drive of the brand was found.
    EXPECT_EQ(checkProgramStarts, 1);
    EXPECT_EQ(form.brandDriveCount, 0);
    EXPECT_EQ(form.cboDrives->currentIndex(), 0);
    ASSERT_NE(form.selectedDrive, nullptr);
    EXPECT_EQ(form.selectedDrive, &form.drives[0]);

    // Without the activation the arrival below would be ignored, and the unchanged counter would
    // prove nothing about a rescan.
    form.FormActivate();
    form.DeviceChangeWndProc({kDeviceArrival, kDeviceTypeVolume});
    // The machine has not changed, so the list has two entries before and after. Only the counter
    // can show a second start.
    EXPECT_EQ(form.cboDrives->count(), 2);
    EXPECT_EQ(checkProgramStarts, 1) << "a rescan never starts the check program again";
}

TEST_F(MainFormTest, MachineWithoutDisksSaysNoHardDiskFoundAndEndsTheProgram) {
    ASSERT_NE(UseMachineText(windowtest::kNoDiskMachine), nullptr);
    // The recorder has to exist before the window, since the box is shown from within the
    // constructor.
    BoxRecorder boxes;
    TfrmMainForm form(RecordingServices());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), "No Hard Disk found !");
    EXPECT_EQ(boxes.boxes[0].number, 33);
    EXPECT_EQ(boxes.boxes[0].kind, kMessageInformation);
    EXPECT_EQ(boxes.boxes[0].title.toStdString(), "Information …");
    EXPECT_EQ(boxes.boxes[0].buttons, QStringList{QStringLiteral("OK")});
    // The constructor still returns a usable object here. The request to end is a state that the
    // caller asks for, together with one quit call.
    EXPECT_TRUE(form.TerminateRequested());
    EXPECT_EQ(quitCalls, 1);
    EXPECT_EQ(checkProgramStarts, 0);
    EXPECT_EQ(form.cboDrives->count(), 0);
}

TEST_F(MainFormTest, VersionLabelShowsTheProgramVersion) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    // The label puts a "v" before the text that GetProgramVersion returns, so "1.1.1" shows as
    // "v1.1.1".
    EXPECT_EQ(form.lbVersion->text().toStdString(), "v1.1.1");
    EXPECT_EQ(TfrmMainForm::GetProgramVersion().toStdString(), "1.1.1");
}

TEST_F(MainFormTest, CreatedWindowHasItsSizeAndStartsIdleOnPageOne) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    EXPECT_TRUE(form.windowCreated);
    EXPECT_EQ(form.size(), QSize(540, 390));
    EXPECT_EQ(form.currentPage, 1);
    EXPECT_EQ(form.operationMode, 0);
    EXPECT_EQ(form.LanguageBase, 30000);
    // A new window ignores device changes; FormActivate or the first show turns them on.
    EXPECT_TRUE(form.deviceChangesIgnored);
    EXPECT_NE(form.comboPainter, nullptr);
    EXPECT_NE(form.device, nullptr);
    EXPECT_NE(form.enumerator, nullptr);
    // The window has not been shown, so isVisible would be false for every page. isVisibleTo asks
    // instead whether the page would show along with the form.
    EXPECT_TRUE(form.plTab[1]->isVisibleTo(&form));
    for (int page = 2; page <= 7; ++page) EXPECT_FALSE(form.plTab[page]->isVisibleTo(&form));
}

// ---- Device changes

TEST_F(MainFormTest, VolumeChangesBeforeTheFirstActivationCauseNoRescan) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    // The machine is replaced before the messages are sent, so that a rescan run by mistake would
    // change the list and be seen.
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    form.DeviceChangeWndProc({kDeviceArrival, kDeviceTypeVolume});
    form.DeviceChangeWndProc({kDeviceRemoveComplete, kDeviceTypeVolume});
    // A rescan can also be put off to the event loop. The loop has to run before the old list
    // proves that nothing was queued.
    ProcessEvents();
    EXPECT_EQ(ComboItems(form), kDemoItems);
    EXPECT_FALSE(form.RescanPending()) << "changes before the first activation are not kept";

    form.FormActivate();
    ProcessEvents();
    EXPECT_EQ(ComboItems(form), kDemoItems) << "the activation itself does not rescan";
}

TEST_F(MainFormTest, ShowingTheWindowActivatesItAndVolumeChangesThenRescan) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.show();
    // Here the activation comes from the show itself, through the event loop, so the test waits
    // for the flag instead of calling FormActivate.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.deviceChangesIgnored; }));
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    form.DeviceChangeWndProc({kDeviceRemoveComplete, kDeviceTypeVolume});
    EXPECT_EQ(form.cboDrives->count(), 2);
    EXPECT_EQ(form.cboDrives->currentIndex(), 0);
    // selectedDrive points into form.drives. Once a rescan has replaced the list the pointer must
    // be set anew, which is why the address is compared and not just the title.
    EXPECT_EQ(form.selectedDrive, &form.drives[0]) << "the first drive of the new list is shown";
}

TEST_F(MainFormTest, UnpluggingDrivesFromTheMachineFileRescansAndShowsTheFirstDriveLeft) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    // The watched file starts with the demo machine's own text, so the first list has three drives
    // and only the later rewrite is a change.
    const std::string machineFile = Temp().Write("watched.json", DemoMachineText());
    TfrmMainForm form(WatchingServices(machineFile));
    ASSERT_TRUE(form.WatchesDeviceEvents()) << "the machine file is watched";
    // The window must listen before the file is rewritten, or the event would be dropped as one
    // before the first activation.
    form.FormActivate();
    ASSERT_EQ(form.cboDrives->count(), 3);

    Temp().Write("watched.json", windowtest::kOneBrandDriveMachine);
    // The change passes through the file watch and the event loop before the rescan, so the count
    // going from 3 to 1 has to be waited for.
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.cboDrives->count() == 1; }));
    EXPECT_EQ(ComboItems(form),
              std::vector<std::string>{"SATA [AHCI/P0] KORVANE SSD 256GB W1X00100 [C:]"});
    EXPECT_EQ(form.selectedDrive, &form.drives[0]);
}

// A device-event source that the test drives: no file, no socket.
class FakeDeviceEvents final : public platform::DeviceEventSource {
  public:
    // The window owns the source, so the test can't reach into it later. The shared slot gives
    // both sides the same listener.
    explicit FakeDeviceEvents(std::shared_ptr<Listener> listener) : listener(std::move(listener)) {}
    // Keeps the window's listener in the shared slot, where the test calls it to tell an event.
    // Returning true reports that the source is watching.
    bool Start(Listener given) override {
        *listener = std::move(given);
        return true;
    }
    // With no descriptors there is nothing for the window to wait on, so Dispatch has no work and
    // events come from the test alone.
    std::vector<platform::WatchedDescriptor> Descriptors() const override { return {}; }
    void Dispatch(int) override {}

  private:
    std::shared_ptr<Listener> listener;
};

// The demo machine's window with a fake event source; the test tells its events and sees the
// messages the window procedure passes on.
class DeviceEventWindowTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // A failed ASSERT ends SetUp early, and GoogleTest then skips the test body but still runs
        // TearDown, where resetting an empty form does no harm.
        ASSERT_NE(UseDemoMachine(), nullptr);
        MainFormServices services = RecordingServices();
        // The window calls this while it is being built. The source it gets shares the slot
        // `tell`, which therefore has to exist already.
        services.deviceEvents = [this] { return std::make_unique<FakeDeviceEvents>(tell); };
        form = std::make_unique<TfrmMainForm>(services);
        // Set after construction, so passedOn holds only the messages sent from here on.
        form->oldWindowProc = [this](const DeviceChangeMessage& message) {
            passedOn.push_back(message);
        };
        // An empty std::function tests as false, so this holds only if the constructor has called
        // Start with a real listener.
        ASSERT_TRUE(*tell) << "the window started its source";
    }
    void TearDown() override {
        // The window's oldWindowProc writes to passedOn, which is declared after form and so would
        // be destroyed before it. Resetting the window here ends it while the whole fixture still
        // exists.
        form.reset();
        MainFormTest::TearDown();
    }

    // Made together with the fixture, before SetUp runs, so that the slot is there when the window
    // starts its source.
    std::shared_ptr<platform::DeviceEventSource::Listener> tell =
        std::make_shared<platform::DeviceEventSource::Listener>();
    std::unique_ptr<TfrmMainForm> form;
    std::vector<DeviceChangeMessage> passedOn;
};

TEST_F(DeviceEventWindowTest, DiskRemovalIsOnlyPassedOnAndAVolumeMountRescansTheDrives) {
    form->FormActivate();

    // The USB drive goes: its disk's removal alone leaves the list as it is.
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    (*tell)(platform::DeviceEvent::DiskRemoved);
    ProcessEvents();
    EXPECT_EQ(ComboItems(*form), kDemoItems);

    // A volume is mounted: the list is the machine's again.
    (*tell)(platform::DeviceEvent::VolumeArrived);
    // No events are processed before this check: on an idle, activated window the rescan runs
    // inside the listener's call.
    EXPECT_EQ(form->cboDrives->count(), 2);
    EXPECT_EQ(form->selectedDrive, &form->drives[0]);

    // Both events reach the old window procedure, whether or not they lead to a rescan.
    ASSERT_EQ(passedOn.size(), 2u);
    EXPECT_EQ(passedOn[0].event, kDeviceNodesChanged);
    EXPECT_EQ(passedOn[1].event, kDeviceArrival);
    EXPECT_EQ(passedOn[1].deviceType, kDeviceTypeVolume);
}

// The numbers are written out instead of using the named constants, so that a changed constant is
// noticed too. The window is not activated here, which shows that messages are passed on even
// while the window itself ignores device changes.
TEST_F(DeviceEventWindowTest, EachDeviceEventReachesTheWindowProcedureAsItsMessage) {
    struct Case {
        platform::DeviceEvent event;
        std::uint32_t message;
        std::uint32_t deviceType;
    };
    const Case cases[] = {
        {platform::DeviceEvent::DiskArrived, 0x0007, 0},
        {platform::DeviceEvent::DiskRemoved, 0x0007, 0},
        {platform::DeviceEvent::VolumeArrived, 0x8000, 2},
        {platform::DeviceEvent::VolumeRemoved, 0x8004, 2},
    };
    for (const Case& c : cases) {
        // Emptied for each event, so that entry 0 is the message of this case and a second message
        // would fail the count.
        passedOn.clear();
        (*tell)(c.event);
        ASSERT_EQ(passedOn.size(), 1u) << static_cast<int>(c.event);
        EXPECT_EQ(passedOn[0].event, c.message) << static_cast<int>(c.event);
        EXPECT_EQ(passedOn[0].deviceType, c.deviceType) << static_cast<int>(c.event);
    }
}

TEST_F(MainFormTest, SourceThatCanWatchNothingLeavesTheWindowWithoutDeviceEvents) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    MainFormServices services = RecordingServices();
    services.deviceEvents = [] {
        return platform::MakeDeviceEventSource(
            platform::MachineChoice{"/nonexistent/tarvolin/machine.json"});
    };
    TfrmMainForm form(services);
    EXPECT_FALSE(form.WatchesDeviceEvents());
    // The list comes from the machine and not from the event source, so a window that can watch
    // nothing still shows its drives.
    EXPECT_EQ(ComboItems(form), kDemoItems);
}

TEST_F(MainFormTest, OnlyVolumeArrivalsAndRemovalsRescanAndEveryMessageIsPassedOn) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    std::vector<DeviceChangeMessage> passedOn;
    form.oldWindowProc = [&](const DeviceChangeMessage& message) { passedOn.push_back(message); };
    form.FormActivate();
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);

    struct Case {
        DeviceChangeMessage message;
        bool rescans;
    };
    // The rescanning case has to stay last. After it the list already has the new machine's two
    // drives, and a further rescan would leave the count the same and go unnoticed.
    const Case cases[] = {
        {{kDeviceNodesChanged, 0}, false},
        {{kDeviceArrival, 5}, false},  // a device interface, not a volume
        {{kDeviceRemoveComplete, 3}, false},
        {{kDeviceArrival, kDeviceTypeVolume}, true},
    };
    for (const Case& c : cases) {
        const int before = form.cboDrives->count();
        form.DeviceChangeWndProc(c.message);
        ProcessEvents();
        // The count goes from 3 to 2 on a rescan. Events were processed first, so that a deferred
        // one is caught as well.
        const bool rescanned = form.cboDrives->count() != before;
        EXPECT_EQ(rescanned, c.rescans)
            << std::hex << c.message.event << " " << c.message.deviceType;
    }
    // The message that caused the rescan is passed on as well, not used up by it.
    EXPECT_EQ(passedOn.size(), std::size(cases));
}

TEST_F(MainFormTest, VolumeChangesDuringAnOperationWaitUntilTheOperationEnds) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.FormActivate();
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    // Each of the three running modes must hold the rescan back. The list stays the old one
    // through all passes, so every pass starts from the same state.
    for (int mode : {1, 2, 3}) {
        form.operationMode = mode;
        form.SetBusy(true);
        form.DeviceChangeWndProc({kDeviceArrival, kDeviceTypeVolume});
        ProcessEvents();
        EXPECT_EQ(ComboItems(form), kDemoItems) << "mode " << mode;
        EXPECT_TRUE(form.RescanPending());
    }
    // The mode is cleared before the busy state ends, so the window is fully idle when the pending
    // rescan gets its turn.
    form.operationMode = 0;
    form.SetBusy(false);
    // The kept rescan runs from the event loop and not inside SetBusy, so it is waited for.
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.cboDrives->count() == 2; }));
    EXPECT_FALSE(form.RescanPending());
}

TEST_F(MainFormTest, VolumeChangeWhileABoxIsOpenRescansOnlyAfterTheBoxIsAnswered) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.FormActivate();
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    // The third drive has no counterpart on the new two-drive machine. A rescan while the box is
    // open would leave this pointer without its drive, as a caller waiting for an answer would
    // find.
    form.selectedDrive = &form.drives[2];
    const _HARD_DRIVE* const selected = form.selectedDrive;
    BoxRecorder boxes;
    bool listKeptInsideBox = false;
    boxes.answer = [&](const MessageBoxRequest&) {
        // The window thread runs the change while the box is up, as a modal loop would.
        form.DeviceChangeWndProc({kDeviceRemoveComplete, kDeviceTypeVolume});
        ProcessEvents();
        // The size and the pointer are compared first. Because && stops at the first false, the
        // title is read through the pointer only if the list was kept.
        listKeptInsideBox =
            form.drives.size() == 3 && form.selectedDrive == selected &&
            form.selectedDrive->displayTitle == "USB  [----/--] KORVANE SSD 128GB W1P00100";
        return 0;
    };
    form.ShowMessageBox(QStringLiteral("question"), 15, QString(), QString(), kMessageQuestion);
    EXPECT_TRUE(listKeptInsideBox);
    // The answer alone does not rescan: the list is still the old one when ShowMessageBox returns,
    // so its caller can go on using the selected drive.
    EXPECT_EQ(form.cboDrives->count(), 3);
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.cboDrives->count() == 2; }));
}

TEST_F(MainFormTest, VolumeChangeInsideADriveOperationOfTheWindowThreadIsDeferred) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.FormActivate();
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    {
        // Two nested scopes show that the scopes are counted: the end of the inner one must not
        // release the rescan while the outer one is still open.
        TfrmMainForm::DriveOperationScope outer(form);
        {
            TfrmMainForm::DriveOperationScope inner(form);
            form.DeviceChangeWndProc({kDeviceArrival, kDeviceTypeVolume});
        }
        ProcessEvents();
        EXPECT_EQ(form.cboDrives->count(), 3) << "still inside the outer operation";
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.cboDrives->count() == 2; }));
}

TEST_F(MainFormTest, VolumeChangeDuringAPumpedWaitOfTheDriveLayerIsDeferred) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.FormActivate();
    ASSERT_NE(UseMachineText(windowtest::kOtherBrandsMachine), nullptr);
    // With the hooks installed, a wait step on this thread handles the window's messages. Without
    // them the queued change below would not be delivered during the wait.
    InstallPlatformHooks();
    // Queued instead of called directly, so that the change arrives from inside a wait step, in
    // the middle of the simulated drive operation.
    QMetaObject::invokeMethod(
        &form,
        [&] {
            form.DeviceChangeWndProc({kDeviceArrival, kDeviceTypeVolume});
        },
        Qt::QueuedConnection);
    // A retry wait of a drive operation on the window thread: it pumps the window's messages.
    for (int step = 0; step < 5; ++step) platform::WaitStep(0.001);
    EXPECT_EQ(form.cboDrives->count(), 3);
    // Shows that the change was really delivered during the wait. The count of 3 alone would also
    // fit a message that never came.
    EXPECT_TRUE(form.RescanPending());
    RemovePlatformHooks();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.cboDrives->count() == 2; }));
}

TEST_F(MainFormTest, RemovingTheLastDiskSaysNoHardDiskFoundAndEndsTheProgram) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.FormActivate();
    ASSERT_NE(UseMachineText(windowtest::kNoDiskMachine), nullptr);
    // The box comes up inside the message call below, so the recorder must be in place to answer
    // it.
    BoxRecorder boxes;
    form.DeviceChangeWndProc({kDeviceRemoveComplete, kDeviceTypeVolume});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), "No Hard Disk found !");
    EXPECT_TRUE(form.TerminateRequested());
    EXPECT_EQ(quitCalls, 1);
}

TEST_F(MainFormTest, ChoosingADriveInTheBoxOffersThePageActionsOnlyForBrandDrives) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.show();
    form.cboDrives->setCurrentIndex(1);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends the signal itself.
    emit form.cboDrives->activated(1);
    EXPECT_EQ(form.selectedDrive, &form.drives[1]);
    // isHidden tells whether the label itself was hidden, whatever its parents do. Drive 1 is the
    // NORWELL disk, so none of the three actions is offered.
    EXPECT_TRUE(form.lbFormat->isHidden());
    EXPECT_TRUE(form.lbScan->isHidden());
    EXPECT_TRUE(form.lbUpdate->isHidden());

    form.cboDrives->setCurrentIndex(2);
    emit form.cboDrives->activated(2);
    EXPECT_EQ(form.selectedDrive, &form.drives[2]);
    EXPECT_FALSE(form.lbFormat->isHidden());
    EXPECT_FALSE(form.lbScan->isHidden());
    EXPECT_FALSE(form.lbUpdate->isHidden());
}

TEST_F(MainFormTest, SelectingADriveFromCodeDoesNotRunTheChangeEvent) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.cboDrives->setCurrentIndex(1);
    // The box now shows entry 1 while the selected drive is still the first. Code that changes the
    // index has to set the drive separately.
    EXPECT_EQ(form.selectedDrive, &form.drives[0]);
}

// ---- Activation and autorun

TEST_F(MainFormTest, ActivationShowsPageOneAndListensToDeviceChanges) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    // Another page is shown first, so that page 1 below is the result of the activation and not
    // just the starting state.
    form.ShowPage(6);
    form.FormActivate();
    EXPECT_EQ(form.currentPage, 1);
    EXPECT_TRUE(form.plTab[1]->isVisibleTo(&form));
    EXPECT_FALSE(form.deviceChangesIgnored);
}

TEST_F(MainFormTest, StartedAtLogonTheWindowGoesAwayWhenFirstShown) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    MainFormServices services = RecordingServices();
    // An entry that names a program makes the window treat itself as started at logon, and the
    // tray menu's mark becomes 1 instead of -1.
    services.readAutorun = [] { return QStringLiteral("/opt/tarvolin/Tarvolin"); };
    TfrmMainForm form(services);
    EXPECT_TRUE(form.autorunAtStart);
    EXPECT_EQ(form.Tray()->AutorunMark(), 1);
    form.show();
    // No notification area offscreen: the window is minimised rather than hidden.
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.isMinimized(); }));
    // Qt counts a minimised window as visible. This tells it apart from a window hidden in the
    // notification area.
    EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, AutorunEntryWithoutProgramCountsAsOff) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    EXPECT_FALSE(form.autorunAtStart);
    EXPECT_EQ(form.Tray()->AutorunMark(), -1);
}

// ---- Closing

TEST_F(MainFormTest, CloseIsRefusedWhileASecureFormatRuns) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.deviceChangesIgnored; }));
    form.operationMode = 3;
    // The running format is simulated by mode and busy state alone; no worker is needed for the
    // refusal.
    form.SetBusy(true);
    form.ShowPage(5);
    // Three ways of closing are tried in turn: the direct request, the menu's handler and the
    // close event. None may hide the window or quit.
    EXPECT_FALSE(form.RequestClose());
    form.CloseTarvolin1Click();
    form.close();  // the window manager's close
    ProcessEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(quitCalls, 0);
    // Page 5 was shown before, so page 2 can only come from the refused close.
    EXPECT_EQ(form.currentPage, 2) << "the window shows the format that still runs";
    form.operationMode = 0;
}

TEST_F(MainFormTest, CloseDuringAScanStopsItAndWaitsForTheWorkerWithTheWindowResponsive) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.show();
    form.operationMode = 1;
    form.SetBusy(true);
    form.device->stopFlag = 0;

    // A worker that reports progress through blocking calls to the window thread until it is
    // told to stop, then ends its phase the way a completion call does.
    std::atomic<bool> workerDone{false};
    // A plain int is enough: the increments run on the window thread, which is also the one that
    // reads the value.
    int progressCalls = 0;
    std::thread worker([&] {
        while (form.device->stopFlag.load() == 0) {
            // The worker stands still until the window thread has run this call. If RequestClose
            // merely blocked until the worker ended, each would wait for the other for ever.
            QMetaObject::invokeMethod(
                &form, [&] { ++progressCalls; }, Qt::BlockingQueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Set before the completion call is posted, so once the window has seen the operation end,
        // this flag is already true.
        workerDone = true;
        QMetaObject::invokeMethod(&form, [&] {
            form.operationMode = 0;
            form.SetBusy(false);
        });
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return progressCalls > 0; }));
    bool timerRan = false;
    // The timer can fire only if the event loop turns, and between here and its check only
    // RequestClose can make it do so.
    QTimer::singleShot(0, &form, [&] { timerRan = true; });

    const bool closed = form.RequestClose();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(workerDone.load()) << "the window closes only after the worker has ended";
    EXPECT_EQ(form.device->stopResult.load(), 2) << "the scan was cancelled as by the user";
    EXPECT_TRUE(timerRan) << "the window kept handling its events while it waited";
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(quitCalls, 1);
    // RequestClose waits for the end of the operation, not for the thread object. A std::thread
    // still joinable when destroyed would end the program.
    worker.join();
    EXPECT_GT(progressCalls, 0);
}

TEST_F(MainFormTest, CloseChosenWhileABoxIsOpenHappensAfterTheBoxIsAnswered) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.show();
    BoxRecorder boxes;
    bool stillOpenInsideBox = false;
    boxes.answer = [&](const MessageBoxRequest&) {
        form.CloseTarvolin1Click();
        ProcessEvents();
        // Noted while the box is still up: the close was chosen and events were processed, yet the
        // window must stay until ShowMessageBox has returned.
        stillOpenInsideBox = form.isVisible();
        return 0;
    };
    form.ShowMessageBox(QStringLiteral("information"), 16, QString(), QString(),
                        kMessageInformation);
    EXPECT_TRUE(stillOpenInsideBox);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(quitCalls, 1);
}

TEST_F(MainFormTest, CloseMarkAndTrayItemCloseAnIdleWindowAtOnce) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    for (bool fromTray : {false, true}) {
        // Both passes share one fixture, so the counter is set back to let each window prove its
        // own single quit call.
        quitCalls = 0;
        TfrmMainForm form(RecordingServices());
        form.show();
        if (fromTray)
            form.Tray()->CloseTarvolin1->trigger();
        else
            form.lbClose->clicked();
        // Checked without processing events, because an idle window closes within the click or the
        // trigger itself.
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(quitCalls, 1);
    }
}

TEST_F(MainFormTest, MinimiseMarkMinimisesWhereThereIsNoNotificationAreaAndRestoreBringsItBack) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.show();
    form.lbMiniClick();
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
    form.Button1->click();
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Button1->text().toStdString(), "Restore");
    // The window is 540 wide, so a button that starts at x 540 or beyond can't be seen, yet its
    // click handler still works.
    EXPECT_GE(form.Button1->x(), 540) << "the restore button lies outside the window's shape";
}

}  // namespace
