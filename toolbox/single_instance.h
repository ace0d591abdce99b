// One Tarvolin per desktop user. The first start holds a lock file and listens on a local socket
// named "Tarvolin" in the user's runtime folder; a later start finds the lock taken, asks the
// running instance over the socket to restore its window, waits for its answer and then ends
// without a window of its own. A lock left by a crashed instance is taken over.
#pragma once

#include <sys/types.h>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "desktop/desktop_user.h"

namespace toolbox {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // Where the lock (<folder>/<name>.lock) and the socket (<folder>/<name>) lie. With
    // `handOverTo`, a root process gives both to the desktop user, whose own later start must be
    // able to reach them.
    struct Location {
        QString folder;
        QString name = QStringLiteral("Tarvolin");
        std::optional<desktop::UserRecord> handOverTo;
    };

    enum class Outcome {
        // This is the only instance: go on and create the window.
        First,
        // Another instance runs and has been asked to restore its window: end with 0.
        RestoredOther,
        // Another instance holds the lock but did not answer in time (it may still be starting):
        // end with 0 all the same.
        OtherDidNotAnswer,
        // The lock cannot be used at all (the folder cannot be made or belongs to someone else):
        // go on as the only instance, unguarded.
        Unguarded,
    };

    // The location for the desktop user (desktop_user.h).
    static Location ForDesktopUser(const desktop::ProcessContext& context);

    explicit SingleInstance(Location location, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the lock, or asks the instance holding it to restore itself, waiting at most
    // `answerWaitMs` for its acknowledgement.
    Outcome Claim(int answerWaitMs = 3000);

    // Asks a running instance to restore itself without touching the lock; false when none
    // listens or it does not answer in time. A start that is about to restart itself with other
    // rights asks this first, so that it neither asks for a password nor holds the lock that the
    // restarted program needs.
    bool AskRunningInstanceToRestore(int answerWaitMs = 3000) const;

    // The exit code of a start that found another instance (0, as the start-up returns).
    static constexpr int kSecondStartExitCode = 0;

    QString SocketPath() const;
    QString LockPath() const;
    bool IsListening() const;

  signals:
    // A later start asked this instance to bring its window back.
    void restoreRequested();

  private:
    bool PrepareFolder() const;
    bool Listen();
    void AnswerNextConnection();
    bool AskOtherToRestore(int answerWaitMs) const;

    Location location;
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<QLocalServer> server;
};

}  // namespace toolbox
