/*
 * Restarts the program as root through pkexec and carries the desktop session's settings across.
 * PlanElevation decides from the facts gathered in an ElevationContext, and RestartElevated
 * carries out the plan with the runner it is given and turns the result into an exit code and a
 * message. Because pkexec starts programs with a minimal environment, the settings travel as
 * command-line options; the restarted process checks them again by the same rules and puts them
 * into its environment. ApplySessionEnvironment therefore has to run before anything there
 * connects to the display or session bus.
 */
#include "toolbox/elevation.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

namespace toolbox {
namespace {

// pkexec's exit codes when the program did not run: 126 the user dismissed the dialog, 127 not
// authorized or an error.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
constexpr int kFailureExitCode = 1;
constexpr qsizetype kLongestValue = 4096;

// Both sides work from one table of these: the sender picks its variables from it, and the
// restarted process accepts no name outside it.
struct HandedOverVariable {
    const char* name;
    bool isPath;  // must be an absolute path without ".."
};

// What a window program needs of the desktop session it shows on.
constexpr HandedOverVariable kHandedOver[] = {
    {"DISPLAY", false},
    {"XAUTHORITY", true},
    {"WAYLAND_DISPLAY", false},
    {"XDG_RUNTIME_DIR", true},
    {"DBUS_SESSION_BUS_ADDRESS", false},
};

const HandedOverVariable* FindHandedOver(const QString& name) {
    for (const HandedOverVariable& variable : kHandedOver) {
        if (name == QLatin1String(variable.name)) return &variable;
    }
    return nullptr;
}

// The comparison refuses paths that cleanPath would shorten, such as "/run//user", "/run/./user"
// or "/run/user/"; the second test refuses any ".." component still left.
bool IsCleanAbsolutePath(const QString& value) {
    return value.startsWith(u'/') && QDir::cleanPath(value) == value &&
           !value.split(u'/').contains(QStringLiteral(".."));
}

bool IsAcceptableValue(const HandedOverVariable& variable, const QString& value) {
    if (value.isEmpty() || value.size() > kLongestValue) return false;
    for (QChar c : value) {
        // Refuses control characters, line breaks and tabs among them, and DEL.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    }
    if (variable.isPath) return IsCleanAbsolutePath(value);
    // A Wayland display is a socket name in the runtime folder or a full path to one.
    if (QLatin1String(variable.name) == QLatin1String("WAYLAND_DISPLAY") && value.contains(u'/')) {
        return IsCleanAbsolutePath(value);
    }
    return true;
}

QString FindSystemPkexec() {
    // The fixed folders come first, so that another pkexec earlier in the user's PATH is not
    // preferred; PATH is searched only when they hold none.
    const QString system = QStandardPaths::findExecutable(
        QStringLiteral("pkexec"),
        {QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/local/bin")});
    if (!system.isEmpty()) return system;
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

}  // namespace

ElevationContext ElevationContext::Current(const platform::MachineChoice& machine) {
    ElevationContext context;
    context.simulatedMachine = machine.IsSimulated();
    context.effectiveUid = geteuid();
    context.environment = QProcessEnvironment::systemEnvironment();
    context.programPath = QCoreApplication::applicationFilePath();
    // Stored, not called: the search runs only if PlanElevation gets as far as needing pkexec.
    context.findPkexec = FindSystemPkexec;
    return context;
}

QString PkexecMissingText() {
    return QStringLiteral(
        "Tarvolin needs administrator rights to reach the drives, but pkexec (polkit) was not "
        "found. Install polkit, or start Tarvolin as root.");
}

QString AuthorizationRefusedText() {
    return QStringLiteral(
        "Tarvolin needs administrator rights to reach the drives. The authorization was refused "
        "or cancelled, so Tarvolin ends.");
}

QString StillWithoutRightsText() {
    return QStringLiteral(
        "Tarvolin was restarted through pkexec but still runs without administrator rights, so "
        "it cannot reach the drives and ends.");
}

ElevationPlan PlanElevation(const ElevationContext& context) {
    ElevationPlan plan;
    if (context.simulatedMachine) return plan;
    if (context.effectiveUid == 0) return plan;
    // Started by pkexec and still not root: restarting again would only ask again, forever.
    if (context.environment.contains(QStringLiteral("PKEXEC_UID"))) {
        plan.step = ElevationPlan::Step::Fail;
        plan.failure = StillWithoutRightsText();
        return plan;
    }
    // A finder that is not set counts as pkexec not being found.
    const QString pkexec = context.findPkexec ? context.findPkexec() : QString();
    if (pkexec.isEmpty()) {
        plan.step = ElevationPlan::Step::Fail;
        plan.failure = PkexecMissingText();
        return plan;
    }
    plan.step = ElevationPlan::Step::RestartThroughPkexec;
    plan.program = pkexec;
    // pkexec takes the program to run as its first argument and passes the rest on to it, so the
    // path must come before the session options.
    plan.arguments << context.programPath << SessionEnvironmentArguments(context.environment);
    return plan;
}

ProcessRun RunAndWait(const QString& program, const QStringList& arguments) {
    QProcess process;
    // The child shares this process's output, error and input, so its messages appear where this
    // program was started.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, arguments);
    ProcessRun run;
    if (!process.waitForStarted(-1)) return run;
    run.started = true;
    // No time limit: the wait covers both the authorization dialog and the whole run of the
    // restarted program.
    process.waitForFinished(-1);
    // After a crash the exit code means nothing, so a reader of the result has to look at crashed
    // first, as RestartElevated does.
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    return run;
}

ElevationOutcome RestartElevated(const ElevationPlan& plan, const ProcessRunner& runner) {
    ElevationOutcome outcome;
    if (plan.step == ElevationPlan::Step::Fail) {
        outcome.exitCode = kFailureExitCode;
        outcome.failure = plan.failure;
        return outcome;
    }
    // Any other step starts nothing and returns the outcome as constructed.
    if (plan.step != ElevationPlan::Step::RestartThroughPkexec) return outcome;
    const ProcessRun run = runner(plan.program, plan.arguments);
    if (!run.started) {
        outcome.exitCode = kFailureExitCode;
        outcome.failure = PkexecMissingText();
    } else if (run.crashed) {
        // The restarted program showed its own trouble; nothing more to say here.
        outcome.exitCode = kFailureExitCode;
    } else if (run.exitCode == kPkexecDismissed || run.exitCode == kPkexecNotAuthorized) {
        // pkexec's own codes are not passed on: 126 and 127 both end as 1, with the refusal text.
        outcome.exitCode = kFailureExitCode;
        outcome.failure = AuthorizationRefusedText();
    } else {
        // The restarted program's code becomes this one's: if it ends with 3, the outcome is 3.
        outcome.exitCode = run.exitCode;
    }
    return outcome;
}

QStringList SessionEnvironmentArguments(const QProcessEnvironment& environment) {
    QStringList arguments;
    for (const HandedOverVariable& variable : kHandedOver) {
        const QString name = QLatin1String(variable.name);
        if (!environment.contains(name)) continue;
        const QString value = environment.value(name);
        // A missing or refused variable is left out without an error; the restarted program then
        // simply runs without it.
        if (!IsAcceptableValue(variable, value)) continue;
        arguments << QLatin1String(kSessionEnvironmentOption) + name + u'=' + value;
    }
    return arguments;
}

QStringList AcceptedSessionEnvironment(const QStringList& arguments,
                                       const desktop::ProcessContext& context) {
    QStringList accepted;
    // Settings are taken from the command line only in a root process that pkexec started. Any
    // other process, one started directly as root included, keeps the environment it already has.
    if (context.effectiveUid != 0) return accepted;
    if (!context.environment.contains(QStringLiteral("PKEXEC_UID"))) return accepted;
    const QString option = QLatin1String(kSessionEnvironmentOption);
    for (const QString& argument : arguments) {
        if (!argument.startsWith(option)) continue;
        const QString pair = argument.mid(option.size());
        const qsizetype equals = pair.indexOf(u'=');
        // Covers both a missing equals sign (-1) and an empty name (0).
        if (equals <= 0) continue;
        const HandedOverVariable* variable = FindHandedOver(pair.left(equals));
        // The value is everything after the first equals sign, so
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus" keeps its second one. The
        // sender's checks are repeated because the arguments need not come from it.
        if (variable == nullptr || !IsAcceptableValue(*variable, pair.mid(equals + 1))) continue;
        accepted << pair;
    }
    return accepted;
}

// Works on the raw argv, so it needs no application object and can run before one is made.
void ApplySessionEnvironment(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    for (const QString& pair :
         AcceptedSessionEnvironment(arguments, desktop::ProcessContext::Current())) {
        // Always found: AcceptedSessionEnvironment lets through only pairs with a name before the
        // equals sign.
        const qsizetype equals = pair.indexOf(u'=');
        qputenv(pair.left(equals).toLocal8Bit().constData(), pair.mid(equals + 1).toLocal8Bit());
    }
}

}  // namespace toolbox
