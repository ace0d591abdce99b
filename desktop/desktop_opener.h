// Opens a web address or a folder for the user at the desktop. Tarvolin runs as root on the real
// machine (disk commands need it); a browser or file manager started from there would run as
// root, with root's profile. When the process acts for another user, the opener is started as
// that user instead (runuser, with the user's home), in the session the window shows on.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "desktop/desktop_user.h"

namespace desktop {

struct OpenPlan {
    enum class Way {
        Directly,       // the process's own user: the desktop's usual handler
        AsDesktopUser,  // `program` `arguments` in `environment`
        Not,            // the desktop user is unknown: open nothing rather than open it as root
    };
    Way way = Way::Directly;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

// `target`: an http(s) address, or an absolute folder path. `runuserPath` is where runuser lies.
OpenPlan PlanOpen(const ProcessContext& context, const QString& target,
                  const QString& runuserPath = QStringLiteral("/usr/sbin/runuser"));

// Carries out PlanOpen for this process; false when nothing could be started.
bool OpenForDesktopUser(const QString& target);

// As above; `notOpened` runs when the desktop could not open `target`, so that the user can be
// shown it to open by hand: at once when no opener can be started or the desktop user is unknown,
// later when the opener (xdg-open, also behind runuser) ends with a failure, e.g. without a
// browser or file manager. Carried out through xdg-open where it is on the PATH, which then
// reports what it did; else through Qt, which only reports what it could not start.
void OpenForDesktopUser(const QString& target, std::function<void()> notOpened);

}  // namespace desktop
