#include "toolbox/program_entry.h"

#include <QApplication>
#include <QEvent>
#include <cstdlib>

#include "desktop/message_boxes.h"
#include "platform/platform.h"
#include "toolbox/single_instance.h"
#include "toolbox/stop_signals.h"

namespace {

// TARVOLIN_EXIT_AFTER_FIRST_FRAME=1 ends the program once its window has painted its first frame:
// what the start-up benchmark times (bench/startup_bench.cpp).
class FirstFrameExit : public QObject {
  public:
    using QObject::QObject;

    static bool Asked() {
        const char* value = std::getenv("TARVOLIN_EXIT_AFTER_FIRST_FRAME");
        return value != nullptr && value[0] == '1';
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the frame has gone out.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

void InstallPlatformHooks() {
    platform::SetMessagePump(&TfrmMainForm::PumpMessages);
    platform::SetMessageBoxHandler(
        [](const std::string& text, const std::string& caption, platform::MessageBoxIcon icon) {
            ShowDriveLayerMessage(QApplication::activeWindow(), QString::fromStdString(text),
                                  QString::fromStdString(caption), icon);
        });
}

void RemovePlatformHooks() {
    platform::ClearMessagePump();
    platform::SetMessageBoxHandler(nullptr);
}

int RunMainWindow(MainFormServices services, toolbox::SingleInstance* instance) {
    // The window hides into the tray and boxes may be its only visible windows: the program ends
    // when its window closes, never because the last visible window went away.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallPlatformHooks();
    int result = 0;
    {
        TfrmMainForm form(std::move(services));
        if (!form.TerminateRequested()) {
            // A kill, Ctrl+C or the end of the session closes the window as its close button
            // does: a running scan stops after its current command and removes its test file.
            // The handlers stay until the program has ended, so a later signal cannot cut the
            // clean-up short.
            toolbox::StopSignals stopSignals([&form] { form.RequestClose(); },
                                             toolbox::StopSignals::Release::AtExit);
            if (instance != nullptr)
                QObject::connect(instance, &toolbox::SingleInstance::restoreRequested, form.Button1,
                                 &QPushButton::click);
            FirstFrameExit firstFrame;
            if (FirstFrameExit::Asked()) form.installEventFilter(&firstFrame);
            form.show();
            QApplication::exec();
        }
    }
    RemovePlatformHooks();
    return result;
}
