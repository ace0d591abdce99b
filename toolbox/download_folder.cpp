/*
 * Picks candidate folders for the package, opens one as a directory descriptor and writes the
 * package through it. DownloadFolder::Open walks from the base one name at a time, each opened
 * relative to the folder before, and DownloadFile then creates, renames and deletes relative to
 * the final descriptor, so no later step looks up the full path again. The file shares ownership
 * of the folder, which keeps that descriptor open as long as the file needs it. The order is Open,
 * Write as often as needed, then Commit; whatever is not committed is deleted by the destructor.
 */
#include "toolbox/download_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>

#include "disklib/program_folders.h"

namespace toolbox {

namespace {

constexpr const char* kProgramSubfolder = "Tarvolin";

QString HomeOf(const desktop::ProcessContext& context, const desktop::DesktopUser& user) {
    // When the program acts for another user, HOME may still name the home of the process's own
    // user, so the account record decides. A missing or relative HOME falls back to the record
    // too.
    if (!user.actingForOther) {
        const QString home = context.environment.value(QStringLiteral("HOME"));
        if (QDir::isAbsolutePath(home)) return QDir::cleanPath(home);
    }
    return QDir::cleanPath(user.user.home);
}

// A folder name below a trusted folder: one plain path component.
bool PlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/');
}

// Opens the folder `name` in `parent`, making it when missing, without following a link.
int OpenBelow(int parent, const QString& name, const std::optional<desktop::UserRecord>& owner) {
    if (!PlainName(name)) return -1;
    const QByteArray encoded = QFile::encodeName(name);
    // An entry that already exists is no failure yet: openat below decides whether it is a real
    // folder, and made records whether this call created it.
    const bool made = ::mkdirat(parent, encoded.constData(), 0755) == 0;
    if (!made && errno != EEXIST) return -1;
    // The owner check and the change of owner below use this descriptor, not the name, so they
    // apply to the very folder that was opened even if the name is replaced meanwhile.
    const int folder =
        ::openat(parent, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return -1;
    struct stat info {};
    bool usable = ::fstat(folder, &info) == 0;
    if (usable && made && owner) {
        usable = ::fchown(folder, owner->uid, owner->gid) == 0;
    } else if (usable && !made) {
        // Someone else's folder is not written into for the user.
        usable = info.st_uid == ::geteuid() || (owner && info.st_uid == owner->uid);
    }
    if (!usable) {
        ::close(folder);
        return -1;
    }
    return folder;
}

}  // namespace

QString DownloadPlace::Path() const {
    QString path = base;
    for (const QString& name : below) path += QLatin1Char('/') + name;
    return QDir::cleanPath(path);
}

DownloadPlace DownloadPlaceBesideProgram(const QString& programFolder,
                                         const std::optional<desktop::UserRecord>& owner) {
    return {programFolder, {QStringLiteral("download")}, owner};
}

DownloadPlace UsersDownloadPlace(const desktop::ProcessContext& context,
                                 const desktop::DesktopUser& user) {
    QStringList below = desktop::UserDownloadFolderInHome(context, user);
    below.append(QLatin1String(kProgramSubfolder));
    std::optional<desktop::UserRecord> owner;
    // Left empty when the user is the process's own: what the process makes belongs to that user
    // anyway.
    if (user.actingForOther) owner = user.user;
    return {HomeOf(context, user), below, owner};
}

std::vector<DownloadPlace> DownloadPlaces(const QString& programFolder,
                                          const desktop::ProcessContext& context) {
    const std::optional<desktop::DesktopUser> user = desktop::ResolveDesktopUser(context);
    // Without knowing whom the package is for, it is not written for anyone.
    if (!user) return {};
    // The folder is judged with the desktop user's uid and gid, which differ from the process's
    // own when it acts for someone else.
    FolderUser judged = FolderUserFor(user->user.uid);
    judged.gid = user->user.gid;
    std::vector<DownloadPlace> places;
    if (!IsSystemFolder(programFolder.toStdString(), judged)) {
        std::optional<desktop::UserRecord> owner;
        if (user->actingForOther) owner = user->user;
        places.push_back(DownloadPlaceBesideProgram(programFolder, owner));
    }
    places.push_back(UsersDownloadPlace(context, *user));
    return places;
}

// ---- DownloadFolder

DownloadFolder::DownloadFolder(int descriptor, QString path,
                               std::optional<desktop::UserRecord> owner)
    : descriptor(descriptor), path(std::move(path)), owner(std::move(owner)) {}

DownloadFolder::~DownloadFolder() {
    ::close(descriptor);
}

std::shared_ptr<DownloadFolder> DownloadFolder::Open(const DownloadPlace& place) {
    // Links in the base's own path are followed; the refusal of links starts with the names below
    // it.
    int folder =
        ::open(QFile::encodeName(place.base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return nullptr;
    for (const QString& name : place.below) {
        // Once the next folder has been tried, the previous one is no longer needed. Closing it
        // before the check leaves no descriptor open on failure and exactly one after each
        // successful pass.
        const int next = OpenBelow(folder, name, place.owner);
        ::close(folder);
        if (next < 0) return nullptr;
        folder = next;
    }
    // AT_EACCESS tests the effective user's rights, which also govern the later file creation;
    // without it the real user's would be tested.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        ::close(folder);
        return nullptr;
    }
    return std::shared_ptr<DownloadFolder>(new DownloadFolder(folder, place.Path(), place.owner));
}

qint64 DownloadFolder::AvailableBytes() const {
    struct statvfs fileSystem {};
    if (::fstatvfs(descriptor, &fileSystem) != 0) return -1;
    // Blocks are counted in units of f_frsize: 2000000 blocks of 4096 bytes are 8192000000 bytes,
    // more than 32 bits hold, so both factors are widened first.
    return static_cast<qint64>(fileSystem.f_bavail) * static_cast<qint64>(fileSystem.f_frsize);
}

// ---- DownloadFile

DownloadFile::DownloadFile(std::shared_ptr<const DownloadFolder> folder, QString name)
    : folder(std::move(folder)), name(std::move(name)) {}

DownloadFile::~DownloadFile() {
    Cancel();
}

bool DownloadFile::Open() {
    // A second Open while the file is open would lose the first descriptor and the name of its
    // partial file.
    if (descriptor >= 0 || !folder || !PlainName(name)) return false;
    // O_EXCL makes an existing name fail with EEXIST, and only then is another random name tried.
    // For "fw.zip" and the random number 0x1a2b the name is ".fw.zip.00001a2b.part".
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        partialName = QFile::encodeName(
            QStringLiteral(".%1.%2.part")
                .arg(name)
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        descriptor = ::openat(folder->Descriptor(), partialName.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        // Nothing was created, and the last name tried may be someone else's file: clearing it
        // keeps Cancel from deleting that.
        partialName.clear();
        return false;
    }
    if (const auto& owner = folder->Owner();
        owner && ::fchown(descriptor, owner->uid, owner->gid) != 0) {
        Cancel();
        return false;
    }
    return true;
}

bool DownloadFile::Write(const QByteArray& data) {
    if (descriptor < 0) return false;
    qsizetype written = 0;
    while (written < data.size()) {
        // A write may take fewer bytes than asked: if 4 of 10 are taken, the next pass offers the
        // remaining 6.
        const ssize_t count = ::write(descriptor, data.constData() + written,
                                      static_cast<std::size_t>(data.size() - written));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += count;
    }
    return true;
}

bool DownloadFile::Commit() {
    if (descriptor < 0) return false;
    // The contents are flushed before the rename, so that the package's name does not end up on
    // data that never reached the disk.
    const bool stored = ::fsync(descriptor) == 0;
    ::close(descriptor);
    // Keeps Cancel below from closing the same number again, which could by then belong to another
    // file.
    descriptor = -1;
    // The rename replaces whatever has the name, a link included, without following it.
    if (stored && ::renameat(folder->Descriptor(), partialName.constData(), folder->Descriptor(),
                             QFile::encodeName(name).constData()) == 0) {
        // Leaves the destructor's Cancel nothing to delete.
        partialName.clear();
        return true;
    }
    Cancel();
    return false;
}

// May be called repeatedly, since both members are reset. The folder is used only when a partial
// name is set, and Open sets one only after checking that there is a folder.
void DownloadFile::Cancel() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    if (!partialName.isEmpty()) ::unlinkat(folder->Descriptor(), partialName.constData(), 0);
    partialName.clear();
}

}  // namespace toolbox
