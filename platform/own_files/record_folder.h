// The folder in which the program keeps its records: of each test file it makes
// (platform/own_files/own_file_record.h) and of each folder it makes beside a name to remove it
// (platform/own_files/private_folder.h). Only the program's user may write it, so a record holds
// what the program wrote there and nothing a user could have put in its place; a record outlives a
// run that is killed, crashes or loses its power. A run holds what is its own there (a record it
// writes, a claim on a test file's path) with a lock of its open file, which ends with the run
// however it ends: another run, of this process or another, leaves what it finds held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Where the records are kept; an empty text keeps none. The folder is made (0700, every missing
// folder on its path through the walk that follows no user's link) when missing, and used only
// while it is a folder of the program's user that no one else may write.
void SetOwnFileRecordFolder(const std::string& folder);
std::string OwnFileRecordFolder();

// What the calls that write a record return when it could not be written (a full volume, a
// folder that is not the program's user's alone), rather than an errno of the file they serve:
// LastTestFileRecordFailure (platform.h) tells where and why.
inline constexpr int kRecordNotWritten = -1;

// Records a run holds for as long as it lives (RecordFolder::Write): the open files of each
// version of the record it wrote, locked.
class HeldRecords {
  public:
    HeldRecords() = default;
    ~HeldRecords() { Release(); }
    HeldRecords(const HeldRecords&) = delete;
    HeldRecords& operator=(const HeldRecords&) = delete;

    void Hold(int fd) { fds.push_back(fd); }
    void Release();

  private:
    std::vector<int> fds;
};

// A record a later run took from a run that no longer holds it, held by the later run while it
// acts on what the record says.
struct TakenRecord {
    TakenRecord(int fd, std::string text) : fd(fd), text(std::move(text)) {}
    ~TakenRecord();
    TakenRecord(const TakenRecord&) = delete;
    TakenRecord& operator=(const TakenRecord&) = delete;

    const int fd;
    const std::string text;
};

// The record folder, open for one use.
class RecordFolder {
  public:
    RecordFolder();
    ~RecordFolder();
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    // No folder is set: no record is kept, and none is needed.
    bool KeepsNone() const { return fd < 0 && failure == 0; }
    // A folder is set but no record can be kept in it.
    bool Unusable() const { return fd < 0 && failure != 0; }
    // kRecordNotWritten, with where and why for LastTestFileRecordFailure.
    int NotWritten(int errnoValue) const;

    // The record's text: a regular file of at most 16 KiB, opened without waiting on anything.
    std::optional<std::string> Read(const std::string& name) const;
    // Written whole beside the record, synced, then renamed over it and the folder synced: a power
    // cut leaves the old record or the new one. Where `hold`, the new version stays held by the
    // run (HeldRecords). 0, or the errno that kept it from being written or made lasting.
    int Write(const std::string& name, const std::string& text, HeldRecords* hold = nullptr) const;
    // 0 also where there is none; else the errno that kept it.
    int Remove(const std::string& name) const;
    // The record, held from here on by the caller, where no other run holds it; none where one
    // does or it cannot be read.
    std::unique_ptr<TakenRecord> TakeUnheld(const std::string& name) const;
    // The names of the records that end in `suffix`.
    std::vector<std::string> Names(std::string_view suffix) const;

    // A claim of the run's own at `name`: its open file, held, or -1 where another run holds it
    // (errno EWOULDBLOCK) or it cannot be made (errno). Unclaim removes it.
    int Claim(const std::string& name) const;
    void Unclaim(const std::string& name, int claim) const;

    const std::string path;
    int failure = 0;
    const int fd;
};

// What tells the volume of the open folder from another across mounts: its UUID where the system
// knows it, else its type, source and size.
std::string VolumeOf(int folder);

// A record's text as its fields: the heading line, then a "key value" line each. None where the
// heading is another or a line holds no value.
std::optional<std::map<std::string, std::string>> RecordFields(const std::string& text,
                                                               std::string_view heading);
// A field's decimal number; none where it is no such number.
std::optional<std::uint64_t> NumberField(const std::string& value);

// The open file's birth time as the records write it ("seconds.nanoseconds"); none where the
// file system tells none.
std::optional<std::string> BirthTextOf(int fd);

// A text as lowercase hex digits and back (a path may hold any byte but the record's line end).
std::string ToHex(std::string_view text);
std::optional<std::string> FromHex(std::string_view hex);

}  // namespace platform
