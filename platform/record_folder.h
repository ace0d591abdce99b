// The folder in which the program keeps its records: of each test file it makes
// (platform/own_file_record.h) and of each folder it makes beside a name to remove it
// (platform/private_folder.h). Only the program's user may write it, so a record holds what the
// program wrote there and nothing a user could have put in its place; a record outlives a run
// that is killed, crashes or loses its power.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
    // Written whole beside the record, synced, then renamed over it: a power cut leaves the old
    // record or the new one. 0, or the errno that kept it from being written.
    int Write(const std::string& name, const std::string& text) const;
    void Remove(const std::string& name) const;
    // The names of the records that end in `suffix`.
    std::vector<std::string> Names(std::string_view suffix) const;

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
