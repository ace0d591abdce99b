// Root rights on the real machine: when Tarvolin restarts itself through pkexec, what it passes
// on, how the restart's end is told, and which session variables the restarted program takes.
#include "toolbox/elevation.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using toolbox::ElevationContext;
using toolbox::ElevationPlan;
using toolbox::ProcessRun;

using Step = ElevationPlan::Step;

// Builds what PlanElevation looks at without touching the real process. An empty `pkexec` stands
// for a machine where the search finds none.
ElevationContext Context(uid_t uid, std::map<QString, QString> environment, QString pkexec,
                         bool simulatedMachine = false) {
    ElevationContext context;
    context.simulatedMachine = simulatedMachine;
    context.effectiveUid = uid;
    for (const auto& [key, value] : environment) context.environment.insert(key, value);
    context.programPath = "/opt/Tarvolin/Tarvolin";
    // The path is captured by value, since the function is called after this helper and its
    // parameter are gone.
    context.findPkexec = [pkexec] { return pkexec; };
    return context;
}

// HOME and LD_PRELOAD are there to be left out: the tests that use this session expect the three
// display variables and nothing else to be passed on.
const std::map<QString, QString> kX11Session = {
    {"DISPLAY", ":0"},
    {"XAUTHORITY", "/run/user/1000/xauth_Qm1x"},
    {"XDG_RUNTIME_DIR", "/run/user/1000"},
    {"HOME", "/home/alice"},
    {"LD_PRELOAD", "/home/alice/evil.so"},
};

TEST(ElevationPlan, DecisionFollowsTheMachineTheRightsAndPkexec) {
    struct Case {
        const char* name;
        bool simulated;
        uid_t uid;
        std::map<QString, QString> environment;
        QString pkexec;
        Step step;
        QString failure;
    };
    // The rows fix the order of the questions. A simulated machine or root runs here whether or
    // not pkexec exists. For another user, PKEXEC_UID tells that a restart has already happened,
    // so the plan fails even though pkexec is found; restarting again could go round forever.
    const std::vector<Case> cases = {
        {"simulated machine needs no rights", true, 1000, {}, "/usr/bin/pkexec", Step::RunHere, ""},
        {"simulated machine without pkexec", true, 1000, {}, "", Step::RunHere, ""},
        {"root runs at once", false, 0, {}, "/usr/bin/pkexec", Step::RunHere, ""},
        {"root under pkexec", false, 0, {{"PKEXEC_UID", "1000"}}, "", Step::RunHere, ""},
        {"user restarts through pkexec",
         false,
         1000,
         {},
         "/usr/bin/pkexec",
         Step::RestartThroughPkexec,
         ""},
        {"user without pkexec", false, 1000, {}, "", Step::Fail, toolbox::PkexecMissingText()},
        {"restarted yet not root",
         false,
         1000,
         {{"PKEXEC_UID", "1000"}},
         "/usr/bin/pkexec",
         Step::Fail,
         toolbox::StillWithoutRightsText()},
    };
    for (const Case& c : cases) {
        const ElevationPlan plan =
            toolbox::PlanElevation(Context(c.uid, c.environment, c.pkexec, c.simulated));
        EXPECT_EQ(plan.step, c.step) << c.name;
        // The failure text is empty for the steps that go on, so a caller can show it exactly when
        // it has something to say.
        EXPECT_EQ(plan.failure, c.failure) << c.name;
    }
}

TEST(ElevationPlan, RestartRunsPkexecWithTheProgramAndTheSessionVariables) {
    const ElevationPlan plan =
        toolbox::PlanElevation(Context(1000, kX11Session, "/usr/bin/pkexec"));
    ASSERT_EQ(plan.step, Step::RestartThroughPkexec);
    EXPECT_EQ(plan.program, "/usr/bin/pkexec");
    // The program's path comes first because pkexec takes it as the command to run, and what
    // follows is handed to that command. Each variable travels as one argument, since pkexec
    // starts the program with a cleared environment.
    EXPECT_EQ(plan.arguments, (QStringList{"/opt/Tarvolin/Tarvolin", "--session-env=DISPLAY=:0",
                                           "--session-env=XAUTHORITY=/run/user/1000/xauth_Qm1x",
                                           "--session-env=XDG_RUNTIME_DIR=/run/user/1000"}));
}

TEST(ElevationPlan, WaylandSessionPassesItsDisplayAndSessionBus) {
    const ElevationPlan plan = toolbox::PlanElevation(
        Context(1000,
                {{"WAYLAND_DISPLAY", "wayland-0"},
                 {"XDG_RUNTIME_DIR", "/run/user/1000"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
                "/usr/bin/pkexec"));
    // The variables come in a fixed order and not sorted by name: the map in Context() yields
    // DBUS_SESSION_BUS_ADDRESS first, yet it is expected last.
    EXPECT_EQ(plan.arguments,
              (QStringList{"/opt/Tarvolin/Tarvolin", "--session-env=WAYLAND_DISPLAY=wayland-0",
                           "--session-env=XDG_RUNTIME_DIR=/run/user/1000",
                           "--session-env=DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"}));
}

TEST(ElevationRestart, EndOfTheRestartDecidesTheExitCodeAndTheMessage) {
    struct Case {
        const char* name;
        ProcessRun run;
        int exitCode;
        QString failure;
    };
    // A run is {started, crashed, exit code}. Codes 126 and 127 are pkexec's own for a dismissed
    // dialog and a missing authorization, so they become exit code 1 with a message. Another code,
    // such as 3, is the restarted program's and passes through unchanged. A crash gives 1 without
    // a message, although its run carries code 0.
    const std::vector<Case> cases = {
        {"restarted program ended normally", {true, false, 0}, 0, ""},
        {"restarted program's own code", {true, false, 3}, 3, ""},
        {"dialog dismissed", {true, false, 126}, 1, toolbox::AuthorizationRefusedText()},
        {"not authorized", {true, false, 127}, 1, toolbox::AuthorizationRefusedText()},
        {"pkexec could not start", {false, false, 0}, 1, toolbox::PkexecMissingText()},
        {"restarted program crashed", {true, true, 0}, 1, ""},
    };
    const ElevationPlan plan =
        toolbox::PlanElevation(Context(1000, kX11Session, "/usr/bin/pkexec"));
    for (const Case& c : cases) {
        QString ranProgram;
        QStringList ranArguments;
        // Stands in for the real process start: it notes what it was asked to run and returns the
        // row's result, so no dialog appears.
        const auto runner = [&](const QString& program, const QStringList& arguments) {
            ranProgram = program;
            ranArguments = arguments;
            return c.run;
        };
        const toolbox::ElevationOutcome outcome = toolbox::RestartElevated(plan, runner);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(ranProgram, "/usr/bin/pkexec") << c.name;
        EXPECT_EQ(ranArguments, plan.arguments) << c.name;
    }
}

TEST(ElevationRestart, FailedPlanRunsNothingAndEndsWithItsMessage) {
    // A normal user without pkexec gives a plan whose step is Fail.
    const ElevationPlan plan = toolbox::PlanElevation(Context(1000, {}, ""));
    bool ran = false;
    const toolbox::ElevationOutcome outcome =
        toolbox::RestartElevated(plan, [&](const QString&, const QStringList&) {
            ran = true;
            // Were the runner called, this would be a success with code 0, so the expected exit
            // code 1 can come from the failed plan alone.
            return ProcessRun{true, false, 0};
        });
    EXPECT_FALSE(ran);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.failure, toolbox::PkexecMissingText());
}

TEST(ElevationRestart, RunAndWaitTellsTheExitCodeAndAProgramThatDoesNotExist) {
    // Starts a real shell, so the started flag, the crash flag and the exit code are read from a
    // true process end.
    const ProcessRun ran = toolbox::RunAndWait("/bin/sh", {"-c", "exit 7"});
    EXPECT_TRUE(ran.started);
    EXPECT_FALSE(ran.crashed);
    EXPECT_EQ(ran.exitCode, 7);
    // A path that does not exist must come back as not started. RestartElevated turns that into
    // the text about the missing pkexec.
    EXPECT_FALSE(toolbox::RunAndWait("/nonexistent/tarvolin/pkexec", {}).started);
}

// ---- The restarted program's side

desktop::ProcessContext Restarted(uid_t uid, bool underPkexec) {
    desktop::ProcessContext context;
    context.effectiveUid = uid;
    // pkexec sets PKEXEC_UID to the uid of the user who called it. Its presence is how the program
    // knows that it was restarted.
    if (underPkexec) context.environment.insert("PKEXEC_UID", "1000");
    return context;
}

TEST(SessionEnvironment, RootUnderPkexecTakesOnlyTheHandedOverVariablesWithSoundValues) {
    struct Case {
        QString argument;
        bool accepted;
    };
    // The first seven rows are taken and the others refused: a name off the list, a relative path,
    // a path with \"..\" or a trailing slash, a line break in the value, an empty value, a missing
    // \"=\" or name, and a wrong prefix. WAYLAND_DISPLAY may be a bare name or an absolute path,
    // but not a relative path with slashes.
    const std::vector<Case> cases = {
        {"--session-env=DISPLAY=:0", true},
        {"--session-env=DISPLAY=localhost:10.0", true},
        {"--session-env=XAUTHORITY=/run/user/1000/xauth_Qm1x", true},
        {"--session-env=WAYLAND_DISPLAY=wayland-0", true},
        {"--session-env=WAYLAND_DISPLAY=/run/user/1000/wayland-0", true},
        {"--session-env=XDG_RUNTIME_DIR=/run/user/1000", true},
        {"--session-env=DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", true},
        {"--session-env=LD_PRELOAD=/home/alice/evil.so", false},
        {"--session-env=PATH=/home/alice/bin", false},
        {"--session-env=XAUTHORITY=.Xauthority", false},
        {"--session-env=XAUTHORITY=/run/user/1000/../../../etc/shadow", false},
        {"--session-env=XDG_RUNTIME_DIR=/run/user/1000/", false},
        {"--session-env=WAYLAND_DISPLAY=../wayland-0/x", false},
        {"--session-env=DISPLAY=:0\nLD_PRELOAD=/x.so", false},
        {"--session-env=DISPLAY=", false},
        {"--session-env=DISPLAY", false},
        {"--session-env==:0", false},
        {"DISPLAY=:0", false},
        {"--session-envDISPLAY=:0", false},
    };
    for (const Case& c : cases) {
        // Each argument is tried alone, so the size of the result, 1 or 0, is the verdict on that
        // argument.
        const QStringList accepted =
            toolbox::AcceptedSessionEnvironment({c.argument}, Restarted(0, true));
        EXPECT_EQ(accepted.size(), c.accepted ? 1 : 0) << c.argument.toStdString();
        // The second condition keeps first() from reading an empty list after the size check above
        // has failed.
        if (c.accepted && !accepted.isEmpty()) {
            // What comes back is the argument without its 14-character prefix:
            // \"--session-env=DISPLAY=:0\" gives \"DISPLAY=:0\".
            EXPECT_EQ(accepted.first(), c.argument.mid(QString("--session-env=").size()));
        }
    }
}

TEST(SessionEnvironment, VariablesAreTakenOnlyByRootStartedThroughPkexec) {
    const QStringList arguments = {"--session-env=DISPLAY=:0"};
    // The same sound argument goes through the four combinations of root or user and with or
    // without pkexec. Both conditions must hold, so a root shell that starts the program directly
    // keeps its own variables.
    EXPECT_EQ(toolbox::AcceptedSessionEnvironment(arguments, Restarted(0, true)),
              QStringList{"DISPLAY=:0"});
    EXPECT_TRUE(toolbox::AcceptedSessionEnvironment(arguments, Restarted(0, false)).isEmpty());
    EXPECT_TRUE(toolbox::AcceptedSessionEnvironment(arguments, Restarted(1000, true)).isEmpty());
    EXPECT_TRUE(toolbox::AcceptedSessionEnvironment(arguments, Restarted(1000, false)).isEmpty());
}

TEST(SessionEnvironment, WhatTheStartPassesIsWhatTheRestartedProgramTakes) {
    // Feeds the output of the sending side straight into the receiving side. A change to the
    // prefix, the list of names or the value checks on one side alone would lose a variable here.
    const QStringList passed = toolbox::SessionEnvironmentArguments(
        Context(1000, kX11Session, "/usr/bin/pkexec").environment);
    EXPECT_EQ(toolbox::AcceptedSessionEnvironment(passed, Restarted(0, true)),
              (QStringList{"DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth_Qm1x",
                           "XDG_RUNTIME_DIR=/run/user/1000"}));
}

TEST(SessionEnvironment, UnsoundValuesAreNotEvenPassed) {
    QProcessEnvironment environment;
    environment.insert("DISPLAY", ":0");
    // A relative path is dropped by the sender just as the receiver would refuse it, and the sound
    // DISPLAY beside it still goes out.
    environment.insert("XAUTHORITY", "relative/xauth");
    EXPECT_EQ(toolbox::SessionEnvironmentArguments(environment),
              QStringList{"--session-env=DISPLAY=:0"});
}

}  // namespace
