// Opening the registration page and the download folder for the user at the desktop: never as
// root for someone else.
#include "desktop/desktop_opener.h"

#include <gtest/gtest.h>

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

}  // namespace
