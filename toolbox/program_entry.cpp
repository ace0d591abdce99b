#include "toolbox/program_entry.h"

#include <QApplication>

#include "desktop/message_boxes.h"
#include "platform/platform.h"
#include "toolbox/single_instance.h"
#include "toolbox/stop_signals.h"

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
            toolbox::StopSignals stopSignals([&form] { form.RequestClose(); });
            if (instance != nullptr)
                QObject::connect(instance, &toolbox::SingleInstance::restoreRequested, form.Button1,
                                 &QPushButton::click);
            form.show();
            QApplication::exec();
        }
    }
    RemovePlatformHooks();
    return result;
}
