// One Tarvolin per desktop user: a later start asks the running one to restore its window and
// ends with 0; a lock left by a crashed instance is taken over. Some tests start this test
// program again as a second process (a child that runs one of the "ChildRole" tests).
#include "toolbox/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using toolbox::SingleInstance;

// Checks the claim that decides whether a start becomes the running instance or wakes the one
// already there, using a lock file and a local socket in a temporary folder. Claim gives First to
// the holder of the lock, while a later start sends its request over the socket and waits for the
// answer. Whoever holds the first instance must therefore keep an event loop turning, either on a
// thread of its own or by spinning in the test. Child processes receive their role and folder
// through environment variables and report back by exit code or printed line.
const char kRoleVariable[] = "TARVOLIN_TEST_INSTANCE_ROLE";
const char kFolderVariable[] = "TARVOLIN_TEST_INSTANCE_FOLDER";

// Qt keeps references to argc and argv, so they are static and live as long as the application. It
// is created on the first call, unless one exists already, and is not deleted.
QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "single_instance_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return app;
}

SingleInstance::Location In(const QString& folder) {
    SingleInstance::Location location;
    location.folder = folder;
    return location;
}

// Runs the event loop until `done` holds or `ms` have passed (a loaded machine answers late).
template <typename Predicate>
bool SpinUntil(Predicate done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one that already holds returns true even
    // with no time left.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Processes events for up to 20 ms, and the short sleep after it keeps the loop from using
        // a whole processor while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The first instance on a thread of its own, so that the second can wait for its answer
// in this thread.
class FirstInstanceThread : public QThread {
  public:
    explicit FirstInstanceThread(QString folder) : folder(std::move(folder)) {}

    // These three are written on the instance's thread and read on the test's thread, hence
    // atomic.
    std::atomic<int> restores{0};
    std::atomic<bool> ready{false};
    std::atomic<int> outcome{-1};

  protected:
    void run() override {
        // Created inside run so that it belongs to this thread, whose event loop then serves its
        // socket.
        SingleInstance first(In(folder));
        QObject::connect(&first, &SingleInstance::restoreRequested, [this] { ++restores; });
        outcome = static_cast<int>(first.Claim());
        // Set after outcome, so a test that sees ready can read the final outcome and not the
        // initial -1.
        ready = true;
        // Without this loop a second start would get no answer. The instance lives until quit ends
        // the loop.
        exec();
    }

  private:
    QString folder;
};

// The caller owns the returned process. The role travels in the environment, which leaves the
// command line to the test framework.
QProcess* StartChild(const QString& role, const QString& folder) {
    auto* child = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kRoleVariable, role);
    environment.insert(kFolderVariable, folder);
    child->setProcessEnvironment(environment);
    // This link leads to the running test program itself, wherever it was built. The second flag
    // is needed because the child's test is disabled in normal runs.
    child->start(QFileInfo("/proc/self/exe").canonicalFilePath(),
                 {"--gtest_filter=ChildRole.*", "--gtest_also_run_disabled_tests"});
    return child;
}

// ---- The child's side: does what its role says and ends with the code a real start would.

TEST(ChildRole, DISABLED_ActsAsTheRoleItWasGiven) {
    const QString role = qEnvironmentVariable(kRoleVariable);
    const QString folder = qEnvironmentVariable(kFolderVariable);
    if (role.isEmpty()) GTEST_SKIP() << "only run as a child of another test";
    App();
    SingleInstance instance(In(folder));
    const SingleInstance::Outcome outcome = instance.Claim();
    if (role == "second") {
        // _Exit flushes no buffers and runs no destructors, so output is flushed by hand. It also
        // keeps the framework from replacing the exit code, which carries the outcome: 0 for a
        // restored first instance, otherwise 40 plus the outcome's number.
        std::fflush(nullptr);
        std::_Exit(outcome == SingleInstance::Outcome::RestoredOther
                       ? SingleInstance::kSecondStartExitCode
                       : 40 + static_cast<int>(outcome));
    }
    if (role == "holder") {
        // The leading line break sets the words apart from the framework's own output, so the
        // parent can look for a complete line.
        std::printf("\n%s\n",
                    outcome == SingleInstance::Outcome::First ? "LOCK-HELD" : "LOCK-NOT-HELD");
        // Output to a pipe is buffered, so without this the parent would wait for a line that is
        // still held back here.
        std::fflush(nullptr);
        QThread::sleep(60);  // until the parent kills it, as a crash would end it
        std::_Exit(0);
    }
    std::_Exit(99);
}

// ---- The tests

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(folder.isValid());
    }
    QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, FirstStartHoldsTheLockAndListensOnTheSocketNamedTarvolin) {
    SingleInstance first(In(folder.path()));
    EXPECT_EQ(first.Claim(), SingleInstance::Outcome::First);
    EXPECT_TRUE(first.IsListening());
    EXPECT_EQ(first.SocketPath(), folder.path() + "/Tarvolin");
    EXPECT_TRUE(QFileInfo::exists(folder.path() + "/Tarvolin"));
    EXPECT_TRUE(QFileInfo::exists(folder.path() + "/Tarvolin.lock"));
}

TEST_F(SingleInstanceTest, SecondStartInTheSameProcessRestoresTheFirstAndEndsWithZero) {
    // Claim on the second instance blocks this thread until it is answered, so the first needs a
    // thread of its own.
    FirstInstanceThread firstThread(folder.path());
    firstThread.start();
    ASSERT_TRUE(SpinUntil([&] { return firstThread.ready.load(); }));
    ASSERT_EQ(firstThread.outcome.load(), static_cast<int>(SingleInstance::Outcome::First));

    SingleInstance second(In(folder.path()));
    EXPECT_EQ(second.Claim(), SingleInstance::Outcome::RestoredOther);
    EXPECT_EQ(firstThread.restores.load(), 1);
    EXPECT_FALSE(second.IsListening());
    EXPECT_EQ(SingleInstance::kSecondStartExitCode, 0);

    // The loop has to end and the thread be waited for, because destroying a QThread that still
    // runs aborts the program.
    firstThread.quit();
    firstThread.wait();
}

TEST_F(SingleInstanceTest, SecondStartAsAnotherProcessRestoresTheFirstAndEndsWithZero) {
    SingleInstance first(In(folder.path()));
    ASSERT_EQ(first.Claim(), SingleInstance::Outcome::First);
    QSignalSpy restores(&first, &SingleInstance::restoreRequested);

    std::unique_ptr<QProcess> child(StartChild("second", folder.path()));
    // The first instance lives on this thread, so the wait has to process events. Simply blocking
    // until the child ends would keep its request unanswered.
    ASSERT_TRUE(SpinUntil([&] { return child->state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0) << child->readAll().toStdString();
    EXPECT_EQ(restores.count(), 1);
}

TEST_F(SingleInstanceTest, LockOfAnInstanceThatCrashedIsTakenOver) {
    std::unique_ptr<QProcess> holder(StartChild("holder", folder.path()));
    QByteArray said;
    ASSERT_TRUE(SpinUntil(
        [&] {
            // Output can arrive in pieces, so it is gathered across rounds. The wait also ends
            // when the child dies early, and the next check then prints what it said.
            said += holder->readAllStandardOutput();
            return said.contains("LOCK-") || holder->state() == QProcess::NotRunning;
        },
        20000));
    ASSERT_TRUE(said.contains("\nLOCK-HELD\n")) << said.toStdString();
    holder->kill();  // SIGKILL: no clean-up of the lock or the socket
    ASSERT_TRUE(holder->waitForFinished(60000));
    // Confirms that the kill really left the lock file behind; otherwise the claim below would
    // test an ordinary first start.
    ASSERT_TRUE(QFileInfo::exists(folder.path() + "/Tarvolin.lock"));

    SingleInstance next(In(folder.path()));
    EXPECT_EQ(next.Claim(), SingleInstance::Outcome::First);
    EXPECT_TRUE(next.IsListening());
}

TEST_F(SingleInstanceTest, SocketLeftWithoutALockDoesNotStopTheFirstStart) {
    // An ordinary file under the socket's name is enough to occupy the path, and without a lock
    // beside it the claim has to get past it.
    QFile leftOver(folder.path() + "/Tarvolin");
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();
    SingleInstance first(In(folder.path()));
    EXPECT_EQ(first.Claim(), SingleInstance::Outcome::First);
    EXPECT_TRUE(first.IsListening());
}

TEST_F(SingleInstanceTest, HolderThatDoesNotAnswerMakesTheSecondStartEndSilently) {
    // A live holder of the lock that has not opened its socket yet: the first instance still
    // starting.
    QLockFile held(folder.path() + "/Tarvolin.lock");
    ASSERT_TRUE(held.tryLock(0));
    SingleInstance second(In(folder.path()));
    // A short limit of 200 ms, since no answer can come and the whole time is spent waiting.
    EXPECT_EQ(second.Claim(200), SingleInstance::Outcome::OtherDidNotAnswer);
    EXPECT_FALSE(second.IsListening());
}

TEST_F(SingleInstanceTest, AskingWithoutARunningInstanceFindsNoneAndLeavesNoLock) {
    SingleInstance probe(In(folder.path()));
    // Asks without calling Claim, so the test can show that asking alone takes no lock.
    EXPECT_FALSE(probe.AskRunningInstanceToRestore(200));
    EXPECT_FALSE(QFileInfo::exists(folder.path() + "/Tarvolin.lock"));
}

TEST_F(SingleInstanceTest, ConnectionThatAsksForSomethingElseRestoresNothing) {
    SingleInstance first(In(folder.path()));
    ASSERT_EQ(first.Claim(), SingleInstance::Outcome::First);
    QSignalSpy restores(&first, &SingleInstance::restoreRequested);

    QLocalSocket stranger;
    stranger.connectToServer(first.SocketPath());
    ASSERT_TRUE(SpinUntil([&] { return stranger.state() == QLocalSocket::ConnectedState; }));
    stranger.write("shutdown\n");
    // The first instance is served by these same rounds of events. It has to close the connection
    // itself, since the stranger does not.
    ASSERT_TRUE(SpinUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(restores.count(), 0);
    EXPECT_TRUE(stranger.readAll().isEmpty());
}

TEST_F(SingleInstanceTest, DistinctFoldersKeepTwoUsersApart) {
    QTemporaryDir otherUser;
    SingleInstance first(In(folder.path()));
    SingleInstance other(In(otherUser.path()));
    EXPECT_EQ(first.Claim(), SingleInstance::Outcome::First);
    EXPECT_EQ(other.Claim(), SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, MissingPrivateFolderIsMadeForTheOwnerAlone) {
    const QString missing = folder.path() + "/tarvolin-1000";
    SingleInstance first(In(missing));
    EXPECT_EQ(first.Claim(), SingleInstance::Outcome::First);
    // The mask holds the six group and other bits, and none of them may be set. The owner's own
    // bits are left out of the comparison.
    EXPECT_EQ(
        QFileInfo(missing).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
        QFile::Permissions());
}

TEST_F(SingleInstanceTest, DesktopUserMeetsAtTheRuntimeFolderItsRootProcessUses) {
    desktop::ProcessContext user;
    user.effectiveUid = 1000;
    user.environment.insert("XDG_RUNTIME_DIR", folder.path());
    // Makes up a record for whatever id is asked for, so the test does not depend on the accounts
    // of the machine it runs on.
    user.userById = [](uid_t uid) -> std::optional<desktop::UserRecord> {
        return desktop::UserRecord{uid, uid, "alice", "/home/alice"};
    };
    const SingleInstance::Location own = SingleInstance::ForDesktopUser(user);
    EXPECT_EQ(own.folder, folder.path());
    EXPECT_FALSE(own.handOverTo.has_value());

    // The same user after elevation: the effective id is 0, PKEXEC_UID still names 1000, and the
    // runtime folder in the environment is now root's. Taking that folder would keep the two
    // processes from meeting, so the result has to end in 1000.
    desktop::ProcessContext root = user;
    root.effectiveUid = 0;
    root.environment.insert("PKEXEC_UID", "1000");
    root.environment.insert("XDG_RUNTIME_DIR", "/run/user/0");
    const SingleInstance::Location elevated = SingleInstance::ForDesktopUser(root);
    ASSERT_TRUE(elevated.handOverTo.has_value());
    EXPECT_EQ(elevated.handOverTo->uid, 1000u);
    EXPECT_NE(elevated.folder, "/run/user/0");
    EXPECT_TRUE(elevated.folder.endsWith("1000")) << elevated.folder.toStdString();
}

}  // namespace
