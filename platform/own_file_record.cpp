#include "platform/own_file_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/file_system_types.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/test_file_proof.h"

namespace platform {

namespace {

constexpr std::string_view kHeading = "Tarvolin test file record 1";
constexpr std::size_t kLargestRecord = 16384;

std::mutex recordMutex;
std::string recordFolder;
std::function<void()> proofMovedHook;

thread_local TestFileRecordFailure lastRecordFailure;

struct Record {
    std::string path;
    std::string volume;
    std::optional<std::uint64_t> inode;
    // When the file was made, where the file system tells (a file made in place of another may
    // get its inode number)
    std::optional<std::string> birth;
    std::uint64_t bytes = 0;
    // None while the file is about to be made: such a record proves no file.
    std::optional<TestFileProof> proof;
    // The run that made the file reached its end but could not delete it (and said so).
    bool undeleted = false;
    // Where the proof stood before the file's last resize and where it was moved: a run killed
    // before the old place was overwritten left the proof inside the file's bytes.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> moved = {};
};

// What the record keeps of an open file: its inode number, its birth time and its size.
struct Identity {
    struct stat info {};
    std::optional<std::string> birth;
};

std::optional<Identity> IdentityOf(int fd) {
    Identity identity;
    if (::fstat(fd, &identity.info) != 0) return std::nullopt;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    if (BirthTimeOf(fd, seconds, nanoseconds))
        identity.birth = std::to_string(seconds) + "." + std::to_string(nanoseconds);
    return identity;
}

std::string Hex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        text += static_cast<char>(value);
    }
    return text;
}

// One record a path, named by the path's FNV-1a hash; the record holds the whole path, so two
// paths of one hash never pass for each other.
std::string RecordName(const std::string& hostPath) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : hostPath) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.record", static_cast<unsigned long long>(hash));
    return name;
}

// The folder at `path`, reached through the walk that follows no user's link; -1 with errno set.
int OpenWalkedFolder(const std::string& path) {
    HostFolder parent;
    if (const int failure = parent.Open(path); failure != 0) {
        errno = failure;
        return -1;
    }
    return ::openat(parent.Descriptor(), parent.Name().c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The record folder, open, when it is the program user's and no one else may write it; -1
// otherwise, with the errno in `failure` (EACCES for a folder that is not the user's alone), and
// when no folder is set (`failure` 0). It is made only when missing.
int OpenRecordFolder(const std::string& folder, int& failure) {
    failure = 0;
    if (folder.empty()) return -1;
    int fd = OpenWalkedFolder(folder);
    if (fd < 0 && errno == ENOENT) {
        if (const int made = MakeFolders(folder, S_IRWXU); made != 0) {
            failure = made;
            return -1;
        }
        fd = OpenWalkedFolder(folder);
    }
    if (fd < 0) {
        failure = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        failure = EACCES;
        return -1;
    }
    return fd;
}

std::string CurrentRecordFolder() {
    std::lock_guard lock(recordMutex);
    return recordFolder;
}

class RecordFolder {
  public:
    RecordFolder() : path(CurrentRecordFolder()), fd(OpenRecordFolder(path, failure)) {}
    ~RecordFolder() {
        if (fd >= 0) ::close(fd);
    }
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    // A folder is set but no record can be kept in it.
    bool Unusable() const { return fd < 0 && failure != 0; }
    // kRecordNotWritten, with where and why for LastTestFileRecordFailure.
    int NotWritten(int errnoValue) const {
        lastRecordFailure = {path, FileErrorFromErrno(errnoValue)};
        return kRecordNotWritten;
    }

    const std::string path;
    int failure = 0;
    const int fd;
};

std::optional<Record> ReadRecord(int folder, const std::string& hostPath) {
    // Nothing but a regular file is read, and nothing is waited on (a FIFO at the name).
    const int fd = ::openat(folder, RecordName(hostPath).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text(kLargestRecord, '\0');
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
        if (length == text.size()) break;
    }
    ::close(fd);
    text.resize(length);
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeading) return std::nullopt;
    Record record;
    bool hasPath = false, hasVolume = false, hasBytes = false;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const std::string_view key(line.data(), space);
        const std::string value = line.substr(space + 1);
        char* end = nullptr;
        errno = 0;
        const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
        const bool isNumber = !value.empty() && *end == '\0' && errno == 0;
        if (key == "path") {
            auto path = FromHex(value);
            if (!path) return std::nullopt;
            record.path = *path;
            hasPath = true;
        } else if (key == "volume") {
            auto volume = FromHex(value);
            if (!volume) return std::nullopt;
            record.volume = *volume;
            hasVolume = true;
        } else if (key == "inode") {
            if (value != "-" && !isNumber) return std::nullopt;
            if (value != "-") record.inode = number;
        } else if (key == "birth") {
            if (value != "-") record.birth = value;
        } else if (key == "bytes") {
            if (!isNumber) return std::nullopt;
            record.bytes = number;
            hasBytes = true;
        } else if (key == "undeleted") {
            record.undeleted = value == "1";
        } else if (key == "moved" && value != "-") {
            unsigned long long from = 0, to = 0;
            char rest = 0;
            if (std::sscanf(value.c_str(), "%llu %llu%c", &from, &to, &rest) != 2)
                return std::nullopt;
            record.moved.emplace(from, to);
        } else if (key == "proof" && value != "-") {
            const auto proof = FromHex(value);
            if (!proof || proof->size() != TestFileProof().size()) return std::nullopt;
            record.proof.emplace();
            std::copy(proof->begin(), proof->end(), record.proof->begin());
        }
    }
    if (!hasPath || !hasVolume || !hasBytes || record.path != hostPath) return std::nullopt;
    return record;
}

// Written whole beside the record, synced, then renamed over it: a power cut leaves the old
// record or the new one. 0, or the errno that kept the record from being written.
int WriteRecord(int folder, const Record& record) {
    const std::string proof =
        record.proof ? Hex(std::string_view(reinterpret_cast<const char*>(record.proof->data()),
                                            record.proof->size()))
                     : "-";
    std::ostringstream text;
    text << kHeading << '\n'
         << "path " << Hex(record.path) << '\n'
         << "volume " << Hex(record.volume) << '\n'
         << "inode " << (record.inode ? std::to_string(*record.inode) : "-") << '\n'
         << "birth " << record.birth.value_or("-") << '\n'
         << "bytes " << record.bytes << '\n'
         << "proof " << proof << '\n'
         << "undeleted " << (record.undeleted ? 1 : 0) << '\n'
         << "moved "
         << (record.moved
                 ? std::to_string(record.moved->first) + " " + std::to_string(record.moved->second)
                 : std::string("-"))
         << '\n';
    const std::string content = text.str();
    const std::string name = RecordName(record.path);
    const std::string fresh = name + ".new";
    // Whatever a stopped run left at the fresh name goes; nothing there is opened or waited on.
    ::unlinkat(folder, fresh.c_str(), 0);
    const int fd =
        ::openat(folder, fresh.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int failure = 0;
    std::size_t written = 0;
    while (written < content.size() && failure == 0) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failure = n < 0 ? errno : ENOSPC;
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    ::close(fd);
    if (failure == 0 && ::renameat(folder, fresh.c_str(), folder, name.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlinkat(folder, fresh.c_str(), 0);
        return failure;
    }
    ::fsync(folder);
    return 0;
}

// A record that cannot be brought up to date goes: an old one would refuse the program's own
// file, or take a file that is no longer it. The errno of the failed write, or 0.
int KeepRecord(int folder, const Record& record) {
    const int failure = WriteRecord(folder, record);
    if (failure != 0) ::unlinkat(folder, RecordName(record.path).c_str(), 0);
    return failure;
}

// The mount's own line of /proc/self/mountinfo for a device number: its file system type and
// source ("/dev/sdb1", "fusefat").
std::string MountSourceOf(dev_t device) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        tail >> type >> source;
        return type + " " + source;
    }
    return "";
}

// The file system's UUID as the system's device manager names it, when it names one.
std::string UuidOf(const std::string& source) {
    if (source.rfind("/dev/", 0) != 0) return "";
    std::error_code failure;
    const auto device = std::filesystem::canonical(source, failure);
    if (failure) return "";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", failure)) {
        std::error_code ignored;
        if (std::filesystem::canonical(entry.path(), ignored) == device)
            return entry.path().filename().string();
    }
    return "";
}

// What tells one volume from another across mounts: its UUID where the system knows it, else
// its type, source and size.
std::string VolumeOf(int folder) {
    struct stat info {};
    struct statfs space {};
    if (::fstat(folder, &info) != 0 || ::fstatfs(folder, &space) != 0) return "";
    const std::string mount = MountSourceOf(info.st_dev);
    const std::string source = mount.substr(mount.find(' ') + 1);
    if (const std::string uuid = UuidOf(source); !uuid.empty()) return "uuid " + uuid;
    return mount + " " +
           std::to_string(static_cast<std::uint64_t>(space.f_blocks) *
                          static_cast<std::uint64_t>(space.f_bsize));
}

// File systems whose inode numbers are made up at each mount (FAT and exFAT number a file by
// where its entry lies, a FUSE driver by the order it met the names): there the proof sector
// alone tells the file.
bool KeepsInodeNumbers(int folder) {
    struct statfs space {};
    if (::fstatfs(folder, &space) != 0) return false;
    const long type = static_cast<long>(space.f_type);
    return type != kFatMagic && type != kExfatMagic && type != kFuseMagic;
}

}  // namespace

void SetOwnFileRecordFolder(const std::string& folder) {
    std::lock_guard lock(recordMutex);
    recordFolder = folder;
}

std::string OwnFileRecordFolder() {
    std::lock_guard lock(recordMutex);
    return recordFolder;
}

RecordedFile CheckRecordedFile(int folder, const std::string& hostPath, int fd) {
    const RecordFolder records;
    if (records.fd < 0) return RecordedFile::None;
    const std::optional<Record> record = ReadRecord(records.fd, hostPath);
    if (!record || record->volume != VolumeOf(folder)) return RecordedFile::None;
    const std::optional<Identity> file = IdentityOf(fd);
    if (!record->proof || !file) return RecordedFile::Uncertain;
    const struct stat& info = file->info;
    const auto bytes = static_cast<std::uint64_t>(info.st_size);
    const bool sameFile = (!record->inode || !KeepsInodeNumbers(folder) ||
                           *record->inode == static_cast<std::uint64_t>(info.st_ino)) &&
                          (!record->birth || !file->birth || *record->birth == *file->birth);
    if (S_ISREG(info.st_mode) && info.st_nlink == 1 && sameFile && bytes <= record->bytes &&
        EndsInTestFileProof(fd, bytes, *record->proof))
        return RecordedFile::Left;
    // A record that names no inode yet was made before the file: a run killed before its file
    // held the proof, or a file made in its place, alike.
    if (!record->inode || record->undeleted) return RecordedFile::Uncertain;
    // Only a lasting inode number with a birth time tells the leftover from a file put in its
    // place: where both match, the leftover has changed; where either differs, the file is
    // someone else's; without them, no one can tell.
    const bool identityTold = KeepsInodeNumbers(folder) && record->birth && file->birth;
    if (!identityTold) return RecordedFile::Uncertain;
    return sameFile ? RecordedFile::Changed : RecordedFile::None;
}

FileAtPath OwnerOfOpenFile(int folder, const std::string& hostPath, int fd, bool consultRecord) {
    if (IsOwnFile(fd)) return FileAtPath::OwnFile;
    if (!consultRecord) return FileAtPath::OtherEntry;
    switch (CheckRecordedFile(folder, hostPath, fd)) {
        case RecordedFile::Left:
            return FileAtPath::OwnFile;
        case RecordedFile::Changed:
            return FileAtPath::ChangedLeftover;
        case RecordedFile::Uncertain:
            return FileAtPath::UncertainLeftover;
        case RecordedFile::None:
            break;
    }
    return FileAtPath::OtherEntry;
}

int RecordFileToMake(int folder, const std::string& hostPath) {
    const RecordFolder records;
    if (records.Unusable()) return records.NotWritten(records.failure);
    if (records.fd < 0) return 0;
    // The proof the file will end in is chosen now: a run killed once it is written leaves a file
    // that proves itself; one killed before leaves a file no one can tell.
    const int failure =
        WriteRecord(records.fd, {hostPath, VolumeOf(folder), std::nullopt, std::nullopt,
                                 kTestFileProofBytes, FreshTestFileProof()});
    return failure == 0 ? 0 : records.NotWritten(failure);
}

namespace {

// A proof that a run killed while it moved it left inside the file's bytes (at either place the
// record names) becomes zeros; the proof at the file's end stays.
int ClearProofLeftInside(int fd, std::uint64_t fileBytes, const Record& record) {
    if (!record.moved || fileBytes < kTestFileProofBytes) return 0;
    const std::uint64_t dataBytes = fileBytes - kTestFileProofBytes;
    for (const std::uint64_t at : {record.moved->first, record.moved->second}) {
        if (at + kTestFileProofBytes > dataBytes ||
            !EndsInTestFileProof(fd, at + kTestFileProofBytes, *record.proof))
            continue;
        if (const int failure = ClearTestFileProof(fd, at, kTestFileProofBytes)) return failure;
    }
    return 0;
}

}  // namespace

int RecordFileMade(int folder, const std::string& hostPath, int fd, TestFileProof& proof) {
    const std::optional<Identity> file = IdentityOf(fd);
    if (!file) return errno;
    auto bytes = static_cast<std::uint64_t>(file->info.st_size);
    const RecordFolder records;
    if (records.Unusable()) return records.NotWritten(records.failure);
    const std::optional<Record> earlier =
        records.fd >= 0 ? ReadRecord(records.fd, hostPath) : std::nullopt;
    // A file just made (its record names no inode yet) is empty: it gets the proof chosen for it.
    const bool toMake = earlier && earlier->proof && !earlier->inode && bytes == 0;
    const bool proven =
        earlier && earlier->proof && EndsInTestFileProof(fd, bytes, *earlier->proof);
    if (proven) {
        proof = *earlier->proof;
        if (const int failure = ClearProofLeftInside(fd, bytes, *earlier)) return failure;
    } else {
        // The file's last sector, or its first in a file shorter than one, becomes the proof.
        proof = toMake ? *earlier->proof : FreshTestFileProof();
        bytes = std::max<std::uint64_t>(bytes, kTestFileProofBytes);
        if (const int failure = WriteTestFileProof(fd, bytes - kTestFileProofBytes, proof))
            return failure;
    }
    if (records.fd < 0) return 0;
    const Record made{hostPath,
                      VolumeOf(folder),
                      static_cast<std::uint64_t>(file->info.st_ino),
                      file->birth,
                      bytes,
                      proof};
    // A record that still proves the file as it was stays; any other goes with a failed write.
    const int failure = proven ? WriteRecord(records.fd, made) : KeepRecord(records.fd, made);
    return failure == 0 ? 0 : records.NotWritten(failure);
}

int ResizeRecordedFile(int fd, const std::string& hostPath, const TestFileProof& proof,
                       std::uint64_t dataBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    const auto oldBytes = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t oldData = oldBytes - std::min<std::uint64_t>(oldBytes, kTestFileProofBytes);
    const std::uint64_t bytes = dataBytes + kTestFileProofBytes;
    if (dataBytes == oldData) return ReserveFileSpace(fd, 0, oldBytes);
    {
        // A run killed while the file changes leaves no more than the record allows, and the
        // record says where a proof left inside the file's bytes may stand.
        const RecordFolder records;
        if (records.Unusable()) return records.NotWritten(records.failure);
        std::optional<Record> record =
            records.fd >= 0 ? ReadRecord(records.fd, hostPath) : std::nullopt;
        if (record && record->proof == proof) {
            record->bytes = std::max(record->bytes, bytes);
            record->moved.emplace(oldData, dataBytes);
            if (const int failure = WriteRecord(records.fd, *record))
                return records.NotWritten(failure);
        }
    }
    // The proof stands at the end of the file at every moment: written at its new place first. A
    // file that cannot take it, or its blocks, is set back to where its old proof still stands.
    auto setBack = [&](int failure) {
        if (dataBytes > oldData) {
            if (::ftruncate(fd, static_cast<off_t>(oldBytes)) == 0) ::fdatasync(fd);
        } else {
            ClearTestFileProof(fd, dataBytes, kTestFileProofBytes);
        }
        return failure;
    };
    if (const int failure = WriteTestFileProof(fd, dataBytes, proof)) return setBack(failure);
    // The blocks are the file's before the test writes a byte: a program that fills the volume
    // meanwhile cannot make a write of the test fail.
    if (const int failure = ReserveFileSpace(fd, 0, bytes)) return setBack(failure);
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return errno;
    std::function<void()> hook;
    {
        std::lock_guard lock(recordMutex);
        hook = proofMovedHook;
    }
    if (hook) hook();
    // The old proof sector, where it now lies inside the test's bytes, becomes zeros: no byte of
    // the proof is left for a test to read.
    if (oldData < dataBytes) {
        if (const int failure = ClearTestFileProof(fd, oldData, dataBytes - oldData))
            return failure;
    }
    return 0;
}

void SetProofMovedHook(std::function<void()> hook) {
    std::lock_guard lock(recordMutex);
    proofMovedHook = std::move(hook);
}

TestFileRecordFailure LastTestFileRecordFailure() {
    return lastRecordFailure;
}

void RecordFileUndeleted(const std::string& hostPath) {
    const RecordFolder records;
    if (records.fd < 0) return;
    std::optional<Record> record = ReadRecord(records.fd, hostPath);
    if (!record) return;
    record->undeleted = true;
    KeepRecord(records.fd, *record);
}

void ForgetRecordedFile(const std::string& hostPath) {
    const RecordFolder records;
    if (records.fd < 0) return;
    if (ReadRecord(records.fd, hostPath)) ::unlinkat(records.fd, RecordName(hostPath).c_str(), 0);
}

}  // namespace platform
