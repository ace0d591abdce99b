// Opening the download folder for a user: folders below the starting point are made for the
// user, links are never followed, and a folder of a third user is not written into.
#include "toolbox/download_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using toolbox::DownloadFolder;
using toolbox::DownloadPlace;

// The uid and the gid differ, so a folder handed over with the two mixed up would show the wrong
// owner.
const desktop::UserRecord kAlice{4242, 4343, "alice", "/home/alice"};

// Uses lstat, so a link counts with its own owner and not its target's. A path that cannot be read
// gives uid_t(-1), which equals neither 4242 nor 0, so a missing folder fails the owner checks.
uid_t OwnerOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

TEST(DownloadFolder, FoldersAreMadeForTheUserAndAThirdUsersFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing folders to other users needs root";
    QTemporaryDir base;
    const auto made = DownloadFolder::Open({base.path(), {"Downloads", "Tarvolin"}, kAlice});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Path(), base.filePath("Downloads/Tarvolin"));
    EXPECT_EQ(OwnerOf(base.filePath("Downloads")), 4242u);
    EXPECT_EQ(OwnerOf(base.filePath("Downloads/Tarvolin")), 4242u);
    EXPECT_GT(made->AvailableBytes(), 0);

    ASSERT_TRUE(QDir().mkpath(base.filePath("Shared/Tarvolin")));
    // The parent alone goes to user 5555. Tarvolin below it stays root's, so the last check can
    // tell whether the refused call changed its owner.
    ASSERT_EQ(::chown(QFile::encodeName(base.filePath("Shared")).constData(), 5555, 5555), 0);
    EXPECT_EQ(DownloadFolder::Open({base.path(), {"Shared", "Tarvolin"}, kAlice}), nullptr);
    EXPECT_EQ(OwnerOf(base.filePath("Shared/Tarvolin")), 0u) << "nothing was handed over";
}

TEST(DownloadFolder, OnlyPlainNamesBelowTheStartingPointAreOpened) {
    QTemporaryDir base;
    ASSERT_TRUE(QDir().mkpath(base.filePath("inside")));
    for (const QStringList& below :
         {QStringList{".."}, QStringList{"inside", "."}, QStringList{"a/b"}, QStringList{""}}) {
        SCOPED_TRACE(below.join('|').toStdString());
        EXPECT_EQ(DownloadFolder::Open({base.path(), below, std::nullopt}), nullptr);
    }
    // An existing folder under a plain name does open, so the refusals above come from the names.
    EXPECT_NE(DownloadFolder::Open({base.path(), {"inside"}, std::nullopt}), nullptr);
}

}  // namespace
