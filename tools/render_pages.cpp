// Renders the main window's seven pages, its three kinds of message box, the scan's box on a test
// file it left alone (also with its field's context menu open) and the download window, and the
// drive check dialog with each of its three messages, to PNG files, offscreen, on a simulated
// machine, so that the windows can be looked at without a desktop.
//
//   render_pages [output folder] [machine file] [language identifier, e.g. 0x0407]
//   render_pages [output folder] [machine file] block:<first number of a language block>
//
// Defaults: the folder "pages", the demo machine resources/demo-machine.json, English (0x0409).
// "block:48000" shows the Arabic block, which no language identifier selects. The windows are
// drawn with the fonts that a user of the language's locale gets, whatever the caller's locale.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressDialog>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "checkdialog/main_form.h"
#include "desktop/language_choice.h"
#include "desktop/message_boxes.h"
#include "desktop/user_language.h"
#include "platform/backend.h"
#include "platform/sim/sim_entry.h"
#include "toolbox/main_form.h"
#include "toolbox/progress_ring.h"
#include "toolbox/scan_refusal_text.h"
#include "toolbox/tray_menu.h"
#include "toolbox/web_copy.h"

namespace {

const char* const kPageNames[] = {
    "",       "1-drive-status", "2-secure-format",   "3-fw-update",
    "4-info", "5-sign-in",      "6-diagnostic-scan", "7-smart-details"};

bool Save(const QPixmap& picture, const QString& path) {
    if (!picture.save(path)) {
        std::fprintf(stderr, "render_pages: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Shows one box of the window for real and saves its picture before closing it.
bool RenderBox(TfrmMainForm& form, const QString& path, int kind) {
    bool saved = false;
    SetMessageBoxAnswerer(nullptr);
    QTimer::singleShot(100, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            saved = Save(box->grab(), path);
            if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->reject();
        }
    });
    const QString text = kind == kMessageQuestion ? form.Text(15)
                         : kind == kMessageError  ? form.Text(17)
                                                  : form.Text(12);
    form.ShowMessageBox(text, 0, QString(), QString(), kind);
    SetMessageBoxAnswerer([](const MessageBoxRequest&) { return 0; });
    return saved;
}

// The box and the menu open over it, as they lie on the screen.
QPixmap BoxWithMenu(QWidget& box, QMenu& menu) {
    const QRect both = box.geometry().united(menu.geometry());
    QPixmap picture(both.size());
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.drawPixmap(box.pos() - both.topLeft(), box.grab());
    painter.drawPixmap(menu.pos() - both.topLeft(), menu.grab());
    return picture;
}

// The scan's box on a file at its test file's name that it left alone, with where the file is
// on this machine in the field to copy; then with the field's context menu, opened with
// Shift+F10.
bool RenderTestFileBox(TfrmMainForm& form, const QString& folder) {
    bool ok = false;
    SetMessageBoxAnswerer(nullptr);
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (box == nullptr || box->focusWidget() == nullptr) return;
        ok = Save(box->grab(), QStringLiteral("%1/box-test-file.png").arg(folder));
        QTimer::singleShot(100, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ok = menu != nullptr &&
                 Save(BoxWithMenu(*box, *menu),
                      QStringLiteral("%1/box-test-file-menu.png").arg(folder)) &&
                 ok;
            if (menu != nullptr) menu->close();
        });
        QKeyEvent menuKey(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
        QApplication::sendEvent(box->focusWidget(), &menuKey);
        box->reject();
    });
    const TestFileRefusal refusal{TestFileRefusal::Kind::NotOurs, "C:\\Test.tmp",
                                  "/media/administrator/KORVANE_SSD/Test.tmp", "", ""};
    form.ShowMessageBoxWithField(toolbox::TestFileRefusalText(form.LanguageBase, refusal),
                                 kMessageError, toolbox::TestFileOnThisMachine(refusal));
    SetMessageBoxAnswerer([](const MessageBoxRequest&) { return 0; });
    return ok;
}

void RunEventsFor(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// Pictures the download window while a package arrives slowly from a server on this machine,
// then cancels the download.
bool RenderDownload(TfrmMainForm& form, const QString& path) {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) return false;
    constexpr qint64 kPackageBytes = 8 * 1024 * 1024;
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* client = server.nextPendingConnection();
        client->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            QByteArray::number(kPackageBytes) + "\r\n\r\n");
        // A slow server: a little every tenth of a second, so that a rate can be shown.
        auto* drip = new QTimer(client);
        QObject::connect(drip, &QTimer::timeout, client,
                         [client] { client->write(QByteArray(48 * 1024, 'R')); });
        drip->start(100);
    });
    QTemporaryDir folder;
    form.WebCopy1->Items = {
        {QStringLiteral("http://127.0.0.1:%1/1.2.0.rar").arg(server.serverPort()), folder.path(),
         QStringLiteral("1.2.0.rar"), nullptr}};
    form.WebCopy1->ThreadExecute();
    RunEventsFor(2300);
    QProgressDialog* window = form.WebCopy1->ProgressWindow();
    const bool saved = window != nullptr && Save(window->grab(), path);
    if (window != nullptr) window->cancel();
    RunEventsFor(200);
    return saved;
}

// The drive check dialog as it would show each of its messages: 32 no brand drive, 28 the
// invitation to register, 31 the advice to check the network.
bool RenderCheckDialog(const QString& folder, unsigned languageId) {
    CheckDialogServices services;
    services.userLanguage = [languageId] { return static_cast<std::uint16_t>(languageId); };
    TMainForm dialog(services);
    dialog.show();
    bool ok = true;
    const std::pair<int, const char*> messages[] = {
        {32, "check-32-no-brand-drive"}, {28, "check-28-register"}, {31, "check-31-offline"}};
    for (const auto& [text, name] : messages) {
        dialog.ShowCheckMessage(text, 0);
        QApplication::processEvents();
        ok = Save(dialog.grab(), QStringLiteral("%1/%2.png").arg(folder, name)) && ok;
    }
    return ok;
}

// The scan page while its read phase runs, and when the scan has ended (the first drive is a
// brand drive on the demo machine).
bool RenderScan(TfrmMainForm& form, const QString& folder) {
    form.btnTab[6]->click();
    form.lbScanClick();
    QElapsedTimer clock;
    clock.start();
    while (form.operationMode == 1 && form.pgRead->position() < 40 && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bool ok = Save(form.grab(), QStringLiteral("%1/page-6-scan-running.png").arg(folder));
    while (form.operationMode != 0 && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ok = Save(form.grab(), QStringLiteral("%1/page-6-scan-ended.png").arg(folder)) && ok;
    form.btnTab[1]->click();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("pages");
    const std::string machineFile = argc > 2 ? argv[2] : "resources/demo-machine.json";
    bool numberOk = argc <= 3;
    unsigned languageId = 0x0409;
    unsigned languageBlock = 0;
    if (argc > 3) {
        const QString language = QString::fromLocal8Bit(argv[3]);
        if (language.startsWith(QLatin1String("block:")))
            languageBlock = language.mid(6).toUInt(&numberOk, 10);
        else
            languageId = language.toUInt(&numberOk, 0);
    }
    if (!numberOk) {
        std::fprintf(stderr, "render_pages: not a language identifier or block: %s\n", argv[3]);
        return 2;
    }
    // The fonts of a user of the drawn language, whatever the caller's locale: fontconfig orders
    // its faces for the language of FC_LANG before the one of LC_ALL, LC_CTYPE or LANG, and reads
    // it once, at its first use, so before the application object is made.
    const QString fontLocale =
        languageBlock != 0 ? desktop::BlockLocale(static_cast<std::uint16_t>(languageBlock)).name()
                           : desktop::LocaleOfLangId(static_cast<std::uint16_t>(languageId));
    qputenv("FC_LANG", fontLocale.toLatin1());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    platform::sim::MachineLoad load = platform::sim::LoadMachine(machineFile);
    if (!load.machine) {
        std::fprintf(stderr, "render_pages: %s\n", load.error.c_str());
        return 2;
    }
    platform::InstallBackend(platform::sim::AsBackend(load.machine));
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "render_pages: cannot create %s\n", qPrintable(folder));
        return 1;
    }

    // Boxes the window shows on its own are answered with their first button.
    SetMessageBoxAnswerer([](const MessageBoxRequest&) { return 0; });
    MainFormServices services;
    services.userLanguage = [languageId] { return static_cast<std::uint16_t>(languageId); };
    services.languageBlock = static_cast<std::uint16_t>(languageBlock);
    TfrmMainForm form(services);
    form.show();
    QApplication::processEvents();
    // The status page's needles turn to the drive's values one unit a tick; picture them there.
    QElapsedTimer needleClock;
    needleClock.start();
    while ((form.tmrFree->isActive() || form.tmrARS->isActive()) && needleClock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);

    bool ok = true;
    for (int page = 1; page <= 7; ++page) {
        form.btnTab[static_cast<std::size_t>(page)]->click();
        QApplication::processEvents();
        ok =
            Save(form.grab(), QStringLiteral("%1/page-%2.png").arg(folder, kPageNames[page])) && ok;
    }
    form.btnTab[1]->click();
    form.cboDrives->showPopup();
    QApplication::processEvents();
    if (QWidget* list = form.cboDrives->view()->window())
        ok = Save(list->grab(), QStringLiteral("%1/drive-list.png").arg(folder)) && ok;
    form.cboDrives->hidePopup();
    ok =
        Save(form.Tray()->PopupMenu1->grab(), QStringLiteral("%1/tray-menu.png").arg(folder)) && ok;
    ok = RenderBox(form, QStringLiteral("%1/box-information.png").arg(folder),
                   kMessageInformation) &&
         ok;
    ok = RenderBox(form, QStringLiteral("%1/box-question.png").arg(folder), kMessageQuestion) && ok;
    ok = RenderBox(form, QStringLiteral("%1/box-error.png").arg(folder), kMessageError) && ok;
    ok = RenderTestFileBox(form, folder) && ok;
    ok = RenderScan(form, folder) && ok;
    ok = RenderDownload(form, QStringLiteral("%1/download.png").arg(folder)) && ok;
    ok = RenderCheckDialog(folder, languageId) && ok;
    return ok ? 0 : 1;
}
