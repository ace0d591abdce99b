/*
 * Lets one process per location act as the running instance and lets later ones reach it. Claim
 * checks the folder, then tries the lock: the winner opens the socket through Listen, and a loser
 * becomes a client that repeats its question until the wait is over. On the winner's side
 * AnswerNextConnection runs from the event loop, turns a request line into the restoreRequested
 * signal and writes the acknowledgement back. The lock decides who is first; the socket only
 * carries the question, so it is touched for listening only while the lock is held.
 */
#include "toolbox/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <utility>

namespace toolbox {
namespace {

const char kRestoreRequest[] = "restore\n";
const char kRestoreAnswer[] = "ok";
// A connection that says nothing is dropped after this long, so that it cannot pile up.
constexpr int kIdleConnectionMs = 5000;

}  // namespace

// Without a desktop user the folder falls back to one under the temporary path that carries the
// effective uid, so that two users do not share it. The owner to hand over to is set only when
// this process acts for someone else.
SingleInstance::Location SingleInstance::ForDesktopUser(const desktop::ProcessContext& context) {
    Location location;
    const std::optional<desktop::DesktopUser> user = desktop::ResolveDesktopUser(context);
    if (!user) {
        location.folder =
            QDir::cleanPath(QDir::tempPath() + QString("/tarvolin-%1").arg(context.effectiveUid));
        return location;
    }
    location.folder = desktop::UserRuntimeFolder(context, *user);
    if (user->actingForOther) location.handOverTo = user->user;
    return location;
}

SingleInstance::SingleInstance(Location location, QObject* parent)
    : QObject(parent), location(std::move(location)) {}

// The socket closes while the lock is still held. The other way round, a new start could take the
// lock and open its own socket at the same path, which this close would then remove.
SingleInstance::~SingleInstance() {
    if (server) server->close();
    if (lock) lock->unlock();
}

QString SingleInstance::SocketPath() const {
    return location.folder + "/" + location.name;
}

QString SingleInstance::LockPath() const {
    return SocketPath() + ".lock";
}

bool SingleInstance::IsListening() const {
    return server && server->isListening();
}

bool SingleInstance::PrepareFolder() const {
    const QByteArray path = QFile::encodeName(location.folder);
    if (!QFileInfo::exists(location.folder)) {
        // Only the fallback under the temporary folder is ever missing; it must be private.
        if (!QDir().mkpath(QFileInfo(location.folder).path())) return false;
        // mkdir also fails when something has appeared at the path since the check, so a folder
        // made by another process in between is not adopted here.
        if (mkdir(path.constData(), 0700) != 0) return false;
        if (location.handOverTo &&
            lchown(path.constData(), location.handOverTo->uid, location.handOverTo->gid) != 0) {
            return false;
        }
    }
    // A folder that another user made in a shared place could steer the lock and the socket.
    struct stat info {};
    // lstat does not follow a link, so a symbolic link at this path is refused even when it leads
    // to a proper folder.
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    const uid_t expected = location.handOverTo ? location.handOverTo->uid : geteuid();
    // The process's own uid is accepted beside the desktop user's, since a root process may find a
    // folder that belongs to root.
    return info.st_uid == expected || info.st_uid == geteuid();
}

SingleInstance::Outcome SingleInstance::Claim(int answerWaitMs) {
    if (!PrepareFolder()) return Outcome::Unguarded;
    lock = std::make_unique<QLockFile>(LockPath());
    // Only a holder that no longer runs makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    // A wait of 0 makes this a single try. First is returned even if Listen fails; IsListening
    // tells the two cases apart.
    if (lock->tryLock(0)) {
        if (location.handOverTo) {
            const QByteArray path = QFile::encodeName(LockPath());
            (void)lchown(path.constData(), location.handOverTo->uid, location.handOverTo->gid);
        }
        Listen();
        return Outcome::First;
    }
    // LockFailedError means that another process holds the lock. Other errors, such as a missing
    // permission, say nothing about a second instance, so the start goes on unguarded.
    if (lock->error() != QLockFile::LockFailedError) {
        lock.reset();
        return Outcome::Unguarded;
    }
    lock.reset();
    // The holder may have taken the lock but not yet opened its socket: keep trying until the
    // wait is over.
    QDeadlineTimer deadline(answerWaitMs);
    for (;;) {
        // Asked at least once, even with a wait of 0. If each connection is refused at once, the
        // 50 ms pause gives roughly 60 tries in the default 3000 ms.
        if (AskOtherToRestore(static_cast<int>(deadline.remainingTime()))) {
            return Outcome::RestoredOther;
        }
        if (deadline.hasExpired()) return Outcome::OtherDidNotAnswer;
        QThread::msleep(50);
    }
}

bool SingleInstance::AskRunningInstanceToRestore(int answerWaitMs) const {
    return AskOtherToRestore(answerWaitMs);
}

bool SingleInstance::Listen() {
    // We hold the lock, so a socket file that is there was left by a holder that died.
    QLocalServer::removeServer(SocketPath());
    server = std::make_unique<QLocalServer>();
    // Must be set before listen, which creates the socket file with these rights. They admit the
    // file's owner only, hence the change of owner below when acting for another user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(SocketPath())) {
        server.reset();
        return false;
    }
    if (location.handOverTo) {
        const QByteArray path = QFile::encodeName(SocketPath());
        (void)lchown(path.constData(), location.handOverTo->uid, location.handOverTo->gid);
    }
    connect(server.get(), &QLocalServer::newConnection, this,
            &SingleInstance::AnswerNextConnection);
    return true;
}

void SingleInstance::AnswerNextConnection() {
    while (QLocalSocket* connection = server->nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        // The connection is the timer's context object, so the call is dropped if the connection
        // is deleted first.
        QTimer::singleShot(kIdleConnectionMs, connection, [connection] { connection->abort(); });
        const auto answer = [this, connection] {
            if (!connection->canReadLine()) {
                // A request may arrive in pieces, so an incomplete line waits for the next
                // readyRead; more than 64 bytes without a line end cannot be the request.
                if (connection->bytesAvailable() > 64) connection->abort();
                return;
            }
            const QByteArray request = connection->readLine().trimmed();
            // trimmed took the line end off, so it is put back for the comparison: "restore"
            // becomes "restore\n".
            if (request + "\n" == kRestoreRequest) {
                emit restoreRequested();
                connection->write(kRestoreAnswer);
                connection->write("\n");
                connection->flush();
            }
            // One line per connection, known or not. Closing this way still sends an answer
            // waiting to be written.
            connection->disconnectFromServer();
        };
        connect(connection, &QLocalSocket::readyRead, this, answer);
        // Bytes that came before readyRead was connected would raise no new signal, so they are
        // handled here.
        if (connection->bytesAvailable() > 0) answer();
    }
}

bool SingleInstance::AskOtherToRestore(int answerWaitMs) const {
    // One deadline covers connecting, writing and reading: if connecting takes 1000 of 3000 ms,
    // 2000 are left for the rest. The waits block and need no event loop, so this works before one
    // runs.
    QDeadlineTimer deadline(answerWaitMs);
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
    socket.write(kRestoreRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired()) return false;
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
    }
    return socket.readLine().trimmed() == kRestoreAnswer;
}

}  // namespace toolbox
