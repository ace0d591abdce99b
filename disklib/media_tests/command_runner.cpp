#include "disklib/media_tests/command_runner.h"

#include <algorithm>
#include <cinttypes>
#include <functional>
#include <optional>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/vendor_text.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/test_run.h"
#include "platform/disk_use.h"
#include "platform/own_files/test_file_proof.h"

namespace {

using vendortext::Trimmed;

constexpr int kOpenRetries = 3;
constexpr double kRetryWaitSeconds = 3.0;
constexpr std::int64_t kKB = 1024;
constexpr std::int64_t kMB = 1048576;

using TestEntry = std::uint8_t (*)(DiskDevice&, HANDLE, HANDLE, const MediaTestArgs&, std::int64_t,
                                   std::uint32_t);

struct FrontEnd {
    const char* name;  // as the texts name it
    bool writes;
    TestEntry test;
};

constexpr FrontEnd kSeqRead{"SeqRead", false, &SeqRead};
constexpr FrontEnd kSeqWrite{"SeqWrite", true, &SeqWrite};
constexpr FrontEnd kRandomRead{"RadnomRead", false, &RandomRead};
constexpr FrontEnd kRandomWrite{"RandomWrite", true, &RandomWrite};

// Marks the drive object as running a front end for the front end's whole call.
class KeptStopRequest {
  public:
    explicit KeptStopRequest(DiskDevice& device) : device(device) { device.frontEndRunning = true; }
    ~KeptStopRequest() { device.frontEndRunning = false; }
    KeptStopRequest(const KeptStopRequest&) = delete;
    KeptStopRequest& operator=(const KeptStopRequest&) = delete;

  private:
    DiskDevice& device;
};

// The clusters a test file of `dataBytes` takes on a volume of `clusterBytes`-byte clusters: its
// bytes and its proof sector. What the file system keeps of it besides, the reservation of its
// blocks tells.
std::int64_t ClustersOf(std::int64_t dataBytes, std::int64_t clusterBytes) {
    const std::int64_t bytes = dataBytes + platform::kTestFileProofBytes;
    return (bytes + clusterBytes - 1) / clusterBytes * clusterBytes;
}

// What a test file asked without a size leaves of the free space for what the file system keeps
// of it: ext4's extent blocks (at worst one block per 340 one-block extents), an NTFS run list, a
// new cluster of the folder that lists it.
std::int64_t RoomFor(std::int64_t dataBytes, std::int64_t clusterBytes) {
    const std::int64_t margin = (dataBytes / 256 + clusterBytes - 1) / clusterBytes * clusterBytes;
    return ClustersOf(dataBytes, clusterBytes) + margin + 4 * clusterBytes;
}

// The largest test file, in whole sectors, whose room fits in `freeBytes`: what a test file asked
// without a size takes, so that its blocks can still be taken for it.
std::int64_t LargestFileIn(std::int64_t freeBytes, std::int64_t clusterBytes) {
    std::int64_t low = 0;
    std::int64_t high = std::max<std::int64_t>(freeBytes, 0) / kSectorBytes;
    while (low < high) {
        const std::int64_t middle = (low + high + 1) / 2;
        if (RoomFor(middle * kSectorBytes, clusterBytes) <= freeBytes)
            low = middle;
        else
            high = middle - 1;
    }
    return low * kSectorBytes;
}

// Tells the window, and the log in red, what became of the test file at `path`.
void TellTestFile(DiskDevice& device, ReplyLog& log, TestFileRefusal::Kind kind,
                  const std::string& path, const std::string& what, std::string folder = {}) {
    device.testFileRefusal = {kind, path, platform::ResolveRootPath(path),
                              "File Path : " + path + " - " + what, std::move(folder)};
    AppendReply(log, device.testFileRefusal.line, kColourError);
}

// The system error's text without the line end that a log line must not carry.
std::string ErrorText(std::uint32_t error) {
    std::string text = platform::SystemErrorText(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Why the program's file keeps its name, where more than a refusal of the folder tells it.
std::string KeptReason(const platform::TestFileEnding& ending) {
    switch (ending.why) {
        case platform::KeptBecause::Refused:
            break;
        case platform::KeptBecause::NoRoomForFolder:
            return "the volume has no room for the folder this program removes it through (" +
                   ErrorText(ending.error) + ")";
        case platform::KeptBecause::FolderNotRecorded: {
            const platform::TestFileRecordFailure failure = platform::LastTestFileRecordFailure();
            return "the record of the folder this program removes it through cannot be written "
                   "in " +
                   failure.folder + " (" + ErrorText(failure.error) + ")";
        }
        case platform::KeptBecause::FolderTakenAway:
            return "the folder this program made beside it to remove it through was taken away "
                   "each time it was made";
        case platform::KeptBecause::NameSwapped:
            return "another file took its name each time this program went to remove it";
    }
    return {};
}

// What the program says of the test file it could not delete at the end of its run: whose it is,
// why it stays and, where it is no longer at its name, where it is.
void TellTestFileKept(DiskDevice& device, ReplyLog& log, const std::string& path,
                      const platform::TestFileEnding& ending) {
    const std::string reason = KeptReason(ending);
    const std::string what =
        std::string(device.testFileTakenOver
                        ? "the test file an earlier scan left, which this run took over, could "
                          "not be deleted"
                        : "the test file of this run could not be deleted") +
        (reason.empty() ? "" : ", as " + reason + ",") + " and is left on the volume" +
        (ending.testFileAt.empty() ? "" : " at " + ending.testFileAt) + " : delete it";
    TellTestFile(device, log,
                 device.testFileTakenOver ? TestFileRefusal::Kind::UndeletedLeftover
                                          : TestFileRefusal::Kind::Undeleted,
                 path, what);
    if (!ending.testFileAt.empty()) device.testFileRefusal.hostPath = ending.testFileAt;
}

bool Undeleted(const TestFileRefusal& refusal) {
    return refusal.kind == TestFileRefusal::Kind::Undeleted ||
           refusal.kind == TestFileRefusal::Kind::UndeletedLeftover;
}

// A test file that was not made (or, a leftover, not taken over or sized) because the program's
// record of it could not be written: where the records are kept and why.
void TellNotRecorded(DiskDevice& device, ReplyLog& log, const std::string& path, bool leftover) {
    const platform::TestFileRecordFailure failure = platform::LastTestFileRecordFailure();
    const std::string why = ErrorText(failure.error);
    TellTestFile(device, log, TestFileRefusal::Kind::NotRecorded, path,
                 std::string(leftover ? "not used" : "not made") +
                     " : the record this program keeps of its test files cannot be written in " +
                     failure.folder + " (" + why +
                     ") : free space there or give the folder back to the program, then start "
                     "the test again",
                 failure.folder);
}

// What the program says of its test file that was given another name during the run (`where`, its
// path on this machine, empty where the system does not tell).
void TellTestFileMoved(DiskDevice& device, ReplyLog& log, const std::string& path,
                       const std::string& where) {
    const std::string line = "File Path : " + path + " - the test file of this run was moved " +
                             (where.empty() ? "away" : "to " + where) +
                             " during the run and is left on the volume : delete it";
    // The window names only a file whose place is known: the name itself now holds another's.
    if (!where.empty())
        device.testFileRefusal = {TestFileRefusal::Kind::Undeleted, path, where, line};
    AppendReply(log, line, kColourError);
}

// What the program says of the files it met at its test file's name in the removal, which lost
// the name or could not get it back.
void TellFilesAtTheName(ReplyLog& log, const std::string& path,
                        const platform::TestFileEnding& ending) {
    const std::string head =
        "File Path : " + path + " - a file put at this name during the clean-up";
    for (const std::string& at : ending.otherFilesAt)
        AppendReply(log,
                    head +
                        ", not the test file, could not go back to it, as the name was taken "
                        "again : it is now " +
                        at,
                    kColourError);
    if (!ending.otherFileKeptAt.empty())
        AppendReply(log,
                    head +
                        ", not the test file, could go back neither to it nor beside it : it "
                        "is kept at " +
                        ending.otherFileKeptAt +
                        ", which only this program can open, until a later scan gives it back",
                    kColourError);
    if (ending.otherFileDeleted)
        AppendReply(log,
                    "File Path : " + path +
                        " - another file was put at this name as the test file was deleted, and "
                        "was deleted in its place",
                    kColourError);
    for (const std::string& at : ending.foldersLostAt)
        AppendReply(log,
                    "File Path : " + path + " - the folder this program made as " + at +
                        " to delete its test file through was renamed or removed before it could "
                        "be opened : renamed, it is left, empty, wherever it was put",
                    kColourError);
    if (ending.recordNotRemoved) {
        const platform::TestFileRecordFailure failure = platform::LastTestFileRecordFailure();
        AppendReply(log,
                    "File Path : " + path +
                        " - a record this program keeps of its test file could not be removed "
                        "from " +
                        failure.folder + " (" + ErrorText(failure.error) +
                        ") : give the folder back to the program",
                    kColourError);
    }
}

// What the run did with what an earlier scan, stopped while it deleted its test file, left beside
// the name: a line each, and a note for the window where it names a file.
void TellLeftovers(DiskDevice& device, ReplyLog& log, const std::string& path) {
    const std::string head = "File Path : " + path + " - ";
    const std::string taken =
        "a file an earlier scan took from this name, as it was stopped while "
        "it deleted its test file, ";
    for (const platform::LeftoverAction& action : platform::TakeLeftoverActions()) {
        using Kind = platform::LeftoverAction::Kind;
        std::string what;
        auto note = TestFileRefusal::Kind::None;
        switch (action.kind) {
            case Kind::TestFileDeleted:
                what =
                    "the test file of an earlier scan that was stopped while it deleted it was "
                    "deleted now";
                note = TestFileRefusal::Kind::LeftoverDeleted;
                break;
            case Kind::GivenBack:
                what = taken + "was given back : it is now " + action.at;
                note = TestFileRefusal::Kind::LeftoverGivenBack;
                break;
            case Kind::KeptInFolder:
                what = taken + "could go back neither to it nor beside it : it is kept at " +
                       action.at +
                       ", which only this program can open, until a later scan gives it back";
                note = TestFileRefusal::Kind::LeftoverKept;
                break;
            case Kind::TestFileElsewhere:
                what =
                    "the test file of an earlier scan that was stopped while it deleted it is "
                    "at " +
                    action.at +
                    ", under a name this program did not give it, and is left on the volume "
                    ": delete it";
                note = TestFileRefusal::Kind::LeftoverElsewhere;
                break;
            case Kind::FolderKept:
                what = "the folder " + action.at +
                       " that an earlier scan made to delete its test file through holds what "
                       "this program did not put there, and is left as it is";
                break;
        }
        // A run that looks twice (its preparation and its end) finds a file it kept there twice.
        const std::string line = head + what;
        if (std::any_of(log.begin(), log.end(),
                        [&](const _MESSAGE_REPLY& told) { return told.text == line; }))
            continue;
        AppendReply(log, line, kColourError);
        if (note != TestFileRefusal::Kind::None)
            device.leftoverNotes.push_back({note, path, action.at, line});
    }
}

// Tells what became of the test file at its end, and of any file met at its name; `told`: the
// run has told already that the file stays.
void TellEnding(DiskDevice& device, ReplyLog& log, const std::string& path,
                const platform::TestFileEnding& ending, bool told) {
    TellFilesAtTheName(log, path, ending);
    if (told) return;
    if (ending.end == platform::TestFileEnd::Kept) TellTestFileKept(device, log, path, ending);
    if (ending.end == platform::TestFileEnd::MovedAway)
        TellTestFileMoved(device, log, path, ending.testFileAt);
}

// The end of a run's test file: deleted when it is still the run's (`held`: its handle, while it
// is open, which tells the file from one put at its name); a file of the program's that stays is
// told.
void EndTestFile(DiskDevice& device, ReplyLog& log, const std::string& path, HANDLE held) {
    // Told once, also when the front end's end finds what its preparation could not delete.
    const bool told = Undeleted(device.testFileRefusal);
    if (held != INVALID_HANDLE_VALUE) {
        TellEnding(device, log, path, platform::DeleteTestFile(path, held), told);
    } else if (platform::ExamineFile(path) == platform::FileAtPath::OwnFile) {
        TellEnding(device, log, path, platform::DeleteOwnFileAt(path), told);
    }
    TellLeftovers(device, log, path);
}

// Why the file at the test file's name is left alone, with its red line.
TestFileRefusal RefusalOf(platform::FileAtPath found, const std::string& path,
                          const std::string& hostPath) {
    const std::string head = "File Path : " + path;
    switch (found) {
        case platform::FileAtPath::ChangedLeftover:
            return {TestFileRefusal::Kind::LeftByStoppedScan, path, hostPath,
                    head +
                        " - left by an earlier scan that was stopped, but changed since, left as "
                        "it is : delete it or move it elsewhere, then start the test again"};
        case platform::FileAtPath::UncertainLeftover:
            return {TestFileRefusal::Kind::Uncertain, path, hostPath,
                    head +
                        " - perhaps left by an earlier scan that could not finish it, perhaps "
                        "yours : this program cannot tell, left as it is : move it elsewhere, "
                        "then start the test again"};
        default:
            return {TestFileRefusal::Kind::NotOurs, path, hostPath,
                    head +
                        " - not a test file of this program, left as it is : move it elsewhere, "
                        "then start the test again"};
    }
}

bool NamesDrive(const std::string& trimmedPath) {
    return trimmedPath.size() >= 2 && trimmedPath[1] == ':';
}

struct OpenRequest {
    std::string path;
    const char* pathLabel;  // "Device Path : " or "File Path : "
    std::uint32_t disposition;
    std::uint32_t flags;
    // A failure that no retry would mend: the result it ends the attempts with, its own lines
    // told; none to go on as any failure does.
    std::function<std::optional<std::uint8_t>(std::uint32_t error)> withoutRetry = {};
};

// The attempts of an open with its retries, as both open helpers make them.
std::uint8_t OpenWithRetry(DiskDevice& device, ReplyLog& log, HANDLE& handle,
                           const OpenRequest& request, int retries, const std::string& testName) {
    std::uint8_t result = kExceptionOccur;
    const GuardedSection section{"CommandRunner-" + testName + "(CreateFile)", true, false};
    RunGuarded(device, log, section, [&] {
        HiTimer waitTimer;
        int count = 0;
        auto stopped = [&] {
            if (device.stopFlag.load() != 1) return false;
            if (count > 0)
                AppendReply(log, "CreateFile Retry Count : " + std::to_string(count), kColourError);
            return true;
        };
        for (;;) {
            handle = INVALID_HANDLE_VALUE;
            handle =
                platform::CreateFile(request.path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                     platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                     request.disposition, request.flags);
            if (handle != INVALID_HANDLE_VALUE) {
                if (count > 0)
                    AppendReply(log, "Total CreateFile Retry Count : " + std::to_string(count),
                                kColourHeading);
                result = kExecutionPass;
                return;
            }
            if (count == 0) AppendReply(log, request.pathLabel + request.path, kColourError);
            const std::uint32_t error = platform::GetLastError();
            AppendReply(log,
                        testName + " - CreateFile Error Code : " + DiskDevice::GetLastErrorText(),
                        kColourError);
            if (request.withoutRetry) {
                if (const std::optional<std::uint8_t> ended = request.withoutRetry(error)) {
                    result = *ended;
                    return;
                }
            }
            if (count == 0) AppendReply(log, "Starting Retry ...", kColourHeading);
            if (count >= retries) {
                AppendReply(log, "Total CreateFile Retry Count : " + std::to_string(count),
                            kColourError);
                result = kOpenDeviceFailed;
                return;
            }
            if (stopped()) {
                result = kUserCancel;
                return;
            }
            waitTimer.WaitSeconds(kRetryWaitSeconds);
            if (stopped()) {
                result = kUserCancel;
                return;
            }
            ++count;
            AppendReply(log, "Retry [" + std::to_string(count) + "] .. ", kColourHeading);
        }
    });
    if (result != kExecutionPass) handle = INVALID_HANDLE_VALUE;
    return result;
}

std::uint8_t RunFrontEnd(DiskDevice& device, const MediaTestArgs& args, const FrontEnd& frontEnd) {
    // The run keeps its clock, drives and files to its end, whatever is installed meanwhile.
    const platform::MachineHold machine;
    ReplyLog ownLog;
    ReplyLog& log = args.log != nullptr ? *args.log : ownLog;
    const std::string name = frontEnd.name;
    std::uint8_t result = kExceptionOccur;
    HANDLE driveHandle = INVALID_HANDLE_VALUE;
    HANDLE targetHandle = INVALID_HANDLE_VALUE;
    std::string fileName;
    bool openedTarget = false;  // from here on the exit closes and deletes
    // The test file's name, the run's alone from before it is looked at until it is deleted.
    std::optional<platform::TestFileClaim> claim;

    device.testFileRefusal = {};
    device.leftoverNotes.clear();
    device.testFileTakenOver = false;
    // A stop request made before the run is dropped; one made from here on, while the target is
    // opened and sized, is kept for the test's first poll.
    device.stopFlag = 0;
    const KeptStopRequest keptStop(device);
    const GuardedSection section{"CommandRunner-" + name, true, true, true};
    RunGuarded(device, log, section, [&] {
        fileName = Trimmed(args.testFileName);
        if (!fileName.empty() && !NamesDrive(fileName)) {
            // A bare name lies on the drive's first volume.
            HANDLE lookup = INVALID_HANDLE_VALUE;
            if (CommandRunner::OpenDriveWithRetry(device, &log, &lookup, args.devicePath,
                                                  kOpenRetries, name) != kExecutionPass) {
                result = kExecutionFail;
                return;
            }
            std::string physicalDrivePath;
            const bool found = device.GetPhysicalDrivePath(lookup, physicalDrivePath);
            platform::CloseHandle(lookup);
            if (!found) {
                result = kExecutionFail;
                return;
            }
            device.GetDriveLetters(physicalDrivePath);
            if (!device.driveLetters.empty()) {
                fileName = device.driveLetters.front() + fileName;
            } else if (frontEnd.writes) {
                result = kExecutionFail;
                return;
            } else {
                fileName.clear();
            }
        }

        std::int64_t diskBytes = 0;
        if (fileName.empty()) {
            const DriveRoute route = RouteOf(args);
            const std::uint8_t identified =
                device.Identify(args.devicePath, log, &device.identifyData, 0, 0, route);
            if (identified == kExecutionPass && device.identifyData.valid == 1) {
                const std::uint64_t sectors = device.identifyData.lba48 == 1
                                                  ? device.identifyData.maxLba48
                                                  : device.identifyData.maxLba28;
                diskBytes = static_cast<std::int64_t>(sectors * kSectorBytes);
            } else {
                AppendReply(log, "Get Disk Total Sectors Fail ! Use Windows Disk Size for Access.",
                            kColourHeading);
            }
            AppendReply(log, "  ", kColourNormal);
            // Raw writes never reach a disk the system uses; refused before the first one.
            if (frontEnd.writes &&
                platform::QueryDiskUse(args.devicePath) != platform::DiskUse::Free) {
                AppendReply(log,
                            "Device Path : " + args.devicePath +
                                " - the drive is in use by the system: no raw write test",
                            kColourError);
                result = kExecutionFail;
                return;
            }
        }

        openedTarget = true;
        result = CommandRunner::OpenDriveWithRetry(device, &log, &driveHandle, args.devicePath,
                                                   kOpenRetries, name);
        if (result != kExecutionPass) return;
        platform::DISK_GEOMETRY geometry{};
        if (!device.GetDiskGeometry(driveHandle, geometry)) {
            result = kGetDiskGeometryFailed;
            return;
        }
        if (!fileName.empty()) {
            if (!claim.emplace(fileName).Held()) {
                TellTestFile(device, log, TestFileRefusal::Kind::InUse, fileName,
                             "in use by another scan of this program, left as it is : start the "
                             "test again once that scan has ended");
                result = kOpenDeviceFailed;
                return;
            }
            std::int64_t size = args.testFileKB;
            result = CommandRunner::PrepareTestFile(device, &log, &targetHandle, fileName, &size, 0,
                                                    kOpenRetries, name);
            if (result != kExecutionPass) return;
            diskBytes = size;
        } else {
            if (diskBytes == 0) diskBytes = device.geometryTotalBytes;
            targetHandle = driveHandle;
        }
        AppendReply(log, "  ", kColourNormal);
        result = frontEnd.test(device, targetHandle, driveHandle, args, diskBytes,
                               geometry.BytesPerSector);
        // Only a file's volume runs out of space: told as the volume's, never the drive's.
        if (result == kDiskSizeIsNotEnough && !fileName.empty())
            TellTestFile(device, log, TestFileRefusal::Kind::VolumeFull, fileName,
                         "the volume ran out of free space during the test, taken by another "
                         "program : no fault of the drive : free space on it, then start the test "
                         "again");
    });

    if (openedTarget) {
        const bool holdsTestFile =
            targetHandle != INVALID_HANDLE_VALUE && targetHandle != driveHandle;
        // Never a file the run did not make or reuse as its own; deleted while its handle still
        // tells it from a file put in its place.
        if (!fileName.empty())
            EndTestFile(device, log, fileName, holdsTestFile ? targetHandle : INVALID_HANDLE_VALUE);
        if (driveHandle != INVALID_HANDLE_VALUE) platform::CloseHandle(driveHandle);
        if (holdsTestFile) platform::CloseHandle(targetHandle);
    }
    return result;
}

}  // namespace

std::uint8_t CommandRunner::SeqRead(DiskDevice& device, const MediaTestArgs& args) {
    return RunFrontEnd(device, args, kSeqRead);
}

std::uint8_t CommandRunner::SeqWrite(DiskDevice& device, const MediaTestArgs& args) {
    return RunFrontEnd(device, args, kSeqWrite);
}

std::uint8_t CommandRunner::RadnomRead(DiskDevice& device, const MediaTestArgs& args) {
    return RunFrontEnd(device, args, kRandomRead);
}

std::uint8_t CommandRunner::RandomWrite(DiskDevice& device, const MediaTestArgs& args) {
    return RunFrontEnd(device, args, kRandomWrite);
}

std::uint8_t CommandRunner::OpenDriveWithRetry(DiskDevice& device, ReplyLog* log,
                                               platform::HANDLE* handle, const std::string& path,
                                               int retries, const std::string& testName) {
    ReplyLog ownLog;
    HANDLE ownHandle = INVALID_HANDLE_VALUE;
    return OpenWithRetry(device, log != nullptr ? *log : ownLog,
                         handle != nullptr ? *handle : ownHandle,
                         {path, "Device Path : ", platform::OPEN_EXISTING, 0}, retries, testName);
}

std::uint8_t CommandRunner::PrepareTestFile(DiskDevice& device, ReplyLog* givenLog,
                                            platform::HANDLE* givenHandle,
                                            const std::string& givenPath, std::int64_t* size,
                                            std::uint8_t randomAccess, int retries,
                                            const std::string& testName) {
    ReplyLog ownLog;
    HANDLE ownHandle = INVALID_HANDLE_VALUE;
    std::int64_t ownSize = 0;
    ReplyLog& log = givenLog != nullptr ? *givenLog : ownLog;
    HANDLE& handle = givenHandle != nullptr ? *givenHandle : ownHandle;
    std::int64_t& sizeArgument = size != nullptr ? *size : ownSize;
    handle = INVALID_HANDLE_VALUE;

    const std::string path = Trimmed(givenPath);
    if (path.find(':') == std::string::npos || !NamesDrive(path)) return kExecutionFail;

    std::uint8_t result = kExceptionOccur;
    bool made = false;
    const GuardedSection section{"CommandRunner-" + testName + "(CreateFile)", true, false};
    RunGuarded(device, log, section, [&] {
        const std::string root = path.substr(0, 3);
        // What the program may write: free to it, not the blocks the file system keeps back
        // (ext4 keeps some even from root).
        std::uint64_t freeBytes = 0;
        platform::GetDiskFreeSpaceEx(root, &freeBytes, nullptr, nullptr);
        const auto free = static_cast<std::int64_t>(freeBytes);
        std::uint32_t sectorsPerCluster = 0, bytesPerSector = 0;
        platform::GetDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, nullptr, nullptr);
        const std::int64_t cluster =
            std::max<std::int64_t>(std::int64_t{sectorsPerCluster} * bytesPerSector, kSectorBytes);
        AppendReply(log,
                    Formatted("Disk %s free size = %" PRId64 " (Bytes) : %" PRId64 " (Mb)",
                              root.c_str(), free, free / kMB),
                    kColourError);

        const std::int64_t asked = sizeArgument;
        // Without a size the file takes the free space, less the room its proof and clusters need.
        const std::int64_t needed = asked != 0 ? asked * kKB : LargestFileIn(free, cluster);
        // Only a file this program made is written: a user's file, a link or a folder that holds
        // the name stays as it is, and no retry would change that.
        const platform::FileAtPath found = platform::ExamineFile(path);
        TellLeftovers(device, log, path);
        if (found == platform::FileAtPath::OtherEntry ||
            found == platform::FileAtPath::ChangedLeftover ||
            found == platform::FileAtPath::UncertainLeftover) {
            // The letter alone does not say where the file is: "E:" is a mount point the user
            // never sees named.
            device.testFileRefusal = RefusalOf(found, path, platform::ResolveRootPath(path));
            AppendReply(log, device.testFileRefusal.line, kColourError);
            result = kOpenDeviceFailed;
            return;
        }
        const bool exists = found == platform::FileAtPath::OwnFile;
        device.testFileTakenOver = exists;
        auto notEnough = [&] {
            AppendReply(log, "Disk size is not enough !", kColourError);
            result = kDiskSizeIsNotEnough;
        };
        // A volume without the room, and a record that cannot be written, stay as they are
        // however often the file is tried.
        auto endsWithoutRetry = [&](std::uint32_t error) -> std::optional<std::uint8_t> {
            // A file the open made and could not keep went again, or says why it stays.
            if (const std::optional<platform::TestFileEnding> refused =
                    platform::TakeRefusedFileEnding())
                TellEnding(device, log, path, *refused, false);
            if (error == platform::ERROR_DISK_FULL) {
                notEnough();
                return kDiskSizeIsNotEnough;
            }
            if (error == platform::ERROR_TEST_FILE_RECORD) {
                TellNotRecorded(device, log, path, exists);
                return kOpenDeviceFailed;
            }
            return std::nullopt;
        };
        if (exists) {
            AppendReply(log, "File exist ! ", kColourSummary);
            AppendReply(log, "Open File : " + path, kColourSummary);
        } else {
            AppendReply(log, "File do not exist ! ", kColourSummary);
            AppendReply(log, "Create File : " + path, kColourSummary);
            if (needed == 0 || free < ClustersOf(needed, cluster)) return notEnough();
        }

        const std::uint32_t flags = platform::FILE_FLAG_NO_BUFFERING |
                                    platform::FILE_ATTRIBUTE_NORMAL | platform::FILE_FLAG_OWN_FILE |
                                    (randomAccess == 1 ? platform::FILE_FLAG_RANDOM_ACCESS
                                                       : platform::FILE_FLAG_SEQUENTIAL_SCAN);
        result = OpenWithRetry(
            device, log, handle,
            {path, "File Path : ", exists ? platform::OPEN_EXISTING : platform::CREATE_NEW, flags,
             endsWithoutRetry},
            retries, testName);
        if (result != kExecutionPass) return;
        made = !exists;

        std::int64_t fileSize = 0;
        if (exists) {
            std::uint32_t high = 0;
            const std::uint32_t low = platform::GetFileSize(handle, &high);
            const bool failed = low == platform::INVALID_FILE_SIZE && platform::GetLastError() != 0;
            fileSize = failed ? 0 : static_cast<std::int64_t>(std::uint64_t{high} << 32 | low);
            if (asked != 0 && free + ClustersOf(fileSize, cluster) < ClustersOf(needed, cluster))
                return notEnough();
        }

        const bool keepsItsSize = exists && asked == 0 && fileSize != 0;
        if (exists && asked == 0 && !keepsItsSize && needed == 0) return notEnough();
        sizeArgument = keepsItsSize ? fileSize : needed;
        if (!exists || asked == 0 || fileSize != needed)
            AppendReply(log,
                        Formatted("File Size = %" PRId64 " (Bytes) : %" PRId64 " (Mb) : %" PRId64
                                  " (Sectors) : 0x%X (Sectors)",
                                  sizeArgument, sizeArgument / kMB, sizeArgument / 512,
                                  static_cast<unsigned>(sizeArgument / 512)),
                        kColourSummary);
        // Sized as SetEndOfFile sizes: the file's blocks are its own before the test writes, so a
        // program that fills the volume meanwhile cannot fail the test's writes. A leftover that
        // keeps its size takes the blocks it lacks.
        if (CommandRunner::SetFileOffset(device, handle, platform::FILE_BEGIN, sizeArgument) ==
                sizeArgument &&
            platform::SetEndOfFile(handle))
            return;
        const std::uint32_t error = platform::GetLastError();
        if (const std::optional<std::uint8_t> ended = endsWithoutRetry(error)) {
            result = *ended;
            return;
        }
        AppendReply(log, "Resize file error !", kColourError);
        result = kExecutionFail;
    });
    // A file that is not ready for the test is not left open; one this call made goes at once,
    // while its handle still tells it, rather than stay where no later scan could prove it.
    if (result != kExecutionPass && handle != INVALID_HANDLE_VALUE) {
        if (made) EndTestFile(device, log, path, handle);
        platform::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    return result;
}

std::int64_t CommandRunner::SetFileOffset(DiskDevice&, platform::HANDLE handle,
                                          std::uint32_t moveMethod, std::int64_t offset) {
    std::int64_t position = 0;
    return platform::SetFilePointerEx(handle, offset, &position, moveMethod) ? offset : -1;
}
