// The firmware update check and download of the window, end to end: the window on a simulated
// machine with the brand's drive, asking a local web server that answers as the test says.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include "desktop/string_table.h"
#include "disklib/program_folders.h"
#include "platform/sim/sim_machine.h"
#include "tests/toolbox/support/update_server.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/download_folder.h"
#include "toolbox/tray_menu.h"
#include "toolbox/web_copy.h"

namespace {

using toolbox::kMaxDownloadBytes;
using windowtest::BoxRecorder;
using windowtest::ProcessEventsUntil;
using windowtest::ServerAnswer;
using windowtest::ServerOverride;
using windowtest::UpdateServer;

// The answers are positions in the box's button list, which is {\"Yes\", \"No\"} for the offer.
constexpr int kYes = 0;
constexpr int kNo = 1;
const QByteArray kQueryPath = "/file_compare.asp";
const QByteArray kPackagePath = "/fw/package.rar";

// Bytes that a text conversion anywhere on the way would spoil.
QByteArray PackageBytes(int size) {
    QByteArray bytes(size, '\0');
    // 131 is odd, so 256 bytes in a row hold each value from 0 to 255 once, zero bytes, line ends
    // and values above 127 included. The series starts 7, 138, 13 and is the same on each call, so
    // expected and saved bytes can be compared.
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    return bytes;
}

ServerAnswer Reply(const QByteArray& body, int status = 200) {
    ServerAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

// This process as it is, with its home at `home`.
desktop::ProcessContext OwnProcess(const QString& home) {
    desktop::ProcessContext context;
    context.effectiveUid = ::geteuid();
    context.environment.insert("HOME", home);
    // Answers for whichever uid is asked about with the same home and this process's own group, so
    // a download under this home needs no change of owner and the test runs without root.
    context.userById = [home](uid_t uid) -> std::optional<desktop::UserRecord> {
        return desktop::UserRecord{uid, ::getegid(), "tester", home};
    };
    return context;
}

// Root acting for user 4242 (pkexec), whose home is `home`.
desktop::ProcessContext ActingFor4242(const QString& home) {
    desktop::ProcessContext context;
    context.effectiveUid = 0;
    // HOME names root's folder on purpose, as it would after pkexec. The right home can be found
    // only by looking up the uid in PKEXEC_UID, so a download that went by HOME would land in the
    // wrong place.
    context.environment.insert("HOME", "/root");
    context.environment.insert("PKEXEC_UID", "4242");
    context.userById = [home](uid_t uid) -> std::optional<desktop::UserRecord> {
        if (uid == 4242) return desktop::UserRecord{4242, 4343, "alice", home};
        if (uid == 0) return desktop::UserRecord{0, 0, "root", "/root"};
        // A uid other than 4242 and 0 has no record, as on a system that does not know the user.
        return std::nullopt;
    };
    return context;
}

// Ties one window to one local server. OfferPackage() sets the two replies, CheckAndWait() drives
// the window through the check and the download, and the tests then read the boxes, the server's
// requests, the files and the opened folders. Each test gets its own program folder and server, so
// nothing carries over between tests.
class FirmwareUpdateTest : public windowtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(programFolder.isValid());
        ASSERT_NE(UseMachineText(windowtest::kOneBrandDriveMachine), nullptr);
    }

    MainFormServices UpdateServices(int networkTimeoutMs = 10000) {
        MainFormServices services = RecordingServices();
        // The program file itself is not created; its path serves to place the download folder
        // beside it. The functions here capture the fixture, which outlives the windows made in
        // the test bodies.
        services.programPath = [this] { return programFolder.filePath("Tarvolin"); };
        // Notes the folder in place of opening a file manager. The second argument, which reports
        // that the folder could not be shown, is left uncalled, so the window takes the folder as
        // shown.
        services.openFolder = [this](const QString& folder, const std::function<void()>&) {
            openedFolders.push_back(folder);
        };
        services.networkTimeoutMs = networkTimeoutMs;
        return services;
    }

    QString DownloadFolder() const { return programFolder.filePath("download"); }
    QStringList DownloadedFiles() const {
        // Hidden and system entries are listed too, so a partial file left under a dotted name
        // would make the comparison fail.
        return QDir(DownloadFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // The bytes of the package saved in `folder` (the download folder beside the program unless
    // given); null when there is none.
    QByteArray SavedPackage(const QString& folder = QString()) const {
        QFile saved(QDir(folder.isEmpty() ? DownloadFolder() : folder).filePath("1.2.0.rar"));
        return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
    }
    // The server offers version 1.2.0 at kPackagePath, which serves `package`.
    void OfferPackage(const ServerAnswer& package) {
        // The address is put together at run time because it holds the server's port. Query and
        // package have separate paths, so the request count tells how far a check came: 1 for the
        // query alone, 2 with a download.
        server.Answer(kQueryPath, Reply("DownLoadURL=" + server.Url(kPackagePath).toUtf8() +
                                        "<br/>Version=1.2.0<br/>"));
        server.Answer(kPackagePath, package);
    }
    // Clicks the page's button and waits until the check, and a download it started, ended.
    void CheckAndWait(TfrmMainForm& form) {
        form.lbUpdateClick();
        // The window holds operationMode at 4 during a download and sets it to 0 at the end, so 0
        // means that the check is over. A failed ASSERT leaves just this helper, and the calling
        // test goes on with its next line.
        ASSERT_TRUE(ProcessEventsUntil([&] { return form.operationMode == 0; }));
    }
    static std::vector<int> Numbers(const BoxRecorder& boxes) {
        std::vector<int> numbers;
        for (const MessageBoxRequest& box : boxes.boxes) numbers.push_back(box.number);
        return numbers;
    }
    // The state that a finished check must restore, however it ended: actions and close button
    // back, drive list usable. It suits tests whose selected drive has these actions.
    static void ExpectIdle(const TfrmMainForm& form) {
        EXPECT_EQ(form.operationMode, 0);
        // isHidden() tells whether the widget itself was hidden, so the check holds even when the
        // main window is not on the screen. isVisible() would be false there for its children.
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
    // Must stay below `server`: members are made in the order they are declared, and this one
    // needs the server's address. It is also destroyed first, so the override ends while the
    // server still exists.
    ServerOverride pointAtServer{server.Address()};
};

// ---- The query

TEST_F(FirmwareUpdateTest, QueryIsAnEmptyPostOfTheDrivesFirmwareWithTheUserAgentWebPost) {
    // NULL as the address means no offer, so the check ends with box 44 after a single request.
    server.Answer(kQueryPath, Reply("DownLoadURL=NULL<br/>Version=1.2.0<br/>"));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);

    const std::vector<windowtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine.toStdString(),
              "POST /file_compare.asp?FWNAME=W1X00100 HTTP/1.1");
    EXPECT_EQ(requests[0].Header("User-Agent").toStdString(), "WebPost");
    // The firmware travels in the address and the body is empty, yet the length is still announced
    // as 0.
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
    // Holds characters with a meaning of their own in an address. A bare \"&\" or \"#\" would end
    // the value early, and \"+\" is often read as a space. Encoded, the blank becomes %20, \"&\"
    // %26, \"#\" %23 and \"+\" %2B.
    vendor.firmwareVersion = "V1 &#2+x";
    Machine().Disk(0)->Drive().SetVendor(vendor);
    // No reply is set for the query in this test, since it looks at the requests and not at the
    // boxes.
    CheckAndWait(form);

    platform::sim::FaultSpec unanswered;
    unanswered.type = platform::sim::FaultType::VendorUnanswered;
    unanswered.query = 0x0A;
    // The fault is added to the same drive after the first check, so the second query shows that
    // the text read before is not used again.
    Machine().AddFault(0, unanswered);
    CheckAndWait(form);

    const std::vector<windowtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target.toStdString(), "/file_compare.asp?FWNAME=V1%20%26%232%2Bx");
    EXPECT_EQ(requests[1].target.toStdString(), "/file_compare.asp?FWNAME=")
        << "a drive that does not answer is asked about with an empty text";
}

TEST_F(FirmwareUpdateTest, RepliesThatOfferNothingSafeSayThereIsNoNewUpdate) {
    // The first three rows give no address. The rows with \"@\" give a good address but a version
    // that is 1.1.1, with or without blanks around it, holds a slash, or is empty. The version
    // becomes the file's name, so a slash would lead to another folder. The last three addresses
    // are of a kind other than a web address.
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
    // The package really is served, so a reply taken by mistake would download it and show up in
    // the request count and the folder.
    server.Answer(kPackagePath, Reply(PackageBytes(100)));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        boxes.boxes.clear();
        QByteArray body(reply);
        // \"@\" stands for the package's address on this server, which is not known until the
        // server runs. Replies without it stay as they are.
        body.replace("@", server.Url(kPackagePath).toUtf8());
        server.Answer(kQueryPath, Reply(body));
        CheckAndWait(form);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].number, 44);
        EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), "There is no new update!");
        EXPECT_EQ(boxes.boxes[0].kind, kMessageInformation);
        ExpectIdle(form);
    }
    // One request for each reply, which is the query itself; a download would add one more.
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
            // Points the window at a port where nobody listens. The inner block ends this override
            // before the next checks, which must reach the test's server again.
            ServerOverride nobody(
                QStringLiteral("http://127.0.0.1:%1").arg(UpdateServer::ClosedPort()));
            CheckAndWait(form);
        }
        for (int status : {500, 404, 302}) {
            ServerAnswer answer = Reply(offer, status);
            // Sent with the three statuses, though it matters for 302 alone. The query does not
            // follow a redirect: a request to /elsewhere would raise the count at the end.
            answer.headers = {{"Location", server.Url("/elsewhere").toUtf8()}};
            server.Answer(kQueryPath, answer);
            CheckAndWait(form);
        }
        ExpectIdle(form);
    }
    // The time limit comes with the services handed to the constructor, so the short one needs a
    // window of its own.
    TfrmMainForm impatient(UpdateServices(300));
    ServerAnswer slow = Reply(offer);
    slow.delayMs = 60000;  // far beyond the window's 300 ms
    server.Answer(kQueryPath, slow);
    CheckAndWait(impatient);

    EXPECT_EQ(Numbers(boxes), (std::vector<int>{45, 45, 45, 45, 45}));
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(),
              "Cannot connect to the server! Please check your network settings. ");
    // Four requests for five failures: 500, 404, 302 and the slow reply. The check against the
    // closed port did not reach this server.
    EXPECT_EQ(server.RequestCount(), 4u) << "nothing was downloaded";
    ExpectIdle(impatient);
}

// ---- The offer and the download

TEST_F(FirmwareUpdateTest, AcceptedOfferSavesThePackageUnderItsVersionAndOpensTheFolder) {
    // Large enough that the reply is unlikely to arrive in one piece, so the saved file also shows
    // that the pieces are joined in order.
    const QByteArray package = PackageBytes(300000);
    OfferPackage(Reply(package));
    ASSERT_TRUE(QDir().mkpath(DownloadFolder()));
    {
        QFile old(QDir(DownloadFolder()).filePath("1.2.0.rar"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // A file of the same name already lies there. The new package must replace it whole,
        // without a question and without a second name beside it.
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
    // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes.
    EXPECT_TRUE(saved.readAll() == package);
    EXPECT_EQ(DownloadedFiles(), QStringList{"1.2.0.rar"});
    EXPECT_EQ(openedFolders, QStringList{DownloadFolder()});

    const std::vector<windowtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].requestLine.toStdString(), "GET /fw/package.rar HTTP/1.1");
    // The download names itself WebCopy, where the query before it was sent as WebPost.
    EXPECT_EQ(requests[1].Header("User-Agent").toStdString(), "WebCopy");
    ExpectIdle(form);
}

// Where the desktop cannot show the folder (no file manager), the window says so in its language
// and shows the folder, whole and selectable, to be opened by hand.
TEST_F(FirmwareUpdateTest, AFolderTheDesktopCannotShowIsShownInABoxToCopy) {
    struct Case {
        std::uint16_t block;
        const char* text;
    };
    const Case cases[] = {
        {desktop::kEnglishBlock,
         "The firmware package was saved, but the desktop could not show its folder. Open this "
         "folder in your file manager:"},
        {desktop::kGermanBlock,
         "Das Firmware-Paket wurde gespeichert, aber der Desktop konnte seinen Ordner nicht "
         "anzeigen. Öffnen Sie diesen Ordner in Ihrer Dateiverwaltung:"},
        {desktop::kArabicBlock,
         "تم حفظ حزمة البرنامج الثابت، لكن تعذر على سطح المكتب عرض مجلدها. افتح هذا المجلد في "
         "مدير الملفات:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        OfferPackage(Reply(PackageBytes(1000)));
        BoxRecorder boxes;
        boxes.answer = [](const MessageBoxRequest&) { return kYes; };
        MainFormServices services = UpdateServices();
        services.languageBlock = c.block;
        // Calls back at once, as a desktop that cannot show folders would report. This is what
        // brings up the second box.
        services.openFolder = [this](const QString& folder, std::function<void()> notOpened) {
            openedFolders.push_back(folder);
            notOpened();
        };
        TfrmMainForm form(services);
        // The list belongs to the fixture and keeps the entry of the language before, while the
        // box recorder is new in each round.
        openedFolders.clear();
        CheckAndWait(form);

        EXPECT_EQ(SavedPackage(), PackageBytes(1000));
        EXPECT_EQ(openedFolders, QStringList{DownloadFolder()});
        // The first box is the offer, the second the message about the folder.
        ASSERT_EQ(boxes.boxes.size(), 2u);
        const MessageBoxRequest& box = boxes.boxes[1];
        EXPECT_EQ(box.mainInstruction.toStdString(), c.text);
        EXPECT_EQ(box.title, desktop::LanguageText(c.block, 37));
        // The path is handed over apart from the sentence, so it stays whole and can be copied
        // without the words around it.
        EXPECT_EQ(box.selectable, DownloadFolder());
        ExpectIdle(form);
    }
}

TEST_F(FirmwareUpdateTest, DeclinedOfferDownloadsNothing) {
    OfferPackage(Reply(PackageBytes(100)));
    BoxRecorder boxes;
    // Answers No, which must end the check right after the query.
    boxes.answer = [](const MessageBoxRequest&) { return kNo; };
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), std::vector<int>{43});
    EXPECT_EQ(server.RequestCount(), 1u);
    // The folder is not made ahead of the answer, so a declined offer leaves nothing beside the
    // program.
    EXPECT_FALSE(QDir(DownloadFolder()).exists());
    EXPECT_TRUE(openedFolders.isEmpty());
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, BrokenDownloadLeavesNoFileKeepsAnOlderOneAndSaysSo) {
    ServerAnswer cutOff = Reply(PackageBytes(200000));
    // Sends a quarter of the 200000 bytes that are announced, so the end of the connection can be
    // told from the end of the package.
    cutOff.sendBytes = 50000;  // then the connection closes
    ServerAnswer redirectedToAFile = Reply("", 302);
    // A redirect from the web to a local file must fail like a broken transfer and not copy that
    // file.
    redirectedToAFile.headers = {{"Location", "file:///etc/hostname"}};
    const ServerAnswer broken[] = {cutOff, Reply("gone", 404), Reply("server error", 500),
                                   redirectedToAFile};

    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    ASSERT_TRUE(QDir().mkpath(DownloadFolder()));
    // Its name differs from the offered 1.2.0.rar, so the folder listing shows at once both that
    // it was kept and that nothing was added.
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
        // 43 is the offer and 45 the message that the server cannot be reached. The four failures
        // are told in the same way.
        EXPECT_EQ(Numbers(boxes), (std::vector<int>{43, 45}));
        EXPECT_EQ(DownloadedFiles(), QStringList{"0.9.rar"}) << "no package, no partial file";
        ExpectIdle(form);
    }
    EXPECT_TRUE(openedFolders.isEmpty());

    // An existing package of the same name is replaced only by a whole one.
    QFile::rename(older, QDir(DownloadFolder()).filePath("1.2.0.rar"));
    // The older file now bears the package's name. A download written straight into it would have
    // spoiled it with the first bytes, so its content shows that the new bytes go elsewhere until
    // they are complete.
    OfferPackage(cutOff);
    CheckAndWait(form);
    QFile kept(QDir(DownloadFolder()).filePath("1.2.0.rar"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), "an older download");
}

TEST_F(FirmwareUpdateTest, DownloadThatStopsSendingFailsAfterTheNetworkTimeout) {
    ServerAnswer stalled = Reply(PackageBytes(200000));
    stalled.sendBytes = 50000;
    // The connection stays open after the 50000 bytes, so nothing but the time limit can end this
    // download. With it closed, the test would repeat the cut-off case.
    stalled.closeWhenCut = false;
    OfferPackage(stalled);
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    // Long enough for the query on a loaded machine, short enough to wait for the stall.
    TfrmMainForm form(UpdateServices(1500));
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), (std::vector<int>{43, 45}));
    // The 50000 bytes that did arrive must be gone as well.
    EXPECT_TRUE(DownloadedFiles().isEmpty());
    EXPECT_TRUE(openedFolders.isEmpty());
    ExpectIdle(form);
}

TEST_F(FirmwareUpdateTest, RedirectToAnotherWebAddressIsFollowed) {
    const QByteArray package = PackageBytes(1000);
    ServerAnswer moved = Reply("", 302);
    // A package may be moved to another web address, unlike the query, for which a 302 counts as a
    // failure. The file still takes its name from the version in the offer and not from the new
    // address.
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
    // A thousand bytes and then silence on an open connection keep the download running until the
    // button is clicked, well inside the 10 seconds of the time limit.
    stalled.sendBytes = 1000;
    stalled.closeWhenCut = false;
    OfferPackage(stalled);
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    // Not CheckAndWait(), which would wait for an end that this download does not reach by itself.
    form.lbUpdateClick();
    EXPECT_EQ(form.operationMode, 4) << "busy while the download runs";
    EXPECT_TRUE(form.lbUpdate->isHidden());
    EXPECT_TRUE(form.lbClose->isHidden());
    // The second request is the package's, so the cancel meets a transfer that has really begun.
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

    // 51 takes the place of 45: a download ended by the user is not reported as a server failure.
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

    // Reports a new volume, as when a stick is plugged in. Rescanning at once would rebuild the
    // drive list under the running download, so the request is kept and RescanPending() tells of
    // it.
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
    // The end of the download comes first and the kept rescan follows, so the two are waited for
    // in this order. Once it has run, the window must be idle again, not left busy by the rescan.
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
    // Held by pointer so that the test can destroy the window in the middle of the transfer.
    auto form = std::make_unique<TfrmMainForm>(UpdateServices());
    form->lbUpdateClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.RequestCount() == 2; }));
    form.reset();
    // Runs what was still queued when the window went away. An answer that reached the destroyed
    // window would show up here, as a crash or a further box.
    windowtest::ProcessEvents();
    EXPECT_TRUE(DownloadedFiles().isEmpty());
    EXPECT_EQ(Numbers(boxes), std::vector<int>{43}) << "nothing more is said";
    EXPECT_TRUE(openedFolders.isEmpty());
}

TEST_F(FirmwareUpdateTest, ProgramFolderThatCannotHoldTheDownloadGivesWayToTheUsersDownloads) {
    const QByteArray package = PackageBytes(1000);
    OfferPackage(Reply(package));
    // A file where the folder should be: it cannot be made, whoever runs the test.
    {
        // A plain file under the folder's name stops even root, whom missing write permission
        // would not.
        QFile blocker(DownloadFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QTemporaryDir home;
    MainFormServices services = UpdateServices();
    // Gives the window a home of the test's own, so the fallback does not write into the real
    // download folder of whoever runs the test.
    services.processContext = [&home] { return OwnProcess(home.path()); };
    const QString userDownloads = home.filePath("Downloads/Tarvolin");

    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(services);
    CheckAndWait(form);
    EXPECT_TRUE(SavedPackage(userDownloads) == package);
    EXPECT_EQ(openedFolders, QStringList{userDownloads});

    // Neither folder can be made: the check ends without a word.
    boxes.boxes.clear();
    openedFolders.clear();
    // The first check made this folder, and it must go before a file can take its name.
    ASSERT_TRUE(QDir(home.filePath("Downloads")).removeRecursively());
    {
        QFile blocker(home.filePath("Downloads"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), std::vector<int>{43});
    // Two requests from the first check and one query from the second. The user is still asked,
    // but without a folder the package is not requested.
    EXPECT_EQ(server.RequestCount(), 3u) << "no second download";
    EXPECT_TRUE(openedFolders.isEmpty());
    ExpectIdle(form);
}

// ---- Limits of a download

TEST_F(FirmwareUpdateTest, DownloadBeyondTheCapOrTheFreeSpaceEndsWithoutAFileAndSaysSo) {
    // 2 to the power of 40 bytes, far more than the cap in these cases, so the cap alone decides.
    constexpr qint64 kRoomy = qint64(1) << 40;
    struct Case {
        const char* what;
        qint64 announced;  // -1: the body's length, -2: no Content-Length at all
        int bodyBytes;
        qint64 cap;
        qint64 available;
    };
    // The two limits are each tried with and without an announced length. With one, the download
    // can be refused up front. Without one, the excess shows only while the bytes arrive: of
    // 300000 bytes, at most 100000 may be taken.
    const Case cases[] = {
        {"a stream without a length past the cap", -2, 300000, 100000, kRoomy},
        {"an announced length past the cap", -1, 300000, 100000, kRoomy},
        {"a stream without a length past the free space", -2, 300000, kMaxDownloadBytes, 100000},
        {"an announced length past the free space", -1, 300000, kMaxDownloadBytes, 100000},
    };
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        ServerAnswer answer = Reply(PackageBytes(c.bodyBytes));
        // -2 turns the announcement off. With -1 it stays on and tells the body's true length.
        answer.announceLength = c.announced != -2;
        OfferPackage(answer);
        form.WebCopy1->MaxBytes = c.cap;
        // Refers to the row in `cases`, which outlives the loop, so the function can still be
        // called by the download after it.
        form.WebCopy1->AvailableBytes = [&c](const toolbox::DownloadFolder&) {
            return c.available;
        };
        CheckAndWait(form);
        EXPECT_EQ(Numbers(boxes), (std::vector<int>{43, 45}));
        EXPECT_TRUE(DownloadedFiles().isEmpty()) << "no package, no partial file";
        EXPECT_TRUE(openedFolders.isEmpty());
        ExpectIdle(form);
    }

    // Right at the cap, without a length, the package is whole.
    const QByteArray package = PackageBytes(100000);
    ServerAnswer atCap = Reply(package);
    atCap.announceLength = false;
    OfferPackage(atCap);
    // The free space of the last row, 100000 bytes, is still in force. The package of 100000 bytes
    // therefore meets both limits exactly, and a check that refused equality would fail here.
    form.WebCopy1->MaxBytes = 100000;
    CheckAndWait(form);
    EXPECT_TRUE(SavedPackage() == package);
}

TEST_F(FirmwareUpdateTest, WithoutRoomForAnyPackageNothingIsAskedFor) {
    OfferPackage(Reply(PackageBytes(1000)));
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    // Replaces the measured free space with none at all, so even an unknown package size cannot
    // fit.
    form.WebCopy1->AvailableBytes = [](const toolbox::DownloadFolder&) { return qint64(0); };
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), (std::vector<int>{43, 45}));
    EXPECT_EQ(server.RequestCount(), 1u) << "the query, no download";
    EXPECT_TRUE(DownloadedFiles().isEmpty());
}

TEST_F(FirmwareUpdateTest, NothingPastTheAnnouncedLengthReachesTheDisk) {
    // The bytes past Content-Length are no part of the reply: the package ends where the length
    // says, and nothing the server adds is written.
    const QByteArray sent = PackageBytes(200000);
    ServerAnswer longer = Reply(sent);
    // Announces 1000 bytes while the server sends 200000. Here the extra bytes do not make the
    // download fail, as a missing part would; they are left out.
    longer.announcedLength = 1000;
    OfferPackage(longer);
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);
    EXPECT_TRUE(SavedPackage() == sent.left(1000));
    EXPECT_EQ(DownloadedFiles(), QStringList{"1.2.0.rar"});
}

// ---- Where the package goes, and for whom

TEST_F(FirmwareUpdateTest, ALinkPlacedAtThePackagesNameIsReplacedNotWrittenThrough) {
    const QByteArray package = PackageBytes(1000);
    OfferPackage(Reply(package));
    QTemporaryDir elsewhere;
    const QString precious = elsewhere.filePath("precious.txt");
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    ASSERT_TRUE(QDir().mkpath(DownloadFolder()));
    const QString packagePath = QDir(DownloadFolder()).filePath("1.2.0.rar");
    // Makes a link under the package's name that points to the other file. Opening that name for
    // writing would go through the link and overwrite \"keep me\".
    ASSERT_TRUE(QFile::link(precious, packagePath));

    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(UpdateServices());
    CheckAndWait(form);
    QFile kept(precious);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), "keep me");
    // The name now belongs to a plain file of its own, so the link was replaced and its target
    // left alone.
    EXPECT_FALSE(QFileInfo(packagePath).isSymLink());
    EXPECT_TRUE(SavedPackage() == package);
}

TEST_F(FirmwareUpdateTest, ALinkPlacedAtTheDownloadFolderIsNotFollowed) {
    OfferPackage(Reply(PackageBytes(1000)));
    QTemporaryDir elsewhere;
    // The folder beside the program is a link here, and so is the user's own Tarvolin folder
    // below. With both places barred, there is nowhere left to fall back to.
    ASSERT_TRUE(QFile::link(elsewhere.path(), DownloadFolder()));
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath("Downloads")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), home.filePath("Downloads/Tarvolin")));
    MainFormServices services = UpdateServices();
    services.processContext = [&home] { return OwnProcess(home.path()); };

    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(services);
    CheckAndWait(form);
    EXPECT_EQ(Numbers(boxes), std::vector<int>{43}) << "no folder to write to: nothing more";
    EXPECT_EQ(server.RequestCount(), 1u);
    // Both links lead to this one folder, so a single look shows that neither was followed.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST_F(FirmwareUpdateTest, InstalledProgramLogsToTheSystemAndDownloadsForTheDesktopUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
    // Root acting for user 4242 (as pkexec starts it), whose download folder is named in their
    // user-dirs.dirs; the program's folder is root's and the user cannot write it.
    QTemporaryDir system;
    const QString home = system.filePath("home/alice");
    ASSERT_TRUE(QDir().mkpath(home + "/.config"));
    // mkpath ran as root, so these two folders are root's until they are handed over. A home owned
    // by someone other than the user would not match a real one.
    for (const QString& folder : {system.filePath("home/alice"), home + "/.config"})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 4242, 4343), 0);
    {
        QFile dirs(home + "/.config/user-dirs.dirs");
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        // $HOME in this file means the user's home and not root's, so the entry names
        // home/alice/Fetched. That folder does not exist yet and has to be made for the user.
        dirs.write("# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    }
    // Others may read and enter the folder but not write to it, as with a program installed by
    // root.
    ASSERT_TRUE(QFile::setPermissions(programFolder.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther));
    const QString systemLog = system.filePath("var/log/tarvolin");
    ASSERT_TRUE(QDir().mkpath(system.filePath("var/log")));
    SetProgramFolderOverride(programFolder.path().toStdString());
    SetSystemLogFolderOverride(systemLog.toStdString());
    SetFolderUser(FolderUser{4242, 4343, {}});
    // These settings hold for the whole process and would reach later tests. The destructor takes
    // them back even when an ASSERT leaves the test early. It is declared before the window, so
    // the window is gone by the time it runs.
    struct Restore {
        ~Restore() {
            SetProgramFolderOverride("");
            SetSystemLogFolderOverride("");
            SetFolderUser(std::nullopt);
        }
    } restore;

    const QByteArray package = PackageBytes(5000);
    OfferPackage(Reply(package));
    MainFormServices services = UpdateServices();
    services.processContext = [&home] { return ActingFor4242(home); };
    BoxRecorder boxes;
    boxes.answer = [](const MessageBoxRequest&) { return kYes; };
    TfrmMainForm form(services);
    CheckAndWait(form);

    QFile log(systemLog + "/DevEventLog.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("IDF_ModelName :KORVANE SSD 256GB"));
    // The log went to the system's folder, so none may appear beside the program.
    EXPECT_FALSE(QFileInfo::exists(programFolder.filePath("Log")));

    const QString userFolder = home + "/Fetched/Tarvolin";
    EXPECT_TRUE(SavedPackage(userFolder) == package);
    // The folder named by the user, the Tarvolin folder in it and the package were made by root
    // and must each belong to the user. Group 4343 differs from uid 4242, so swapped numbers would
    // be noticed.
    for (const QString& path : {home + "/Fetched", userFolder, userFolder + "/1.2.0.rar"}) {
        SCOPED_TRACE(path.toStdString());
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 4242u);
        EXPECT_EQ(info.st_gid, 4343u);
    }
    EXPECT_EQ(QDir(userFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"1.2.0.rar"});
    // Root could have written beside the program, yet the user could not, so the package must not
    // go there.
    EXPECT_FALSE(QFileInfo::exists(DownloadFolder()));
    EXPECT_EQ(openedFolders, QStringList{userFolder});
}

// ---- Only one operation at a time

TEST_F(FirmwareUpdateTest, CheckIsRefusedWhileAnotherOperationRunsAndSendsNothing) {
    server.Answer(kQueryPath, Reply("DownLoadURL=NULL<br/>"));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    form.operationMode = 1;  // as while a read scan runs
    form.lbUpdateClick();
    // The page's button and the tray item are two ways into the same check, and both must be
    // stopped, each with its own box.
    form.FWUpdate1Click();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    for (const MessageBoxRequest& box : boxes.boxes)
        EXPECT_EQ(box.mainInstruction.toStdString(),
                  "Please wait until the running operation has finished.");
    EXPECT_EQ(form.operationMode, 1);
    // Gives a request that was merely queued the chance to go out before the count is read.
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
    // Comes while the first download is running. It must neither start a second query nor disturb
    // the transfer, whose folder is opened once at the end.
    form.FWUpdate1Click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.operationMode == 0; }));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].mainInstruction.toStdString(),
              "Please wait until the running operation has finished.");
    EXPECT_EQ(server.RequestCount(), 2u) << "one query, one download";
    EXPECT_EQ(openedFolders, QStringList{DownloadFolder()});
}

TEST_F(FirmwareUpdateTest, TrayItemWithAnotherBrandsDriveSelectedLeavesItsActionsHidden) {
    // Replaces the machine with a single drive from SetUp(), because this test needs a second
    // drive of another make.
    ASSERT_NE(UseDemoMachine(), nullptr);
    server.Answer(kQueryPath, Reply("DownLoadURL=NULL<br/>"));
    BoxRecorder boxes;
    TfrmMainForm form(UpdateServices());
    form.cboDrives->setCurrentIndex(1);  // the other maker's disk
    // Called directly so that the window has surely taken in the new selection. The check below it
    // confirms that the actions are hidden before the tray item is used.
    form.cboDrivesChange();
    ASSERT_TRUE(form.lbFormat->isHidden());
    form.FWUpdate1Click();
    EXPECT_EQ(Numbers(boxes), std::vector<int>{44});
    EXPECT_EQ(form.operationMode, 0);
    // The end of a check shows the buttons again, but these three depend on the selected drive and
    // must stay hidden. ExpectIdle() expects them shown, so the state is checked here by hand.
    for (const QWidget* action : {form.lbUpdate, form.lbFormat, form.lbScan})
        EXPECT_TRUE(action->isHidden()) << action->objectName().toStdString();
    EXPECT_FALSE(form.lbClose->isHidden());
    EXPECT_TRUE(form.cboDrives->isEnabled());
}

}  // namespace
