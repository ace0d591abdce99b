// The user at the desktop, as opposed to the user the process runs as: when Tarvolin runs as root
// on behalf of someone (pkexec, sudo), per-user files such as the autostart entry and the
// single-instance socket belong to that someone. Everything is read through a ProcessContext, so
// that tests give a fake uid, environment and password database.
#pragma once

#include <sys/types.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace desktop {

// One entry of the password database.
struct UserRecord {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
    QString home;
};

// What the process knows about itself and the system's users.
struct ProcessContext {
    uid_t effectiveUid = 0;
    QProcessEnvironment environment;
    std::function<std::optional<UserRecord>(uid_t)> userById;
    std::function<std::optional<UserRecord>(const QString&)> userByName;

    // This process: geteuid, the process environment and the system's password database.
    static ProcessContext Current();
};

struct DesktopUser {
    UserRecord user;
    // True when the process runs as root for another user (pkexec or sudo): files written for
    // that user must be handed over to them.
    bool actingForOther = false;
};

// Running as root: the user named by PKEXEC_UID, else by SUDO_UID, else by SUDO_USER; without
// any of them (or when they name root) root itself. Not root: the process's own user. Empty when
// the password database does not know the user.
std::optional<DesktopUser> ResolveDesktopUser(const ProcessContext& context);

// Makes the desktop user the one whose rights decide where the program's folders go (an
// installed program's log; platform/folder_user.h). Both programs call it at start.
void JudgeFoldersForDesktopUser(const ProcessContext& context);

// The user's configuration folder: $XDG_CONFIG_HOME (an absolute path) for the process's own
// user, else <home>/.config. A process acting for another user ignores its own environment.
QString UserConfigFolder(const ProcessContext& context, const DesktopUser& user);

// The user's runtime folder: $XDG_RUNTIME_DIR (an absolute path) for the process's own user, else
// /run/user/<uid> when that folder exists, else <temp>/tarvolin-<uid>. In a usual session the
// user's own process and a root process acting for them get the same answer and so meet at the
// same socket.
QString UserRuntimeFolder(const ProcessContext& context, const DesktopUser& user);

// The user's download folder as the folders below their home: XDG_DOWNLOAD_DIR of
// <config>/user-dirs.dirs when it names a folder inside the home ("$HOME/Downloads" gives
// {"Downloads"}), else {"Downloads"}. A value that leaves the home, or holds "." or "..", is not
// taken: a root process writes there for the user.
QStringList UserDownloadFolderInHome(const ProcessContext& context, const DesktopUser& user);

// How files and folders are handed over to the desktop user when a root process writes them for
// that user. Tests give fakes; the system's lstat and lchown by default.
struct FileOwnership {
    std::function<std::optional<uid_t>(const QString& path)> ownerOf;
    std::function<bool(const QString& path, uid_t uid, gid_t gid)> changeOwner;

    static FileOwnership System();
};

}  // namespace desktop
