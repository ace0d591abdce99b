#include "desktop/desktop_opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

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

bool OpenForDesktopUser(const QString& target) {
    QString runuser = QStringLiteral("/usr/sbin/runuser");
    if (!QFileInfo(runuser).isExecutable()) runuser = QStringLiteral("/sbin/runuser");
    const OpenPlan plan = PlanOpen(ProcessContext::Current(), target, runuser);
    switch (plan.way) {
        case OpenPlan::Way::Directly: {
            const QUrl url = target.startsWith(u'/') ? QUrl::fromLocalFile(target) : QUrl(target);
            return QDesktopServices::openUrl(url);
        }
        case OpenPlan::Way::AsDesktopUser: {
            QProcess process;
            process.setProgram(plan.program);
            process.setArguments(plan.arguments);
            process.setProcessEnvironment(plan.environment);
            return process.startDetached();
        }
        case OpenPlan::Way::Not:
            break;
    }
    return false;
}

}  // namespace desktop
