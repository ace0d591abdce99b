// The secure format page on simulated machines: from the click through the questions to the
// erase on its worker thread and the message that ends it, with the refusals that keep the erase
// away from the system disk and from disks in use.
#include <QColor>
#include <QPalette>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/string_table.h"
#include "platform/backend.h"
#include "platform/disk_use.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/erase_marks.h"
#include "tests/toolbox/window_test_support.h"

namespace {

using windowtest::BoxRecorder;
using windowtest::ComboItems;
using windowtest::ProcessEvents;
using windowtest::ProcessEventsUntil;

// Clicks through the format action of the main window on machines written as JSON, and judges the
// result by the message boxes shown, the ATA commands each simulated disk recorded, the disk image
// and the security status. A test installs a machine, builds the form on it, selects a drive by
// serial number, puts up a BoxRecorder that answers the questions and clicks. The erase itself
// runs on another thread, so a test that reaches it processes events until operationMode is 0
// again. The order matters: the machine has to exist before the form, and the records are cleared
// after the selection, so that what is counted comes from the click.
constexpr const char* kSuccessText = "Secure Format Successfully !";
constexpr const char* kFailureText = "Fail to Secure Format !";
constexpr const char* kReplugText = "Please replug your drive to start Secure Format!";
// The refusal texts are compared whole, not by a part of them, so a changed word in the window has
// to be changed here as well.
constexpr const char* kSystemDiskText =
    "Secure Format cannot erase the drive that holds the running system.";
// Expected both for the disk that holds D: from the start and for a disk that gets mounted while
// the confirmation is open.
constexpr const char* kMountedText =
    "Secure Format cannot erase this drive: it has mounted volumes. Unmount them and try again.";
constexpr const char* kHeldText =
    "Secure Format cannot erase this drive: it belongs to a volume group, an encrypted volume or "
    "a RAID set. Release it and try again.";
constexpr const char* kClaimedText =
    "Secure Format cannot erase this drive: the system keeps it in use (a volume mounted "
    "elsewhere, or still busy after being unmounted, or another program using it). Close what "
    "uses it and try again.";

// Disk 0 holds the system (C:), disk 1 is free, disk 2 holds D:, disk 3 belongs to a RAID set,
// disk 4 is of another brand. Disk 1's faults and security are filled in by each test.
std::string FormatMachine(const std::string& security = R"({ "supported": true })",
                          const std::string& faults = "") {
    // The two arguments are spliced in at different depths: security is a complete object, while
    // faults is the inside of an array. An empty faults therefore gives "faults": [  ], which is
    // valid, and { "type": "eraseFails" } gives a list of one.
    return R"({
  "os": { "windowsRelease": 11 },
  "controllers": [ { "kind": "ahci", "id": "sata" } ],
  "disks": [
    { "number": 0, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 0, "lun": 0 },
      "drive": { "kind": "korvane-ssd", "model": "KORVANE SSD 512GB",
                 "serial": "KV51200A0000000001", "firmware": "W1X00100", "sectors": 1000215216 } },
    { "number": 1, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 1, "lun": 0 },
      "drive": { "kind": "korvane-ssd", "model": "KORVANE SSD 256GB",
                 "serial": "KV25614A07C2D3E4F5", "firmware": "W1X00100", "sectors": 500118192,
                 "security": )" +
           security + R"( },
      "faults": [ )" +
           faults + R"( ] },
    { "number": 2, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 2, "lun": 0 },
      "drive": { "kind": "korvane-ssd", "model": "KORVANE SSD 128GB",
                 "serial": "KV12800B0000000002", "firmware": "W1X00100", "sectors": 250069680 } },
    { "number": 3, "bus": "sata", "controller": "sata", "use": "held",
      "scsiAddress": { "port": 0, "path": 0, "target": 3, "lun": 0 },
      "drive": { "kind": "korvane-ssd", "model": "KORVANE SSD 128GB",
                 "serial": "KV12800C0000000003", "firmware": "W1X00100", "sectors": 250069680 } },
    { "number": 4, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 4, "lun": 0 },
      "drive": { "kind": "other", "model": "NORWELL ND500A1", "serial": "NW5Q0A1B2C",
                 "firmware": "CC41", "sectors": 976773168 } }
  ],
  "volumes": [
    { "letter": "C", "disk": 0, "type": "fixed", "totalBytes": 500000000000, "freeBytes": 1 },
    { "letter": "D", "disk": 2, "type": "fixed", "totalBytes": 128000000000, "freeBytes": 1 }
  ]
})";
}

// FillImage, ImageIsZero and SecurityWord are tied to this disk, so a test that uses them has to
// choose the drive with serial KV25614A07C2D3E4F5, number 1 in FormatMachine.
constexpr int kFreeDisk = 1;

// One ATA command as the drive received it.
struct SeenCommand {
    std::uint8_t command = 0;
    // Tells apart commands that share one code: 0xB0 is SMART, and 0xD0 in this register makes it
    // READ DATA.
    std::uint8_t features = 0;
};

class SecureFormatTest : public windowtest::WindowTest {
  protected:
    // Chooses the drive with this serial number as a user would, and forgets what the
    // disks have received so far.
    int Choose(TfrmMainForm& form, const std::string& serial) {
        for (std::size_t i = 0; i < form.drives.size(); ++i) {
            // ATA pads serial numbers with spaces, so the stored text is trimmed before the
            // comparison.
            if (QString::fromStdString(form.drives[i].serialNumber).trimmed().toStdString() !=
                serial)
                continue;
            // The position in drives is used as the row in the list, which holds as long as the
            // form fills both in the same order.
            form.cboDrives->setCurrentIndex(static_cast<int>(i));
            // Setting the row that is already current emits no change signal, so the handler is
            // called directly and the selection takes effect either way.
            form.cboDrivesChange();
            // Comes last, so that commands sent while the form was built or the drive selected do
            // not count. It clears the records of the whole machine, not just those of the chosen
            // disk.
            Machine().ClearAllRecords();
            return static_cast<int>(i);
        }
        // ASSERT macros cannot be used in a function that returns a value. The failure is
        // recorded, the test goes on and the caller gets -1.
        ADD_FAILURE() << "no drive " << serial;
        return -1;
    }

    // Drops the feature values, so that a sequence of commands can be compared in one expression
    // or tested for being empty.
    std::vector<std::uint8_t> Commands(int disk) const {
        std::vector<std::uint8_t> commands;
        for (const SeenCommand& seen : Seen(disk)) commands.push_back(seen.command);
        return commands;
    }

    std::vector<SeenCommand> Seen(int disk) const {
        std::vector<SeenCommand> seen;
        for (const auto& record : Machine().Records(disk)) {
            // A record can hold the ATA command wrapped in a SCSI pass-through block or sent
            // directly, and both count the same here. Records with neither are passed over, so an
            // empty result means no ATA command, not that the disk was left without requests.
            const auto& ata = record.satAta ? record.satAta : record.ata;
            if (ata)
                seen.push_back(
                    {ata->current[platform::kCommand], ata->current[platform::kFeatures]});
        }
        return seen;
    }

    // Gives the image content that an erase has to remove; without it a disk that was zero from
    // the start would pass for an erased one. A failed assertion leaves this helper but not the
    // calling test, which is still marked as failed.
    void FillImage() { ASSERT_TRUE(testsupport::FillImageEnds(Machine(), kFreeDisk)); }
    bool ImageIsZero() const { return testsupport::ImageEndsAreZero(Machine(), kFreeDisk); }
    // In the ATA security status, bit 0 means supported, bit 1 enabled and bit 2 locked. The mask
    // 0x0006 covers the last two: 0x0001 gives 0, while 0x0003, a drive with a password set, gives
    // 2.
    std::uint16_t SecurityWord() const {
        return testsupport::SecurityStatusWord(Machine(), kFreeDisk);
    }

    // Also true before the click, so it is a fit condition for waiting only once lbFormatClick has
    // returned, when a started erase has already set the mode to 3.
    static bool Idle(const TfrmMainForm& form) { return form.operationMode == 0; }

    // The window as it is when no format runs: the list back, the chosen drive selected, the
    // actions and the close mark offered.
    static void ExpectIdleWith(const TfrmMainForm& form, const std::vector<std::string>& items,
                               int index) {
        EXPECT_EQ(form.operationMode, 0);
        // The caller takes items before the click, because the list is empty while an erase runs.
        // Equality then shows that the entries came back complete and in the same order.
        EXPECT_EQ(ComboItems(form), items);
        EXPECT_EQ(form.cboDrives->currentIndex(), index);
        EXPECT_TRUE(form.cboDrives->isEnabled());
        // A property that was never set converts to an empty string too, so this holds both after
        // an erase and after a click that never started one.
        EXPECT_EQ(form.cboDrives->property("bannerText").toString(), QString());
        EXPECT_FALSE(form.lbFormat->isHidden());
        EXPECT_FALSE(form.lbClose->isHidden());
    }
};

// Follows one erase through three stages: the state right after the click, the wait, and what the
// window and the disk look like afterwards. Nothing between the click and the checks of the
// running state may process events, since the end of the erase could then be handled first.
TEST_F(SecureFormatTest, ErasesTheChosenDriveFromTheClickToSuccess) {
    ASSERT_NE(UseMachineText(FormatMachine()), nullptr);
    TfrmMainForm form(RecordingServices());
    const std::vector<std::string> items = ComboItems(form);
    const int index = Choose(form, "KV25614A07C2D3E4F5");
    FillImage();
    // No answer is set, so the recorder gives its default, which here has the effect of the first
    // button, "Yes".
    BoxRecorder boxes;

    form.lbFormatClick();

    // The erase runs: the window shows it and offers nothing else.
    EXPECT_EQ(form.operationMode, 3);
    EXPECT_FALSE(form.cboDrives->isEnabled());
    EXPECT_EQ(form.cboDrives->count(), 0);
    EXPECT_EQ(form.cboDrives->property("bannerText").toString(),
              QStringLiteral("SECURE FORMAT ..."));
    EXPECT_TRUE(form.lbFormat->isHidden());
    EXPECT_TRUE(form.lbClose->isHidden());
    EXPECT_EQ(form.lbFormatW->palette().color(QPalette::WindowText), QColor(0x80, 0x80, 0x80));
    // The job points into the form's drive vector and result member instead of holding copies. The
    // vector must therefore not be rebuilt while the worker runs, which the test with the volume
    // change below relies on.
    EXPECT_EQ(form.eraseJob.drive, &form.drives[static_cast<std::size_t>(index)]);
    EXPECT_EQ(form.eraseJob.resultSlot, &form.formatResult);

    ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(form); }));

    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, kMessageQuestion);
    // The size comes from the sector count: 500118192 sectors of 512 bytes are 256060514304 bytes,
    // shown as 256 GB in decimal units.
    EXPECT_EQ(
        boxes.boxes[0].mainInstruction,
        form.Text(15) + QStringLiteral("\nKORVANE SSD 256GB  S/N KV25614A07C2D3E4F5  256 GB"));
    EXPECT_EQ(boxes.boxes[0].buttons, QStringList({QStringLiteral("Yes"), QStringLiteral("No")}));
    EXPECT_EQ(boxes.boxes[1].kind, kMessageInformation);
    EXPECT_EQ(boxes.boxes[1].mainInstruction, QString::fromLatin1(kSuccessText));
    // The job's resultSlot points at this member, and 1 stands for success.
    EXPECT_EQ(form.formatResult, 1);

    // IDENTIFY, SMART READ DATA, SET PASSWORD, ERASE PREPARE, ERASE UNIT.
    const std::vector<SeenCommand> seen = Seen(kFreeDisk);
    // Has to stop the test on a mismatch: the loop below indexes expected by the length of seen
    // and would run past its five entries if there were more.
    ASSERT_EQ(seen.size(), 5u);
    // The order is part of the ATA rules: ERASE UNIT has to follow ERASE PREPARE directly, and the
    // password it carries has to be set beforehand.
    const std::uint8_t expected[] = {0xEC, 0xB0, 0xF1, 0xF3, 0xF4};
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].command, expected[i]) << i;
    EXPECT_EQ(seen[1].features, 0xD0);
    EXPECT_TRUE(ImageIsZero());
    // SET PASSWORD switches security on and a completed ERASE UNIT switches it off again, so a bit
    // left here would mean a drive that still has the password.
    EXPECT_EQ(SecurityWord() & 0x0006, 0) << "security neither enabled nor locked";
    // The other four disks have to show no command at all since Choose cleared the records, which
    // rules out an erase or even an identification of the wrong disk.
    for (int other : {0, 2, 3, 4}) EXPECT_TRUE(Commands(other).empty()) << "disk " << other;

    ExpectIdleWith(form, items, index);
}

// By the time ERASE UNIT fails the password is already set. The failure path has to take it off
// again, or the user would be left with a drive that locks itself.
TEST_F(SecureFormatTest, FailedEraseSaysSoAndLeavesTheDriveUnlocked) {
    ASSERT_NE(
        UseMachineText(FormatMachine(R"({ "supported": true })", R"({ "type": "eraseFails" })")),
        nullptr);
    TfrmMainForm form(RecordingServices());
    const std::vector<std::string> items = ComboItems(form);
    const int index = Choose(form, "KV25614A07C2D3E4F5");
    FillImage();
    BoxRecorder boxes;

    form.lbFormatClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(form); }));

    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].kind, kMessageError);
    EXPECT_EQ(boxes.boxes[1].mainInstruction, QString::fromLatin1(kFailureText));
    // Compared with the success value alone, so the test does not depend on which failure code the
    // worker stores.
    EXPECT_NE(form.formatResult, 1);
    EXPECT_FALSE(ImageIsZero());
    EXPECT_EQ(SecurityWord() & 0x0006, 0);
    // A drive with a password stays open until its next power-on and locks only then. The check
    // before the power cycle could therefore miss a password left behind, and this one catches it.
    Machine().Disk(kFreeDisk)->Drive().PowerCycle();
    EXPECT_EQ(SecurityWord() & 0x0004, 0) << "not locked after the next power-on either";
    ExpectIdleWith(form, items, index);
}

TEST_F(SecureFormatTest, RefusingTheConfirmationChangesNothing) {
    ASSERT_NE(UseMachineText(FormatMachine()), nullptr);
    TfrmMainForm form(RecordingServices());
    const std::vector<std::string> items = ComboItems(form);
    const int index = Choose(form, "KV25614A07C2D3E4F5");
    FillImage();
    // An arbitrary value that is not the success code. It has to survive the click, which shows
    // that nothing wrote a result.
    form.formatResult = 77;
    BoxRecorder boxes;
    // Answers are indexes into the box's buttons: with {"Yes", "No"}, 0 is "Yes" and 1 is "No".
    boxes.answer = [](const MessageBoxRequest&) { return 1; };  // "No"

    form.lbFormatClick();
    // Lets anything the click may have queued take effect before the checks, so that a wrongly
    // started erase has a chance to show.
    ProcessEvents();

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].number, 15);
    EXPECT_TRUE(Commands(kFreeDisk).empty());
    EXPECT_FALSE(ImageIsZero());
    EXPECT_EQ(form.formatResult, 77);
    // A null device shows that the refusal came before the job was prepared, not merely before a
    // command was sent.
    EXPECT_EQ(form.eraseJob.device, nullptr);
    ExpectIdleWith(form, items, index);
}

TEST_F(SecureFormatTest, DrivesInUseAreRefusedBeforeAnyQuestion) {
    struct Case {
        const char* serial;
        const char* text;  // null: refused without a word
    };
    // In order these are disk 0 with C:, disk 2 with D:, disk 3 with "use": "held", and disk 4,
    // whose drive is of kind "other". Disk 1 is absent because it is the one that may be erased.
    const Case cases[] = {
        {"KV51200A0000000001", kSystemDiskText},
        {"KV12800B0000000002", kMountedText},
        {"KV12800C0000000003", kHeldText},
        {"NW5Q0A1B2C", nullptr},
    };
    ASSERT_NE(UseMachineText(FormatMachine()), nullptr);
    // One form serves all cases, so from the second case on the test also shows that the refusal
    // before it left the window usable.
    TfrmMainForm form(RecordingServices());
    const std::vector<std::string> items = ComboItems(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const int index = Choose(form, c.serial);
        // Made anew for each case, so the count of boxes starts at zero every time.
        BoxRecorder boxes;

        form.lbFormatClick();
        ProcessEvents();

        if (c.text == nullptr) {
            EXPECT_TRUE(boxes.boxes.empty());
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].kind, kMessageError);
            EXPECT_EQ(boxes.boxes[0].mainInstruction, QString::fromLatin1(c.text));
        }
        // Looks at all five disks, since a refusal must send nothing to the chosen drive nor to
        // any other.
        for (int disk = 0; disk <= 4; ++disk) EXPECT_TRUE(Commands(disk).empty()) << disk;
        EXPECT_EQ(form.operationMode, 0);
        EXPECT_EQ(ComboItems(form), items);
        EXPECT_EQ(form.cboDrives->currentIndex(), index);
    }
}

// The refusals are ours, and speak the window's language in every block under the block's own
// title, as the window's other boxes do.
TEST_F(SecureFormatTest, RefusalsSpeakTheWindowsLanguageInEveryBlock) {
    struct Case {
        std::uint16_t block;
        const char* systemDisk;  // written out for the blocks of other scripts; null: not English
    };
    const Case cases[] = {
        {desktop::kJapaneseBlock,
         "セキュアフォーマットは、実行中のシステムが入っているドライブを消去できません。"},
        {desktop::kChineseTraditionalBlock, "安全格式化無法清除存放執行中系統的硬碟。"},
        {desktop::kChineseSimplifiedBlock, "安全格式化无法擦除存放正在运行的系统的硬盘。"},
        {desktop::kKoreanBlock, "보안 포맷은 실행 중인 시스템이 있는 드라이브를 지울 수 없습니다."},
        {desktop::kArabicBlock, "لا يمكن للتهيئة الآمنة مسح المحرك الذي يحمل النظام قيد التشغيل."},
        {desktop::kGermanBlock,
         "Sicheres Formatieren kann das Laufwerk mit dem laufenden System nicht löschen."},

        {desktop::kDanishBlock, nullptr},
        {desktop::kDutchBlock, nullptr},
        {desktop::kFrenchBlock, nullptr},
        {desktop::kItalianBlock, nullptr},
        {desktop::kPolishBlock, nullptr},
        {desktop::kPortugueseBlock, nullptr},
        {desktop::kRussianBlock, nullptr},
        {desktop::kSpanishBlock, nullptr},
        {desktop::kCzechBlock, nullptr},
    };
    ASSERT_NE(UseMachineText(FormatMachine()), nullptr);
    // Collects the second refusal of each block. A set drops duplicates, so its size at the end
    // tells whether two blocks share a text.
    std::set<std::string> mountedTexts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        MainFormServices services = RecordingServices();
        // Set before the form is built, because the form receives its services through the
        // constructor.
        services.languageBlock = c.block;
        TfrmMainForm form(services);
        BoxRecorder boxes;
        // Two refusals in a fixed order: the system disk gives boxes[0] and the mounted disk gives
        // boxes[1], which the checks below count on.
        Choose(form, "KV51200A0000000001");
        form.lbFormatClick();
        Choose(form, "KV12800B0000000002");
        form.lbFormatClick();
        ProcessEvents();

        ASSERT_EQ(boxes.boxes.size(), 2u);
        for (const MessageBoxRequest& box : boxes.boxes) {
            EXPECT_EQ(box.kind, kMessageError);
            // Text 39 of the block serves as the title of both refusals.
            EXPECT_EQ(box.title, desktop::LanguageText(c.block, 39));
            // The English refusals all begin with these words, so a block that fell back to
            // English is caught even where no expected text is written out.
            EXPECT_FALSE(box.mainInstruction.startsWith(QStringLiteral("Secure Format")))
                << box.mainInstruction.toStdString();
        }
        if (c.systemDisk != nullptr) {
            EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), c.systemDisk);
        }
        mountedTexts.insert(boxes.boxes[1].mainInstruction.toStdString());
        // The records reach back to the second Choose, which cleared what came before it.
        for (int disk = 0; disk <= 4; ++disk) EXPECT_TRUE(Commands(disk).empty()) << disk;
    }
    // Each block its own words.
    EXPECT_EQ(mountedTexts.size(), 15u);
}

TEST_F(SecureFormatTest, DriveTheSystemKeepsClaimedIsRefusedWithItsOwnText) {
    platform::sim::SimMachine* machine = UseMachineText(FormatMachine());
    ASSERT_NE(machine, nullptr);
    // Disk 1 has no volume and no "use" entry in the text, so this state alone can be the cause of
    // the refusal.
    machine->SetDiskUse(kFreeDisk, platform::DiskUse::Claimed);
    TfrmMainForm form(RecordingServices());
    Choose(form, "KV25614A07C2D3E4F5");
    BoxRecorder boxes;

    form.lbFormatClick();
    ProcessEvents();

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, kMessageError);
    EXPECT_EQ(boxes.boxes[0].mainInstruction, QString::fromLatin1(kClaimedText));
    EXPECT_TRUE(Commands(kFreeDisk).empty());
    EXPECT_EQ(form.operationMode, 0);
}

// Shows that the use of the disk is looked at twice: the first look lets the question appear, and
// the second, after "Yes", finds the new mount and refuses.
TEST_F(SecureFormatTest, VolumeMountedWhileTheConfirmationIsOpenStopsTheErase) {
    platform::sim::SimMachine* machine = UseMachineText(FormatMachine());
    ASSERT_NE(machine, nullptr);
    TfrmMainForm form(RecordingServices());
    const std::vector<std::string> items = ComboItems(form);
    const int index = Choose(form, "KV25614A07C2D3E4F5");
    FillImage();
    BoxRecorder boxes;
    // The recorder calls this in the middle of the click, while the box counts as open. A change
    // made here therefore falls between the question and the start of the erase.
    boxes.answer = [&](const MessageBoxRequest& box) {
        if (box.number == 15) machine->SetDiskUse(kFreeDisk, platform::DiskUse::Mounted);
        return 0;
    };

    form.lbFormatClick();
    ProcessEvents();

    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].number, 15);
    EXPECT_EQ(boxes.boxes[1].kind, kMessageError);
    EXPECT_EQ(boxes.boxes[1].mainInstruction, QString::fromLatin1(kMountedText));
    EXPECT_TRUE(Commands(kFreeDisk).empty());
    EXPECT_FALSE(ImageIsZero());
    ExpectIdleWith(form, items, index);
}

// ---- A drive whose security is frozen

class FrozenDriveTest : public SecureFormatTest {
  protected:
    // The machine is installed first, because the form reads its drives from it. Choose then
    // clears the records, so each test starts with none.
    void SetUp() override {
        SecureFormatTest::SetUp();
        machine = UseMachineText(FormatMachine(R"({ "supported": true, "frozen": true })"));
        ASSERT_NE(machine, nullptr);
        form = std::make_unique<TfrmMainForm>(RecordingServices());
        items = ComboItems(*form);
        index = Choose(*form, "KV25614A07C2D3E4F5");
    }
    void TearDown() override {
        // The form was built on the machine that the base class tears down. Left to the member's
        // destructor, it would be destroyed only after TearDown and outlive that machine.
        form.reset();
        SecureFormatTest::TearDown();
    }

    // Stands for the replugging, since a frozen drive thaws when it loses power. The settings are
    // read, changed in one field and written back, so that "supported" keeps its value.
    void Unfreeze() {
        platform::sim::SecurityConfig security = machine->Disk(kFreeDisk)->Drive().Security();
        security.frozen = false;
        machine->Disk(kFreeDisk)->Drive().SetSecurity(security);
    }

    // Number, kind, wording and buttons all have to match. The button order matters to the tests,
    // which answer by index: 0 is "Continue", 1 is "Cancel".
    static bool IsReplug(const MessageBoxRequest& box) {
        return box.number == 42 && box.kind == kMessageQuestion &&
               box.mainInstruction == QString::fromLatin1(kReplugText) &&
               box.buttons == QStringList({QStringLiteral("Continue"), QStringLiteral("Cancel")});
    }

    platform::sim::SimMachine* machine = nullptr;
    std::unique_ptr<TfrmMainForm> form;
    std::vector<std::string> items;
    int index = -1;
};

TEST_F(FrozenDriveTest, AsksToReplugAgainWhileFrozenAndGoesOnOnceItIsNot) {
    BoxRecorder boxes;
    boxes.answer = [&](const MessageBoxRequest& box) {
        // The recorder counts the box being answered, so the size is 1 at the first question and 2
        // at the second. The first "Continue" thus meets a drive that is still frozen and brings
        // the question back, and the second finds it thawed.
        if (box.number == 42 && boxes.boxes.size() == 2) Unfreeze();  // replugged now
        return box.number == 15 ? 1 : 0;  // "Continue", then "No" at the confirmation
    };

    form->lbFormatClick();
    ProcessEvents();

    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_TRUE(IsReplug(boxes.boxes[0]));
    EXPECT_TRUE(IsReplug(boxes.boxes[1]));
    EXPECT_EQ(boxes.boxes[2].number, 15);
    // One fresh identification after each "Continue", and nothing else.
    EXPECT_EQ(Commands(kFreeDisk), std::vector<std::uint8_t>({0xEC, 0xEC}));
    ExpectIdleWith(*form, items, index);
}

TEST_F(FrozenDriveTest, CancelEndsWithoutErasing) {
    BoxRecorder boxes;
    // Index 1 is "Cancel" at this question. It would also be "No" at the confirmation, so no path
    // through this test can erase.
    boxes.answer = [](const MessageBoxRequest&) { return 1; };

    form->lbFormatClick();
    ProcessEvents();

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(IsReplug(boxes.boxes[0]));
    // Cancelling sends nothing at all: a fresh identification follows "Continue" only.
    EXPECT_TRUE(Commands(kFreeDisk).empty());
    ExpectIdleWith(*form, items, index);
}

TEST_F(FrozenDriveTest, DriveThatCannotBeIdentifiedAgainEndsTheClickSilently) {
    platform::sim::FaultSpec gone;
    gone.type = platform::sim::FaultType::OpenFails;
    gone.error = platform::ERROR_FILE_NOT_FOUND;
    // Added after SetUp, because the form had to open the disk normally to list the drive. From
    // here on opening it fails as if the device were gone.
    machine->AddFault(kFreeDisk, gone);
    BoxRecorder boxes;

    form->lbFormatClick();
    ProcessEvents();

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(IsReplug(boxes.boxes[0]));
    // The failure comes from opening the disk, so no command reaches it and its record stays
    // empty.
    EXPECT_TRUE(Commands(kFreeDisk).empty());
    ExpectIdleWith(*form, items, index);
}

// ---- Device changes while the erase runs

// The simulated machine, except that the worker's opening of a disk waits until the test lets
// it go: the erase is then certainly running while the test acts.
class HeldEraseBackend : public platform::Backend {
  public:
    // Has to run on the window's thread, since the thread that builds this object is the one that
    // Open lets through without waiting.
    explicit HeldEraseBackend(std::shared_ptr<platform::Backend> machine)
        : machine(std::move(machine)), windowThread(std::this_thread::get_id()) {}

    std::unique_ptr<platform::Device> Open(const std::string& path, std::uint32_t access,
                                           std::uint32_t share, std::uint32_t& error) override {
        // The window's own thread must pass: if it waited here, the test could no longer process
        // events or call LetGo.
        if (std::this_thread::get_id() != windowThread) {
            std::unique_lock lock(mutex);
            workerWaiting = true;
            // The wait gives up the mutex, so WorkerWaiting and LetGo can take it meanwhile. The
            // condition covers both a wake-up without cause and a LetGo that came first, in which
            // case there is no wait.
            released.wait(lock, [this] { return letGo; });
        }
        // Reached with the mutex released, because the lock ends with the block above.
        return machine->Open(path, access, share, error);
    }
    // Opens the gate for good: later calls of Open pass straight through, and calling it a second
    // time changes nothing. The test does so once itself and once through Restore.
    void LetGo() {
        std::lock_guard lock(mutex);
        letGo = true;
        released.notify_all();
    }
    bool WorkerWaiting() {
        std::lock_guard lock(mutex);
        return workerWaiting;
    }

    // From here on calls are passed to the machine unchanged and without waiting, on whichever
    // thread they arrive.
    std::int64_t Counter() override { return machine->Counter(); }
    std::int64_t Frequency() override { return machine->Frequency(); }
    void Idle(double remainingSeconds) override { machine->Idle(remainingSeconds); }
    bool LibraryLoads(const std::string& library) override {
        return machine->LibraryLoads(library);
    }
    bool LibraryHasModuleHandle(const std::string& library) override {
        return machine->LibraryHasModuleHandle(library);
    }
    bool LibraryExports(const std::string& library, const std::string& entryPoint) override {
        return machine->LibraryExports(library, entryPoint);
    }
    std::vector<std::string> VolumeRoots() override { return machine->VolumeRoots(); }
    std::uint32_t VolumeDriveType(const std::string& root) override {
        return machine->VolumeDriveType(root);
    }
    bool VolumeFreeSpace(const std::string& root, platform::VolumeSpace& space,
                         std::uint32_t& error) override {
        return machine->VolumeFreeSpace(root, space, error);
    }
    std::string VolumeFolder(const std::string& root) override {
        return machine->VolumeFolder(root);
    }
    platform::SYSTEMTIME LocalTime() override { return machine->LocalTime(); }
    std::shared_ptr<const platform::DeviceTreeSnapshot> DeviceTree() override {
        return machine->DeviceTree();
    }
    bool Reenumerate() override { return machine->Reenumerate(); }
    platform::OsFacts OperatingSystem() override { return machine->OperatingSystem(); }
    std::shared_ptr<const platform::UsbTopology> UsbTree() override { return machine->UsbTree(); }
    platform::DiskUse DiskInUse(const std::string& devicePath) override {
        return machine->DiskInUse(devicePath);
    }

  private:
    std::shared_ptr<platform::Backend> machine;
    std::thread::id windowThread;
    std::mutex mutex;
    std::condition_variable released;
    // Means that a worker has reached Open. It is not reset when the worker goes on.
    bool workerWaiting = false;
    bool letGo = false;
};

TEST_F(SecureFormatTest, VolumeChangeDuringTheEraseRescansOnlyAfterItHasEnded) {
    ASSERT_NE(UseMachineText(FormatMachine()), nullptr);
    TfrmMainForm form(RecordingServices());
    form.FormActivate();
    const std::vector<std::string> items = ComboItems(form);
    const int index = Choose(form, "KV25614A07C2D3E4F5");
    const _HARD_DRIVE* const erased = &form.drives[static_cast<std::size_t>(index)];
    auto held = std::make_shared<HeldEraseBackend>(Machine().shared_from_this());
    // Returns the backend that was installed before, which is kept so that Restore can put it
    // back.
    const std::shared_ptr<platform::Backend> machine = platform::InstallBackend(held);
    // Runs on every way out, including a failed assertion. It is declared after the form and so
    // destroyed before it, which frees the worker before the form goes away. LetGo comes first,
    // then the machine is put back.
    struct Restore {
        std::shared_ptr<platform::Backend> machine;
        std::shared_ptr<HeldEraseBackend> held;
        ~Restore() {
            held->LetGo();
            platform::InstallBackend(machine);
        }
    } restore{machine, held};
    BoxRecorder boxes;
    bool listKeptUntilTheEnd = false;
    boxes.answer = [&](const MessageBoxRequest& box) {
        // Box 16 appears when the erase has ended. At that moment the rescan must still be waiting
        // and the job must still point at the old drive entry, since the rescan may replace the
        // list.
        if (box.number == 16)
            listKeptUntilTheEnd = form.RescanPending() && form.drives.size() == items.size() &&
                                  form.eraseJob.drive == erased;
        return 0;
    };

    form.lbFormatClick();
    // From here the worker is known to stand in Open, so the device change and the close request
    // below certainly arrive during the erase.
    ASSERT_TRUE(ProcessEventsUntil([&] { return held->WorkerWaiting(); }));
    form.DeviceChangeWndProc({kDeviceArrival, kDeviceTypeVolume});
    form.RequestClose();
    // Gives a rescan or a close that was not put off the chance to happen, so that the checks
    // below would see it.
    ProcessEvents();

    EXPECT_TRUE(form.RescanPending());
    EXPECT_EQ(form.cboDrives->count(), 0);
    EXPECT_EQ(form.cboDrives->property("bannerText").toString(),
              QStringLiteral("SECURE FORMAT ..."));
    // An unchanged address means the vector was not rebuilt under the worker, whose job points at
    // this element.
    EXPECT_EQ(&form.drives[static_cast<std::size_t>(index)], erased);
    EXPECT_EQ(quitCalls, 0) << "a close request waits for the erase";

    held->LetGo();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(form); }));
    EXPECT_TRUE(listKeptUntilTheEnd);
    EXPECT_EQ(form.formatResult, 1);
    // A second wait, because the rescan starts only after the window has become idle and may need
    // further events.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.RescanPending(); }));
    EXPECT_EQ(ComboItems(form), items);
}

// The demo machine's USB drive, once its volume is taken out, is erased through the bridge: the
// security commands travel inside ATA PASS-THROUGH command blocks.
TEST_F(SecureFormatTest, DriveBehindAUsbBridgeIsErasedThroughPassThroughBlocks) {
    std::ifstream file(windowtest::DemoMachineFile());
    std::stringstream text;
    text << file.rdbuf();
    std::string machine = text.str();
    // Searches for the exact spelling, including the one space after the colon, so the demo file
    // has to keep that form.
    const std::size_t volume = machine.find(R"("letter": "E")");
    ASSERT_NE(volume, std::string::npos);
    // The E: entry and the comma before it go; the USB drive is then in no one's use.
    const std::size_t begin = machine.rfind(',', machine.rfind('{', volume));
    // One past the brace, so that the brace goes too. With { D }, { E } the cut starts at the
    // comma and leaves { D }. The entry must not contain nested braces and must not be the first
    // of its list.
    const std::size_t end = machine.find('}', volume) + 1;
    machine.erase(begin, end - begin);
    ASSERT_NE(UseMachineText(machine), nullptr);
    // Equal to kFreeDisk, but this number belongs to the demo machine, so the helpers are called
    // with it directly instead of through the fixture.
    constexpr int kUsbDisk = 1;

    TfrmMainForm form(RecordingServices());
    const std::vector<std::string> items = ComboItems(form);
    const int index = Choose(form, "KV12814B11E5F6A7B8");
    // Makes sure the chosen drive really sits behind a bridge; otherwise the test would repeat the
    // SATA case.
    ASSERT_EQ(form.drives[static_cast<std::size_t>(index)].busText, "USB");
    ASSERT_TRUE(testsupport::FillImageEnds(Machine(), kUsbDisk));
    BoxRecorder boxes;

    form.lbFormatClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(form); }));

    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].mainInstruction, QString::fromLatin1(kSuccessText));
    std::vector<std::uint8_t> satCommands;
    for (const auto& record : Machine().Records(kUsbDisk)) {
        EXPECT_FALSE(record.ata.has_value()) << "a bridge carries no ATA control";
        // Plain SCSI commands to the bridge have no wrapped ATA command and are left out of the
        // sequence.
        if (record.satAta) satCommands.push_back(record.satAta->current[platform::kCommand]);
    }
    // The same five commands in the same order as on the SATA disk, so the bridge changes their
    // wrapping and not the procedure.
    EXPECT_EQ(satCommands, (std::vector<std::uint8_t>{0xEC, 0xB0, 0xF1, 0xF3, 0xF4}));
    EXPECT_TRUE(testsupport::ImageEndsAreZero(Machine(), kUsbDisk));
    EXPECT_EQ(testsupport::SecurityStatusWord(Machine(), kUsbDisk) & 0x0006, 0);
    ExpectIdleWith(form, items, index);
}

}  // namespace
