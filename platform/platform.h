// The operating-system services the disk library calls:
// device handles, device I/O controls with their request blocks, the per-thread last error
// and its system texts, the performance counter, and the few hooks into the window program.
// Everything here forwards to the active backend (the real machine or a simulated one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Handles

using HANDLE = std::intptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Access and share modes of CreateFile (the values of the system they come from).
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1u;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2u;

// Opens an existing device or volume by its system name: "\\.\PhysicalDriveN", a device
// interface path ("\\?\ide#disk...#{53f56307-...}") or a volume "\\.\C:".
// Returns INVALID_HANDLE_VALUE and sets the last error on failure.
HANDLE CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share);

// Closes a handle from CreateFile; false (last error 6) for a handle that is not open.
bool CloseHandle(HANDLE handle);

// ---------------------------------------------------------------------------------------------
// Device I/O controls

// Sends one device I/O control. `block` is both input and output and is `blockSize` bytes long,
// laid out as ioctl_blocks.h gives it for `controlCode`. Blocks of the direct forms carry only
// the low 32 bits of their data buffer's address; the buffer itself travels here as
// `data`/`dataCapacity` and the backend never dereferences the address field.
// Returns false and sets the last error when the call fails; an ATA or SCSI error reported by
// the drive is a completed call whose status lies in the returned block.
bool IoControl(HANDLE handle, std::uint32_t controlCode, void* block, std::uint32_t blockSize,
               std::uint32_t* bytesReturned, std::uint8_t* data = nullptr,
               std::uint32_t dataCapacity = 0);

// The most data one pass-through command on `handle` may carry, in bytes: the limit of the
// device's queue, which refuses a larger command outright; never below 4,096. 0 when the device
// sets none below the commands' own. False (last error 6) for a handle that is not open.
bool GetMaximumTransferLength(HANDLE handle, std::uint32_t* bytes);

// ---------------------------------------------------------------------------------------------
// Last error, in the Windows numbering that the drive code's result rules test.

enum WinError : std::uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DATA = 13,
    ERROR_INVALID_DRIVE = 15,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_CRC = 23,
    ERROR_BAD_LENGTH = 24,
    ERROR_SEEK = 25,
    ERROR_SECTOR_NOT_FOUND = 27,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_HANDLE_EOF = 38,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DISK_FULL = 112,
    ERROR_SEM_TIMEOUT = 121,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_NEGATIVE_SEEK = 131,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_MORE_DATA = 234,
    WAIT_TIMEOUT = 258,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_OPERATION_ABORTED = 995,
    ERROR_NOACCESS = 998,
    ERROR_IO_DEVICE = 1117,
    ERROR_COUNTER_TIMEOUT = 1121,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
    ERROR_NOT_FOUND = 1168,
    ERROR_NO_SYSTEM_RESOURCES = 1450,
    ERROR_TIMEOUT = 1460,
    ERROR_INVALID_USER_BUFFER = 1784,
    // The program's own (the customer bit set): a test file's record could not be written
    // (LastTestFileRecordFailure).
    ERROR_TEST_FILE_RECORD = 0x20000001,
};

// The calling thread's last error. Only platform calls set it, and only when they fail.
std::uint32_t GetLastError();
// For backends and for platform calls made on behalf of the caller; never called by disklib.
void SetLastError(std::uint32_t error);

// The English system text of an error number, ending in "\r\n" as the system gives it;
// an empty text for a number the system has no text for.
std::string SystemErrorText(std::uint32_t error);

// ---------------------------------------------------------------------------------------------
// Performance counter and waiting

// Counter ticks and their frequency (counts per second); frequency 0 means no counter.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

// One pass of a wait loop that has `remainingSeconds` left: pumps the window's messages when
// called on the window thread, otherwise yields the processor briefly. On a simulated machine
// the virtual clock moves on by the remaining time, so long waits end at once in real time.
void WaitStep(double remainingSeconds);

// The window program installs its message pump; it runs only on the thread that installed it.
void SetMessagePump(std::function<void()> pump);
void ClearMessagePump();

// ---------------------------------------------------------------------------------------------
// Message boxes (the disk library shows a few, without an owner window)

enum class MessageBoxIcon { Information, Question, Warning, Error };
using MessageBoxHandler =
    std::function<void(const std::string& text, const std::string& caption, MessageBoxIcon icon)>;

// Without a handler the box is written to standard error.
void SetMessageBoxHandler(MessageBoxHandler handler);
void ShowMessageBox(const std::string& text, const std::string& caption, MessageBoxIcon icon);

// ---------------------------------------------------------------------------------------------
// Libraries: the drive object looks up the format entry points of two system libraries once
// and never calls them. A module is an opaque non-zero number; 0 means failure.

using HMODULE = std::uintptr_t;
HMODULE LoadLibrary(const std::string& name);
HMODULE GetModuleHandle(const std::string& name);
// Non-zero when the module exports the entry point.
std::uintptr_t GetProcAddress(HMODULE module, const std::string& name);
void FreeLibrary(HMODULE module);

// ---------------------------------------------------------------------------------------------
// Volumes (platform/volumes.cpp). A root is a drive letter, a colon and a backslash ("C:\");
// "C:" and any path on the volume ("C:\Scan\Test.tmp") name the same root, in either case.
// A volume "\\.\C:" opens with CreateFile; its IOCTL_STORAGE_GET_DEVICE_NUMBER names its disk.

inline constexpr std::uint32_t DRIVE_UNKNOWN = 0;
inline constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;  // no volume has this root
inline constexpr std::uint32_t DRIVE_REMOVABLE = 2;
inline constexpr std::uint32_t DRIVE_FIXED = 3;
inline constexpr std::uint32_t DRIVE_REMOTE = 4;
inline constexpr std::uint32_t DRIVE_CDROM = 5;
inline constexpr std::uint32_t DRIVE_RAMDISK = 6;

// The roots of every volume in letter order, each ended by a zero and the list by one more:
// "C:\<0>D:\<0><0>". When `bufferLength` holds the whole list it is copied and the result is
// the number of characters copied without the last zero; otherwise nothing is copied and the
// result is the size the list needs, its last zero included (1 for a machine without volumes).
std::uint32_t GetLogicalDriveStrings(std::uint32_t bufferLength, char* buffer);

// The kind of volume at `root`: one of the DRIVE_ values (DRIVE_NO_ROOT_DIR for no volume).
std::uint32_t GetDriveType(const std::string& root);

// Space of the volume at `root` in bytes: free to the caller, total, and free in all. Any of the
// three may be null. False (last error ERROR_PATH_NOT_FOUND for an unknown root) on failure.
bool GetDiskFreeSpaceEx(const std::string& root, std::uint64_t* freeBytesAvailable,
                        std::uint64_t* totalBytes, std::uint64_t* totalFreeBytes);
// The volume at `root` in clusters: sectors per cluster, bytes per sector (512), clusters free to
// the caller and in all (at most 0xFFFFFFFF each). A volume whose cluster is not known counts
// 4,096-byte clusters. Any pointer may be null; false as GetDiskFreeSpaceEx.
bool GetDiskFreeSpace(const std::string& root, std::uint32_t* sectorsPerCluster,
                      std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                      std::uint32_t* totalClusters);

// The real path of a path on a volume: "C:\Scan\Test.tmp" becomes the folder that stands for
// C:'s root (simulated machine) or its mount point (linux) followed by "/Scan/Test.tmp".
// A path that does not start with a drive letter and colon is returned unchanged; one on a
// letter that no volume has gives an empty text.
std::string ResolveRootPath(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Files (platform/files.cpp). A handle from CreateFile is read and written at its file position:
// a disk handle ("\\.\PhysicalDriveN") moves the disk's sectors, a file handle its bytes. A
// path with a drive letter ("C:\Test.tmp") names a file on that volume (ResolveRootPath).

// Dispositions of CreateFile.
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

// Flags and attributes of CreateFile. "No buffering" moves whole sectors between the medium and
// a buffer aligned to the sector size, bypassing the system's cache; offsets, lengths and buffer
// addresses that are not whole sectors fail with ERROR_INVALID_PARAMETER.
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr std::uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr std::uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr std::uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;
// A file the program makes for itself: CREATE_NEW gives it the program's mark, and any other
// disposition opens an existing file only when it carries that mark (ERROR_FILE_EXISTS).
inline constexpr std::uint32_t FILE_FLAG_OWN_FILE = 0x00400000u;

// Move methods of SetFilePointerEx.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

inline constexpr std::uint32_t INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Opens a device (as the three-argument form does; only OPEN_EXISTING opens one) or a file with
// the given disposition. A disk opened for the file calls is always read without the system's
// cache, whatever the flags say.
HANDLE CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                  std::uint32_t disposition, std::uint32_t flagsAndAttributes);

// Moves the handle's file position; `newPosition` (may be null) receives it. A position before
// the start fails with ERROR_NEGATIVE_SEEK and leaves the position as it was.
bool SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition,
                      std::uint32_t moveMethod);

// Reads up to `count` bytes at the file position, which moves on by what was read. Reading at
// or past the end succeeds with fewer bytes (none at the end). `done` may be null.
bool ReadFile(HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* done);
bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* done);
bool FlushFileBuffers(HANDLE handle);
// Makes the file end at its file position, or cuts it there. The blocks up to the end are taken
// for the file where its file system can (a volume without the room: ERROR_DISK_FULL, and the
// file keeps its old size); where it cannot, the file grows as the file system grows it (a hole).
// The same size takes the blocks it lacks.
bool SetEndOfFile(HANDLE handle);
// The low 32 bits of the size; the high ones in `high` (may be null). INVALID_FILE_SIZE with a
// last error other than 0 on failure.
std::uint32_t GetFileSize(HANDLE handle, std::uint32_t* high);

// Whether a regular file exists at the path; a link is not followed, even to a file.
bool FileExists(const std::string& path);
// Removes the name; a link goes, not what it points at. A folder is refused.
bool DeleteFile(const std::string& path);

// What lies at a path, looked at without following a link: nothing, a file the program made
// (FILE_FLAG_OWN_FILE; also one an earlier run left, as the program's record of its test files
// knows it), a file an earlier run left that has changed since, a file where an earlier run was
// killed while it made its file or could not delete it (its file, or one put in its place: the
// program cannot tell), or anything else (a user's file, a link, a folder, a device).
enum class FileAtPath { Nothing, OwnFile, ChangedLeftover, UncertainLeftover, OtherEntry };
FileAtPath ExamineFile(const std::string& path);
// At the end of a run that holds its test file open (`file`, its handle): deletes the file at the
// path when, at the moment of the removal, it is that file with no other name
// (platform/own_files/own_file_unlink.h). When the name no longer holds the run's file (a user
// deleted it, moved it away, put another file there or swapped names with it), nothing is deleted
// and the record of it goes: NotThere, or MovedAway where the run's file still has a name
// elsewhere. Otherwise the file stays and its record says so: Kept, with the last error set and the
// reason.
enum class TestFileEnd { Deleted, NotThere, Kept, MovedAway };
// Why a file of the program's keeps its name.
enum class KeptBecause {
    Refused,            // the folder refuses the move or the removal (an append-only, immutable or
                        // read-only folder), or the file has a second name: `error`
    NoRoomForFolder,    // the volume has no room for the folder the file is removed through
                        // (`error`), and it honours permissions: no removal by name there
    FolderNotRecorded,  // that folder's record cannot be written (LastTestFileRecordFailure)
    FolderTakenAway,    // that folder was removed or replaced as it appeared, each time
    NameSwapped,        // another file held the name each time it was taken, and the file came
                        // back to it each time
};
struct TestFileEnding {
    TestFileEnd end = TestFileEnd::NotThere;
    KeptBecause why = KeptBecause::Refused;  // Kept
    std::uint32_t error = 0;                 // Kept: the system error that tells why, if any
    // MovedAway: the host path the run's file has now, where the system tells it; Kept: where
    // it is when not at its name (back beside it, as something took the name meanwhile).
    std::string testFileAt;
    // Files found at the name in the removal that were not the run's and went back beside it, as
    // the name was taken meanwhile: the host path of each.
    std::vector<std::string> otherFilesAt;
    // Such a file that could go back neither to the name nor beside it: where the program keeps
    // it, in a folder of its own beside the name, until a later look at the folder gives it
    // back.
    std::string otherFileKeptAt;
    // On a volume that honours no permissions: another file was put at the name in the moment of
    // the removal and lost the name in place of the run's file.
    bool otherFileDeleted = false;
    // Folders the removal made beside the name that were renamed or removed before it could open
    // them: where each was made. One that was renamed stays, empty, wherever it was put.
    std::vector<std::string> foldersLostAt;
    // A record the program keeps of the file or of the folder it removes it through could not be
    // removed (LastTestFileRecordFailure tells where and why).
    bool recordNotRemoved = false;
};
TestFileEnding DeleteTestFile(const std::string& path, HANDLE file);
// Deletes the file at the path only when it is one the program made and, at the moment of the
// removal, still there (as DeleteTestFile, proved by what ExamineFile proves); NotThere with the
// last error ERROR_ACCESS_DENIED for anything else found there or put there meanwhile.
TestFileEnding DeleteOwnFileAt(const std::string& path);
// The same, true when the file was deleted.
bool DeleteOwnFile(const std::string& path);
// What became of the file the thread's last CreateFile made and then refused (its proof or its
// record could not be written), which it removes again as DeleteTestFile removes a test file:
// none where that call made no file or made none that it refused; taken once.
std::optional<TestFileEnding> TakeRefusedFileEnding();
// A test file is never made, taken over or sized without the program's record of it: CreateFile
// and SetEndOfFile then fail with ERROR_TEST_FILE_RECORD. Where the records are kept and the
// system error of the record write, for this thread's last such failure.
struct TestFileRecordFailure {
    std::string folder;
    std::uint32_t error = ERROR_SUCCESS;
};
TestFileRecordFailure LastTestFileRecordFailure();

// What a look at a test file's folder (ExamineFile, DeleteOwnFileAt) did with what a run killed in
// the middle of a removal left there, in a folder of the program's that its record proves.
struct LeftoverAction {
    enum class Kind {
        TestFileDeleted,    // that run's test file, deleted there as that run was about to
        GivenBack,          // a file that is not the program's, back at its name or beside it
        KeptInFolder,       // such a file, which could go back neither to its name nor beside it
        TestFileElsewhere,  // that run's test file, under a name someone else gave it
        FolderKept,         // the folder holds what the program did not put there: left as it is
    };
    Kind kind;
    std::string at;  // the host path of what it names, where it is now
};
// What this thread's looks did since this was last asked; taken once.
std::vector<LeftoverAction> TakeLeftoverActions();

// The test file at `path`, this run's alone among the program's runs (another process's too), from
// before it is looked at until it is deleted: a second run that asks for the same path gets no
// claim and leaves the path to the first. Where no record folder is kept, or it cannot be used,
// every run gets one (the test file's record then stops a run that cannot keep it).
class TestFileClaim {
  public:
    explicit TestFileClaim(const std::string& path);
    ~TestFileClaim();
    TestFileClaim(const TestFileClaim&) = delete;
    TestFileClaim& operator=(const TestFileClaim&) = delete;

    bool Held() const { return held; }

  private:
    std::string name;
    int claim = -1;
    bool held = true;
};

// ---------------------------------------------------------------------------------------------
// Local date and time (platform/local_time.cpp). The simulated machine's date moves on with its
// virtual clock.

struct SYSTEMTIME {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;      // 1-12
    std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

SYSTEMTIME GetLocalTime();

// ---------------------------------------------------------------------------------------------
// Backend selection

class Backend;

// The machine the calling thread works on: the one it holds, else the one installed. There is
// no fallback: a program installs the machine ChooseMachine names (machine_choice.h) at its
// entry, a test the one it sets up, and a call before that ends the program with a message.
Backend& ActiveBackend();
// Replaces the active backend (tests install simulated machines this way). Returns the old one.
std::shared_ptr<Backend> InstallBackend(std::shared_ptr<Backend> backend);

// Keeps the calling thread on the machine it works on now, until the hold is destroyed: the
// thread's clock, waits, opens, files, volumes and date answer from that machine whatever is
// installed meanwhile, and its clock is read without a lock. A run holds one from its start
// to its end, so that a machine changed under it (the simulated machine's file edited) never
// mixes two clocks or two sets of drives in one run. Holds nest.
class MachineHold {
  public:
    MachineHold();
    ~MachineHold();
    MachineHold(const MachineHold&) = delete;
    MachineHold& operator=(const MachineHold&) = delete;

  private:
    std::shared_ptr<Backend> machine_;
    const std::shared_ptr<Backend>* outer_;
};

}  // namespace platform
