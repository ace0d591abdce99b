// Tarvolin_check's entry point: the dialog that tells whether a Korvane SSD is present. Reads no
// command line of its own; returns 0.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "checkdialog/program_entry.h"
#include "desktop/desktop_user.h"
#include "platform/machine_choice.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvolin_check"));
    // The machine the program works on, chosen here, once.
    platform::InstallBackend(platform::MakeBackend(platform::ChooseMachine()));
    // Its log lies where Tarvolin's does: judged for the user at the desktop, not for root.
    desktop::JudgeFoldersForDesktopUser(desktop::ProcessContext::Current());
    try {
        return RunCheckDialog(CheckDialogServices::SystemServices());
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("Tarvolin"),
                              QString::fromLocal8Bit(error.what()));
    } catch (...) {
        // What the program cannot name is shown without a message.
        QMessageBox::critical(nullptr, QStringLiteral("Tarvolin"), QString());
    }
    return 0;
}
