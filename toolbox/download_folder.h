// Where the firmware package goes, and writing it there safely. Tarvolin runs as root: the
// package must land in the folder chosen, belong to the user it is for, and never be steered
// elsewhere by a link that someone placed on the way.
//
// A program run from its build or an unpacked folder keeps "download" beside itself; an installed
// one (its folder belongs to the system) writes to the desktop user's download folder,
// <XDG download folder>/Tarvolin. Folders below a trusted starting point (the program's folder,
// the user's home) are made when missing and opened without following links; what the program
// makes for another user is handed to that user.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/desktop_user.h"

namespace toolbox {

// A place for the package: a trusted folder and the folders below it.
struct DownloadPlace {
    QString base;
    QStringList below;
    // Whom the folders made and the package belong to; empty: the process's own user.
    std::optional<desktop::UserRecord> owner;

    QString Path() const;
};

// "download" beside the program.
DownloadPlace DownloadPlaceBesideProgram(const QString& programFolder,
                                         const std::optional<desktop::UserRecord>& owner);
// <the desktop user's download folder>/Tarvolin.
DownloadPlace UsersDownloadPlace(const desktop::ProcessContext& context,
                                 const desktop::DesktopUser& user);
// The places to try in order: beside the program unless it is installed, then the user's.
std::vector<DownloadPlace> DownloadPlaces(const QString& programFolder,
                                          const desktop::ProcessContext& context);

// A download folder held open: what is written into it lands there even if its path is changed
// meanwhile.
class DownloadFolder {
  public:
    // Opens `place`, making the missing folders below its base. Null, with nothing made beyond
    // what could be, when a folder below the base is a link or no folder, belongs to neither the
    // owner nor the process, or cannot be written.
    static std::shared_ptr<DownloadFolder> Open(const DownloadPlace& place);
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    const QString& Path() const { return path; }
    int Descriptor() const { return descriptor; }
    const std::optional<desktop::UserRecord>& Owner() const { return owner; }
    // Bytes an ordinary user may still write on the folder's file system (root's reserve is not
    // counted); -1 when unknown (the download is then bound by its cap alone).
    qint64 AvailableBytes() const;

  private:
    DownloadFolder(int descriptor, QString path, std::optional<desktop::UserRecord> owner);

    int descriptor;
    QString path;
    std::optional<desktop::UserRecord> owner;
};

// The package while it arrives: a hidden partial file in the folder that takes the package's
// name only when it is whole (replacing a file or a link of that name, never writing through a
// link), and is deleted otherwise.
class DownloadFile {
  public:
    DownloadFile(std::shared_ptr<const DownloadFolder> folder, QString name);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    bool Open();
    bool Write(const QByteArray& data);
    // Gives the partial file the package's name; false (and the partial file deleted) when it
    // cannot.
    bool Commit();
    // Deletes the partial file.
    void Cancel();

  private:
    std::shared_ptr<const DownloadFolder> folder;
    QString name;
    QByteArray partialName;
    int descriptor = -1;
};

}  // namespace toolbox
