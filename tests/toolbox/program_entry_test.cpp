// The entry point's window part: a machine without disks ends the program after its message, and
// a later start's request brings the window back.
#include "toolbox/program_entry.h"

#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cstdlib>

#include "tests/toolbox/window_test_support.h"
#include "toolbox/single_instance.h"

namespace {

using windowtest::BoxRecorder;

class ProgramEntryTest : public windowtest::WindowTest {};

TEST_F(ProgramEntryTest, MachineWithoutDisksEndsWithZeroAfterTheNoDiskMessage) {
    ASSERT_NE(UseMachineText(windowtest::kNoDiskMachine), nullptr);
    BoxRecorder boxes;
    bool loopRan = false;
    // Were the message loop to run, this would end it and tell; the window's own one pass over
    // the waiting messages while it is made runs no loop.
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QThread::currentThread()->loopLevel() == 0) return;
        loopRan = true;
        QCoreApplication::quit();
    });
    watch.start();
    EXPECT_EQ(RunMainWindow(RecordingServices(), nullptr), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), "No Hard Disk found !");
    EXPECT_FALSE(loopRan);
}

TEST_F(ProgramEntryTest, WindowRunsUntilClosedAndALaterStartRestoresIt) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    toolbox::SingleInstance::Location location;
    location.folder = QString::fromStdString(Temp().Path());
    toolbox::SingleInstance instance(location);
    ASSERT_EQ(instance.Claim(), toolbox::SingleInstance::Outcome::First);

    MainFormServices services = RecordingServices();
    services.quitApplication = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    };
    bool restored = false;
    QObject scope;
    // Should the window not close, the loop still ends.
    QTimer::singleShot(10000, &scope, [] { QCoreApplication::quit(); });
    // Once the window is up in the running message loop: minimise it, restore it as a later
    // start would, then close it.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &scope, [&] {
        TfrmMainForm* form = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<TfrmMainForm*>(widget); found && found->isVisible())
                form = found;
        if (form == nullptr) return;
        poll.stop();
        form->lbMiniClick();
        emit instance.restoreRequested();
        restored = !form->isMinimized() && form->isVisible();
        form->lbCloseClick();
    });
    poll.start();
    EXPECT_EQ(RunMainWindow(services, &instance), 0);
    EXPECT_TRUE(restored);
}

// An application-wide watch of the main window's paint events.
class PaintWatch : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<TfrmMainForm*>(watched) != nullptr)
            ++paints;
        return false;
    }
};

TEST_F(ProgramEntryTest, WindowToldToEndAfterItsFirstFrameEndsOncePainted) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    ::setenv("TARVOLIN_EXIT_AFTER_FIRST_FRAME", "1", 1);
    PaintWatch watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    bool timedOut = false;
    QObject scope;
    QTimer::singleShot(10000, &scope, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    // The end asked for closes the window, which ends the program as a close does.
    MainFormServices services = RecordingServices();
    services.quitApplication = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    };
    const int result = RunMainWindow(services, nullptr);
    QCoreApplication::instance()->removeEventFilter(&watch);
    ::unsetenv("TARVOLIN_EXIT_AFTER_FIRST_FRAME");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_GE(watch.paints, 1);
}

}  // namespace
