// Buffer dumps and the power-off step of the media tests, and the folders beside the program.
// Every file lands in the test's temporary folder: the program's folder is pointed there and the
// simulated machine's volume D: is a folder inside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disklib/drive/critical_section.h"
#include "disklib/drive/disk_device.h"
#include "disklib/program_folders.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

// Checks where DiskDevice::SaveBuf puts a dump of the read or write buffer, which bytes it writes,
// and how it answers when something is in the way. The fixture fixes the clock and fills both
// buffers with known patterns, so a test can work out a file's name and contents beforehand and
// compare the two. SaveBuf reports through its return value and the reply log, and takes the
// caller's lock for the writing. The last part covers the choice of log and data folders, which
// depends on folder overrides, on the assumed user and on environment variables. Those settings
// belong to the whole process, so the fixtures put them back in TearDown.
constexpr int kRed = 255;
constexpr int kWhite = 0xFFFFFF;
// The two selectors go into the last argument of SaveBuf and also decide between _WBuf and _RBuf
// in a generated name.
constexpr int kWriteBuffer = 1;
constexpr int kDataInBuffer = 0;
// The time set in SetUp, written as year, month, day, hour, minute and second.
constexpr const char* kStamp = "20240506070809";

// A file that cannot be opened gives an empty result, just like an empty file, so tests that care
// about the difference ask for existence separately.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. Otherwise a replacement that contains the
    // searched text would be found again without end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class BufferDumps : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        root = Temp().Path();
        // A machine with one volume and no disks is enough, since the dumps come from memory.
        // Drive letters other than D: stay unknown, which the failure tests use.
        ASSERT_NE(UseMachineText(R"({ "volumes": [ { "letter": "D", "folder": "dvol" } ] })"),
                  nullptr);
        platform::SYSTEMTIME time;
        time.wYear = 2024;
        time.wMonth = 5;
        time.wDay = 6;
        time.wHour = 7;
        time.wMinute = 8;
        time.wSecond = 9;
        Machine().SetLocalTime(time);
        fs::create_directories(root + "/prog");
        // Done after the folder exists, so dumps without a folder of their own land below the test
        // folder.
        SetProgramFolderOverride(root + "/prog");
        // The two patterns start differently, at 1 and at 5, so a dump taken from the wrong buffer
        // is noticed. Both buffers exist as soon as the device is built.
        for (std::uint32_t i = 0; i < device.writeCapacity; ++i)
            device.writeBuffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
        for (std::uint32_t i = 0; i < device.readCapacity; ++i)
            device.dataInBuffer[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    void TearDown() override {
        // Clears the overrides before the base class takes the machine down, so the next test
        // starts from the real settings.
        SetProgramFolderOverride("");
        SetSystemLogFolderOverride("");
        SetFolderUser(std::nullopt);
        SimMachineFixture::TearDown();
    }

    // A dump as the media tests make it, of `count` bytes of the chosen buffer.
    std::uint8_t TestDump(int selector, std::uint32_t count) {
        // After the three folder texts come the stamp flag, the new-file flag, the count and the
        // offset. The new-file flag is 0 here, yet a stamped dump still gets a file of its own.
        return device.SaveBuf(lock, reply, 0, device.dumpName, device.dumpFolder,
                              device.preferredDumpFolder, 1, 0, count, 0, "", selector);
    }

    // Does not check the range: start plus count must stay within the capacity. A start at the
    // very end is allowed with a count of 0.
    std::vector<std::uint8_t> Slice(int selector, std::uint32_t start, std::uint32_t count) {
        const std::uint8_t* buffer =
            selector == kWriteBuffer ? device.writeBuffer : device.dataInBuffer;
        return {buffer + start, buffer + start + count};
    }

    std::string DumpFolderPath() const { return root + "/prog/Log/Dumps"; }

    std::string root;
    DiskDevice device{"\\\\.\\PhysicalDrive0"};
    // Handed to SaveBuf by the caller, as several threads may share it; the tests below pin when
    // it is taken.
    CriticalSection lock;
    ReplyLog reply;
};

// ---------------------------------------------------------------------------------------------
// Where a dump goes

struct PathCase {
    // When set, the name and "_" are put before a given file name.
    int prefix;
    const char* name;
    const char* folder;  // $T: the test folder, $D: the folder of volume D:
    // Takes the place of the folder when it exists; when it is blank or missing, the folder is
    // used.
    const char* preferred;
    const char* fileName;
    int selector;
    // Adds the date and time to a generated name; a given file name stays as it is.
    int stamp;
    const char* expected;
};

TEST_F(BufferDumps, ChoosesItsFileFromTheFoldersTheNameAndTheBuffer) {
    // Only these folders are made in advance. "$T/nowhere" stays missing so that its row falls
    // back to the other folder, and the "run" folders are left for SaveBuf to create.
    fs::create_directories(root + "/f");
    fs::create_directories(root + "/p");
    fs::create_directories(root + "/full");
    fs::create_directories(root + "/dvol/dumps");
    // Joining adds no separator, so the folder "$T/f" and the name "run" give "$T/frun", and
    // callers must end a folder with a slash. With "$T/p/" as the preferred folder the dump goes
    // to "$T/p/run", because that folder exists.
    const PathCase cases[] = {
        // The media tests' dumps without a folder go to the program's dump folder.
        {0, "", "", "", "", kDataInBuffer, 1, "$T/prog/Log/Dumps/_RBuf_20240506070809.bin"},
        {0, "", "", "", "", kWriteBuffer, 1, "$T/prog/Log/Dumps/_WBuf_20240506070809.bin"},
        {0, "", " ", "", "", kWriteBuffer, 0, "$T/prog/Log/Dumps/_WBuf.bin"},
        {0, "run", "", "", "", kDataInBuffer, 0, "$T/prog/Log/Dumps/run/run_RBuf.bin"},
        // The folder and the name are joined as they are, the name's folder made.
        {0, "run", "$T/f/", "", "", kDataInBuffer, 1, "$T/f/run/run_RBuf_20240506070809.bin"},
        {0, "run", "$T/f", "", "", kWriteBuffer, 0, "$T/frun/run_WBuf.bin"},
        {0, "run", "$T/f/", "$T/p/", "", kDataInBuffer, 0, "$T/p/run/run_RBuf.bin"},
        {0, "run", "$T/f/", "$T/nowhere/", "", kDataInBuffer, 0, "$T/f/run/run_RBuf.bin"},
        {0, "run", "$T/f/", "  ", "", kDataInBuffer, 0, "$T/f/run/run_RBuf.bin"},
        // A file name goes into the dump folder, with the prefix flag after the name and "_".
        {0, "run", "$T/f/", "", "x.bin", kDataInBuffer, 1, "$T/f/run/x.bin"},
        {1, "run", "$T/f/", "", "x.bin", kWriteBuffer, 1, "$T/f/run/run_x.bin"},
        // A full path stays where it is; the prefix goes before its file name.
        {1, "run", "", "", "$T/full/y.bin", kDataInBuffer, 1, "$T/full/run_y.bin"},
        {0, "run", "", "", "D:\\dumps\\z.bin", kDataInBuffer, 1, "$D/dumps/z.bin"},
        {1, "run", "", "", "d:\\dumps\\z.bin", kDataInBuffer, 1, "$D/dumps/run_z.bin"},
        // Folders on a volume are the volume's folder.
        {0, "run", "D:\\", "", "", kDataInBuffer, 1, "$D/run/run_RBuf_20240506070809.bin"},
        {0, "", "$T/f/", "D:\\dumps\\", "", kWriteBuffer, 0, "$D/dumps/_WBuf.bin"},
    };
    for (const PathCase& c : cases) {
        // Turns the short forms into real paths, for the arguments as well as for the expected
        // result.
        const auto expand = [&](const char* text) {
            return Replaced(Replaced(text, "$T", root), "$D", root + "/dvol");
        };
        const std::string expected = expand(c.expected);
        reply.clear();
        // Asks for a new file each time, so a path that appears in two rows would hold just the
        // later 100 bytes.
        EXPECT_EQ(
            device.SaveBuf(lock, reply, c.prefix, c.name, expand(c.folder), expand(c.preferred),
                           c.stamp, 1, 100, 0, expand(c.fileName), c.selector),
            kExecutionPass)
            << expected;
        EXPECT_TRUE(reply.empty()) << expected;
        EXPECT_EQ(FileBytes(expected), Slice(c.selector, 0, 100)) << expected;
    }
    // With name and folders empty, joining them blindly would give a path at the root of the file
    // system.
    EXPECT_FALSE(fs::exists(std::string("/_RBuf_") + kStamp + ".bin"));
}

// The three lengths differ, so each file can be matched to the call that made it. The first keeps
// the plain stamp, and the next ones get _2 and _3 instead of being appended.
TEST_F(BufferDumps, ASecondDumpInTheSameSecondGetsADistinctName) {
    EXPECT_EQ(TestDump(kDataInBuffer, 512), kExecutionPass);
    EXPECT_EQ(TestDump(kDataInBuffer, 256), kExecutionPass);
    EXPECT_EQ(TestDump(kDataInBuffer, 128), kExecutionPass);
    const std::string stem = DumpFolderPath() + "/_RBuf_" + kStamp;
    EXPECT_EQ(FileBytes(stem + ".bin"), Slice(kDataInBuffer, 0, 512));
    EXPECT_EQ(FileBytes(stem + "_2.bin"), Slice(kDataInBuffer, 0, 256));
    EXPECT_EQ(FileBytes(stem + "_3.bin"), Slice(kDataInBuffer, 0, 128));

    // One second later the stamp itself is new, so the numbering starts over and no suffix is
    // needed.
    Machine().Advance(1.0);
    EXPECT_EQ(TestDump(kDataInBuffer, 64), kExecutionPass);
    EXPECT_EQ(FileBytes(DumpFolderPath() + "/_RBuf_20240506070810.bin"),
              Slice(kDataInBuffer, 0, 64));
    EXPECT_FALSE(fs::exists(DumpFolderPath() + "/_RBuf_20240506070810_2.bin"));
}

TEST_F(BufferDumps, AnUnstampedOrNamedFileIsAppendedToUnlessANewFileIsAsked) {
    const std::string named = root + "/named.bin";
    // The named file grows to 10 and then 20 bytes, and the third call starts it anew, leaving 10.
    // The unstamped dump never asks for a new file and so collects 3 x 20 = 60 bytes.
    for (int newFile : {0, 0, 1}) {
        EXPECT_EQ(
            device.SaveBuf(lock, reply, 0, "", "", "", 0, newFile, 10, 0, named, kWriteBuffer),
            kExecutionPass);
        EXPECT_EQ(device.SaveBuf(lock, reply, 0, "", "", "", 0, 0, 20, 0, "", kDataInBuffer),
                  kExecutionPass);
    }
    EXPECT_EQ(FileBytes(named), Slice(kWriteBuffer, 0, 10));
    EXPECT_EQ(FileBytes(DumpFolderPath() + "/_RBuf.bin").size(), 60u);
}

// ---------------------------------------------------------------------------------------------
// What a dump holds

struct SliceCase {
    int selector;
    std::uint32_t count;
    std::uint32_t offset;
    std::uint32_t start;  // of the bytes written
    // What remains after the count is cut: 262144 - 262000 = 144 bytes when 1000 are asked for
    // near the end.
    std::uint32_t written;
};

TEST_F(BufferDumps, WritesOnlyBytesInsideTheChosenBuffer) {
    // The rows below are worked out from this capacity, so a different one stops the test here
    // instead of failing row by row.
    ASSERT_EQ(device.writeCapacity, 262144u);
    ASSERT_EQ(device.readCapacity, 262144u);
    // For an offset far beyond the end the row's start is 0: nothing is written, and Slice must
    // not form a pointer outside the buffer.
    const SliceCase cases[] = {
        {kWriteBuffer, 4096, 512, 512, 4096},
        {kDataInBuffer, 4096, 512, 512, 4096},
        {kWriteBuffer, 300000, 0, 0, 262144},  // the count is cut to the capacity
        {kDataInBuffer, 0xFFFFFFFF, 0, 0, 262144},
        {kDataInBuffer, 1000, 262000, 262000, 144},  // and to what lies after the offset
        {kWriteBuffer, 1000, 262144, 262144, 0},     // an offset at or beyond the end: nothing
        {kDataInBuffer, 1000, 4000000000u, 0, 0},
        {kWriteBuffer, 0, 0, 0, 0},
    };
    for (const SliceCase& c : cases) {
        const std::string file = root + "/slice.bin";
        // A dump cut down to nothing still passes, and the new-file flag empties what the row
        // before it left.
        EXPECT_EQ(
            device.SaveBuf(lock, reply, 0, "", "", "", 1, 1, c.count, c.offset, file, c.selector),
            kExecutionPass);
        EXPECT_EQ(FileBytes(file), Slice(c.selector, c.start, c.written))
            << c.count << " from " << c.offset;
    }
    EXPECT_TRUE(reply.empty());
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(BufferDumps, AFileThatCannotBeOpenedIsOpenFileFailedWithoutALine) {
    // The first folder does not exist, and Q: is no volume of this machine.
    const std::string cases[] = {root + "/missing/x.bin", "Q:\\x.bin"};
    for (const std::string& file : cases) {
        EXPECT_EQ(device.SaveBuf(lock, reply, 0, "", "", "", 1, 1, 16, 0, file, kDataInBuffer),
                  kSaveBufferDataOpenFileFailed)
            << file;
    }
    // The same result when the folder, and not a given file name, lies on the unknown volume.
    EXPECT_EQ(device.SaveBuf(lock, reply, 0, "run", "Q:\\", "", 1, 1, 16, 0, "", kWriteBuffer),
              kSaveBufferDataOpenFileFailed);
    EXPECT_TRUE(reply.empty());
    // The folder of a given file name is not created, unlike the folder made from a dump name.
    EXPECT_FALSE(fs::exists(root + "/missing"));
}

TEST_F(BufferDumps, ADumpNameHoldingAnythingTheProgramDidNotMakeIsRefusedWithARedLine) {
    fs::create_directories(root + "/outside");
    const std::string target = root + "/outside/target";
    // The temporary stream closes at the end of the statement, so the ten bytes are on disk before
    // the first case runs.
    std::ofstream(target) << "0123456789";
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        // Both ways of opening are covered, since appending through a link would harm its target
        // as much as emptying it.
        int newFile;
    } cases[] = {
        {"a link to a file", [&](const std::string& p) { fs::create_symlink(target, p); }, 1},
        {"a link to a file, appended to",
         [&](const std::string& p) { fs::create_symlink(target, p); }, 0},
        {"a link to a missing file",
         [&](const std::string& p) { fs::create_symlink(root + "/outside/missing", p); }, 1},
        {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, 1},
        {"the user's own file", [](const std::string& p) { std::ofstream(p) << "my notes"; }, 0},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 1},
    };
    const std::string dump = root + "/dump.bin";
    for (const auto& c : cases) {
        c.make(dump);
        // Looks at the entry itself and does not follow a link, so a link that was replaced by a
        // file would be noticed.
        const auto before = fs::symlink_status(dump).type();
        reply.clear();
        EXPECT_EQ(
            device.SaveBuf(lock, reply, 0, "", "", "", 0, c.newFile, 64, 0, dump, kWriteBuffer),
            kSaveBufferDataOpenFileFailed)
            << c.what;
        ASSERT_EQ(reply.size(), 1u) << c.what;
        EXPECT_EQ(reply[0].text, "SaveBuf File : " + dump +
                                     " - not a dump file of this program, left as it is : move "
                                     "it elsewhere, then start the test again");
        EXPECT_EQ(reply[0].colour, kRed);
        EXPECT_EQ(fs::symlink_status(dump).type(), before) << c.what;
        // Still the ten bytes written above, so nothing was added or cut through the link.
        EXPECT_EQ(FileBytes(target).size(), 10u) << c.what;
        EXPECT_FALSE(fs::exists(root + "/outside/missing")) << c.what;
        if (before == fs::file_type::regular) {
            // "my notes" has eight bytes.
            EXPECT_EQ(FileBytes(dump).size(), 8u) << c.what;
        }
        // Removes the link and not its target, which the following cases still need.
        fs::remove(dump);
    }
}

// Where a dump cannot be made as asked: a stamped dump tries the next number only while its name
// is held by something, and a dump that a folder keeps from being made names that folder, once.
struct BlockedDumpCase {
    const char* what;
    // Makes what is in the way inside the test folder: "O" is a folder anyone may write, so that a
    // link in it counts as a user's; "E" is where such a link points.
    std::function<void(const std::string& root)> make;
    const char* folder;  // $T: the test folder, $O: the folder "O"
    const char* name;
    const char* fileName;
    // The return value of SaveBuf, a pass only where another name was free.
    std::uint8_t result;
    const char* folderInTheWay;  // named by the red line; no line when empty
    const char* landed;          // where the dump went, when it was made
};

TEST_F(BufferDumps, ADumpThatCannotBeMadeNamesWhatIsInTheWayOnceAndTriesNoOtherName) {
    const std::string stamped = std::string("_RBuf_") + kStamp;
    // Builds the step that places a link to "E" at the given spot. The path is captured by value
    // because the returned function outlives this call.
    const auto userLink = [](const std::string& at) {
        return [at](const std::string& r) { fs::create_directory_symlink(r + "/E", r + at); };
    };
    // For a generated name the line gives the whole dump folder, "$O/in/run", although the link
    // sits one level higher. For a given file name it gives the folder that holds the file.
    const BlockedDumpCase cases[] = {
        {"the dump folder is a user's link", userLink("/O/run"), "$O/", "run", "",
         kSaveBufferDataOpenFileFailed, "$O/run", ""},
        {"a folder on the way is a user's link", userLink("/O/in"), "$O/in/", "run", "",
         kSaveBufferDataOpenFileFailed, "$O/in/run", ""},
        {"a named dump in a user's link", userLink("/O/in"), "", "run", "$O/in/x.bin",
         kSaveBufferDataOpenFileFailed, "$O/in", ""},
        {"the dump folder is missing", [](const std::string&) {}, "$T/nowhere/", "run", "",
         kSaveBufferDataOpenFileFailed, "", ""},
        {"names held by a user's file and a link",
         [&](const std::string& r) {
             // Holds the plain stamped name and its _2 form, so the dump has to land on _3. The
             // link's target does not exist, but the link alone is enough to hold the name.
             fs::create_directories(r + "/f/run");
             std::ofstream(r + "/f/run/run" + stamped + ".bin") << "my notes";
             fs::create_symlink(r + "/E/x", r + "/f/run/run" + stamped + "_2.bin");
         },
         "$T/f/", "run", "", kExecutionPass, "", "$T/f/run/run_RBuf_20240506070809_3.bin"},
    };
    for (const BlockedDumpCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row starts from fresh folders, so a link or dump of the row before cannot decide
        // the result.
        for (const char* folder : {"/O", "/E", "/f"}) fs::remove_all(root + folder);
        fs::create_directory(root + "/O");
        fs::permissions(root + "/O", fs::perms::all);
        fs::create_directory(root + "/E");
        c.make(root);
        const auto expand = [&](const std::string& text) {
            return Replaced(Replaced(text, "$T", root), "$O", root + "/O");
        };
        reply.clear();
        EXPECT_EQ(device.SaveBuf(lock, reply, 0, c.name, expand(c.folder), "", 1, 1, 100, 0,
                                 expand(c.fileName), kDataInBuffer),
                  c.result);
        // Either one line or none. Comparing the whole list also catches a line that is repeated
        // for each name tried.
        std::vector<std::string> expected;
        if (c.folderInTheWay[0] != '\0')
            expected = {"SaveBuf Folder : " + expand(c.folderInTheWay) +
                        " - not a dump folder of this program (a link on its path, or a folder "
                        "closed to it), left as it is : move it elsewhere, then start the test "
                        "again"};
        std::vector<std::string> lines;
        for (const auto& line : reply) {
            lines.push_back(line.text);
            EXPECT_EQ(line.colour, kRed);
        }
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(fs::is_empty(root + "/E")) << "something was made at a link's target";
        // A missing folder is reported by the result alone and is not created on the way.
        EXPECT_FALSE(fs::exists(root + "/nowhere"));
        if (c.landed[0] != '\0') {
            EXPECT_EQ(FileBytes(expand(c.landed)), Slice(kDataInBuffer, 0, 100));
            EXPECT_EQ(FileBytes(root + "/f/run/run" + stamped + ".bin").size(), 8u)
                << "the user's file was written";
        }
    }
}

// The lines of a run of dumps that its folders and a user's file keep from being made.
std::string FolderRefusedLine(const std::string& folder) {
    // The folder goes in without a closing slash, as SaveBuf prints it.
    return "SaveBuf Folder : " + folder +
           " - not a dump folder of this program (a link on its path, or a folder closed to it), "
           "left as it is : move it elsewhere, then start the test again";
}

// Differs from the folder line in its opening word and in giving no possible reason.
std::string NameHeldLine(const std::string& file) {
    return "SaveBuf File : " + file +
           " - not a dump file of this program, left as it is : move it elsewhere, then start the "
           "test again";
}

// A refused folder refuses every dump of a media test's run alike: the run tells it once, and a
// new run tells it again. A name held by something is told for each dump it refuses, and every
// refused dump keeps its result.
TEST_F(BufferDumps, ARunTellsEachRefusedFolderOnceAndEachHeldNameEveryTime) {
    // Links in a folder anyone may write, so that they count as a user's.
    fs::create_directory(root + "/O");
    fs::permissions(root + "/O", fs::perms::all);
    fs::create_directory(root + "/E");
    fs::create_directory_symlink(root + "/E", root + "/O/a");
    fs::create_directory_symlink(root + "/E", root + "/O/b");
    const std::string held = root + "/held.bin";
    std::ofstream(held) << "my notes";
    // The folder and the name join to "O/a" or "O/b", the two links. The stamp is on, so the
    // refusal must not lead to attempts with other numbers.
    const auto intoFolder = [&](const char* name, int selector) {
        return device.SaveBuf(lock, reply, 0, name, root + "/O/", "", 1, 0, 100, 0, "", selector);
    };
    const auto intoHeldName = [&] {
        return device.SaveBuf(lock, reply, 0, "", "", "", 0, 0, 100, 0, held, kWriteBuffer);
    };
    // Takes the lines and empties the log, so each comparison covers what happened since the last
    // one.
    const auto lines = [&] {
        std::vector<std::string> texts;
        for (const _MESSAGE_REPLY& line : reply) {
            texts.push_back(line.text);
            EXPECT_EQ(line.colour, kRed) << line.text;
        }
        reply.clear();
        return texts;
    };
    const std::string folderA = FolderRefusedLine(root + "/O/a");
    const std::string folderB = FolderRefusedLine(root + "/O/b");

    std::set<std::string> firstRun;
    // The caller owns the set and the device merely points to it. A run is therefore exactly as
    // long as one set stays in place.
    device.toldDumpFolders = &firstRun;
    // Four refusals from both buffers share one line, as the set goes by the folder and not by the
    // buffer.
    for (const int selector : {kDataInBuffer, kWriteBuffer, kDataInBuffer, kWriteBuffer})
        EXPECT_EQ(intoFolder("a", selector), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(intoFolder("b", kDataInBuffer), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(intoHeldName(), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(intoHeldName(), kSaveBufferDataOpenFileFailed);
    // Folder "b" was told before the held names, and the lines in between do not make it news
    // again.
    EXPECT_EQ(intoFolder("b", kWriteBuffer), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{folderA, folderB, NameHeldLine(held), NameHeldLine(held)}));

    std::set<std::string> secondRun;
    // An empty set forgets what was told, so folder "a" gets its line once more.
    device.toldDumpFolders = &secondRun;
    EXPECT_EQ(intoFolder("a", kDataInBuffer), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(intoFolder("a", kWriteBuffer), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(lines(), std::vector<std::string>{folderA});

    // Outside a run every refusal is told.
    device.toldDumpFolders = nullptr;
    EXPECT_EQ(intoFolder("a", kDataInBuffer), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(intoFolder("a", kWriteBuffer), kSaveBufferDataOpenFileFailed);
    EXPECT_EQ(lines(), (std::vector<std::string>{folderA, folderA}));

    EXPECT_TRUE(fs::is_empty(root + "/E")) << "something was made at a link's target";
    EXPECT_EQ(FileBytes(held).size(), 8u) << "the user's file was written";
}

TEST_F(BufferDumps, AFailedOpenDoesNotWaitForTheLock) {
    // Two promises order the threads: "held" tells that the lock is taken, and "release" lets the
    // holder go.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        std::lock_guard guard(lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // The async policy forces a thread of its own. A deferred call would not start until get and
    // would never count as finished.
    auto dump = std::async(std::launch::async, [&] {
        ReplyLog log;
        return device.SaveBuf(lock, log, 0, "", "", "", 1, 1, 16, 0, root + "/missing/x.bin",
                              kDataInBuffer);
    });
    // The minute is only an upper bound. If the dump did wait for the lock, this turns false and
    // the test fails instead of hanging.
    const bool finished = dump.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Released before anything is checked, so both threads can end whatever the outcome was.
    release.set_value();
    holder.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(dump.get(), kSaveBufferDataOpenFileFailed);
}

TEST_F(BufferDumps, WritesTheFileOnlyInsideTheCallersLock) {
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        std::lock_guard guard(lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    const std::string file = root + "/locked.bin";
    auto dump = std::async(std::launch::async, [&] {
        // A log of its own, because the fixture's log is not shared between threads here.
        ReplyLog log;
        return device.SaveBuf(lock, log, 0, "", "", "", 1, 1, 64, 0, file, kDataInBuffer);
    });
    // The file is opened before the lock is asked for, and stays empty while it is held.
    while (!fs::exists(file)) std::this_thread::yield();
    // The timeout is the expected outcome: the dump has opened its file and is now waiting for the
    // lock.
    EXPECT_EQ(dump.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(FileBytes(file).empty());
    release.set_value();
    holder.join();
    EXPECT_EQ(dump.get(), kExecutionPass);
    // Once the lock is free the waiting dump finishes by itself with all its bytes.
    EXPECT_EQ(FileBytes(file), Slice(kDataInBuffer, 0, 64));
}

TEST_F(BufferDumps, MayBeCalledByTheThreadThatHoldsTheLock) {
    // SaveBuf takes the same lock again on this thread, so the lock has to allow nested entry by
    // its owner, as a Windows critical section does.
    std::lock_guard guard(lock);
    EXPECT_EQ(TestDump(kWriteBuffer, 32), kExecutionPass);
}

// While it lives, no file of this process may grow beyond `bytes`: a write past them fails as on
// a full disk (EFBIG), without the signal that would end the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit drops, so there is no moment in which a long
        // write could end the process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        // Lowers the soft limit alone. The hard limit stays, which lets the destructor raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit first and brings the signal handler back second, the reverse of the
    // constructor.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    // A copy would restore the limit a second time, possibly while another object still needs it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(BufferDumps, AFailedWriteIsSaveWriteOrReadBufferFailedWithTheExceptionLines) {
    const std::string full = root + "/full.bin";
    // Sixteen bytes are fewer than the 64 of each dump, so opening works and writing fails. It
    // applies to the whole process until the test ends.
    FileSizeLimit limit(16);

    EXPECT_EQ(device.SaveBuf(lock, reply, 0, "", "", "", 1, 1, 64, 0, full, kDataInBuffer),
              kSaveReadBufferFailed);
    // One failure gives two lines, first the exception with its text and then the error code.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].text,
              "DiskDevice-SaveBuf(R Buffer) VCL Exception Error : DumpWriteError - Stream write "
              "error: File too large");
    EXPECT_EQ(reply[0].colour, kRed);
    // A position of 0 means the line starts with this text; the code that follows is left open.
    EXPECT_EQ(
        reply[1].text.rfind("DiskDevice-SaveBuf(R Buffer) Exception Error : Error Code : <", 0), 0u)
        << reply[1].text;
    EXPECT_EQ(reply[1].colour, kRed);
    // The device also remembers the last line it reported.
    EXPECT_EQ(device.lastMessage.text, reply[1].text);

    reply.clear();
    // The same failure with the other buffer has its own result and says "W Buffer" in the line.
    EXPECT_EQ(device.SaveBuf(lock, reply, 0, "", "", "", 1, 1, 64, 0, full, kWriteBuffer),
              kSaveWriteBufferFailed);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].text.rfind("DiskDevice-SaveBuf(W Buffer) VCL Exception Error : ", 0), 0u);

    // The lock was left: another thread can take it.
    bool taken = false;
    // Needs a second thread: the owner may enter the lock again, so a try from this one would
    // succeed even if it had never been left.
    std::thread other([&] {
        taken = lock.try_lock();
        if (taken) lock.unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

// ---------------------------------------------------------------------------------------------
// Power-off step

TEST_F(BufferDumps, PowerOffOnlyNamesThePrinterPort) {
    // An older line shows that PowerOff empties the log before it writes its own.
    reply.push_back({"earlier", kRed});
    EXPECT_EQ(device.PowerOff(lock, reply, 12345, 0x378), kExecutionPass);
    ASSERT_EQ(reply.size(), 1u);
    // The port is printed as four upper-case hex digits, padded with zeros.
    EXPECT_EQ(reply[0].text, "Printer Port : 0x0378");
    EXPECT_EQ(reply[0].colour, kWhite);

    // The other number changes from 12345 to 0 without any effect on the result or the line.
    EXPECT_EQ(device.PowerOff(lock, reply, 0, 0xBCDE), kExecutionPass);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "Printer Port : 0xBCDE");
}

// ---------------------------------------------------------------------------------------------
// Folders beside the program

class ProgramFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before anything is changed, as TearDown can only bring back what was read here.
        SaveVariable("HOME", home);
        SaveVariable("XDG_STATE_HOME", stateHome);
        SaveVariable("XDG_DATA_HOME", dataHome);
        ::setenv("HOME", (temp.Path() + "/home").c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Never the machine's own log folder: one below a file, which cannot be made.
        std::ofstream(temp.Path() + "/no-system-log") << "a file";
        // A folder below a regular file cannot be created by anyone, root included, so the system
        // log is out of the running unless a test offers another.
        SetSystemLogFolderOverride(temp.Path() + "/no-system-log/tarvolin");
    }
    void TearDown() override {
        SetProgramFolderOverride("");
        SetSystemLogFolderOverride("");
        SetFolderUser(std::nullopt);
        RestoreVariable("HOME", home);
        RestoreVariable("XDG_STATE_HOME", stateHome);
        RestoreVariable("XDG_DATA_HOME", dataHome);
    }

    static void SaveVariable(const char* name, std::optional<std::string>& saved) {
        // Copied into a string because the pointer from getenv may not survive a later setenv. A
        // variable that was not set leaves the value empty.
        if (const char* value = std::getenv(name)) saved = value;
    }
    static void RestoreVariable(const char* name, const std::optional<std::string>& saved) {
        // Unset and set to an empty text are different states, so a variable that did not exist is
        // removed again.
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

    testsupport::TempFolder temp;
    std::optional<std::string> home, stateHome, dataHome;
};

TEST_F(ProgramFolders, TheLogFolderLiesBesideAWritableProgram) {
    const std::string program = temp.Path() + "/bin";
    fs::create_directories(program);
    SetProgramFolderOverride(program);
    EXPECT_EQ(ProgramFolder(), program);
    EXPECT_EQ(LogFolder(), program + "/Log");
    EXPECT_EQ(DumpFolder(), program + "/Log/Dumps");
    // The second name is for the case that the program's folder cannot be used; here it plays no
    // part.
    EXPECT_EQ(FolderBesideProgram("download", "elsewhere"), program + "/download");
}

TEST_F(ProgramFolders, OtherwiseTheLogFolderIsTheUsersStateFolder) {
    // A program folder that does not exist cannot take a log, which forces the fallback.
    SetProgramFolderOverride(temp.Path() + "/missing");
    EXPECT_EQ(LogFolder(), temp.Path() + "/home/.local/state/Tarvolin");
    EXPECT_EQ(DumpFolder(), temp.Path() + "/home/.local/state/Tarvolin/Dumps");
    EXPECT_EQ(UserDataFolder(), temp.Path() + "/home/.local/share/Tarvolin");

    ::setenv("XDG_STATE_HOME", (temp.Path() + "/state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    // The new value counts at once, so the folder is worked out on each call and not remembered
    // from the first.
    EXPECT_EQ(LogFolder(), temp.Path() + "/state/Tarvolin");
    // The XDG rules accept absolute paths only, so the relative value is passed over and the place
    // under HOME stays.
    EXPECT_EQ(UserDataFolder(), temp.Path() + "/home/.local/share/Tarvolin");
}

TEST_F(ProgramFolders, ALinkPlacedAtTheLogFolderIsNotFollowed) {
    const std::string program = temp.Path() + "/bin";
    fs::create_directories(program);
    fs::create_directories(temp.Path() + "/elsewhere");
    // The program's folder is writable, so without the link the log would go there. The link alone
    // sends it to the state folder.
    fs::create_directory_symlink(temp.Path() + "/elsewhere", program + "/Log");
    SetProgramFolderOverride(program);
    EXPECT_EQ(LogFolder(), temp.Path() + "/home/.local/state/Tarvolin");
}

TEST_F(ProgramFolders, AnInstalledProgramLogsToTheSystemLogFolderWhenItMayElseToTheStateFolder) {
    const std::string program = temp.Path() + "/bin";
    fs::create_directories(program);
    // Write permission for the owner alone, so the process that made the folder may write it and
    // user 4242 may not.
    fs::permissions(program, fs::perms(0755));
    const std::string systemLog = temp.Path() + "/var-log/tarvolin";
    // Only the parent is made; the last part of the log path does not exist yet when the cases
    // start.
    fs::create_directories(temp.Path() + "/var-log");
    std::ofstream(temp.Path() + "/a-file") << "not a folder";
    const std::string stateFolder = temp.Path() + "/home/.local/state/Tarvolin";
    const FolderUser desktopUser{4242, 4242, {}};  // owns nothing here

    struct Case {
        std::string program;
        std::optional<FolderUser> user;  // none: the process's own
        std::string systemLog;
        std::string log;
    };
    // With the same program folder, the user decides: the process itself logs beside the program,
    // and user 4242 gets the system log. When that one lies below a file, the state folder is
    // next. The last two rows skip the program's folder because of where it lies, even if the
    // process could write there.
    const Case cases[] = {
        {program, std::nullopt, systemLog, program + "/Log"},
        {program, desktopUser, systemLog, systemLog},
        {program, desktopUser, temp.Path() + "/a-file/tarvolin", stateFolder},
        // A system program tree is the system's whoever runs the program.
        {"/usr/bin", std::nullopt, systemLog, systemLog},
        {"/opt/tarvolin/bin", std::nullopt, systemLog, systemLog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.systemLog + (c.user ? " for 4242" : ""));
        SetProgramFolderOverride(c.program);
        // Rows without a user also need this call, as it takes back the one set by the row before.
        SetFolderUser(c.user);
        SetSystemLogFolderOverride(c.systemLog);
        EXPECT_EQ(LogFolder(), c.log);
        EXPECT_EQ(DumpFolder(), c.log + "/Dumps");
    }
}

TEST(FolderUser, AFolderIsTheUsersWhenItsPermissionBitsLetThemWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving folders to other users needs root";
    testsupport::TempFolder temp;
    // User, main group and one further group, all different, so that each can be tested alone.
    const FolderUser user{4242, 4300, {4400}};
    struct Case {
        uid_t owner;
        gid_t group;
        unsigned mode;
        bool writable;
    };
    // One class of permission bits decides each row. As owner the user fails with 0555, through
    // either group 0775 is enough, and a stranger needs the last digit to allow writing, as 0757
    // does. With 0775 and group 0 the group bit does not help, because the user is not in that
    // group.
    const Case cases[] = {
        {4242, 0, 0755, true}, {4242, 0, 0555, false}, {0, 4300, 0775, true},
        {0, 4400, 0775, true}, {0, 4400, 0755, false}, {0, 0, 0757, true},
        {0, 0, 0755, false},   {0, 0, 0775, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string folder = temp.Path() + "/f" + std::to_string(index++);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
        fs::permissions(folder, fs::perms(c.mode));
        SCOPED_TRACE(folder);
        EXPECT_EQ(UserMayWrite(folder, user), c.writable);
        // Below the test folder the two answers are exact opposites: what the user cannot write
        // counts as the system's.
        EXPECT_EQ(IsSystemFolder(folder, user), !c.writable);
        // The default user is root, for whom the permission bits of a folder do not matter.
        EXPECT_TRUE(UserMayWrite(folder, FolderUser{})) << "root writes every folder";
    }
    // A missing folder is not writable even for root.
    EXPECT_FALSE(UserMayWrite(temp.Path() + "/missing", FolderUser{}));
    fs::create_directory(temp.Path() + "/usr");
    // A folder named "usr" somewhere else is an ordinary one. The next check shows that the real
    // tree under /usr counts as the system's although root could write there.
    EXPECT_FALSE(IsSystemFolder(temp.Path() + "/usr", FolderUser{}));
    EXPECT_TRUE(IsSystemFolder("/usr/local/bin", FolderUser{}));
}

TEST_F(ProgramFolders, ALogThatIsNoFolderSendsTheLogToTheStateFolder) {
    const std::string program = temp.Path() + "/bin";
    fs::create_directories(program);
    // The program's folder itself is writable, but its log name is taken by a file, so no folder
    // can be made there.
    std::ofstream(program + "/Log") << "a file";
    SetProgramFolderOverride(program);
    EXPECT_EQ(LogFolder(), temp.Path() + "/home/.local/state/Tarvolin");
}

}  // namespace
