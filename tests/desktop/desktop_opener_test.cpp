// Opening the registration page and the download folder for the user at the desktop: never as
// root for someone else.
#include "desktop/desktop_opener.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <map>

namespace {

using desktop::OpenPlan;
using desktop::PlanOpen;
using desktop::ProcessContext;
using desktop::UserRecord;

class DesktopOpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        users[0] = UserRecord{0, 0, "root", "/root"};
        users[1000] = UserRecord{1000, 1000, "alice", "/home/alice"};
        context.userById = [this](uid_t uid) -> std::optional<UserRecord> {
            const auto found = users.find(uid);
            if (found == users.end()) return std::nullopt;
            return found->second;
        };
        context.userByName = [this](const QString& name) -> std::optional<UserRecord> {
            for (const auto& [uid, user] : users)
                if (user.name == name) return user;
            return std::nullopt;
        };
        context.environment.insert("HOME", "/root");
        context.environment.insert("USER", "root");
        context.environment.insert("DISPLAY", ":0");
        context.environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    }

    ProcessContext context;
    std::map<uid_t, UserRecord> users;
};

const QString kPage = "http://reg.korvane.example/en/registration.asp?sn=S1";

TEST_F(DesktopOpenerTest, TheUsersOwnProcessOpensDirectly) {
    context.effectiveUid = 1000;
    EXPECT_EQ(PlanOpen(context, kPage).way, OpenPlan::Way::Directly);
}

TEST_F(DesktopOpenerTest, RootOnItsOwnDesktopOpensDirectly) {
    context.effectiveUid = 0;
    EXPECT_EQ(PlanOpen(context, kPage).way, OpenPlan::Way::Directly);
}

TEST_F(DesktopOpenerTest, RootActingForAUserOpensAsThatUserInTheSameSession) {
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        SCOPED_TRACE(variable);
        ProcessContext elevated = context;
        elevated.effectiveUid = 0;
        elevated.environment.insert(variable, "1000");
        const OpenPlan plan = PlanOpen(elevated, "/opt/tarvolin/download", "/usr/sbin/runuser");
        ASSERT_EQ(plan.way, OpenPlan::Way::AsDesktopUser);
        EXPECT_EQ(plan.program, "/usr/sbin/runuser");
        EXPECT_EQ(plan.arguments,
                  QStringList({"-u", "alice", "--", "xdg-open", "/opt/tarvolin/download"}));
        EXPECT_EQ(plan.environment.value("HOME"), "/home/alice");
        EXPECT_EQ(plan.environment.value("USER"), "alice");
        EXPECT_EQ(plan.environment.value("LOGNAME"), "alice");
        EXPECT_EQ(plan.environment.value("DISPLAY"), ":0") << "the session's display stays";
        EXPECT_EQ(plan.environment.value("DBUS_SESSION_BUS_ADDRESS"),
                  "unix:path=/run/user/1000/bus");
    }
}

TEST_F(DesktopOpenerTest, AnUnknownDesktopUserGetsNothingOpenedRatherThanARootBrowser) {
    context.effectiveUid = 0;
    context.environment.insert("PKEXEC_UID", "4242");
    EXPECT_EQ(PlanOpen(context, kPage).way, OpenPlan::Way::Not);
}

// Carrying the opening out on this machine, with a stand-in xdg-open on the PATH: the caller
// hears of every opening the desktop could not do, also one that fails only once the opener runs.
class OpenerRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process opens as its own user, whoever runs the tests.
        for (const char* variable : {"PKEXEC_UID", "SUDO_UID", "SUDO_USER"}) qunsetenv(variable);
        static int argc = 1;
        static char name[] = "desktop_opener_test";
        static char* argv[] = {name, nullptr};
        static QGuiApplication application(argc, argv);
    }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        savedPath = qgetenv("PATH");
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    // An xdg-open in the test's folder that notes its argument in `noteName` and ends with
    // `exitCode`; the PATH finds it first.
    void StandIn(int exitCode, const QString& noteName) {
        QFile script(folder.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                         .arg(folder.filePath(noteName))
                         .arg(exitCode)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (folder.path() + QStringLiteral(":/usr/bin:/bin")).toUtf8());
    }

    QString Note(const QString& name) const {
        QFile note(folder.filePath(name));
        return note.open(QIODevice::ReadOnly) ? QString::fromUtf8(note.readAll()) : QString();
    }

    // Runs the event loop until `done` or a generous while has passed.
    static bool Until(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
        return done();
    }

    QTemporaryDir folder;
    QByteArray savedPath;
};

TEST_F(OpenerRunTest, AnOpenerThatFailsIsHeardOfAndOneThatSucceedsIsNot) {
    int succeededFailures = 0;
    StandIn(0, QStringLiteral("first"));
    desktop::OpenForDesktopUser(kPage, [&] { ++succeededFailures; });
    ASSERT_TRUE(Until([&] { return !Note(QStringLiteral("first")).isEmpty(); }));
    EXPECT_EQ(Note(QStringLiteral("first")), kPage);

    // xdg-open ends with 3 where it finds no browser.
    int failures = 0;
    StandIn(3, QStringLiteral("second"));
    desktop::OpenForDesktopUser(QStringLiteral("/opt/tarvolin/download"), [&] { ++failures; });
    ASSERT_TRUE(Until([&] { return failures > 0; }));
    EXPECT_EQ(Note(QStringLiteral("second")), QStringLiteral("/opt/tarvolin/download"));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(succeededFailures, 0);
}

TEST_F(OpenerRunTest, WithoutAnyOpenerItIsHeardOfAtOnce) {
    // A PATH without xdg-open or any browser: the platform's own way cannot open it either.
    qputenv("PATH", folder.path().toUtf8());
    int failures = 0;
    desktop::OpenForDesktopUser(kPage, [&] { ++failures; });
    EXPECT_EQ(failures, 1);
}

}  // namespace
