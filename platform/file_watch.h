// Follows one file of the host by its name: writes to it, and its replacement by another file of
// the same name. Editors often save by writing a new file and renaming it over the old one, which
// ends a watch of the old file alone; the watch of its folder sees the new one arrive.
#pragma once

#include <string>

namespace platform {

class FileWatch {
  public:
    explicit FileWatch(std::string path);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // False when the file's folder cannot be watched.
    bool Start();
    // Ready to read when notifications wait; -1 before Start.
    int Descriptor() const { return fd_; }
    // Reads every notification that waits; true when one concerns the file.
    bool TakeChanges();

  private:
    void WatchFile();

    std::string path_;
    std::string name_;  // the file's name within its folder
    int fd_ = -1;
    int folderWatch_ = -1;
    int fileWatch_ = -1;
};

}  // namespace platform
