#include "platform/own_files/own_file_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/file_system_types.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/own_files/record_folder.h"
#include "platform/own_files/test_file_proof.h"

namespace platform {

namespace {

constexpr std::string_view kHeading = "Tarvolin test file record 1";

std::mutex hookMutex;
std::function<void()> proofMovedHook;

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
    identity.birth = BirthTextOf(fd);
    return identity;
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

std::optional<Record> ReadRecord(const RecordFolder& records, const std::string& hostPath) {
    const std::optional<std::string> text = records.Read(RecordName(hostPath));
    if (!text) return std::nullopt;
    const auto fields = RecordFields(*text, kHeading);
    if (!fields) return std::nullopt;
    // A field's value, or "-" where the record has none.
    auto field = [&](const char* key) {
        const auto found = fields->find(key);
        return found == fields->end() ? std::string("-") : found->second;
    };
    const std::optional<std::string> path = FromHex(field("path"));
    const std::optional<std::string> volume = FromHex(field("volume"));
    const std::optional<std::uint64_t> bytes = NumberField(field("bytes"));
    if (!path || !volume || !bytes || *path != hostPath) return std::nullopt;
    Record record{*path, *volume, std::nullopt, std::nullopt, *bytes, std::nullopt};
    if (const std::string inode = field("inode"); inode != "-") {
        record.inode = NumberField(inode);
        if (!record.inode) return std::nullopt;
    }
    if (const std::string birth = field("birth"); birth != "-") record.birth = birth;
    record.undeleted = field("undeleted") == "1";
    if (const std::string moved = field("moved"); moved != "-") {
        unsigned long long from = 0, to = 0;
        char rest = 0;
        if (std::sscanf(moved.c_str(), "%llu %llu%c", &from, &to, &rest) != 2) return std::nullopt;
        record.moved.emplace(from, to);
    }
    if (const std::string proofText = field("proof"); proofText != "-") {
        const auto proof = FromHex(proofText);
        if (!proof || proof->size() != TestFileProof().size()) return std::nullopt;
        record.proof.emplace();
        std::copy(proof->begin(), proof->end(), record.proof->begin());
    }
    return record;
}

int WriteRecord(const RecordFolder& records, const Record& record) {
    const std::string proof =
        record.proof ? ToHex(std::string_view(reinterpret_cast<const char*>(record.proof->data()),
                                              record.proof->size()))
                     : "-";
    std::ostringstream text;
    text << kHeading << '\n'
         << "path " << ToHex(record.path) << '\n'
         << "volume " << ToHex(record.volume) << '\n'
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
    return records.Write(RecordName(record.path), text.str());
}

// A record that cannot be brought up to date goes: an old one would refuse the program's own
// file, or take a file that is no longer it. The errno of the failed write, or 0.
int KeepRecord(const RecordFolder& records, const Record& record) {
    const int failure = WriteRecord(records, record);
    if (failure != 0) records.Remove(RecordName(record.path));
    return failure;
}

}  // namespace

RecordedFile CheckRecordedFile(int folder, const std::string& hostPath, int fd) {
    const RecordFolder records;
    if (records.fd < 0) return RecordedFile::None;
    const std::optional<Record> record = ReadRecord(records, hostPath);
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
        WriteRecord(records, {hostPath, VolumeOf(folder), std::nullopt, std::nullopt,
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
    const std::optional<Record> earlier = ReadRecord(records, hostPath);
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
    const int failure = proven ? WriteRecord(records, made) : KeepRecord(records, made);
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
        std::optional<Record> record = ReadRecord(records, hostPath);
        if (record && record->proof == proof) {
            record->bytes = std::max(record->bytes, bytes);
            record->moved.emplace(oldData, dataBytes);
            if (const int failure = WriteRecord(records, *record))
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
        std::lock_guard lock(hookMutex);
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
    std::lock_guard lock(hookMutex);
    proofMovedHook = std::move(hook);
}

void RecordFileUndeleted(const std::string& hostPath) {
    const RecordFolder records;
    if (records.fd < 0) return;
    std::optional<Record> record = ReadRecord(records, hostPath);
    if (!record) return;
    record->undeleted = true;
    KeepRecord(records, *record);
}

std::string TestFileClaimName(const std::string& hostPath) {
    std::string name = RecordName(hostPath);
    return name.replace(name.rfind('.'), std::string::npos, ".claim");
}

int ForgetRecordedFile(const std::string& hostPath) {
    const RecordFolder records;
    if (records.fd < 0 || !ReadRecord(records, hostPath)) return 0;
    const int failure = records.Remove(RecordName(hostPath));
    return failure == 0 ? 0 : records.NotWritten(failure);
}

std::string RecordedFileElsewhere(int folder, const std::string& hostPath,
                                  const std::vector<FolderEntry>& entries) {
    const RecordFolder records;
    const std::optional<Record> record = ReadRecord(records, hostPath);
    if (!record || !record->inode || !record->birth || !KeepsInodeNumbers(folder)) return {};
    for (const FolderEntry& entry : entries) {
        if (static_cast<std::uint64_t>(entry.inode) != *record->inode) continue;
        const int fd = ::openat(folder, entry.name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        const bool left = CheckRecordedFile(folder, hostPath, fd) == RecordedFile::Left;
        ::close(fd);
        if (left) return entry.name;
    }
    return {};
}

}  // namespace platform
