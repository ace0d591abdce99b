// The firmware update check and download of the window, end to end: the window on a simulated
// machine with the brand's drive, asking a local web server that answers as the test says.
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/sim/sim_machine.h"
#include "tests/toolbox/support/update_server.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/tray_menu.h"
#include "toolbox/web_copy.h"

namespace {

using windowtest::BoxRecorder;
using windowtest::ProcessEventsUntil;
using windowtest::ServerAnswer;
using windowtest::ServerOverride;
using windowtest::UpdateServer;

constexpr int kYes = 0;
constexpr int kNo = 1;
const QByteArray kQueryPath = "/file_compare.asp";
const QByteArray kPackagePath = "/fw/package.rar";

// Bytes that a text conversion anywhere on the way would spoil.
QByteArray PackageBytes(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    return bytes;
}

ServerAnswer Reply(const QByteArray& body, int status = 200) {
    ServerAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

// Sets an environment variable while it lives.
class EnvironmentOverride {
  public:
    EnvironmentOverride(const char* name, const QString& value)
        : name(name), wasSet(qEnvironmentVariableIsSet(name)), previous(qgetenv(name)) {
        Set(value);
    }
    ~EnvironmentOverride() {
        if (wasSet)
            qputenv(name, previous);
        else
            qunsetenv(name);
    }
    void Set(const QString& value) { qputenv(name, value.toUtf8()); }

  private:
    const char* name;
    bool wasSet;
    QByteArray previous;
};

class FirmwareUpdateTest : public windowtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(programFolder.isValid());
        ASSERT_NE(UseMachineText(windowtest::kOneBrandDriveMachine), nullptr);
    }

    MainFormServices UpdateServices(int networkTimeoutMs = 10000) {
        MainFormServices services = RecordingServices();
        services.programPath = [this] { return programFolder.filePath("Tarvolin"); };
        services.openFolder = [this](const QString& folder) { openedFolders.push_back(folder); };
        services.networkTimeoutMs = networkTimeoutMs;
        return services;
    }

    QString DownloadFolder() const { return programFolder.filePath("download"); }
    QStringList DownloadedFiles() const {
        return QDir(DownloadFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // The server offers version 1.2.0 at kPackagePath, which serves `package`.
    void OfferPackage(const ServerAnswer& package) {
        server.Answer(kQueryPath, Reply("DownLoadURL=" + server.Url(kPackagePath).toUtf8() +
                                        "<br/>Version=1.2.0<br/>"));
        server.Answer(kPackagePath, package);
    }
    // Clicks the page's button and waits until the check, and a download it started, ended.
    void CheckAndWait(TfrmMainForm& form) {
        form.lbUpdateClick();
        ASSERT_TRUE(ProcessEventsUntil([&] { return form.operationMode == 0; }));
    }
    static std::vector<int> Numbers(const BoxRecorder& boxes) {
        std::vector<int> numbers;
        for (const MessageBoxRequest& box : boxes.boxes) numbers.push_back(box.number);
        return numbers;
    }
    static void ExpectIdle(const TfrmMainForm& form) {
        EXPECT_EQ(form.operationMode, 0);
        for (const QWidget* action : {form.lbUpdate, form.lbFormat, form.lbScan})
            EXPECT_FALSE(action->isHidden()) << action->objectName().toStdString();
        EXPECT_FALSE(form.lbClose->isHidden());
        EXPECT_TRUE(form.cboDrives->isEnabled());
    }

    // The server's thread needs the application object.
    QApplication& application = windowtest::Application();
    QTemporaryDir programFolder;
    QStringList openedFolders;
    UpdateServer server;
    ServerOverride pointAtServer{server.Address()};
};

// ---- The query

TEST_F(FirmwareUpdateTest, QueryIsAnEmptyPostOfTheDrivesFirmwareWithTheUserAgentWebPost) {
    server.Answer(kQueryPath, Reply("DownLoadURL=NULL<br/>Version=1.2.0<br/>"));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);

    const std::vector<windowtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine.toStdString(),
              "POST /file_compare.asp?FWNAME=W1X00100 HTTP/1.1");
    EXPECT_EQ(requests[0].Header("User-Agent").toStdString(), "WebPost");
    EXPECT_EQ(requests[0].Header("Content-Length").toStdString(), "0");
    EXPECT_EQ(requests[0].Header("Host").toStdString(),
              "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_EQ(Numbers(boxes), std::vector<int>{44});
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, DriveTextsArePercentEncodedInTheQuery) {
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    platform::sim::VendorConfig vendor;
    vendor.firmwareVersion = "V1 &#2+x";
    Machine().Disk(0)->Drive().SetVendor(vendor);
    CheckAndWait(form);

    platform::sim::FaultSpec unanswered;
    unanswered.type = platform::sim::FaultType::VendorUnanswered;
    unanswered.query = 0x0A;
    Machine().AddFault(0, unanswered);
    CheckAndWait(form);

    const std::vector<windowtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target.toStdString(), "/file_compare.asp?FWNAME=V1%20%26%232%2Bx");
    EXPECT_EQ(requests[1].target.toStdString(), "/file_compare.asp?FWNAME=")
        << "a drive that does not answer is asked about with an empty text";
}

TEST_F(FirmwareUpdateTest, RepliesThatOfferNothingSafeSayThereIsNoNewUpdate) {
    const char* const replies[] = {
        "DownLoadURL=NULL<br/>Version=1.2.0<br/>",
        "DownLoadURL=<br/>Version=1.2.0<br/>",
        "Version=1.2.0<br/>",
        "DownLoadURL=@<br/>Version=1.1.1<br/>",
        "DownLoadURL=@<br/>Version= 1.1.1 <br/>",
        "DownLoadURL=@<br/>Version=../x<br/>",
        "DownLoadURL=@<br/>Version=a/b<br/>",
        "DownLoadURL=@<br/>Version=<br/>",
        "DownLoadURL=@<br/>Version=1.2.0",  // a version without its end reads as empty
        "DownLoadURL=file:///etc/passwd<br/>Version=1.2.0<br/>",
        "DownLoadURL=ftp://127.0.0.1/p.rar<br/>Version=1.2.0<br/>",
        "DownLoadURL=javascript:alert(1)<br/>Version=1.2.0<br/>",
    };
    server.Answer(kPackagePath, Reply(PackageBytes(100)));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        boxes.boxes.clear();
        QByteArray body(reply);
        body.replace("@", server.Url(kPackagePath).toUtf8());
        server.Answer(kQueryPath, Reply(body));
        CheckAndWait(form);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].number, 44);
        EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), "There is no new update!");
        EXPECT_EQ(boxes.boxes[0].kind, kMessageInformation);
        ExpectIdle(form);
    }
    EXPECT_EQ(server.RequestCount(), std::size(replies)) << "nothing was downloaded";
    EXPECT_FALSE(QDir(DownloadFolder()).exists());
    EXPECT_TRUE(openedFolders.isEmpty());
}

TEST_F(FirmwareUpdateTest, NoServerAnErrorStatusOrATimeoutSayTheServerCannotBeReached) {
    BoxRecorder boxes;
    const QByteArray offer =
        "DownLoadURL=" + server.Url(kPackagePath).toUtf8() + "<br/>Version=1.2.0<br/>";
    {
        TfrmMainForm form(UpdateServices());
        {
            ServerOverride nobody(
                QStringLiteral("http://127.0.0.1:%1").arg(UpdateServer::ClosedPort()));
            CheckAndWait(form);
        }
        for (int status : {500, 404, 302}) {
            ServerAnswer answer = Reply(offer, status);
            answer.headers = {{"Location", server.Url("/elsewhere").toUtf8()}};
            server.Answer(kQueryPath, answer);
            CheckAndWait(form);
        }
        ExpectIdle(form);
    }
    TfrmMainForm impatient(UpdateServices(300));
    ServerAnswer slow = Reply(offer);
    slow.delayMs = 60000;  // far beyond the window's 300 ms
    server.Answer(kQueryPath, slow);
    CheckAndWait(impatient);

    EXPECT_EQ(Numbers(boxes), (std::vector<int>{45, 45, 45, 45, 45}));
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(),
              "Cannot connect to the server! Please check your network settings. ");
    EXPECT_EQ(server.RequestCount(), 4u) << "nothing was downloaded";
    ExpectIdle(impatient);
}

// ---- The offer and the download

TEST_F(FirmwareUpdateTest, AcceptedOfferSavesThePackageUnderItsVersionAndOpensTheFolder) {
    const QByteArray package = PackageBytes(300000);
    OfferPackage(Reply(package));
    ASSERT_TRUE(QDir().mkpath(DownloadFolder()));
    {
        QFile old(QDir(DownloadFolder()).filePath("1.2.0.rar"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older download");
    }
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].number, 43);
    EXPECT_EQ(boxes.boxes[0].kind, kMessageQuestion);
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(),
              "New version is found! Download it now?");
    EXPECT_EQ(boxes.boxes[0].buttons, (QStringList{"Yes", "No"}));

    QFile saved(QDir(DownloadFolder()).filePath("1.2.0.rar"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == package);
    EXPECT_EQ(DownloadedFiles(), QStringList{"1.2.0.rar"});
    EXPECT_EQ(openedFolders, QStringList{DownloadFolder()});

    const std::vector<windowtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].requestLine.toStdString(), "GET /fw/package.rar HTTP/1.1");
    EXPECT_EQ(requests[1].Header("User-Agent").toStdString(), "WebCopy");
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, DeclinedOfferDownloadsNothing) {
    OfferPackage(Reply(PackageBytes(100)));
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kNo; };
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), std::vector<int>{43});
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_FALSE(QDir(DownloadFolder()).exists());
    EXPECT_TRUE(openedFolders.isEmpty());
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, BrokenDownloadLeavesNoFileKeepsAnOlderOneAndSaysSo) {
    ServerAnswer cutOff = Reply(PackageBytes(200000));
    cutOff.sendBytes = 50000;  // then the connection closes
    ServerAnswer redirectedToAFile = Reply("", 302);
    redirectedToAFile.headers = {{"Location", "file:///etc/hostname"}};
    const ServerAnswer broken[] = {cutOff, Reply("gone", 404), Reply("server error", 500),
                                   redirectedToAFile};

    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    ASSERT_TRUE(QDir().mkpath(DownloadFolder()));
    const QString older = QDir(DownloadFolder()).filePath("0.9.rar");
    {
        QFile file(older);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older download");
    }
    int round = 0;
    for (const ServerAnswer& answer : broken) {
        SCOPED_TRACE(round++);
        boxes.boxes.clear();
        OfferPackage(answer);
        CheckAndWait(form);
        EXPECT_EQ(Numbers(boxes), (std::vector<int>{43, 45}));
        EXPECT_EQ(DownloadedFiles(), QStringList{"0.9.rar"}) << "no package, no partial file";
        ExpectIdle(form);
    }
    EXPECT_TRUE(openedFolders.isEmpty());

    // An existing package of the same name is replaced only by a whole one.
    QFile::rename(older, QDir(DownloadFolder()).filePath("1.2.0.rar"));
    OfferPackage(cutOff);
    CheckAndWait(form);
    QFile kept(QDir(DownloadFolder()).filePath("1.2.0.rar"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), "an older download");
}

TEST_F(FirmwareUpdateTest, DownloadThatStopsSendingFailsAfterTheNetworkTimeout) {
    ServerAnswer stalled = Reply(PackageBytes(200000));
    stalled.sendBytes = 50000;
    stalled.closeWhenCut = false;
    OfferPackage(stalled);
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    // Long enough for the query on a loaded machine, short enough to wait for the stall.
    TfrmMainForm form(UpdateServices(1500));
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), (std::vector<int>{43, 45}));
    EXPECT_TRUE(DownloadedFiles().isEmpty());
    EXPECT_TRUE(openedFolders.isEmpty());
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, RedirectToAnotherWebAddressIsFollowed) {
    const QByteArray package = PackageBytes(1000);
    ServerAnswer moved = Reply("", 302);
    moved.headers = {{"Location", server.Url("/mirror/package.rar").toUtf8()}};
    OfferPackage(moved);
    server.Answer("/mirror/package.rar", Reply(package));
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);
    QFile saved(QDir(DownloadFolder()).filePath("1.2.0.rar"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == package);
    EXPECT_EQ(openedFolders, QStringList{DownloadFolder()});
}

TEST_F(FirmwareUpdateTest, CancelInTheProgressWindowSaysCancelAndLeavesNoFile) {
    ServerAnswer stalled = Reply(PackageBytes(200000));
    stalled.sendBytes = 1000;
    stalled.closeWhenCut = false;
    OfferPackage(stalled);
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    form.lbUpdateClick();
    EXPECT_EQ(form.operationMode, 4) << "busy while the download runs";
    EXPECT_TRUE(form.lbUpdate->isHidden());
    EXPECT_TRUE(form.lbClose->isHidden());
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.RequestCount() == 2; }));
    QProgressDialog* progress = form.WebCopy1->ProgressWindow();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowTitle().toStdString(), "Downloading");
    EXPECT_TRUE(progress->windowFlags() & Qt::WindowStaysOnTopHint);
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(), "Cancel");
    cancel->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.operationMode == 0; }));

    EXPECT_EQ(Numbers(boxes), (std::vector<int>{43, 51}));
    EXPECT_EQ(boxes.boxes[1].mainInstruction.toStdString(), "Cancel");
    EXPECT_TRUE(DownloadedFiles().isEmpty());
    EXPECT_TRUE(openedFolders.isEmpty());
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, VolumeChangeDuringADownloadRescansOnlyAfterItHasEnded) {
    ServerAnswer stalled = Reply(PackageBytes(200000));
    stalled.sendBytes = 1000;
    stalled.closeWhenCut = false;
    OfferPackage(stalled);
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    form.FormActivate();
    form.lbUpdateClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.RequestCount() == 2; }));

    form.DeviceChangeWndProc({kDeviceArrival, kDeviceTypeVolume});
    windowtest::ProcessEvents();
    EXPECT_TRUE(form.RescanPending()) << "the rescan waits for the download";
    EXPECT_EQ(form.operationMode, 4);
    EXPECT_TRUE(form.lbUpdate->isHidden()) << "the window stays busy";
    EXPECT_TRUE(form.lbClose->isHidden());
    EXPECT_FALSE(form.cboDrives->isEnabled());

    QPushButton* cancel = form.WebCopy1->ProgressWindow()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.operationMode == 0; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.RescanPending(); }));
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, WindowDestroyedDuringADownloadLeavesNoPartialFile) {
    ServerAnswer stalled = Reply(PackageBytes(200000));
    stalled.sendBytes = 1000;
    stalled.closeWhenCut = false;
    OfferPackage(stalled);
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    auto form = std::make_unique<TfrmMainForm>(UpdateServices());
    form->lbUpdateClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.RequestCount() == 2; }));
    form.reset();
    windowtest::ProcessEvents();
    EXPECT_TRUE(DownloadedFiles().isEmpty());
    EXPECT_EQ(Numbers(boxes), std::vector<int>{43}) << "nothing more is said";
    EXPECT_TRUE(openedFolders.isEmpty());
}

TEST_F(FirmwareUpdateTest, ProgramFolderThatCannotHoldTheDownloadGivesWayToTheUsersDataFolder) {
    const QByteArray package = PackageBytes(1000);
    OfferPackage(Reply(package));
    // A file where the folder should be: it cannot be made, whoever runs the test.
    {
        QFile blocker(DownloadFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dataHome;
    EnvironmentOverride dataHomeOverride("XDG_DATA_HOME", dataHome.path());
    const QString userDownloads =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/download";

    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);
    QFile saved(userDownloads + "/1.2.0.rar");
    EXPECT_TRUE(saved.open(QIODevice::ReadOnly) && saved.readAll() == package);
    EXPECT_EQ(openedFolders, QStringList{userDownloads});

    // Neither folder can be made: the check ends without a word.
    boxes.boxes.clear();
    openedFolders.clear();
    dataHomeOverride.Set(QDir(DownloadFolder()).filePath("below-a-file"));
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), std::vector<int>{43});
    EXPECT_EQ(server.RequestCount(), 3u) << "no second download";
    EXPECT_TRUE(openedFolders.isEmpty());
    ExpectIdle(form);
}

// ---- Only one operation at a time

TEST_F(FirmwareUpdateTest, CheckIsRefusedWhileAnotherOperationRunsAndSendsNothing) {
    server.Answer(kQueryPath, Reply("DownLoadURL=NULL<br/>"));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    form.operationMode = 1;  // as while a read scan runs
    form.lbUpdateClick();
    form.FWUpdate1Click();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    for (const MessageBoxRequest& box : boxes.boxes)
        EXPECT_EQ(box.mainInstruction.toStdString(), TfrmMainForm::kOperationRunningText);
    EXPECT_EQ(form.operationMode, 1);
    windowtest::ProcessEvents();
    EXPECT_EQ(server.RequestCount(), 0u);
    form.operationMode = 0;  // no scan runs that could still use the drive object
}

TEST_F(FirmwareUpdateTest, TrayItemDuringADownloadIsRefusedAndTheDownloadGoesOn) {
    const QByteArray package = PackageBytes(5000);
    OfferPackage(Reply(package));
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    form.lbUpdateClick();
    ASSERT_EQ(form.operationMode, 4);
    form.FWUpdate1Click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.operationMode == 0; }));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].mainInstruction.toStdString(), TfrmMainForm::kOperationRunningText);
    EXPECT_EQ(server.RequestCount(), 2u) << "one query, one download";
    EXPECT_EQ(openedFolders, QStringList{DownloadFolder()});
}

TEST_F(FirmwareUpdateTest, TrayItemWithAnotherBrandsDriveSelectedLeavesItsActionsHidden) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    server.Answer(kQueryPath, Reply("DownLoadURL=NULL<br/>"));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    form.cboDrives->setCurrentIndex(1);  // the other maker's disk
    form.cboDrivesChange();
    ASSERT_TRUE(form.lbFormat->isHidden());
    form.FWUpdate1Click();
    EXPECT_EQ(Numbers(boxes), std::vector<int>{44});
    EXPECT_EQ(form.operationMode, 0);
    for (const QWidget* action : {form.lbUpdate, form.lbFormat, form.lbScan})
        EXPECT_TRUE(action->isHidden()) << action->objectName().toStdString();
    EXPECT_FALSE(form.lbClose->isHidden());
    EXPECT_TRUE(form.cboDrives->isEnabled());
}

}  // namespace
