// What the program takes from the desktop user: their download folder as their user-dirs.dirs
// names it (only ever a folder inside their home, since a root process writes there for them),
// and their rights as the measure of the program's folders.
#include "desktop/desktop_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "disklib/program_folders.h"

namespace {

using desktop::DesktopUser;
using desktop::ProcessContext;
using desktop::UserRecord;

class UserDownloadFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(home.filePath(".config")));
        // Root acting for alice: her configuration folder is read from her home.
        user = DesktopUser{UserRecord{1000, 1000, "alice", home.path()}, true};
    }

    QStringList FolderFor(const QByteArray& dirsFile) {
        QFile file(home.filePath(".config/user-dirs.dirs"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(dirsFile);
        file.close();
        return desktop::UserDownloadFolderInHome(context, user);
    }

    QTemporaryDir home;
    ProcessContext context;
    DesktopUser user;
};

TEST_F(UserDownloadFolderTest, TheFolderNamedInsideTheHomeIsTakenAnythingElseIsDownloads) {
    const QStringList downloads{"Downloads"};
    struct Case {
        QByteArray line;
        QStringList folder;
    };
    const Case cases[] = {
        {R"(XDG_DOWNLOAD_DIR="$HOME/Fetched")", {"Fetched"}},
        {R"(XDG_DOWNLOAD_DIR="$HOME/Mine/Web Files")", {"Mine", "Web Files"}},
        {R"(XDG_DOWNLOAD_DIR="$HOME/T\"x\"")", {"T\"x\""}},
        {"XDG_DOWNLOAD_DIR=\"" + home.path().toUtf8() + "/Absolute\"", {"Absolute"}},
        {R"(XDG_DOWNLOAD_DIR="$HOME/a//b/")", {"a", "b"}},
        {R"(XDG_DOWNLOAD_DIR="$HOME")", downloads},  // the home itself: the folder is off
        {R"(XDG_DOWNLOAD_DIR="$HOME/../bob/Downloads")", downloads},
        {R"(XDG_DOWNLOAD_DIR="$HOME/./x")", downloads},
        {R"(XDG_DOWNLOAD_DIR="/etc")", downloads},
        {R"(XDG_DOWNLOAD_DIR="/root/Downloads")", downloads},
        {R"(XDG_MUSIC_DIR="$HOME/Music")", downloads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(FolderFor("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + c.line + "\n"),
                  c.folder);
    }
}

TEST_F(UserDownloadFolderTest, WithoutAReadableFileTheFolderIsDownloads) {
    EXPECT_EQ(desktop::UserDownloadFolderInHome(context, user), QStringList{"Downloads"});
    // A FIFO in its place is not waited on.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(home.filePath(".config/user-dirs.dirs")).constData(), 0600), 0);
    EXPECT_EQ(desktop::UserDownloadFolderInHome(context, user), QStringList{"Downloads"});
}

TEST(FolderUser, TheDesktopUserARootProcessActsForJudgesTheFolders) {
    ProcessContext context;
    context.effectiveUid = 0;
    context.environment.insert("PKEXEC_UID", "4242");
    context.userById = [](uid_t uid) -> std::optional<UserRecord> {
        return UserRecord{uid, 4343, uid == 0 ? "root" : "alice", "/home/alice"};
    };
    desktop::JudgeFoldersForDesktopUser(context);
    EXPECT_EQ(CurrentFolderUser().uid, 4242u);
    SetFolderUser(std::nullopt);
    EXPECT_EQ(CurrentFolderUser().uid, ::getuid());
}

}  // namespace
