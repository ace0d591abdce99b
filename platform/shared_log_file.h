// A text log that two programs may write at once (Tarvolin and Tarvolin_check keep the same
// device event log). A writer empties the file only when it finds no other writer holding it
// (an advisory lock, held for as long as the log is open), and appends every line in one write,
// so that neither program wipes out or cuts into the lines of the other.
#pragma once

#include <string>

namespace platform {

class SharedLogFile {
  public:
    SharedLogFile() = default;
    ~SharedLogFile();
    SharedLogFile(const SharedLogFile&) = delete;
    SharedLogFile& operator=(const SharedLogFile&) = delete;

    // Opens `filePath` for appending, creating it when missing; empties it first unless another
    // open SharedLogFile (of this or another process) holds it. False, and the log stays
    // closed, when it cannot be opened.
    bool Open(const std::string& filePath);
    bool IsOpen() const { return descriptor >= 0; }
    const std::string& FilePath() const { return path; }

    // Appends `text` in one write and hands it to the system at once. False when it did not all
    // reach the file; nothing is written while the log is closed.
    bool Append(const std::string& text);
    void Close();

  private:
    int descriptor = -1;
    std::string path;
};

}  // namespace platform
