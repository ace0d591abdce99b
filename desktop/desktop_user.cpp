/*
 * Works out for whom the process acts and where that user's files belong. ProcessContext::Current
 * supplies the uid, the environment and the password lookups; ResolveDesktopUser turns them into a
 * DesktopUser, and the folder functions take that user with the same context. The actingForOther
 * flag decides their source: when set, paths are built from the password entry's home and uid
 * instead of HOME and the XDG variables. The folder functions only compute paths and create
 * nothing.
 */
#include "desktop/desktop_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "platform/folder_user.h"
#include "platform/small_file.h"

namespace desktop {
namespace {

// The lookups report an unknown user as a null entry without an error, which becomes an empty
// result here. The strings are copied, so the record outlives the caller's buffer.
std::optional<UserRecord> FromPasswd(const passwd* entry) {
    if (entry == nullptr) return std::nullopt;
    UserRecord record;
    record.uid = entry->pw_uid;
    record.gid = entry->pw_gid;
    record.name = QString::fromLocal8Bit(entry->pw_name);
    record.home = QString::fromLocal8Bit(entry->pw_dir);
    return record;
}

// sysconf answers -1 when the system names no limit; cast to size_t, that would ask the callers'
// vectors for an impossible size.
long PasswdBufferSize() {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return size > 0 ? size : 16384;
}

std::optional<UserRecord> SystemUserById(uid_t uid) {
    std::vector<char> buffer(static_cast<std::size_t>(PasswdBufferSize()));
    passwd entry{};
    passwd* found = nullptr;
    // Non-zero means the lookup itself failed. The strings in `entry` point into `buffer`, so
    // FromPasswd has to copy them before this function returns.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
    return FromPasswd(found);
}

std::optional<UserRecord> SystemUserByName(const QString& name) {
    std::vector<char> buffer(static_cast<std::size_t>(PasswdBufferSize()));
    passwd entry{};
    passwd* found = nullptr;
    const QByteArray encoded = name.toLocal8Bit();
    if (getpwnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &found) != 0) {
        return std::nullopt;
    }
    return FromPasswd(found);
}

// A uid written in decimal and nothing else; the environment of an elevated process is not
// trusted to be well formed.
std::optional<uid_t> ParseUid(const QString& text) {
    // Ten digits are enough for the largest uid, 4294967294.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // 0xFFFFFFFF is uid_t's -1, which chown reads as "leave the owner alone", so it cannot stand
    // for a user: 4294967294 passes, 4294967295 does not.
    if (!ok || value > 0xFFFFFFFEull) return std::nullopt;
    return static_cast<uid_t>(value);
}

// user-dirs.dirs holds a few lines; anything longer is not one.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

// A value of user-dirs.dirs: a shell word in double quotes, with backslash escapes.
QString UnquotedShellWord(const QString& word) {
    // A quote only toggles `quoted`, and a blank or # ends the word outside quotes only: "$HOME/My
    // Files" # note gives $HOME/My Files. $HOME stays as written for the caller to resolve, and a
    // lone backslash at the very end is kept.
    QString value;
    bool quoted = false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u'\\' && i + 1 < word.size()) {
            value += word[++i];
        } else if (!quoted && (c == u'#' || c.isSpace())) {
            break;
        } else {
            value += c;
        }
    }
    return value;
}

// Calling an empty std::function would throw, so a context without this lookup simply knows
// nobody.
std::optional<UserRecord> Lookup(const ProcessContext& context, uid_t uid) {
    return context.userById ? context.userById(uid) : std::nullopt;
}

// lstat reports the owner of a symbolic link itself, matching lchown below, which changes the link
// and not what it points to.
std::optional<uid_t> SystemOwnerOf(const QString& path) {
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

bool SystemChangeOwner(const QString& path, uid_t uid, gid_t gid) {
    return lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

}  // namespace

FileOwnership FileOwnership::System() {
    return FileOwnership{SystemOwnerOf, SystemChangeOwner};
}

ProcessContext ProcessContext::Current() {
    ProcessContext context;
    context.effectiveUid = geteuid();
    context.environment = QProcessEnvironment::systemEnvironment();
    context.userById = SystemUserById;
    context.userByName = SystemUserByName;
    return context;
}

std::optional<DesktopUser> ResolveDesktopUser(const ProcessContext& context) {
    const QProcessEnvironment& env = context.environment;
    // The first variable that parses settles the choice, even if its lookup finds nobody:
    // PKEXEC_UID=0 with SUDO_UID=1000 gives root, not user 1000.
    if (context.effectiveUid == 0) {
        std::optional<UserRecord> other;
        if (std::optional<uid_t> uid = ParseUid(env.value("PKEXEC_UID"))) {
            other = Lookup(context, *uid);
        } else if (std::optional<uid_t> sudoUid = ParseUid(env.value("SUDO_UID"))) {
            other = Lookup(context, *sudoUid);
        } else if (!env.value("SUDO_USER").isEmpty() && context.userByName) {
            other = context.userByName(env.value("SUDO_USER"));
        }
        // Root or an unknown user falls through to the process's own entry, with actingForOther
        // false.
        if (other && other->uid != 0) return DesktopUser{*other, true};
    }
    std::optional<UserRecord> self = Lookup(context, context.effectiveUid);
    if (!self) return std::nullopt;
    return DesktopUser{*self, false};
}

void JudgeFoldersForDesktopUser(const ProcessContext& context) {
    // Without a resolved user the platform's folder user stays as it was.
    if (const std::optional<DesktopUser> user = ResolveDesktopUser(context))
        platform::SetFolderUser(platform::FolderUserFor(user->user.uid));
}

QString UserConfigFolder(const ProcessContext& context, const DesktopUser& user) {
    if (!user.actingForOther) {
        const QString configured = context.environment.value("XDG_CONFIG_HOME");
        // An unset variable reads as an empty string, which is not absolute, so unset and relative
        // values both move on to the next source.
        if (QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
        const QString home = context.environment.value("HOME");
        if (QDir::isAbsolutePath(home)) return QDir::cleanPath(home + "/.config");
    }
    return QDir::cleanPath(user.user.home + "/.config");
}

QString UserRuntimeFolder(const ProcessContext& context, const DesktopUser& user) {
    if (!user.actingForOther) {
        const QString configured = context.environment.value("XDG_RUNTIME_DIR");
        if (QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
    }
    const QString systemFolder = QString("/run/user/%1").arg(user.user.uid);
    if (QFileInfo(systemFolder).isDir()) return systemFolder;
    return QDir::cleanPath(QDir::tempPath() + QString("/tarvolin-%1").arg(user.user.uid));
}

QStringList UserDownloadFolderInHome(const ProcessContext& context, const DesktopUser& user) {
    const QStringList fallback{QStringLiteral("Downloads")};
    const platform::SmallFile file = platform::ReadSmallFile(
        QFile::encodeName(UserConfigFolder(context, user) + "/user-dirs.dirs").toStdString(),
        kMaxUserDirsBytes);
    // Any problem reading the file, its size included, counts as no setting.
    if (file.problem != platform::SmallFile::Problem::None) return fallback;
    for (const QString& line : QString::fromUtf8(file.text).split(u'\n')) {
        const QString trimmed = line.trimmed();
        // The first line with this key decides; later ones are not read. The key with its equals
        // sign is 17 characters long, hence mid(17) below.
        if (!trimmed.startsWith(QLatin1String("XDG_DOWNLOAD_DIR="))) continue;
        const QString value = UnquotedShellWord(trimmed.mid(17));
        QString inHome;
        if (value.startsWith(QLatin1String("$HOME/"))) {
            inHome = value.mid(6);
        } else {
            // The closing slash keeps /home/ann2 from passing as a folder inside /home/ann.
            const QString home = QDir::cleanPath(user.user.home) + "/";
            if (!value.startsWith(home)) return fallback;
            inHome = value.mid(home.size());
        }
        // Empty parts are dropped, so $HOME//Media/In gives {"Media", "In"}, while a bare $HOME/
        // leaves no parts and takes the fallback.
        QStringList parts = inHome.split(u'/', Qt::SkipEmptyParts);
        const bool plain = std::none_of(parts.begin(), parts.end(), [](const QString& part) {
            return part == QLatin1String(".") || part == QLatin1String("..");
        });
        return plain && !parts.isEmpty() ? parts : fallback;
    }
    return fallback;
}

}  // namespace desktop
