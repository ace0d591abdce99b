// The scan's write half, one scan after another, while a user of the volume keeps swapping
// "Test.tmp" with a file of their own (renameat2 with RENAME_EXCHANGE), on the file systems a
// Linux desktop keeps its users' files on: ext4, xfs and btrfs made on loop devices of the test's
// own, and tmpfs, each mounted with its root given to that user. The user's file is never
// deleted and keeps its bytes; the scan's own file never stays without the scan saying where.
// Likewise while the user takes away the folders the program makes to remove its file.
// Needs root, loop devices and each file system's tools; without them a case says so and skips.
#include "tests/support/swapping_user.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "disklib/media_tests/command_runner.h"
#include "tests/support/loop_lab.h"
#include "tests/support/media_run.h"
#include "tests/support/mount_table_turn.h"
#include "tests/support/open_volume.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/test_rounds.h"
#include "tests/support/volume_user.h"

namespace {

namespace fs = std::filesystem;
using testsupport::KernelHas;
using testsupport::LoopLab;
using testsupport::RunQuietly;

// Not root: the user whose volume it is.
constexpr int kUser = 4242;
const std::string kUsersBytes(4096, 'u');

struct FileSystem {
    const char* name;
    const char* make;  // the command that makes it on a device, which follows; null: tmpfs
    off_t imageBytes;  // xfs wants 300 MiB at least, btrfs more than 100
};

constexpr FileSystem kFileSystems[] = {
    {"ext4", "mkfs.ext4 -q -F", 64 << 20},
    {"xfs", "mkfs.xfs -q -f", 320 << 20},
    {"btrfs", "mkfs.btrfs -q -f", 256 << 20},
    {"tmpfs", nullptr, 0},
};

void PrintTo(const FileSystem& fileSystem, std::ostream* out) {
    *out << fileSystem.name;
}

std::string CaseName(const testing::TestParamInfo<FileSystem>& info) {
    return info.param.name;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The run's lines, for a failure's message.
std::string Lines(const testsupport::MediaRun& run) {
    std::string text;
    for (const std::string& line : run.Texts()) text += "\n  " + line;
    return text;
}

class SwappingUserVolume : public testsupport::SimMachineFixture,
                           public testing::WithParamInterface<FileSystem> {
  protected:
    void SetUp() override {
        const FileSystem& fileSystem = GetParam();
        if (::geteuid() != 0) GTEST_SKIP() << "not root: no mounts, no other user";
        if (!KernelHas(fileSystem.name)) GTEST_SKIP() << "no " << fileSystem.name << " here";
        if (fileSystem.make != nullptr &&
            (::access("/dev/loop-control", R_OK | W_OK) != 0 ||
             !RunQuietly(
                 std::string("command -v ") +
                 std::string(fileSystem.make).substr(0, std::string(fileSystem.make).find(' ')))))
            GTEST_SKIP() << "no loop devices or no " << fileSystem.make;
        turn = std::make_unique<testsupport::MountTableTurn>();
        lab = std::make_unique<LoopLab>(std::string("swapping-") + fileSystem.name);
        volume = (lab->Folder() / "volume").string();
        fs::create_directories(volume);
        if (fileSystem.make == nullptr) {
            ASSERT_EQ(::mount("none", volume.c_str(), "tmpfs", 0, "size=64m"), 0);
        } else {
            const std::string device = lab->Attach(lab->Image("volume.img", fileSystem.imageBytes));
            ASSERT_FALSE(device.empty()) << "no loop device";
            ASSERT_TRUE(RunQuietly(std::string(fileSystem.make) + " " + device));
            ASSERT_EQ(::mount(device.c_str(), volume.c_str(), fileSystem.name, 0, nullptr), 0);
        }
        lab->UnmountAtUndo(volume);
        ASSERT_EQ(::chown(volume.c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chmod(volume.c_str(), 0755), 0);
        ASSERT_NE(UseMachineWithVolumeAt(volume), nullptr);
    }

    void TearDown() override {
        lab.reset();
        turn.reset();
        SimMachineFixture::TearDown();
    }

    // The regular files and folders at the volume's root.
    std::vector<fs::path> Entries() const {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(volume))
            if (entry.path().filename() != "lost+found") entries.push_back(entry.path());
        return entries;
    }

    std::unique_ptr<testsupport::MountTableTurn> turn;
    std::unique_ptr<LoopLab> lab;
    std::string volume;
    DiskDevice device{""};
};

TEST_P(SwappingUserVolume,
       AUserSwappingTheTestFileWithTheirsNeverLosesItAndTheScanTellsWhatItLeaves) {
    const std::string testFile = volume + "/Test.tmp";
    const std::string mine = volume + "/mine";
    testsupport::SwappingUser user(volume, "Test.tmp", "mine", kUser);
    ASSERT_TRUE(user.Ready()) << "the user could not start";
    {
        std::ofstream(mine, std::ios::binary) << kUsersBytes;
        ASSERT_EQ(::chown(mine.c_str(), kUser, kUser), 0);
    }
    struct stat users {};
    ASSERT_EQ(::stat(mine.c_str(), &users), 0);
    int deleted = 0, toldMoved = 0, toldKept = 0;
    const int scans = testsupport::Rounds(40, 4);
    for (int scan = 0; scan < scans; ++scan) {
        user.Resume();
        testsupport::MediaRun run;
        run.SmallWriteScan();
        const std::uint8_t result = CommandRunner::RandomWrite(device, run.args);
        ASSERT_TRUE(user.Pause()) << "scan " << scan;
        EXPECT_EQ(result, kExecutionPass) << "scan " << scan << Lines(run);

        // Where the user's file is now: at its own name or at the test file's, whole.
        std::string usersAt;
        for (const fs::path& entry : Entries()) {
            struct stat info {};
            if (::lstat(entry.c_str(), &info) == 0 && info.st_ino == users.st_ino)
                usersAt = entry.string();
        }
        ASSERT_FALSE(usersAt.empty())
            << "scan " << scan << ": the user's file was deleted" << Lines(run);
        EXPECT_EQ(Contents(usersAt), kUsersBytes) << "scan " << scan;

        // No line says the test file was moved to its own name.
        EXPECT_FALSE(run.Has("File Path : E:\\Test.tmp - the test file of this run was moved to " +
                             testFile + " during the run and is left on the volume : delete it"))
            << "scan " << scan << Lines(run);
        // Anything else is what the scan left: only its test file, and only when it said where:
        // under the user's name, or kept at its own (the user may have swapped it once more since).
        for (const fs::path& entry : Entries()) {
            if (entry.string() == usersAt) continue;
            const std::string& told = device.testFileRefusal.hostPath;
            EXPECT_TRUE(entry == testFile || entry == mine) << "scan " << scan << ": " << entry;
            EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Undeleted)
                << "scan " << scan << ": left without a word" << Lines(run);
            if (told == mine) {
                EXPECT_TRUE(
                    run.Has("File Path : E:\\Test.tmp - the test file of this run was moved to " +
                            mine + " during the run and is left on the volume : delete it"))
                    << "scan " << scan << Lines(run);
                ++toldMoved;
            } else {
                // Back at its own name each time the removal looked: that takes a user who swaps
                // in step with the removal, which one swapping freely seldom is (none was in any
                // run of 40 scans). The simulated volume's test of the file back at its name each
                // time (own_file_unlink_test) makes it happen in every run.
                EXPECT_EQ(told, testFile) << "scan " << scan;
                EXPECT_TRUE(run.Has(
                    "File Path : E:\\Test.tmp - the test file of this run could not be deleted, as "
                    "another file took its name each time this program went to remove it, and is "
                    "left on the volume : delete it"))
                    << "scan " << scan << Lines(run);
                ++toldKept;
            }
            fs::remove(entry);
        }
        if (device.testFileRefusal.kind == TestFileRefusal::Kind::None) ++deleted;
        // The next scan starts with the user's file at its own name.
        if (usersAt != mine) fs::rename(usersAt, mine);
        ASSERT_FALSE(fs::exists(testFile)) << "scan " << scan;
    }
    EXPECT_GT(user.Swaps(), 0) << "the user never swapped";
    RecordProperty("deleted", deleted);
    RecordProperty("toldMoved", toldMoved);
    RecordProperty("toldKept", toldKept);
}

// A user of the volume who takes away each folder the program makes for a removal the moment it
// appears: removes it, or renames it to a name of their own (".u-1", ".u-2", ...). A process of
// its own, running as that user, until it is destroyed.
class FolderTaker {
  public:
    FolderTaker(const std::string& folder, bool rename, int uid) {
        void* shared = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        state = new (shared) State();
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return;
        child = ::fork();
        if (child == 0) Run(dir, rename, uid);
        ::close(dir);
    }
    ~FolderTaker() {
        if (child > 0) {
            state->stop = true;
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        if (state != nullptr) ::munmap(state, sizeof(State));
    }
    FolderTaker(const FolderTaker&) = delete;
    FolderTaker& operator=(const FolderTaker&) = delete;

    bool Started() const { return child > 0; }
    long Taken() const { return state != nullptr ? state->taken.load() : 0; }

  private:
    struct State {
        std::atomic<bool> stop{false};
        std::atomic<long> taken{0};
    };

    [[noreturn]] void Run(int dir, bool rename, int uid) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        DIR* entries = ::fdopendir(::dup(dir));
        if (entries == nullptr) ::_exit(3);
        long renamed = 0;
        while (!state->stop) {
            ::rewinddir(entries);
            while (const dirent* entry = ::readdir(entries)) {
                if (std::string_view(entry->d_name).rfind(".tarvolin-delete-", 0) != 0) continue;
                const std::string mine = ".u-" + std::to_string(renamed + 1);
                const bool took = rename ? ::renameat(dir, entry->d_name, dir, mine.c_str()) == 0
                                         : ::unlinkat(dir, entry->d_name, AT_REMOVEDIR) == 0;
                if (!took) continue;
                renamed += rename ? 1 : 0;
                ++state->taken;
            }
        }
        ::_exit(0);
    }

    State* state = nullptr;
    pid_t child = -1;
};

// While a user takes away every folder the program makes to remove its test file, as it appears,
// scans pass; their test file is either deleted or left with a line that says why, never with a
// line that calls it moved. A folder the program opened goes, whatever name the user gave it; one
// renamed in the moment before the program could open it is left, empty, where the user put it,
// and a line of its scan says so.
TEST_P(SwappingUserVolume, AUserTakingTheRemovalsFolderAwayGetsTrueLinesAndNoFolderStays) {
    const std::string testFile = volume + "/Test.tmp";
    for (const bool rename : {false, true}) {
        int deleted = 0, kept = 0, toldLost = 0;
        long taken = 0;
        {
            FolderTaker taker(volume, rename, kUser);
            ASSERT_TRUE(taker.Started());
            for (int scan = 0; scan < testsupport::Rounds(20, 4); ++scan) {
                testsupport::MediaRun run;
                run.SmallWriteScan();
                EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kExecutionPass)
                    << "scan " << scan << Lines(run);
                for (const std::string& line : run.Texts()) {
                    EXPECT_EQ(line.find("was moved to"), std::string::npos)
                        << "scan " << scan << ": " << line;
                    toldLost += line.find(
                                    " to delete its test file through was renamed or removed "
                                    "before it could be opened : renamed, it is left, empty, "
                                    "wherever it was put") != std::string::npos;
                }
                if (!fs::exists(testFile)) {
                    ++deleted;
                    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::None);
                    continue;
                }
                ++kept;
                EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Undeleted);
                EXPECT_TRUE(run.Has(
                    "File Path : E:\\Test.tmp - the test file of this run could not be deleted, as "
                    "the folder this program made beside it to remove it through was taken away "
                    "each time it was made, and is left on the volume : delete it"))
                    << "scan " << scan << Lines(run);
                fs::remove(testFile);
            }
            taken = taker.Taken();
        }
        EXPECT_GT(taken, 0) << "the user took no folder away";
        // Lost+found aside, the folders of root's left are empty ones the user renamed before the
        // program opened them, each told; none is left under the program's name.
        int rootsLeft = 0;
        for (const fs::path& entry : Entries()) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
            if (S_ISDIR(info.st_mode) && info.st_uid == 0) {
                ++rootsLeft;
                EXPECT_TRUE(rename) << entry << ": a folder the user removed is there";
                EXPECT_TRUE(fs::is_empty(entry)) << entry;
                EXPECT_FALSE(entry.filename().string().starts_with(".tarvolin-delete-")) << entry;
            }
            if (S_ISDIR(info.st_mode)) fs::remove_all(entry);
        }
        EXPECT_LE(rootsLeft, toldLost) << "a folder was left without a word";
        RecordProperty(rename ? "renamedDeleted" : "removedDeleted", deleted);
        RecordProperty(rename ? "renamedKept" : "removedKept", kept);
    }
}

// A run killed at each step of its removal on the user's volume, also after the user swapped
// their file into the name as it looked: the next scan leaves no folder of the program's and no
// record of one, the user's file keeps its bytes, and the scan tells what it gave back or
// deleted and where the killed run's file is now.
TEST_P(SwappingUserVolume, ARunKilledAtEachStepOfItsRemovalLeavesNothingTheNextScanDoesNotTell) {
    using platform::RemovalStep;
    const std::string testFile = volume + "/Test.tmp";
    const std::string mine = volume + "/mine";
    const std::string head = "File Path : E:\\Test.tmp - ";
    const struct {
        RemovalStep step;
        bool swapped;
        std::vector<std::string> told;
    } cases[] = {
        {RemovalStep::FolderNamed, false, {}},
        {RemovalStep::FolderMade, false, {}},
        {RemovalStep::Moved,
         false,
         {head + "the test file of an earlier scan that was stopped while it deleted it was "
                 "deleted now"}},
        {RemovalStep::Moved,
         true,
         {head +
              "a file an earlier scan took from this name, as it was stopped while it deleted "
              "its test file, was given back : it is now " +
              testFile,
          head + "the test file of an earlier scan that was stopped while it deleted it is at " +
              mine +
              ", under a name this program did not give it, and is left on the volume : "
              "delete it"}},
    };
    const int dir = ::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const auto& c : cases) {
        const std::string what =
            std::to_string(static_cast<int>(c.step)) + (c.swapped ? " swapped" : "");
        ASSERT_TRUE(testsupport::AsUser(dir, testsupport::MakeUsersFile)) << what;
        ASSERT_TRUE(testsupport::RemovalKilledAt("E:\\Test.tmp", dir, c.step, c.swapped)) << what;
        ASSERT_FALSE(testsupport::PrivateFolderNames(volume).empty()) << what;

        testsupport::MediaRun run;
        run.SmallWriteScan();
        CommandRunner::RandomWrite(device, run.args);
        for (const std::string& line : c.told) EXPECT_TRUE(run.Has(line)) << what << Lines(run);
        EXPECT_EQ(device.leftoverNotes.size(), c.told.size()) << what << Lines(run);
        EXPECT_TRUE(testsupport::PrivateFolderNames(volume).empty()) << what;
        for (const fs::path& entry : Entries()) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
            EXPECT_FALSE(S_ISDIR(info.st_mode)) << what << ": " << entry;
        }
        EXPECT_EQ(Contents(c.swapped ? testFile : mine), kUsersBytes) << what;
        fs::remove(testFile);
        fs::remove(mine);
    }
    ::close(dir);
}

// Another root process that makes folders in the volume's root now and then (a job folder of
// root's, 0700, every other one holding root's own file), and a user of the volume who watches it
// (inotify, one blocking watcher per processor) and, the moment the program's folder appears,
// renames it away and puts root's newest folder at its name. Processes of their own, until
// destroyed.
class RootFolderSwap {
  public:
    RootFolderSwap(const std::string& volume, int uid) {
        void* shared = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        state = new (shared) State();
        const int dir = ::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return;
        maker = ::fork();
        if (maker == 0) MakeFolders(dir);
        const long processors = std::max(2L, ::sysconf(_SC_NPROCESSORS_ONLN));
        for (long watcher = 0; watcher < processors; ++watcher) {
            const pid_t swapper = ::fork();
            if (swapper == 0) Swap(volume, dir, uid);
            swappers.push_back(swapper);
        }
        ::close(dir);
    }
    ~RootFolderSwap() {
        if (state != nullptr) state->stop = true;
        int status = 0;
        if (maker > 0) ::waitpid(maker, &status, 0);
        // A watcher waits for the next folder, which no one makes any more.
        for (const pid_t swapper : swappers) {
            if (swapper <= 0) continue;
            ::kill(swapper, SIGKILL);
            ::waitpid(swapper, &status, 0);
        }
        if (state != nullptr) ::munmap(state, sizeof(State));
    }
    RootFolderSwap(const RootFolderSwap&) = delete;
    RootFolderSwap& operator=(const RootFolderSwap&) = delete;

    bool Started() const {
        return maker > 0 && std::all_of(swappers.begin(), swappers.end(),
                                        [](pid_t swapper) { return swapper > 0; });
    }
    long Swaps() const { return state != nullptr ? state->swaps.load() : 0; }
    // The folders root made: their inode numbers, and whether each holds root's file.
    std::vector<std::pair<ino_t, bool>> Made() const {
        std::vector<std::pair<ino_t, bool>> made;
        for (int i = 0; i < state->made.load(); ++i)
            made.emplace_back(state->inodes[i], i % 2 == 1);
        return made;
    }

  private:
    static constexpr int kMost = 4096;
    struct State {
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::atomic<long> swaps{0};
        ino_t inodes[kMost];
    };

    [[noreturn]] void MakeFolders(int dir) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        while (!state->stop && state->made < kMost) {
            const int number = state->made;
            const std::string name = "job-" + std::to_string(number);
            struct stat info {};
            if (::mkdirat(dir, name.c_str(), 0700) != 0 ||
                ::fstatat(dir, name.c_str(), &info, 0) != 0)
                ::_exit(2);
            if (number % 2 == 1) {
                const std::string report = name + "/report";
                const int fd = ::openat(dir, report.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0 || ::write(fd, "root's", 6) != 6) ::_exit(3);
                ::close(fd);
            }
            state->inodes[number] = info.st_ino;
            ++state->made;
            ::usleep(2000);
        }
        ::_exit(0);
    }

    [[noreturn]] void Swap(const std::string& volume, int dir, int uid) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, volume.c_str(), IN_CREATE | IN_ONLYDIR) < 0)
            ::_exit(2);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        alignas(inotify_event) char events[4096];
        while (!state->stop) {
            const ssize_t length = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 ||
                    std::string_view(event->name).rfind(".tarvolin-delete-", 0) != 0)
                    continue;
                // One watcher takes the program's folder away (the others find it gone), and
                // puts root's newest in its place.
                const std::string newest = "job-" + std::to_string(state->made - 1);
                const std::string away =
                    ".u-" + std::to_string(::getpid()) + "-" + std::to_string(state->swaps.load());
                if (::renameat2(dir, event->name, dir, away.c_str(), RENAME_NOREPLACE) == 0 &&
                    ::renameat(dir, newest.c_str(), dir, event->name) == 0)
                    ++state->swaps;
            }
        }
        ::_exit(0);
    }

    State* state = nullptr;
    pid_t maker = -1;
    std::vector<pid_t> swappers;
};

// While another root process makes folders in the volume's root and its user swaps root's newest
// folder in as each folder of the program's appears, scans pass with true lines, and no folder of
// root's with anything in it is ever taken for the program's: each stays, whatever name it has,
// with root's file in it; nothing of root's reaches the user's folder. An empty one made in the
// same tick of the clock as the program's may be taken, used and removed, as the user could
// remove it too (counted, not held).
TEST_P(SwappingUserVolume, ARootFolderSwappedInAsTheProgramsAppearsIsNeverEmptiedIntoTheUsers) {
    int scans = 0;
    long swaps = 0;
    std::vector<std::pair<ino_t, bool>> made;
    {
        RootFolderSwap swap(volume, kUser);
        ASSERT_TRUE(swap.Started());
        for (; scans < testsupport::Rounds(40, 4); ++scans) {
            testsupport::MediaRun run;
            run.SmallWriteScan();
            EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kExecutionPass)
                << "scan " << scans << Lines(run);
            // A user who takes every folder away as it appears keeps the test file, told.
            if (fs::exists(volume + "/Test.tmp")) {
                EXPECT_TRUE(run.Has(
                    "File Path : E:\\Test.tmp - the test file of this run could not be deleted, "
                    "as the folder this program made beside it to remove it through was taken "
                    "away each time it was made, and is left on the volume : delete it"))
                    << "scan " << scans << Lines(run);
                fs::remove(volume + "/Test.tmp");
            }
        }
        swaps = swap.Swaps();
        made = swap.Made();
    }
    // One more look, as the next scan makes: what the scans left is acted on then.
    CommandRunner::RandomWrite(device, testsupport::MediaRun().args);
    std::vector<fs::path> folders;
    for (const fs::path& entry : Entries()) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode) && info.st_uid == 0) << entry << ": root's, loose";
        if (S_ISDIR(info.st_mode)) folders.push_back(entry);
    }
    int emptyTaken = 0;
    for (const auto& [inode, holdsFile] : made) {
        fs::path at;
        for (const fs::path& folder : folders)
            if (testsupport::InodeOf(folder.string()) == inode) at = folder;
        if (at.empty()) {
            EXPECT_FALSE(holdsFile) << "root's folder " << inode << " with its file is gone";
            ++emptyTaken;
            continue;
        }
        if (holdsFile) {
            EXPECT_EQ(testsupport::Contents((at / "report").string()), "root's") << at;
        }
    }
    EXPECT_GT(swaps, 0) << "the user swapped no folder in";
    RecordProperty("swaps", static_cast<int>(swaps));
    RecordProperty("emptyTaken", emptyTaken);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SwappingUserVolume, testing::ValuesIn(kFileSystems),
                         CaseName);

}  // namespace
