// A simulated volume whose root anyone may write, open, with the program's test file and a user's
// file beside it, and runs of the program killed in the middle of a removal there. Needs root.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/host_paths.h"
#include "platform/own_files/own_file_unlink.h"
#include "platform/own_files/private_folder.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/volume_user.h"

namespace testsupport {

// A run that makes its test file at `testPath` ("E:\\Test.tmp") and is killed in its removal at
// `step` (its process ends there, as a killed run's does); where `swapAtLooked`, the user swaps
// "mine" with the test file in the open folder `dir` once the removal has looked at the name.
// False where it did not reach `step`.
inline bool RemovalKilledAt(const std::string& testPath, int dir, platform::RemovalStep step,
                            bool swapAtLooked) {
    const pid_t child = ::fork();
    if (child == 0) {
        const StepHook hook([&](platform::RemovalStep reached) {
            if (reached == platform::RemovalStep::Looked && swapAtLooked &&
                !AsUser(dir, SwapWithMine))
                ::_exit(3);
            if (reached == step) ::_exit(0);
        });
        const platform::HANDLE file =
            platform::CreateFile(testPath, platform::GENERIC_READ | platform::GENERIC_WRITE, 0,
                                 platform::CREATE_NEW, platform::FILE_FLAG_OWN_FILE);
        if (file == platform::INVALID_HANDLE_VALUE) ::_exit(2);
        platform::DeleteTestFile(testPath, file);
        ::_exit(1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

inline constexpr const char* kOpenVolumeMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ],
  "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
})";

class OpenVolumeTest : public SimMachineFixture {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        ASSERT_NE(UseMachineText(kOpenVolumeMachine), nullptr);
        volume = platform::ResolveRootPath("C:\\");
        // Anyone may write the volume's root: what lies there may be anyone's.
        std::filesystem::permissions(volume, std::filesystem::perms::all);
        dir = ::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
    }
    void TearDown() override {
        if (dir >= 0) ::close(dir);
        SimMachineFixture::TearDown();
    }

    std::string TestFile() const { return volume + "/Test.tmp"; }
    std::string Mine() const { return volume + "/mine"; }

    // The program's file at the test file's name, open; the user's file of 4096 'u' beside it.
    int MakeFiles() {
        std::filesystem::remove(TestFile());
        std::filesystem::remove(Mine());
        const int fd = ::open(TestFile().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(AsUser(dir, MakeUsersFile));
        return fd;
    }

    // The run's test file, open as a run holds it; the user's file of 4096 'u' beside it.
    platform::HANDLE MakeRunsFiles() {
        const platform::HANDLE file =
            platform::CreateFile("C:\\Test.tmp", platform::GENERIC_READ | platform::GENERIC_WRITE,
                                 0, platform::CREATE_NEW, platform::FILE_FLAG_OWN_FILE);
        EXPECT_NE(file, platform::INVALID_HANDLE_VALUE);
        EXPECT_TRUE(AsUser(dir, MakeUsersFile));
        return file;
    }

    platform::OwnFileUnlink Unlink(int fd) const {
        platform::HostFolder folder;
        EXPECT_EQ(folder.Open(TestFile()), 0);
        return platform::UnlinkOwnFile(folder, fd);
    }

    bool RecordsEmpty() const {
        return !std::filesystem::exists(RecordFolder()) ||
               std::filesystem::is_empty(RecordFolder());
    }
    bool NoFolderRecords() const {
        if (!std::filesystem::exists(RecordFolder())) return true;
        for (const auto& entry : std::filesystem::directory_iterator(RecordFolder()))
            if (entry.path().extension() == ".folder") return false;
        return true;
    }

    // What a run killed between its move and its removal leaves: the private folder it made
    // beside the test file's name, recorded, holding what was at the name. Made in a child that
    // ends without a clean-up, as a killed run does; the folder's name, or empty.
    std::string LeaveKilledRemoval() {
        int names[2];
        if (::pipe(names) != 0) return {};
        const pid_t child = ::fork();
        if (child == 0) {
            platform::HostFolder folder;
            if (folder.Open(TestFile()) != 0) ::_exit(2);
            // Never destroyed: the run is killed before its clean-up.
            const auto* hidden = new platform::PrivateFolder(folder);
            if (hidden->Descriptor() < 0 ||
                ::renameat(folder.Descriptor(), "Test.tmp", hidden->Descriptor(), "Test.tmp") != 0)
                ::_exit(3);
            const bool told = ::write(names[1], hidden->Name().data(), hidden->Name().size()) ==
                              static_cast<ssize_t>(hidden->Name().size());
            ::_exit(told ? 0 : 4);
        }
        ::close(names[1]);
        char name[64] = {};
        const ssize_t length = ::read(names[0], name, sizeof name);
        ::close(names[0]);
        int status = 0;
        const bool left = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                          WEXITSTATUS(status) == 0 && length > 0;
        return left ? std::string(name, static_cast<std::size_t>(length)) : std::string();
    }

    bool RemovalKilledAt(platform::RemovalStep step, bool swapAtLooked = false) const {
        return testsupport::RemovalKilledAt("C:\\Test.tmp", dir, step, swapAtLooked);
    }

    std::string volume;
    int dir = -1;
};

}  // namespace testsupport
