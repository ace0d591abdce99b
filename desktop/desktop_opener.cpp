#include "desktop/desktop_opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

namespace desktop {

namespace {

// Root started by pkexec or sudo on behalf of a user other than root.
bool StartedForSomeoneElse(const ProcessContext& context) {
    if (context.effectiveUid != 0) return false;
    const QProcessEnvironment& env = context.environment;
    for (const char* uidVariable : {"PKEXEC_UID", "SUDO_UID"}) {
        const QString uid = env.value(QLatin1String(uidVariable));
        if (!uid.isEmpty() && uid != QLatin1String("0")) return true;
    }
    const QString sudoUser = env.value(QStringLiteral("SUDO_USER"));
    return !sudoUser.isEmpty() && sudoUser != QLatin1String("root");
}

// Runs `program` without tying it to this process (no pipes: it and what it starts may outlive
// the program) and calls `failed` when it cannot start or ends with a failure.
void StartWatched(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment, std::function<void()> failed) {
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // Its complaints go where the program's own do.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) failed();
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         failed();
                         process->deleteLater();
                     });
    process->start();
}

}  // namespace

OpenPlan PlanOpen(const ProcessContext& context, const QString& target,
                  const QString& runuserPath) {
    OpenPlan plan;
    const std::optional<DesktopUser> desktopUser = ResolveDesktopUser(context);
    // A user the password database does not know must not get a browser running as root.
    if (!desktopUser || (StartedForSomeoneElse(context) && !desktopUser->actingForOther)) {
        plan.way = OpenPlan::Way::Not;
        return plan;
    }
    if (!desktopUser->actingForOther) return plan;

    plan.way = OpenPlan::Way::AsDesktopUser;
    plan.program = runuserPath;
    // "--" ends runuser's options; xdg-open takes the target as its only argument.
    plan.arguments = {QStringLiteral("-u"), desktopUser->user.name, QStringLiteral("--"),
                      QStringLiteral("xdg-open"), target};
    // The session's display and bus variables stay; who the user is and where their profile
    // lies come from the user, not from root.
    plan.environment = context.environment;
    plan.environment.insert(QStringLiteral("HOME"), desktopUser->user.home);
    plan.environment.insert(QStringLiteral("USER"), desktopUser->user.name);
    plan.environment.insert(QStringLiteral("LOGNAME"), desktopUser->user.name);
    return plan;
}

void OpenForDesktopUser(const QString& target, std::function<void()> notOpened) {
    QString runuser = QStringLiteral("/usr/sbin/runuser");
    if (!QFileInfo(runuser).isExecutable()) runuser = QStringLiteral("/sbin/runuser");
    const OpenPlan plan = PlanOpen(ProcessContext::Current(), target, runuser);
    switch (plan.way) {
        case OpenPlan::Way::Directly: {
            const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
            if (!xdgOpen.isEmpty()) {
                StartWatched(xdgOpen, {target}, QProcessEnvironment::systemEnvironment(),
                             std::move(notOpened));
                return;
            }
            const QUrl url = target.startsWith(u'/') ? QUrl::fromLocalFile(target) : QUrl(target);
            if (!QDesktopServices::openUrl(url)) notOpened();
            return;
        }
        case OpenPlan::Way::AsDesktopUser:
            StartWatched(plan.program, plan.arguments, plan.environment, std::move(notOpened));
            return;
        case OpenPlan::Way::Not:
            break;
    }
    notOpened();
}

bool OpenForDesktopUser(const QString& target) {
    // Only a failure reported at once counts; a later one finds the answer given.
    auto failed = std::make_shared<bool>(false);
    OpenForDesktopUser(target, [failed] { *failed = true; });
    return !*failed;
}

}  // namespace desktop
