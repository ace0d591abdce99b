// The start of the drive check program beside the running executable: detached, without
// arguments, and quietly false when it is not there.
#include "toolbox/check_program_launcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

namespace {

using toolbox::CheckProgramLauncher;

// The ASSERT lines return from this helper alone, so after a failed write the calling test still
// goes on to its own checks.
void WriteProgram(const QString& path, const QByteArray& text, bool executable) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // setPermissions replaces the whole mode, whatever the umask gave: owner read and write, plus
    // execute when asked for.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) permissions |= QFile::ExeOwner;
    ASSERT_TRUE(file.setPermissions(permissions));
}

struct StartRecord {
    int starts = 0;
    QString program;
    QStringList arguments;
    // The returned function writes into this record through the captured pointer, so the record
    // must outlive the launcher that holds it.
    CheckProgramLauncher::Starter Starter(bool result) {
        return [this, result](const QString& started, const QStringList& given) {
            ++starts;
            program = started;
            arguments = given;
            return result;
        };
    }
};

TEST(CheckProgramLauncher, ProgramIsTarvolinCheckInTheFolderOfTheRunningExecutable) {
    // The application object keeps a reference to argc and the argv pointer, so both are locals
    // declared before it and outlive it.
    int argc = 1;
    char name[] = "check_program_launcher_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_EQ(CheckProgramLauncher().ProgramPath(),
              QCoreApplication::applicationDirPath() + "/Tarvolin_check");
}

TEST(CheckProgramLauncher, SiblingIsStartedWithoutArguments) {
    QTemporaryDir folder;
    WriteProgram(folder.path() + "/Tarvolin_check", "#!/bin/sh\n", true);
    StartRecord record;
    const CheckProgramLauncher launcher(folder.path(), record.Starter(true));
    EXPECT_TRUE(launcher.Start());
    EXPECT_EQ(record.starts, 1);
    EXPECT_EQ(record.program, folder.path() + "/Tarvolin_check");
    EXPECT_TRUE(record.arguments.isEmpty());
}

TEST(CheckProgramLauncher, MissingProgramFailsQuietlyWithoutAStart) {
    QTemporaryDir folder;
    StartRecord record;
    // The starter would answer true, so a false result can come only from the launcher's own look
    // at the folder.
    const CheckProgramLauncher launcher(folder.path(), record.Starter(true));
    EXPECT_FALSE(launcher.Start());
    EXPECT_EQ(record.starts, 0);
}

TEST(CheckProgramLauncher, FileThatCannotRunIsNotStarted) {
    QTemporaryDir folder;
    WriteProgram(folder.path() + "/Tarvolin_check", "not a program", false);
    StartRecord record;
    EXPECT_FALSE(CheckProgramLauncher(folder.path(), record.Starter(true)).Start());
    EXPECT_EQ(record.starts, 0);
}

TEST(CheckProgramLauncher, StartThatFailsIsFalse) {
    QTemporaryDir folder;
    WriteProgram(folder.path() + "/Tarvolin_check", "#!/bin/sh\n", true);
    StartRecord record;
    EXPECT_FALSE(CheckProgramLauncher(folder.path(), record.Starter(false)).Start());
    // The one recorded start shows that the false came from the starter, not from a check before
    // it.
    EXPECT_EQ(record.starts, 1);
}

TEST(CheckProgramLauncher, RealStartRunsTheProgramDetached) {
    QTemporaryDir folder;
    // A detached program leaves nothing to wait on, so the script reports through this file.
    const QString marker = folder.path() + "/started";
    WriteProgram(folder.path() + "/Tarvolin_check",
                 "#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + "'\n", true);
    EXPECT_TRUE(CheckProgramLauncher(folder.path()).Start());
    // The shell creates the marker before echo fills it, so the loop waits for a size above zero,
    // not for existence. A new QFileInfo on each pass avoids a cached size, and 60 seconds bound
    // the wait.
    QDeadlineTimer deadline(60000);
    while (QFileInfo(marker).size() == 0 && !deadline.hasExpired()) QThread::msleep(10);
    QFile written(marker);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "0\n");  // no arguments
}

}  // namespace
