// The diagnostic scan page on a simulated machine: the button, the two phases on their worker
// threads, the rings and their labels, the stop, and the test records the page lends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/message_box_dialog.h"
#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/folder_flags.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/disk_access.h"
#include "toolbox/progress_ring.h"

namespace {

using platform::sim::FaultType;
using platform::sim::MakeFault;
using windowtest::kScanRealMilliseconds;
using windowtest::WindowTest;

// BrandWindow searches the machine text for this same number, so the two have to agree. The
// sectors run from 0 to 500118191.
constexpr std::uint64_t kSectors = 500118192;  // the brand drive of kOneBrandDriveMachine

QColor Colour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// The tests compare these with the label's palette colour by exact equality, so a shade that is
// off by one fails.
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// Copies the text of each log line in log order, so a test can count lines back from the end or
// search for a whole line.
std::vector<std::string> Texts(const ReplyLog& log) {
    std::vector<std::string> texts;
    for (const _MESSAGE_REPLY& line : log) texts.push_back(line.text);
    return texts;
}

// Matches the whole line, leading spaces and padding included: "Total Write Failed : 0" without
// its two leading spaces would not be found.
bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class ScanPageTest : public WindowTest {
  protected:
    // Opens the window on the one-drive machine, with `faults` (JSON objects separated by commas)
    // added to the drive's entry. Returns null if the window could not be made, so callers check
    // before they use it.
    std::unique_ptr<TfrmMainForm> BrandWindow(const std::string& faults = "") {
        std::string machine = windowtest::kOneBrandDriveMachine;
        if (!faults.empty()) {
            // The first brace closes the object that holds the sector count, the second the
            // drive's entry. The replacement puts the fault list between the two. The fragment has
            // to occur in the machine text exactly as written: if find() misses, replace() throws
            // std::out_of_range.
            const std::string drive = R"("sectors": 500118192 } })";
            machine.replace(machine.find(drive), drive.size(),
                            R"("sectors": 500118192 }, "faults": [ )" + faults + " ] }");
        }
        auto form = WindowOn(machine);
        // The clean read phase alone makes 61650 reads and its test counts every one in the
        // records, so the limit has to lie well above that number.
        if (form) Machine().Disk(0)->SetRecordLimit(200000);
        return form;
    }

    // The same window reading the language block that starts at `block`.
    std::unique_ptr<TfrmMainForm> BrandWindowIn(std::uint16_t block) {
        // The machine has to be in place before the window is built on it. A null result here
        // becomes a null window, which the caller's ASSERT_NE reports.
        if (UseMachineText(windowtest::kOneBrandDriveMachine) == nullptr) return nullptr;
        MainFormServices services = RecordingServices();
        // The block goes in before the constructor runs, because the window receives its services
        // there.
        services.languageBlock = block;
        auto form = std::make_unique<TfrmMainForm>(services);
        Machine().Disk(0)->SetRecordLimit(200000);
        return form;
    }

    // Keeps what the read phase left before its completion call passes the records on.
    void KeepReadPhase(TfrmMainForm& form) {
        // Call this after the scan has been started, when the phase's completion call is in place.
        // That call is copied by value, since the next statement overwrites the member it came
        // from. The copies of log and result are taken before done() runs, because done() goes on
        // to the write phase, which uses the same reply record.
        auto done = form.replies.onDone;
        form.replies.onDone = [this, &form, done] {
            readLog = form.replies.log;
            readResult = form.replies.result;
            done();
        };
    }

    // Both marks have to be back at zero before a scan counts as ended. The tests wait on this
    // rather than on a label's text, which can change while the scan is still running.
    static bool Idle(const TfrmMainForm& form) {
        return form.operationMode == 0 && form.lbScan->property("Tag").toInt() == 0;
    }

    // Copies the reads among the first drive's records. Commands that moved no media data have no
    // `media` value and are passed over, as are writes, so the size of the result is the number of
    // read commands that reached the medium.
    std::vector<platform::sim::MediaTransferRecord> MediaReads() const {
        std::vector<platform::sim::MediaTransferRecord> reads;
        for (const auto& record : Machine().Records(0))
            if (record.media && !record.media->write) reads.push_back(*record.media);
        return reads;
    }

    // The write phase alone, as the read phase's pass starts it; waits for the scan's end.
    bool RunWritePhase(TfrmMainForm& form, const std::function<void()>& whileRunning = {}) {
        // The marks of a running scan are set before the start. Were both still 0, Idle() would
        // hold at once and the wait below would end before the phase had run.
        form.lbScan->setProperty("Tag", 1);
        form.operationMode = 2;
        form.SetBusy(true);
        form.StartWriteScan();
        // Runs after the worker has been started and before the wait for its end, so the callback
        // can process events, click stop or change the folder in mid-phase. An ASSERT inside the
        // callback leaves just the callback, and the wait still follows.
        if (whileRunning) whileRunning();
        return windowtest::ProcessEventsUntil([&] { return Idle(form); }, kScanRealMilliseconds);
    }

    // The path on the host that stands for the simulated C:\Test.tmp. Log lines use the simulated
    // name, while checks on the file itself need this one.
    static std::string TestFile() { return platform::ResolveRootPath("C:\\Test.tmp"); }

    ReplyLog readLog;
    // Stays 0xFF until the wrapper set by KeepReadPhase has copied a result, so a read phase that
    // did not complete differs from the results 12 and 97 that tests name.
    std::uint8_t readResult = 0xFF;
};

// Follows one scan through both phases with no fault set, first checking the window while it runs,
// then the rings, then the read log against the commands the drive recorded.
TEST_F(ScanPageTest, ACleanScanReadsSixtyVirtualSecondsThenWritesTestTmpAndPassesUnderBothRings) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    form->lbScanClick();
    // Set after the click, which starts the phase. Completion arrives through the event loop, so
    // it cannot slip in between these two lines, and the checks below still see the running state.
    KeepReadPhase(*form);
    // Running: the button stops, the other actions and the drive box wait.
    EXPECT_EQ(form->operationMode, 1);
    EXPECT_EQ(form->lbScanW->text().toStdString(), "Cancel");
    EXPECT_EQ(form->lbRRet->text().toStdString(), "SCANNING");
    EXPECT_EQ(form->lbWRet->text().toStdString(), "WAITING");
    EXPECT_FALSE(form->lbScan->isHidden());
    EXPECT_TRUE(form->lbFormat->isHidden());
    EXPECT_FALSE(form->cboDrives->isEnabled());
    EXPECT_TRUE(form->device->syncCall != nullptr);

    // 60 virtual seconds of the drive's modelled rate, well within 15 real ones.
    QElapsedTimer clock;
    clock.start();
    // Idle becomes true after the write phase, not between the phases, so by here the reply record
    // holds the write phase's lines and the read phase's are in readLog.
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return Idle(*form); }, kScanRealMilliseconds));
    EXPECT_LT(clock.elapsed(), kScanRealMilliseconds);

    EXPECT_EQ(readResult, kExecutionPass);
    EXPECT_EQ(form->lbRRet->text().toStdString(), "PASS");
    EXPECT_EQ(Colour(form->lbRRet), kGreen);
    EXPECT_EQ(form->pgRead->position(), 100);
    EXPECT_EQ(form->pgRead->progressColour(), kGreen);
    EXPECT_EQ(form->lbWRet->text().toStdString(), "PASS");
    EXPECT_EQ(Colour(form->lbWRet), kGreen);
    EXPECT_EQ(form->pgWrite->position(), 100);
    // 512 MiB in 1,024 commands of 512 KiB, each read back equal.
    EXPECT_TRUE(Has(Texts(form->replies.log), "Total Write Commands : 1024"));
    EXPECT_TRUE(Has(Texts(form->replies.log), "Total Compare Failed : 0"));
    EXPECT_TRUE(Has(Texts(form->replies.log), "Create File : C:\\Test.tmp"));
    EXPECT_EQ(form->lbScanW->text().toStdString(), "Diagnostic scan");
    EXPECT_FALSE(form->lbFormat->isHidden());
    EXPECT_TRUE(form->cboDrives->isEnabled());

    const std::vector<std::string> texts = Texts(readLog);
    // Guards the subtraction below: end() - 24 on a shorter log would be undefined behaviour. The
    // summary is taken from the end so that the number of lines before it does not matter.
    ASSERT_GE(texts.size(), 24u);
    const std::vector<std::string> summary(texts.end() - 24, texts.end());
    // The count is exact because the 60 seconds are virtual: 61650 commands of 512 KiB are 30825
    // MiB, or 513.75 MiB per second of the modelled drive, whatever the speed of the host.
    EXPECT_EQ(summary[0], "Total Read Commands : 61650");
    EXPECT_EQ(summary[3], "       Failure Rate : 0.00%");
    EXPECT_EQ(summary[9], "           SenseKey : 0xFFFF");
    EXPECT_EQ(summary[21], "    ReadBuffer Size : 524288 Bytes");
    const auto reads = MediaReads();
    // Checks the count in the log against the commands that reached the drive. ASSERT is used here
    // and in the loop so that one wrong value stops the test instead of printing thousands of
    // failures.
    ASSERT_EQ(reads.size(), 61650u);
    for (const auto& read : reads) {
        ASSERT_EQ(read.length, 524288u);
        // A read covers 1024 sectors. The highest start allowed is 500118192 - 1025 = 500117167,
        // so the last sector such a read touches is 500118190, still inside the drive.
        ASSERT_LE(read.offset / 512, kSectors - 1025);
    }
    // The write phase's test file was made on C: and is gone again.
    EXPECT_FALSE(std::filesystem::exists(platform::ResolveRootPath("C:\\Test.tmp")));
}

TEST_F(ScanPageTest, AFailingSectorEndsTheReadPhaseWithReadFileCommandFailedAndNoRetry) {
    // The fault spans sector 0 to the drive's last sector, 500118191, so the first read fails
    // wherever it lands.
    auto form = BrandWindow(R"({ "type": "ataError", "error": "0x40", "firstLba": 0,
                                 "lastLba": 500118191, "command": "0x25" })");
    ASSERT_NE(form, nullptr);
    form->lbScanClick();
    KeepReadPhase(*form);
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return Idle(*form); }));
    // Result 12 is what the window shows as "ReadFile Command Failed".
    EXPECT_EQ(readResult, 12);
    const std::vector<std::string> texts = Texts(readLog);
    // The failing address is not fixed by the test, so the expected line takes it from the device,
    // which still holds the address of the last command.
    const std::string line = "ReadFile Error - Lba : 0x" + form->device->lbaText +
                             " , Error Code : <23> -- Data error (cyclic redundancy check).";
    EXPECT_TRUE(Has(texts, line));
    // This line accompanies each retry in the write test further down. Its absence, together with
    // the single media read, shows that the first error ended the phase.
    EXPECT_FALSE(Has(texts, "Delay 10 Sec."));
    EXPECT_EQ(MediaReads().size(), 1u);
    EXPECT_EQ(form->lbRRet->text().toStdString(), "ReadFile Command Failed");
    EXPECT_EQ(Colour(form->lbRRet), kRed);
    EXPECT_EQ(form->lbWRet->text().toStdString(), "STOP");
    // White sets a phase that did not run apart from one that failed, which is red.
    EXPECT_EQ(Colour(form->lbWRet), kWhite);
}

TEST_F(ScanPageTest, AStopDuringTheReadPhaseShowsUserCancelAndNeverStartsTheWritePhase) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    form->lbScanClick();
    // Waits until the worker has made measurable progress, so that the click lands inside the read
    // phase and not before its first command.
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return form->replies.percent > 1.0; }));
    // The same label starts and stops: with a scan running, this second click is the stop.
    form->lbScanClick();
    // While the worker winds down the button is hidden and the ring's timer is off. The button
    // comes back once the scan is idle, as checked below.
    EXPECT_TRUE(form->lbScan->isHidden());
    EXPECT_FALSE(form->tmrScan->isActive());
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return Idle(*form); }));
    EXPECT_EQ(form->lbRRet->text().toStdString(), "User Cancel");
    EXPECT_EQ(Colour(form->lbRRet), kRed);
    EXPECT_EQ(form->lbWRet->text().toStdString(), "STOP");
    // Fewer reads than the full phase's 61650 show that the worker broke off and did not merely
    // relabel a finished phase.
    EXPECT_LT(MediaReads().size(), 61650u);
    EXPECT_FALSE(form->lbScan->isHidden());
    EXPECT_EQ(form->lbScanW->text().toStdString(), "Diagnostic scan");
    // The write phase would have logged the creation of its test file.
    EXPECT_FALSE(Has(Texts(form->replies.log), "Create File : C:\\Test.tmp"));
}

TEST_F(ScanPageTest, AStopClickedAsTheReadPhaseEndsStillStopsTheScan) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    form->lbScanClick();
    // The click comes after the read test returned and before its completion call ran.
    auto done = form->replies.onDone;
    // Placing the click inside the completion call fixes an order that real clicks would hit by
    // chance: the read result is already in, and the window has not yet acted on it. done() must
    // then see the stop and leave the write phase unstarted.
    form->replies.onDone = [&form, done] {
        form->lbScanClick();
        done();
    };
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return Idle(*form); }, kScanRealMilliseconds));
    // The read half keeps the result it earned. The late stop shows under the write ring alone.
    EXPECT_EQ(form->lbRRet->text().toStdString(), "PASS");
    EXPECT_EQ(form->lbWRet->text().toStdString(), "STOP");
    EXPECT_FALSE(Has(Texts(form->replies.log), "Create File : C:\\Test.tmp"));
}

TEST_F(ScanPageTest, TheRingOfTheRunningPhaseFollowsThePercentEveryThirdTick) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    // Sets the mode and calls the timer handler by hand, without a scan, so the ticks are counted
    // exactly. Mode 1 drives the read ring, mode 2 the write ring.
    for (auto [mode, ring] : {std::pair{1, form->pgRead}, std::pair{2, form->pgWrite}}) {
        form->operationMode = mode;
        form->scanTicks = 0;
        ring->setPosition(0);
        // The position is cut to a whole number, not rounded: 99.9 gives 99, so the ring does not
        // reach 100 before the test does.
        form->replies.percent = 99.9;
        form->tmrScanTimer();
        form->tmrScanTimer();
        EXPECT_EQ(ring->position(), 0) << mode;
        form->tmrScanTimer();
        EXPECT_EQ(ring->position(), 99) << mode;
        // The third tick sets the counter back to 0, so the next update comes three ticks later.
        EXPECT_EQ(form->scanTicks, 0);
    }
    form->operationMode = 0;
}

// ---------------------------------------------------------------------------------------------
// The write half

TEST_F(ScanPageTest, AWriteHalfThatFailsShowsItsResultUnderTheWriteRingAndLeavesNoTestFile) {
    using platform::sim::FileFault;
    using platform::sim::FileFaultType;
    // One fault of the test file and what it leads to: the text under the ring and the number of
    // write commands the summary reports.
    struct Case {
        const char* name;
        FileFault fault;
        const char* shown;
        std::uint64_t writes;
    };
    FileFault corrupt;
    corrupt.type = FileFaultType::CorruptRead;
    corrupt.fileName = "Test.tmp";
    // Byte 1000 lies in the first 512 KiB command, which covers bytes 0 to 524287. Its read-back
    // already differs, so the phase ends after one write.
    corrupt.byteOffset = 1000;
    corrupt.times = 1;
    FileFault timeout;
    timeout.fileName = "Test.tmp";
    timeout.error = 1460;
    const Case cases[] = {
        {"a corrupted read-back", corrupt, "Data Compare Error", 1},
        {"a write that times out", timeout, "WriteFile Command Timeout Failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = BrandWindow();
        ASSERT_NE(form, nullptr);
        // The fault is added after BrandWindow, which sets the machine up for this case, and
        // before the phase starts, so that the first write can meet it.
        Machine().AddFileFault(c.fault);
        ASSERT_TRUE(RunWritePhase(*form));
        EXPECT_EQ(form->lbWRet->text().toStdString(), c.shown);
        EXPECT_EQ(Colour(form->lbWRet), kRed);
        const std::vector<std::string> texts = Texts(form->replies.log);
        EXPECT_TRUE(Has(texts, "Total Write Commands : " + std::to_string(c.writes)));
        // Neither failure is retried, unlike the write error in
        // AWriteThatFailsTwiceIsRetriedAndTheWriteHalfStillPasses, which leaves the error code at
        // its default.
        EXPECT_FALSE(Has(texts, "Delay 10 Sec."));
        EXPECT_FALSE(std::filesystem::exists(TestFile()));
        EXPECT_TRUE(Idle(*form));
    }
}

// The whole scan, in English and in Arabic: the read half passes, the write half finds a file of
// the user's at its test file's name and leaves it as it is; the window says which file it is
// and what to do, under the write ring and in a box once the scan has ended. The box names the
// file as the test names it, and where the user finds it on this machine in a field of its own.
TEST_F(ScanPageTest, AUsersOwnTestTmpIsLeftAsItIsAndTheWindowSaysWhichFileAndWhatToDo) {
    // `block` selects the window's language, and the title, message and reading direction have to
    // follow it. The log line and tool tip checked below stay the same in both cases.
    struct Case {
        std::uint16_t block;
        const char* title;
        const char* message;
        Qt::LayoutDirection direction;
    };
    const Case cases[] = {
        {30000, "Error …",
         "The scan did not write its test file C:\\Test.tmp: a file that "
         "Tarvolin did not make already has this name, and it was left as it is. Move it "
         "elsewhere, then start the scan again.",
         Qt::LeftToRight},
        {48000, "خطأ …",
         "لم يكتب الفحص ملف الاختبار C:\\Test.tmp: هذا الملف لم ينشئه "
         "Tarvolin، لذا تُرك كما هو. انقله إلى مكان آخر، ثم ابدأ الفحص مرة أخرى.",
         Qt::RightToLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // A recorder per case, so the count of one box below is this case's own.
        windowtest::BoxRecorder boxes;
        auto form = BrandWindowIn(c.block);
        ASSERT_NE(form, nullptr);
        // The bytes 0x01 and 0xFF are not plain text, so a copy made through a text conversion
        // would show in the comparison at the end.
        const std::string notes = "my notes\n\x01\xff the rest of them";
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before the scan looks for it.
        std::ofstream(TestFile(), std::ios::binary) << notes;
        form->lbScanClick();
        ASSERT_TRUE(
            windowtest::ProcessEventsUntil([&] { return Idle(*form); }, kScanRealMilliseconds));

        EXPECT_EQ(form->lbRRet->text().toStdString(), "PASS");
        EXPECT_EQ(form->lbWRet->text().toStdString(), "Open Device Failed");
        EXPECT_EQ(Colour(form->lbWRet), kRed);
        // The log names the file by its simulated path. The tool tip below is the same line with
        // the host path added in brackets.
        const std::string line =
            "File Path : C:\\Test.tmp - not a test file of this program, left as it is : move it "
            "elsewhere, then start the test again";
        EXPECT_TRUE(Has(Texts(form->replies.log), line));
        // The tool tip names the file where the user finds it, as the box does.
        EXPECT_EQ(form->lbWRet->toolTip().toStdString(),
                  "File Path : C:\\Test.tmp (" + TestFile() +
                      ") - not a test file of this program, left as it is : move it elsewhere, "
                      "then start the test again");

        ASSERT_EQ(boxes.boxes.size(), 1u);
        const MessageBoxRequest& box = boxes.boxes[0];
        EXPECT_EQ(box.kind, kMessageError);
        EXPECT_EQ(box.title.toStdString(), QString::fromUtf8(c.title).toStdString());
        EXPECT_EQ(box.mainInstruction.toStdString(), c.message);
        EXPECT_EQ(box.selectable.toStdString(), TestFile());
        // The recorder holds the request, not a dialog, so the dialog is built here from the
        // request to see which way it reads.
        EXPECT_EQ(BuildMessageBox(form.get(), box)->layoutDirection(), c.direction);
        EXPECT_TRUE(Idle(*form)) << "the box comes once the scan has ended";

        // The user's file, byte for byte.
        std::ifstream kept(TestFile(), std::ios::binary);
        // Reads the raw bytes through the stream buffer: formatted extraction would skip white
        // space and hide a difference.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), notes);
    }
}

// A write half that passes but cannot delete its test file (its folder keeps every name it holds:
// the append-only flag) still shows PASS, and the window says which file is left and where.
TEST_F(ScanPageTest, ATestFileTheScanCouldNotDeleteIsToldInABoxAtTheScansEnd) {
    windowtest::BoxRecorder boxes;
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    const std::string folder = std::filesystem::path(TestFile()).parent_path().string();
    // With this flag on the folder, files can be created in it but not deleted or renamed. That
    // lets the phase make its test file and then fail to remove it.
    auto appendOnly = [&](bool set) {
        return testsupport::SetFolderFlag(folder, FS_APPEND_FL, set);
    };
    // Tries the flag before any scan runs, so that a host which cannot set it skips the test
    // instead of failing it.
    if (!appendOnly(true)) GTEST_SKIP() << "no append-only flag here (not root, or no ext4)";
    // Takes the trial's flag off again. It is wanted once the scan's own file exists.
    appendOnly(false);
    // Kept outside the callback because an ASSERT in there does not end the test. If the file did
    // not appear, `set` stays false and the check after the phase reports it.
    bool set = false;
    ASSERT_TRUE(RunWritePhase(*form, [&] {
        // The flag has to go on between the creation of the file and its deletion, so the callback
        // waits for the file to show up.
        ASSERT_TRUE(windowtest::ProcessEventsUntil(
            [&] { return std::filesystem::exists(TestFile()); }, kScanRealMilliseconds));
        set = appendOnly(true);
    }));
    // Cleared before the checks that follow: an ASSERT among them can leave the test, and the
    // folder would then still refuse to have its files deleted.
    appendOnly(false);
    ASSERT_TRUE(set);
    // The drive wrote and compared everything correctly, so a file that cannot be deleted does not
    // change the phase's result. It is told in the log and the box.
    EXPECT_EQ(form->lbWRet->text().toStdString(), "PASS");
    const std::string line =
        "File Path : C:\\Test.tmp - the test file of this run could not be deleted and is left on "
        "the volume : delete it";
    EXPECT_TRUE(Has(Texts(form->replies.log), line));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, kMessageError);
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(),
              "The scan could not delete its test file C:\\Test.tmp, so it is still on the "
              "volume. Delete it yourself.");
    EXPECT_EQ(boxes.boxes[0].selectable.toStdString(), TestFile());
    EXPECT_TRUE(std::filesystem::exists(TestFile()));
    std::filesystem::remove(TestFile());
}

// What the write half's front end did with what an earlier scan, stopped while it deleted its
// test file, left: a file of the user's that scan had taken from the name, given back beside it,
// and that scan's own test file, which a user renamed, left on the volume.
class LeftoverNotesTest : public ScanPageTest {
  protected:
    void SetUp() override {
        ScanPageTest::SetUp();
        const std::string volume = std::filesystem::path(TestFile()).parent_path().string();
        // The notes are records alone: "Test (2).tmp" and "old scan.bin" are not created on disk.
        // This one tells of a file given back, the next of one the user still has to delete, and
        // each carries its host path and its full log line.
        givenBack = {TestFileRefusal::Kind::LeftoverGivenBack, "C:\\Test.tmp",
                     volume + "/Test (2).tmp",
                     "File Path : C:\\Test.tmp - a file an earlier scan took from this name, as it "
                     "was stopped while it deleted its test file, was given back : it is now " +
                         volume + "/Test (2).tmp"};
        elsewhere = {TestFileRefusal::Kind::LeftoverElsewhere, "C:\\Test.tmp",
                     volume + "/old scan.bin",
                     "File Path : C:\\Test.tmp - the test file of an earlier scan that was stopped "
                     "while it deleted it is at " +
                         volume +
                         "/old scan.bin, under a name this program did not give it, and is left on "
                         "the volume : delete it"};
    }

    // The write half, its front end leaving the notes as it met them, beside what it refused.
    bool RunWritePhaseNoting(TfrmMainForm& form) {
        // The wrapper goes on once the phase has started and puts the notes in place just before
        // done(), whose handling of the scan's end reads them.
        return RunWritePhase(form, [&] {
            auto done = form.replies.onDone;
            form.replies.onDone = [this, &form, done] {
                form.device->leftoverNotes = {givenBack, elsewhere};
                done();
            };
        });
    }

    TestFileRefusal givenBack;
    TestFileRefusal elsewhere;
};

// One box per note, in the order the front end met them, then the refusal's, each with where its
// file is now in the field to copy; the ring's tool tip holds their lines in the same order, the
// refusal's naming the test file where it is on this machine. The next scan tells none of them.
TEST_F(LeftoverNotesTest, AreToldInABoxEachBeforeTheRefusalsBoxAndInTheRingsToolTip) {
    windowtest::BoxRecorder boxes;
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    // A file the scan did not make takes the name, so the refusal adds a third box and a third
    // tool tip line after the two notes.
    std::ofstream(TestFile(), std::ios::binary) << "my notes";
    ASSERT_TRUE(RunWritePhaseNoting(*form));

    EXPECT_EQ(form->lbWRet->text().toStdString(), "Open Device Failed");
    EXPECT_EQ(form->lbWRet->toolTip().toStdString(),
              givenBack.line + "\n" + elsewhere.line + "\nFile Path : C:\\Test.tmp (" + TestFile() +
                  ") - not a test file of this program, left as it is : move it elsewhere, then "
                  "start the test again");
    struct Expected {
        int kind;
        const char* message;
        std::string field;
    };
    // The kinds differ with what is left to do: a file given back is information, while a file to
    // delete or to move is an error.
    const Expected expected[] = {
        {kMessageInformation,
         "An earlier scan was stopped while it deleted its test file C:\\Test.tmp, and had taken "
         "a file that is not its own from that name. Tarvolin has given it back: it is now at the "
         "place shown below.",
         givenBack.hostPath},
        {kMessageError,
         "An earlier scan was stopped while it deleted its test file C:\\Test.tmp, which someone "
         "has since given another name: it is at the place shown below. Delete it yourself.",
         elsewhere.hostPath},
        {kMessageError,
         "The scan did not write its test file C:\\Test.tmp: a file that Tarvolin did not make "
         "already has this name, and it was left as it is. Move it elsewhere, then start the scan "
         "again.",
         TestFile()},
    };
    // ASSERT, because the loop indexes the recorded boxes by the expected ones and would run past
    // the end if fewer had come.
    ASSERT_EQ(boxes.boxes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes.boxes[i].kind, expected[i].kind);
        EXPECT_EQ(boxes.boxes[i].mainInstruction.toStdString(), expected[i].message);
        EXPECT_EQ(boxes.boxes[i].selectable.toStdString(), expected[i].field);
    }

    // With the user's file gone, the name is free and the second scan can pass.
    std::filesystem::remove(TestFile());
    // The plain runner adds no notes, so an old one could show up here only if the window or the
    // device had kept it.
    ASSERT_TRUE(RunWritePhase(*form));
    EXPECT_EQ(form->lbWRet->text().toStdString(), "PASS");
    EXPECT_TRUE(form->lbWRet->toolTip().isEmpty());
    // The recorder still holds the first scan's three boxes: the second scan added none.
    EXPECT_EQ(boxes.boxes.size(), std::size(expected)) << "told once, at their own scan's end";
}

// A close chosen while the first box waits ends the telling there: the window closes once that
// box is answered, without the boxes after it.
TEST_F(LeftoverNotesTest, AreNoLongerToldOnceACloseIsChosenWhileABoxWaits) {
    windowtest::BoxRecorder boxes;
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    // Without this the window would not be visible at all, and the wait for it to disappear would
    // be met at once.
    form->show();
    std::ofstream(TestFile(), std::ios::binary) << "my notes";
    // Runs while the first box waits for its answer, which is when the user chooses to close.
    boxes.answer = [&](const MessageBoxRequest&) {
        form->CloseTarvolin1Click();
        return 0;
    };
    ASSERT_TRUE(RunWritePhaseNoting(*form));
    // Three boxes were due: two notes and the refusal. Just the first was asked for.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].selectable.toStdString(), givenBack.hostPath);
    // The close does not have to be complete when the box returns, so events are processed until
    // the window is gone.
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return !form->isVisible(); }));
    EXPECT_EQ(quitCalls, 1);
    std::filesystem::remove(TestFile());
}

// The volume of the test file runs out of space while the write half writes it (another program
// took it where the file system could not take the file's blocks): the ring tells the volume's
// lack of space, not a failed drive, and the box says what happened and what to do.
TEST_F(ScanPageTest, AVolumeThatRunsOutOfSpaceDuringTheWriteHalfIsToldAsTheVolumes) {
    windowtest::BoxRecorder boxes;
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    platform::sim::FileFault full;
    // No byte offset or count is set, so the fault keeps its defaults. The error code alone
    // decides how the window tells the failure.
    full.fileName = "Test.tmp";
    full.error = platform::ERROR_DISK_FULL;
    Machine().AddFileFault(full);
    ASSERT_TRUE(RunWritePhase(*form));
    // The ring's text is the same as when the room is missing from the start. The tool tip and the
    // box tell that the space went during the scan.
    EXPECT_EQ(form->lbWRet->text().toStdString(), "Disk Size Is Not Enough");
    EXPECT_EQ(Colour(form->lbWRet), kRed);
    const std::vector<std::string> texts = Texts(form->replies.log);
    EXPECT_FALSE(Has(texts, "Delay 10 Sec."));
    // The write that met the full volume is not counted as a failed write of the drive, and it is
    // not retried either.
    EXPECT_TRUE(Has(texts, "  Total Write Failed : 0"));
    EXPECT_EQ(form->lbWRet->toolTip().toStdString(),
              "File Path : C:\\Test.tmp (" + TestFile() +
                  ") - the volume ran out of free space during the test, taken by another program "
                  ": no fault of the drive : free space on it, then start the test again");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, kMessageError);
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(),
              "The scan stopped writing its test file C:\\Test.tmp: another program took the "
              "free space of its volume during the scan. This is no fault of the drive. Free "
              "some space on the volume, then start the scan again.");
    EXPECT_EQ(boxes.boxes[0].selectable.toStdString(), TestFile());
    EXPECT_FALSE(std::filesystem::exists(TestFile()));
}

TEST_F(ScanPageTest, AWriteThatFailsTwiceIsRetriedAndTheWriteHalfStillPasses) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    platform::sim::FileFault fault;
    fault.fileName = "Test.tmp";
    // The fault is used up after two writes, so the third attempt at the same place succeeds.
    fault.times = 2;
    Machine().AddFileFault(fault);
    ASSERT_TRUE(RunWritePhase(*form));
    EXPECT_EQ(form->lbWRet->text().toStdString(), "PASS");
    const std::vector<std::string> texts = Texts(form->replies.log);
    // One wait per failed attempt. They pass in the machine's virtual time: 20 real seconds would
    // not fit the 15 that RunWritePhase allows.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Delay 10 Sec."), 2);
    // 0x400 is 1024 sectors, or 512 KiB: a retry repeats the whole command.
    const std::string length = " , Len: 0x400 (Sectors)";
    bool retryLine = false;
    // The address in the middle of the line is not known here, so its start and its end are
    // compared. The length test comes before substr, as the unsigned subtraction would wrap on a
    // line shorter than the ending.
    for (const std::string& text : texts)
        retryLine |= text.rfind("Retry Lba: 0x", 0) == 0 && text.size() > length.size() &&
                     text.substr(text.size() - length.size()) == length;
    EXPECT_TRUE(retryLine);
    EXPECT_TRUE(Has(texts, "         Retry Count : 2"));
    // 1024 commands for the 512 MiB plus the two that failed: each attempt counts as a command.
    EXPECT_TRUE(Has(texts, "Total Write Commands : 1026"));
    EXPECT_FALSE(std::filesystem::exists(TestFile()));
}

TEST_F(ScanPageTest, AVolumeWithoutRoomForTheTestFileGivesDiskSizeIsNotEnough) {
    std::string machine = windowtest::kOneBrandDriveMachine;
    const std::string free = R"("freeBytes": 141733920768)";
    // 536870911 is 512 MiB less one byte, the largest free space that is still too small for the
    // test file.
    machine.replace(machine.find(free), free.size(), R"("freeBytes": 536870911)");
    auto form = WindowOn(machine);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(RunWritePhase(*form));
    EXPECT_EQ(form->lbWRet->text().toStdString(), "Disk Size Is Not Enough");
    EXPECT_FALSE(std::filesystem::exists(TestFile()));
    // The lack of room has to be found before anything is written, so the drive's records must
    // hold no media write.
    for (const auto& record : Machine().Records(0))
        EXPECT_FALSE(record.media.has_value() && record.media->write);
}

TEST_F(ScanPageTest, AStopDuringTheWriteHalfShowsUserCancelAndDeletesTheTestFile) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    // The callback waits for progress, so the test file exists and is partly written when the stop
    // comes.
    ASSERT_TRUE(RunWritePhase(*form, [&] {
        ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return form->replies.percent > 1.0; }));
        form->lbScanClick();
    }));
    EXPECT_EQ(form->lbWRet->text().toStdString(), "User Cancel");
    EXPECT_EQ(Colour(form->lbWRet), kRed);
    // The full count of 1024 is missing from the summary, which shows that the phase was cut
    // short.
    EXPECT_FALSE(Has(Texts(form->replies.log), "Total Write Commands : 1024"));
    EXPECT_FALSE(std::filesystem::exists(TestFile()));
}

TEST_F(ScanPageTest, TheScanButtonDoesNothingOnADriveOfAnotherBrand) {
    auto form = WindowOn(windowtest::kOtherBrandsMachine);
    ASSERT_NE(form, nullptr);
    form->lbScanClick();
    EXPECT_EQ(form->operationMode, 0);
    // A null thread shows that the click started no worker, which the unchanged mode alone would
    // not prove.
    EXPECT_EQ(form->accessThread, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The worker thread and the records

class DiskAccessTest : public ScanPageTest {
  protected:
    // Runs one thread on the window's first drive and waits for its completion call.
    std::uint8_t RunThread(TfrmMainForm& form) {
        bool done = false;
        // Replaces the window's own completion call, so the end of the thread sets the flag and no
        // further phase follows. It is set here, after the caller's ResetReplyList, which empties
        // onDone.
        form.replies.onDone = [&done] { done = true; };
        // Constructing the object starts the thread. It works on the window's own records through
        // their addresses, so the window has to stay alive until the completion call.
        new DiskAccess(&form.drives[0], form.device, &form.params, &form.replies);
        EXPECT_TRUE(windowtest::ProcessEventsUntil([&] { return done; }));
        return form.replies.result;
    }
};

TEST_F(DiskAccessTest, ATestKindOutsideOneToFourRunsNoTestAndLeavesExecutionFail) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    ResetReplyList(form->replies);
    // The preset overwrites the whole parameter record, so each test applies it first and changes
    // single members afterwards.
    ApplyReadScanPreset(form->params, &form->saveLockSection, &form->powerLockSection);
    form->params.testKind = 7;
    // Drops the commands sent while the window was built, so the emptiness check below covers this
    // run alone.
    Machine().ClearRecords(0);
    EXPECT_EQ(RunThread(*form), kExecutionFail);
    // An empty log and no commands show that the kind is checked before the front end identifies
    // the drive, not after.
    EXPECT_TRUE(form->replies.log.empty());
    EXPECT_TRUE(Machine().Records(0).empty());
}

TEST_F(DiskAccessTest, AReplayWithAnEmptyQueueGivesAccessHistoryIsEmptyAndNoLineOfTheTest) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    ResetReplyList(form->replies);
    ApplyReadScanPreset(form->params, &form->saveLockSection, &form->powerLockSection);
    // Asks for a replay although ResetReplyList has just emptied the list of steps.
    form->params.replaySteps = 1;
    Machine().ClearRecords(0);
    EXPECT_EQ(RunThread(*form), 97);
    // Only the front end's lines: the identification's, then its two blank lines.
    const std::vector<std::string> texts = Texts(form->replies.log);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 1], "  ");
    EXPECT_EQ(texts[texts.size() - 2], "  ");
    // The front end identified the drive, but the test ended before it read any data.
    EXPECT_TRUE(MediaReads().empty());
}

TEST_F(DiskAccessTest, TheProgressOfATestReachesTheReplyRecordOnTheWindowThread) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    ResetReplyList(form->replies);
    ApplyReadScanPreset(form->params, &form->saveLockSection, &form->powerLockSection);
    // With a time of 0 the command count ends the run. With 60 seconds set, the same preset goes
    // far past its count of 300, to 61650 commands.
    form->params.testSeconds = 0;
    form->params.commandCount = 3;
    EXPECT_EQ(RunThread(*form), kExecutionPass);
    EXPECT_EQ(form->replies.percent, 100.0);
    EXPECT_EQ(form->replies.loopNumber, 1);
    EXPECT_EQ(form->replies.currentLba, form->device->lbaValue);
}

TEST_F(DiskAccessTest, TestKindOneReadsTheDrivesRangeSequentially) {
    auto form = BrandWindow();
    ASSERT_NE(form, nullptr);
    ResetReplyList(form->replies);
    ApplyReadScanPreset(form->params, &form->saveLockSection, &form->powerLockSection);
    form->params.testKind = 1;
    form->params.testSeconds = 0;
    form->params.startLba = 0;
    // The end address belongs to the range: sectors 0 to 2047 are 2048 sectors, exactly two
    // commands of 1024. The range ends the run long before the preset's 300 commands.
    form->params.endLba = 2047;  // 1 MiB: two commands of 512 KiB
    Machine().ClearRecords(0);
    EXPECT_EQ(RunThread(*form), kExecutionPass);
    const auto reads = MediaReads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].offset, 0u);
    EXPECT_EQ(reads[1].offset, 524288u);
    EXPECT_EQ(reads[1].length, 524288u);
    EXPECT_EQ(form->replies.percent, 100.0);
    // The address shown is the start of the last command, 524288 / 512 = 1024, not the sector
    // after it.
    EXPECT_EQ(form->replies.currentLba, 1024);
}

TEST(ScanPresets, GiveTheTwoPhasesTheirParametersAndEveryOtherMemberZero) {
    CriticalSection save, power;
    PARAM_LIST params;
    // Three members are given values first, so that the zeros checked below prove a reset and not
    // just a fresh record.
    params.checksum = 1;
    params.logPath = "x";
    params.maxRandomSectors = 8;
    ApplyReadScanPreset(params, &save, &power);
    EXPECT_EQ(params.testKind, 3);
    EXPECT_EQ(params.transferKB, 512);
    EXPECT_EQ(params.targetMB, 0);
    // The read phase is bounded by time, with no target size. The write phase below is the
    // reverse: 512 MB and no time.
    EXPECT_EQ(params.testSeconds, 60);
    EXPECT_EQ(params.commandCount, 300);
    EXPECT_EQ(params.loopCount, 1);
    EXPECT_EQ(params.replayFactor, 1.0);
    // The record keeps the addresses of the locks, so both locks have to outlive every run that
    // uses it.
    EXPECT_EQ(params.saveLock, &save);
    EXPECT_EQ(params.powerLock, &power);
    // Whatever an earlier run set is gone: every check off, no file, no log.
    EXPECT_EQ(params.checksum, 0);
    EXPECT_EQ(params.maxRandomSectors, 0);
    EXPECT_EQ(params.logPath, "");
    EXPECT_EQ(params.testFileName, "");
    EXPECT_EQ(params.testFileKB, 0);
    EXPECT_EQ(params.randomWords, 0);

    // Applied on top of the read preset without a reset in between, as it has to leave nothing of
    // the read phase behind, such as the 60 seconds.
    ApplyWriteScanPreset(params, &save, &power);
    EXPECT_EQ(params.testKind, 4);
    EXPECT_EQ(params.transferKB, 512);
    EXPECT_EQ(params.targetMB, 512);
    EXPECT_EQ(params.testSeconds, 0);
    EXPECT_EQ(params.commandCount, 300);
    EXPECT_EQ(params.randomWords, 1);
    EXPECT_EQ(params.flushWriteOnly, 1);
    EXPECT_EQ(params.testFileName, "Test.tmp");
    // 524288 KB is the same 512 MB as the target, so one pass over the file in steps of 512 KB
    // takes 1024 commands.
    EXPECT_EQ(params.testFileKB, 524288);
    EXPECT_EQ(params.checksum, 0);
    EXPECT_EQ(params.replayFactor, 1.0);
    EXPECT_EQ(params.saveLock, &save);
}

TEST(ScanPresets, TheFrontEndsArgumentsComeFromTheRecordsAndTheDrive) {
    _HARD_DRIVE drive;
    drive.devicePath = "\\\\.\\PhysicalDrive3";
    // The bus text decides the three flags below: "USB" sets the bridge flag and leaves the SCSI
    // and RAID flags at 0.
    drive.busText = "USB";
    drive.windowsRelease = 11;
    drive.commandPort = 0x1000001F0;  // only the low half travels
    drive.isMaster = 1;
    PARAM_LIST params;
    CriticalSection save, power;
    ApplyReadScanPreset(params, &save, &power);
    params.startLba = -1;  // widened with its sign
    // Wider than 16 bits on purpose: the low 16 bits of 0x12378 are 0x2378, which is the value
    // expected in the arguments.
    params.powerOffPort = 0x12378;
    REPLY_LIST replies;
    // The result points into the drive and reply records instead of copying the log, the steps and
    // the percent, so those records have to live as long as the arguments are in use.
    const MediaTestArgs args = MakeMediaTestArgs(drive, params, replies);
    EXPECT_EQ(args.devicePath, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(args.bridgeFlag, 1);
    EXPECT_EQ(args.scsiFlag, 0);
    EXPECT_EQ(args.raidFlag, 0);
    EXPECT_EQ(args.windowsRelease, 11);
    EXPECT_EQ(args.commandPort, 0x1F0);
    EXPECT_EQ(args.isMaster, 1);
    EXPECT_EQ(args.startLba, -1);
    EXPECT_EQ(args.powerOffPort, 0x2378);
    EXPECT_EQ(args.transferKB, 512);
    EXPECT_EQ(args.testSeconds, 60);
    EXPECT_EQ(args.saveLock, &save);
    EXPECT_EQ(args.log, &replies.log);
    EXPECT_EQ(args.randomSteps, &replies.randomSteps);
    EXPECT_EQ(args.percent, &replies.percent);
    EXPECT_EQ(args.taskFileOut, drive.taskFileOut);
    EXPECT_EQ(args.scsiAddress, &drive.scsiAddress);
    // This pointer stays null here, as none of the three records passed in supplies it.
    EXPECT_EQ(args.lbaView, nullptr);
}

TEST(ScanPresets, TheResetLeavesNoTraceOfAnEarlierRun) {
    REPLY_LIST replies;
    // Each member checked below is first given a value other than its reset value. Otherwise a
    // reset that missed it would pass unnoticed.
    replies.log.push_back({"old", 0});
    replies.randomSteps.push_back({512, 512, "0703140509007"});
    replies.rdt.randomRead.bytes = 42;
    replies.percent = 55;
    replies.result = 12;
    replies.onDone = [] {};
    ResetReplyList(replies);
    EXPECT_TRUE(replies.log.empty());
    EXPECT_TRUE(replies.randomSteps.empty());
    // Zero capacity asks for more than clear(), which would empty the list but may keep its
    // storage: the memory of the earlier steps has to be given back.
    EXPECT_EQ(replies.randomSteps.capacity(), 0u);
    EXPECT_EQ(replies.rdt.randomRead.bytes, 0);
    EXPECT_EQ(replies.percent, 0.0);
    EXPECT_EQ(replies.result, 0);
    // An empty function tests false. A completion call left from an earlier run could otherwise
    // fire at the end of the next one.
    EXPECT_FALSE(replies.onDone);
}

}  // namespace
