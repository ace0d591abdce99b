// The drive check dialog on simulated machines: the message it picks from the brand's drives and
// the connection, the serials it collects, its language, its button and the device event log.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "checkdialog/main_form.h"
#include "checkdialog/program_entry.h"
#include "desktop/click_label.h"
#include "disklib/discovery/disk_enumerator.h"
#include "disklib/drive/disk_device.h"
#include "disklib/program_folders.h"
#include "tests/support/contrast.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/window_application.h"

namespace {

using platform::sim::FaultType;
using platform::sim::MakeFault;

// The expected texts are written out in full here, so a changed word in the dialog fails the
// comparison. The tests that use them leave services.userLanguage alone and so count on the
// default language giving English.
const std::string kText28 =
    "Thank you for buying a Korvane SSD! Now get ready to enjoy the privileges of being a Korvane "
    "VIP by registering online. Combine the reliable sustained high performance of your Korvane "
    "SSD with exclusive VIP benefits for the ultimate SSD experience.";
const std::string kText31 =
    "Please check your network connection. Then you can register your products at "
    "www.korvane.example.";
// Expected whenever the scan yields no brand drive, even on a machine that is online.
const std::string kText32 =
    "No Korvane SSD detected! Tarvolin is designed specifically for Korvane SSDs. Please use this "
    "tool for Korvane SSDs only. For details of Korvane SSDs, please refer to the following link: "
    "www.korvane.example";

// Each readable serial adds "sn=", its 20 characters and a comma to this prefix. With no serial to
// add, the address is the prefix alone, question mark included.
const std::string kEnglishPage = "http://reg.korvane.example/en/registration.asp?";

// A disk on the SATA controller "sata", on the port of its number.
std::string Disk(int number, const std::string& drive) {
    // The number serves both as the disk number and as the SCSI target, which is why Disk(1, ...)
    // appears as AHCI/P1 in the drive list. The drive text is pasted in unquoted, so it has to be
    // a complete JSON object.
    return R"({ "number": )" + std::to_string(number) +
           R"(, "bus": "sata", "controller": "sata", "scsiAddress": { "port": 0, "path": 0, )"
           R"("target": )" +
           std::to_string(number) + R"(, "lun": 0 }, "drive": )" + drive + " }";
}

std::string KorvaneDrive(const std::string& serial) {
    // The serial goes into the JSON without escaping, so it must hold no quotes or backslashes.
    // The serials used here have 18 characters and come back from the drive with two blanks added.
    return R"({ "kind": "korvane-ssd", "model": "KORVANE SSD 256GB", "serial": ")" + serial +
           R"(", "firmware": "W1X00100", "sectors": 500118192 })";
}

const std::string kOtherDrive =
    R"({ "kind": "other", "model": "NORWELL ND500A1", "serial": "NW5Q0A1B2C", "firmware": "CC41",
         "sectors": 976773168 })";

// A machine of `disks`; the first disk holds C: and D:.
std::string MachineOf(const std::string& disks, bool online) {
    // Both volumes name disk 0, so the disk list must contain a disk of that number. The list is
    // inserted as it stands, and callers put the commas between its entries themselves.
    return std::string(R"({ "os": { "windowsRelease": 11 }, "online": )") +
           (online ? "true" : "false") +
           R"(, "controllers": [ { "kind": "ahci", "id": "sata" } ], "disks": [ )" + disks +
           R"( ], "volumes": [ { "letter": "C", "disk": 0, "type": "fixed" },
                               { "letter": "D", "disk": 0, "type": "fixed" } ] })";
}

const std::string kNoDisk = R"({ "os": { "windowsRelease": 11 }, "online": true })";
// Built during static initialisation from kOtherDrive, so it must stay below that constant: within
// one source file such objects are initialised in the order they are defined.
const std::string kOtherBrands =
    MachineOf(Disk(0, kOtherDrive) + ", " +
                  Disk(1, R"({ "kind": "other", "model": "NORWELL ND250B2", "firmware": "CC42" })"),
              true);
std::string OneBrandDrive(bool online) {
    return MachineOf(Disk(0, KorvaneDrive("KV25614A07C2D3E4F5")), online);
}
// The drive of another brand sits between the two brand drives, so the expected address also shows
// that a skipped disk neither ends the collection nor changes its order.
const std::string kTwoBrandDrives =
    MachineOf(Disk(0, KorvaneDrive("KV25614A07C2D3E4F5")) + ", " + Disk(1, kOtherDrive) + ", " +
                  Disk(2, KorvaneDrive("KV51200B9E8D7C6B5A")),
              true);

// Binary mode keeps "\r\n" as two characters on every platform, and the log test searches for
// exactly that. A file that cannot be opened gives an empty string, so a check that some text is
// absent needs a check for present text beside it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CheckDialogTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        // Qt allows no widget before the application object exists, so this comes ahead of any
        // TMainForm.
        windowtest::Application();
        // The built-in registration server, and the event log in the test's own folder.
        qunsetenv("TARVOLIN_SERVER");
        SetProgramFolderOverride(Temp().Path());
    }
    void TearDown() override {
        // The override outlives the fixture object, so it is undone here, before the base class
        // tears down, and does not leave a later test pointing at this one's folder.
        SetProgramFolderOverride("");
        SimMachineFixture::TearDown();
    }

    static std::string Message(const TMainForm& form) { return form.lbMsg->text().toStdString(); }

    // A machine of `json` and services that remember what the window opens.
    platform::sim::SimMachine* Use(const std::string& json) {
        // The result can be null, so tests check it with ASSERT_NE before they build a form.
        platform::sim::SimMachine* machine = UseMachineText(json);
        // Records the address instead of opening it. The list is not cleared here, so it gathers
        // the addresses of the whole test, across several calls of Use.
        services.openUrl = [this](const QString& url) { opened.push_back(url.toStdString()); };
        return machine;
    }

    // A hook set on these services stays in place for every later form in the same test. Each test
    // has its own fixture object, so nothing carries over to the next one.
    CheckDialogServices services;
    std::vector<std::string> opened;
};

// ---------------------------------------------------------------------------------------------
// The message

struct MessageCase {
    const char* name;
    std::string machine;
    std::string text;
    // Compared exactly: 0 shows that the connection is not even asked about when there is no brand
    // drive, and 1 that it is asked about just once.
    int connectionQueries;
};

TEST_F(CheckDialogTest, MessageFollowsTheBrandDrivesAndThenTheConnection) {
    const MessageCase cases[] = {
        {"no disk at all", kNoDisk, kText32, 0},
        {"disks of other brands only", kOtherBrands, kText32, 0},
        {"a brand drive, online", OneBrandDrive(true), kText28, 1},
        {"a brand drive, offline", OneBrandDrive(false), kText31, 1},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::SimMachine* machine = Use(c.machine);
        ASSERT_NE(machine, nullptr);
        // Constructing the form is enough: the scan, the serials and the choice of message are all
        // done by the time the constructor returns, without showing the window.
        TMainForm form(services);
        EXPECT_EQ(Message(form), c.text);
        EXPECT_EQ(machine->ConnectedStateQueries(), c.connectionQueries);
        EXPECT_EQ(form.lbOK->text().toStdString(), "OK");
        EXPECT_EQ(form.lbOKTag, 0);
    }
}

TEST_F(CheckDialogTest, DriveThatCannotBeReadAfterTheScanAddsNoSerialAndTheConnectionStillDecides) {
    platform::sim::SimMachine* machine =
        Use(MachineOf(Disk(0, KorvaneDrive("KV25614A07C2D3E4F5")) + ", " +
                          Disk(1, KorvaneDrive("KV51200B9E8D7C6B5A")),
                      false));
    ASSERT_NE(machine, nullptr);
    std::int64_t scanEnd = 0;
    // The factory doubles as a hook between the two phases: by the time the dialog asks for its
    // drive object, the scan is over. A fault added here therefore hits the serial reads only, and
    // brandCount still comes to 2.
    services.makeDevice = [&] {
        // The second drive goes away between the scan and the serial reads.
        machine->AddFault(1, MakeFault(FaultType::OpenFails));
        // Taken from the machine's own clock at the end of the scan, so the difference below
        // covers the serial reads alone: three waits of 3 seconds are at least 9,000,000,000 ns.
        scanEnd = machine->NowNanoseconds();
        return std::make_unique<DiskDevice>("");
    };
    TMainForm form(services);
    EXPECT_EQ(form.brandCount, 2);
    // Only the first drive contributes. The unread one leaves no empty "sn=" entry behind.
    EXPECT_EQ(form.registrationUrl.toStdString(), kEnglishPage + "sn=KV25614A07C2D3E4F5  ,");
    EXPECT_EQ(Message(form), kText31);
    // The open is tried again three times, 3 seconds apart, before the drive counts as unread.
    EXPECT_GE(machine->NowNanoseconds() - scanEnd, 9'000'000'000);
}

// ---------------------------------------------------------------------------------------------
// Serials and the registration address

struct SerialCase {
    const char* name;
    std::string machine;
    std::string address;
};

// Each serial goes in as IDENTIFY returns it: the drive's 20-character field, blanks included.
TEST_F(CheckDialogTest, RegistrationAddressCarriesEveryReadableBrandSerialInScanOrder) {
    // The second case has a brand drive with a serial of blanks alone. It is left out entirely,
    // and the drive after it is still collected.
    const SerialCase cases[] = {
        {"two brand drives and another", kTwoBrandDrives,
         kEnglishPage + "sn=KV25614A07C2D3E4F5  ,sn=KV51200B9E8D7C6B5A  ,"},
        {"a brand drive whose serial is blank",
         MachineOf(
             Disk(0, KorvaneDrive("    ")) + ", " + Disk(1, KorvaneDrive("KV51200B9E8D7C6B5A")),
             true),
         kEnglishPage + "sn=KV51200B9E8D7C6B5A  ,"},
        {"disks of other brands only", kOtherBrands, kEnglishPage},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Use(c.machine), nullptr);
        TMainForm form(services);
        EXPECT_EQ(form.registrationUrl.toStdString(), c.address);
    }
}

// A missing drive object must not crash the dialog: reading serials through it would. The serials
// count as empty and the message is still chosen by the connection.
TEST_F(CheckDialogTest, WithoutADriveObjectSerialsAreEmptyAndTheConnectionIsStillAsked) {
    platform::sim::SimMachine* machine = Use(OneBrandDrive(true));
    ASSERT_NE(machine, nullptr);
    // The exception stands for a failed allocation. Clearing the records first removes the
    // commands sent during the scan, so whatever is recorded afterwards would have come from the
    // serial reads.
    services.makeDevice = [&]() -> std::unique_ptr<DiskDevice> {
        machine->ClearAllRecords();
        throw std::bad_alloc();
    };
    TMainForm form(services);
    EXPECT_EQ(form.device, nullptr);
    // The count comes from the scan, so it stays 1 without a drive object, and that is what leads
    // on to the connection query.
    EXPECT_EQ(form.brandCount, 1);
    EXPECT_EQ(Message(form), kText28);
    EXPECT_EQ(machine->ConnectedStateQueries(), 1);
    EXPECT_EQ(form.registrationUrl.toStdString(), kEnglishPage);
    EXPECT_TRUE(machine->Records(0).empty()) << "no command reaches the drive";
}

TEST_F(CheckDialogTest, WithoutAnEnumeratorNothingIsScannedAndNoBrandDriveIsReported) {
    platform::sim::SimMachine* machine = Use(OneBrandDrive(true));
    ASSERT_NE(machine, nullptr);
    // The machine does hold a brand drive and is online, so the "not detected" text below can only
    // result from the scan not taking place.
    services.makeEnumerator = []() -> std::unique_ptr<DiskEnumerator> { throw std::bad_alloc(); };
    TMainForm form(services);
    EXPECT_TRUE(form.drives.empty());
    EXPECT_EQ(form.ComboBox1->count(), 0);
    EXPECT_EQ(Message(form), kText32);
    EXPECT_EQ(machine->ConnectedStateQueries(), 0);
    EXPECT_TRUE(machine->Records(0).empty());
}

// ---------------------------------------------------------------------------------------------
// Language

struct LanguageCase {
    unsigned languageId;
    std::uint16_t base;
    std::string page;
};

TEST_F(CheckDialogTest, LanguageChoosesTheTextsAndTheRegistrationFolderButTheButtonSaysOk) {
    // Windows language ids keep the primary language in the low ten bits and the sublanguage above
    // them. 0x1004 and 0x0C04 are both primary 0x04, with sublanguages 4 and 3, yet they expect
    // different bases and folders. Czech has a text base of its own but the "en" folder, so the
    // two choices do not simply follow each other.
    const LanguageCase cases[] = {
        {0x1004, 30000, "http://reg.korvane.example/en/registration.asp?"},  // Chinese, Singapore
        {0x0C04, 31000, "http://reg.korvane.example/tw/registration.asp?"},  // Chinese, Hong Kong
        {0x0405, 46000, "http://reg.korvane.example/en/registration.asp?"},  // Czech
        {0x0401, 30000, "http://reg.korvane.example/en/registration.asp?"},  // Arabic
        {0x0411, 33000, "http://reg.korvane.example/jp/registration.asp?"},  // Japanese
    };
    ASSERT_NE(Use(OneBrandDrive(true)), nullptr);
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.languageId);
        // The lambda refers to the current element of cases, which outlives the form built below.
        // It is replaced after the loop.
        services.userLanguage = [&c] { return static_cast<std::uint16_t>(c.languageId); };
        TMainForm form(services);
        EXPECT_EQ(form.LanguageBase, c.base);
        EXPECT_EQ(form.registrationUrl.toStdString(), c.page + "sn=KV25614A07C2D3E4F5  ,");
        EXPECT_EQ(form.lbOK->text().toStdString(), "OK");
    }
    services.userLanguage = [] { return static_cast<std::uint16_t>(0x0411); };
    TMainForm japanese(services);
    // A search that may only match at position 0 is a "starts with" test: it gives 0 on a match
    // and npos otherwise. toStdString yields UTF-8, the same bytes as the literal has in a UTF-8
    // source.
    EXPECT_EQ(Message(japanese).rfind("Korvane SSD をお買い上げいただきありがとうございます！", 0),
              0u);
}

// ---------------------------------------------------------------------------------------------
// The window

TEST_F(CheckDialogTest, DriveListShowsEachTitleWithTheLettersOfItsVolumes) {
    ASSERT_NE(Use(kOtherBrands), nullptr);
    TMainForm form(services);
    ASSERT_EQ(form.ComboBox1->count(), 2);
    EXPECT_EQ(form.ComboBox1->itemText(0).toStdString(),
              "SATA [AHCI/P0] NORWELL ND500A1 CC41 [C:D:]");
    // This disk has no volumes, so its title ends without a bracket rather than with an empty one.
    EXPECT_EQ(form.ComboBox1->itemText(1).toStdString(), "SATA [AHCI/P1] NORWELL ND250B2 CC42");
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
}

TEST_F(CheckDialogTest, DialogIsAFixedWindowOnTopWithOnlyTheMessageAndTheButtonToSee) {
    ASSERT_NE(Use(OneBrandDrive(true)), nullptr);
    TMainForm form(services);
    // A child widget reports itself visible only once its window is shown, so the visibility
    // checks below depend on this call.
    form.show();
    EXPECT_EQ(form.size(), QSize(366, 274));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.windowTitle().toStdString(), "Tarvolin");
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form.lbMsg->isVisible());
    EXPECT_TRUE(form.lbOK->isVisible());
    EXPECT_TRUE(form.Image2->isVisible());
    for (QWidget* hidden : std::initializer_list<QWidget*>{form.imgHighlight, form.lbLink,
                                                           form.imgS28, form.imgS31, form.imgS32})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    // The drive list is kept from sight by its position, outside the window's rectangle, so its
    // geometry is checked and not its visibility.
    EXPECT_FALSE(form.rect().intersects(form.ComboBox1->geometry()));
    // The caption is centred on the button picture, the division truncating.
    EXPECT_EQ(form.lbOK->x(), 114 + (126 - form.lbOK->width()) / 2);
}

TEST_F(CheckDialogTest, ButtonLightsUpWhileTheMouseIsOverIt) {
    ASSERT_NE(Use(kOtherBrands), nullptr);
    TMainForm form(services);
    form.show();
    // The event is made by hand and sent straight to the label, so the test does not depend on
    // where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(form.lbGO, &enter);
    EXPECT_TRUE(form.imgHighlight->isVisible());
    // Its caption reads at 4.5:1 or more on every pixel of the lit face under it.
    const QRect text =
        form.lbOK->fontMetrics()
            .boundingRect(form.lbOK->contentsRect(), form.lbOK->alignment(), form.lbOK->text())
            .translated(form.lbOK->pos());
    const QColor colour = form.lbOK->palette().color(QPalette::WindowText);
    // Makes sure the caption is really drawn in that rectangle and in that colour. Otherwise the
    // contrast below could be measured at the wrong place and still pass.
    ASSERT_TRUE(testsupport::Shows(form.grab().toImage(), text, colour));
    // With the caption hidden, the next picture holds only the lit face. Left visible, its own
    // pixels would be compared with their own colour and pull the lowest contrast down.
    form.lbOK->hide();
    EXPECT_GE(testsupport::LowestContrast(form.grab().toImage(), text, colour), 4.5);
    form.lbOK->show();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(form.lbGO, &leave);
    EXPECT_FALSE(form.imgHighlight->isVisible());
}

TEST_F(CheckDialogTest, RegisterButtonOpensTheRegistrationPageBeforeItCloses) {
    ASSERT_NE(Use(kTwoBrandDrives), nullptr);
    TMainForm form(services);
    form.show();
    // The constructor leaves the button at "OK", so the registering form of the message is
    // requested directly.
    form.ShowCheckMessage(28, 1);
    EXPECT_EQ(form.lbOK->text().toStdString(), "Register");
    EXPECT_EQ(form.lbOK->x(), 114 + (126 - form.lbOK->width()) / 2);
    QTest::mouseClick(form.lbGO, Qt::LeftButton);
    // registrationUrl holds the serials' blanks as they are, while the opened address has each of
    // them as %20. Comparing the whole list also shows that the page is opened exactly once.
    EXPECT_EQ(opened,
              std::vector<std::string>{kEnglishPage +
                                       "sn=KV25614A07C2D3E4F5%20%20,sn=KV51200B9E8D7C6B5A%20%20,"});
    EXPECT_FALSE(form.isVisible());
}

// ---------------------------------------------------------------------------------------------
// The program

struct CloseCase {
    const char* name;
    std::function<void(TMainForm&)> close;
};

// A key as the dialog gets it: at its focus widget, if it has one.
void PressKey(TMainForm& form, Qt::Key key) {
    // Keys sent to the window itself would bypass a focused child, which in real use sees them
    // first.
    QWidget* target = form.focusWidget() != nullptr ? form.focusWidget() : &form;
    QTest::keyClick(target, key);
}

TEST_F(CheckDialogTest, OkTheCloseBoxOrAnAnsweringKeyEndsTheProgramWithZero) {
    const CloseCase cases[] = {
        {"OK", [](TMainForm& form) { QTest::mouseClick(form.lbGO, Qt::LeftButton); }},
        {"close box", [](TMainForm& form) { form.close(); }},
        {"Return", [](TMainForm& form) { PressKey(form, Qt::Key_Return); }},
        {"Enter", [](TMainForm& form) { PressKey(form, Qt::Key_Enter); }},
        {"Escape", [](TMainForm& form) { PressKey(form, Qt::Key_Escape); }},
        {"Space", [](TMainForm& form) { PressKey(form, Qt::Key_Space); }},
    };
    // RunCheckDialog blocks until the dialog ends, so the closing action has to be set up
    // beforehand and run from a timer inside its event loop.
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Use(OneBrandDrive(true)), nullptr);
        bool shown = false;
        bool timedOut = false;
        // Context object for both timer callbacks. It is destroyed at the end of each round,
        // before the flags the callbacks refer to, and Qt then drops the 10 second callback, which
        // would otherwise fire in a later round.
        QObject scope;
        // Should the dialog not close, the loop still ends.
        QTimer::singleShot(10000, &scope, [&timedOut] {
            timedOut = true;
            QCoreApplication::quit();
        });
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &scope, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<TMainForm*>(widget);
                // The cast gives null for other top-level windows, and a form not yet shown is
                // left for the next tick.
                if (form == nullptr || !form->isVisible()) continue;
                // Stopped before closing, so that a further tick cannot act on the dialog a second
                // time.
                poll.stop();
                shown = Message(*form) == kText28;
                c.close(*form);
            }
        });
        poll.start();
        EXPECT_EQ(RunCheckDialog(services), 0);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(timedOut) << "the dialog closed";
        // The address does carry a serial here, but a button that says "OK" only closes the
        // dialog.
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(CheckDialogTest, ScanWritesTheDeviceEventLogAfresh) {
    ASSERT_NE(Use(OneBrandDrive(true)), nullptr);
    const std::string log = Temp().Path() + "/Log/DevEventLog.log";
    std::filesystem::create_directories(Temp().Path() + "/Log");
    // The temporary stream is flushed and closed at the end of this statement, so the old entry is
    // on disk before the form scans.
    std::ofstream(log) << "IDF_ModelName :an earlier run\r\n";
    { TMainForm form(services); }
    const std::string written = ReadFile(log);
    EXPECT_EQ(written.find("an earlier run"), std::string::npos);
    // The serial is logged with its two padding blanks. This check and the next also prove that
    // the log was written at all, since an empty file would satisfy the one above.
    EXPECT_NE(written.find("IDF_SerialNumber :KV25614A07C2D3E4F5  \r\n"), std::string::npos);
    EXPECT_NE(written.find("VU_FW :W1X00100\r\n"), std::string::npos);
}

}  // namespace
