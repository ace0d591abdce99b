#include "checkdialog/program_entry.h"

#include <QApplication>

#include "desktop/message_boxes.h"
#include "platform/platform.h"

int RunCheckDialog(CheckDialogServices services) {
    // The open retries of a drive that does not answer wait on this thread: its messages are
    // pumped meanwhile, and the drive layer's boxes become the program's boxes.
    platform::SetMessagePump([] { QCoreApplication::processEvents(); });
    platform::SetMessageBoxHandler(
        [](const std::string& text, const std::string& caption, platform::MessageBoxIcon icon) {
            ShowDriveLayerMessage(QApplication::activeWindow(), QString::fromStdString(text),
                                  QString::fromStdString(caption), icon);
        });
    {
        TMainForm form(std::move(services));
        // Queued: a loop that has not started yet still ends once it runs.
        QObject::connect(&form, &TMainForm::closed, QCoreApplication::instance(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        form.show();
        QApplication::exec();
    }
    platform::ClearMessagePump();
    platform::SetMessageBoxHandler(nullptr);
    return 0;
}
