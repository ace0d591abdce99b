// The sign-in page's button: the registration address with the brand drives' EEPROM serials, on
// simulated machines.
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "desktop/message_box_dialog.h"
#include "desktop/string_table.h"
#include "tests/toolbox/window_test_support.h"

namespace {

using windowtest::BoxRecorder;
using windowtest::SataDisk;

// The fixture's openUrl only records addresses, so nothing has to answer here. The tests put this
// in front of each path they expect.
constexpr const char* kServer = "http://127.0.0.1:8123";

// Sets TARVOLIN_SERVER for the lifetime of the object (the window reads it when it is made).
class ServerOverride {
  public:
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    explicit ServerOverride(const char* value) {
        if (const char* old = std::getenv("TARVOLIN_SERVER")) previous = old, hadValue = true;
        setenv("TARVOLIN_SERVER", value, 1);
    }
    // hadValue tells a variable that was unset from one set to an empty string, so the first is
    // removed again and the second is put back as empty.
    ~ServerOverride() {
        if (hadValue)
            setenv("TARVOLIN_SERVER", previous.c_str(), 1);
        else
            unsetenv("TARVOLIN_SERVER");
    }

  private:
    std::string previous;
    bool hadValue = false;
};

// A machine of `disks` whose disk `systemDisk` holds C: (a machine without any volume has no
// disk the scan keeps).
std::string MachineOf(const std::vector<std::string>& disks, int systemDisk = 0) {
    // The separator goes in front of every disk but the first: disks A and B become "A,\nB". A
    // disk's index in the vector is its index in the machine, which is what systemDisk refers to.
    std::string list;
    for (const std::string& disk : disks) list += (list.empty() ? "" : ",\n") + disk;
    return R"({ "os": { "windowsRelease": 11 }, "controllers": [ { "kind": "ahci", "id": "sata" } ],
      "disks": [ )" +
           list + R"( ],
      "volumes": [ { "letter": "C", "disk": )" +
           std::to_string(systemDisk) + R"(, "type": "fixed", "totalBytes": 100000000000,
                     "freeBytes": 50000000000 } ] })";
}

// The ordinary serial is the same for each brand drive and only the EEPROM serial varies, so
// finding S1 or S2 in an address shows which of the two was read. Both arguments go into the JSON
// unescaped and must not contain quotes or backslashes.
std::string BrandDrive(const std::string& model, const std::string& eepromSerial) {
    return R"({ "kind": "korvane-ssd", "model": ")" + model +
           R"(", "serial": "KVIDENT0001", "firmware": "W1X00100", "eeprom": { "serial": ")" +
           eepromSerial + R"(" } })";
}

const std::string kOtherDrive =
    R"({ "kind": "other", "model": "NORWELL ND500A1", "serial": "NW5Q0A1B2C", "firmware": "CC41" })";

class RegistrationTest : public windowtest::WindowTest {
  protected:
    // The lambdas capture this, so a form made with these services must not click after the
    // fixture is gone; the tests keep their forms local.
    MainFormServices Services(std::uint16_t languageId) {
        MainFormServices services = RecordingServices();
        services.userLanguage = [languageId] { return languageId; };
        // The opener neither opens anything nor reports failure by itself. It keeps the callback,
        // so a test chooses when, or whether, the desktop fails.
        services.openUrl = [this](const QString& url, std::function<void()> notOpened) {
            opened.push_back(url.toStdString());
            notOpenedCalls.push_back(std::move(notOpened));
        };
        return services;
    }

    // IDENTIFY DEVICE commands a disk saw.
    int IdentifyCount(int disk) {
        // Counts what was recorded since the last ClearAllRecords. A command may be recorded as
        // plain ATA or under satAta; the plain one is preferred, and entry 6 of its registers
        // holds the command code, 0xEC for IDENTIFY DEVICE.
        int count = 0;
        for (const auto& record : Machine().Records(disk)) {
            const auto& ata = record.ata ? record.ata : record.satAta;
            if (ata && ata->current[6] == 0xEC) ++count;
        }
        return count;
    }

    // Grows in step with notOpenedCalls: entry i of both belongs to the same opening, so a test
    // that clears one clears the other.
    std::vector<std::string> opened;
    // What each opening calls when the desktop could not open the page.
    std::vector<std::function<void()>> notOpenedCalls;
    // No box may wait for a person.
    BoxRecorder boxes;
};

// Windows language identifiers; the tests expect /de/ in the path for this one and /en/ for the
// next.
constexpr std::uint16_t kGerman = 0x0407;
constexpr std::uint16_t kEnglish = 0x0409;

// The other drive sits between the two brand drives and holds C:, so the query must step over a
// gap in the disk numbers and cannot depend on the system disk being a brand drive.
TEST_F(RegistrationTest, TwoBrandDrivesGiveTheirEepromSerialsInDriveOrderOnTheGermanPage) {
    ServerOverride server(kServer);
    ASSERT_NE(UseMachineText(MachineOf(
                  {SataDisk(0, BrandDrive("KORVANE SSD 256GB", "S1")), SataDisk(1, kOtherDrive),
                   SataDisk(2, BrandDrive("KORVANE SSD 128GB", "S2"))},
                  1)),
              nullptr);
    TfrmMainForm form(Services(kGerman));
    ASSERT_EQ(form.brandDriveCount, 2);
    // The drives are already counted once the form is made, so commands sent by then are dropped
    // and the counts below cover the click alone.
    Machine().ClearAllRecords();
    form.lbRegisterClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::string(kServer) + "/de/registration.asp?sn=S1&sn=S2");
    EXPECT_EQ(IdentifyCount(0), 1) << "each brand drive is identified afresh";
    EXPECT_EQ(IdentifyCount(1), 0) << "a drive of another brand is not asked";
}

TEST_F(RegistrationTest, WithoutBrandDrivesThePageOpensWithTheBareAddress) {
    ServerOverride server(kServer);
    ASSERT_NE(UseMachineText(MachineOf({SataDisk(0, kOtherDrive)})), nullptr);
    TfrmMainForm form(Services(kEnglish));
    form.lbRegisterClick();
    ASSERT_EQ(opened.size(), 1u);
    // The question mark stays even when no serial follows it.
    EXPECT_EQ(opened[0], std::string(kServer) + "/en/registration.asp?");
}

// The separator has to depend on whether a serial was already written, not on the drive's
// position; otherwise S2, on the second drive, would follow "?" with a stray "&".
TEST_F(RegistrationTest, BlankSerialIsSkippedAndTheNextDriveStillStartsTheQuery) {
    ServerOverride server(kServer);
    ASSERT_NE(UseMachineText(MachineOf({SataDisk(0, BrandDrive("KORVANE SSD 256GB", "   ")),
                                        SataDisk(1, BrandDrive("KORVANE SSD 128GB", "S2"))})),
              nullptr);
    TfrmMainForm form(Services(kEnglish));
    form.lbRegisterClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::string(kServer) + "/en/registration.asp?sn=S2");
}

TEST_F(RegistrationTest, DriveThatDoesNotAnswerTheIdentificationAddsNothing) {
    ServerOverride server(kServer);
    ASSERT_NE(UseMachineText(MachineOf({SataDisk(0, BrandDrive("KORVANE SSD 256GB", "S1")),
                                        SataDisk(1, BrandDrive("KORVANE SSD 128GB", "S2"))})),
              nullptr);
    TfrmMainForm form(Services(kEnglish));
    ASSERT_EQ(form.brandDriveCount, 2);
    // The fault is added only after the form has counted both drives, so drive 0 is still a brand
    // drive when the click asks it and fails. Limiting the fault to 0xEC leaves other commands
    // working.
    platform::sim::FaultSpec identifyFails =
        platform::sim::MakeFault(platform::sim::FaultType::AtaError);
    identifyFails.command = 0xEC;
    ASSERT_TRUE(Machine().AddFault(0, identifyFails));
    form.lbRegisterClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::string(kServer) + "/en/registration.asp?sn=S2");
}

TEST_F(RegistrationTest, SerialsArePercentEncodedSoThatTheyCannotSplitTheQuery) {
    ServerOverride server(kServer);
    ASSERT_NE(
        UseMachineText(MachineOf({SataDisk(0, BrandDrive("KORVANE SSD 256GB", "AB&sn=X#1"))})),
        nullptr);
    TfrmMainForm form(Services(kEnglish));
    form.lbRegisterClick();
    ASSERT_EQ(opened.size(), 1u);
    // "&" becomes %26, "=" becomes %3D and "#" becomes %23. Left raw, "&sn=" would start a second
    // serial and "#" would cut off the rest as a fragment.
    EXPECT_EQ(opened[0], std::string(kServer) + "/en/registration.asp?sn=AB%26sn%3DX%231");
}

TEST_F(RegistrationTest, WhileAnOperationRunsTheClickIsRefusedAndNoDriveIsAsked) {
    ServerOverride server(kServer);
    ASSERT_NE(UseMachineText(MachineOf({SataDisk(0, BrandDrive("KORVANE SSD 256GB", "S1"))})),
              nullptr);
    TfrmMainForm form(Services(kEnglish));
    Machine().ClearAllRecords();
    boxes.boxes.clear();
    // A nonzero mode stands for a running operation; none is actually started. It is set back to 0
    // right after the click so the same form can be clicked again below.
    form.operationMode = 1;
    form.lbRegisterClick();
    form.operationMode = 0;
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(IdentifyCount(0), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(),
              "Please wait until the running operation has finished.");

    form.lbRegisterClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(IdentifyCount(0), 1) << "once idle the drive is identified again";
}

// Where the desktop cannot open the page (no browser), the opener says so, maybe only once it has
// ended: the window then shows the address, whole and selectable, in its own language.
TEST_F(RegistrationTest, APageTheDesktopCannotOpenIsShownInABoxToCopyInTheWindowsLanguage) {
    ServerOverride server(kServer);
    ASSERT_NE(UseMachineText(MachineOf({SataDisk(0, BrandDrive("KORVANE SSD 256GB", "S1"))})),
              nullptr);
    const std::string address = std::string(kServer) + "/en/registration.asp?sn=S1";
    std::set<QString> texts;
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        SCOPED_TRACE(block);
        // The block chooses the language of the box, while the user language stays English. That
        // is why the address keeps /en/ on each pass.
        MainFormServices services = Services(kEnglish);
        services.languageBlock = block;
        TfrmMainForm form(services);
        // The fixture's lists outlive each form. Without clearing, notOpenedCalls[0] would still
        // be the callback of the first pass, whose window is gone.
        opened.clear();
        notOpenedCalls.clear();
        boxes.boxes.clear();
        form.lbRegisterClick();
        // Also guards the index below: an opening recorded here has its callback recorded too.
        ASSERT_EQ(opened, std::vector<std::string>{address});
        EXPECT_TRUE(boxes.boxes.empty()) << "nothing is said while the page may still open";

        notOpenedCalls[0]();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const MessageBoxRequest& box = boxes.boxes[0];
        EXPECT_EQ(box.selectable.toStdString(), address);
        EXPECT_EQ(box.title, desktop::LanguageText(block, 37));
        texts.insert(box.mainInstruction);
        // Only these three blocks are compared word for word; the others are checked for their
        // title and for differing from one another.
        const std::map<std::uint16_t, std::string> written = {
            {desktop::kEnglishBlock,
             "The desktop could not open the web page. Open this address in your web browser:"},
            {desktop::kArabicBlock,
             "تعذر على سطح المكتب فتح صفحة الويب. افتح هذا العنوان في متصفح الويب:"},
            {desktop::kJapaneseBlock,
             "デスクトップで Web ページを開けませんでした。Web "
             "ブラウザーでこのアドレスを開いてください:"}};
        if (const auto text = written.find(block); text != written.end()) {
            EXPECT_EQ(box.mainInstruction.toStdString(), text->second);
        }
        // As the window shows it: the address whole in its own field, the box mirrored in a
        // right-to-left language.
        const auto dialog = BuildMessageBox(&form, box);
        ASSERT_NE(dialog->Selectable(), nullptr);
        EXPECT_EQ(dialog->Selectable()->toPlainText().toStdString(), address);
        EXPECT_EQ(dialog->layoutDirection(),
                  block == desktop::kArabicBlock ? Qt::RightToLeft : Qt::LeftToRight);
    }
    // The set drops duplicates, so two blocks sharing a wording would lower the count.
    EXPECT_EQ(texts.size(), 16u) << "each block its own words";
}

TEST_F(RegistrationTest, AnOpenerThatFailsAfterTheWindowHasGoneShowsNothing) {
    ServerOverride server(kServer);
    ASSERT_NE(UseMachineText(MachineOf({SataDisk(0, kOtherDrive)})), nullptr);
    {
        // The inner scope destroys the window while its callback lives on in the fixture, as with
        // an opener that ends late. The callback must therefore notice that the window is gone
        // before using it.
        TfrmMainForm form(Services(kEnglish));
        form.lbRegisterClick();
    }
    // Drops boxes from the window's lifetime, so the last check sees only what the late callback
    // does.
    boxes.boxes.clear();
    ASSERT_EQ(notOpenedCalls.size(), 1u);
    notOpenedCalls[0]();
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
