/*
 * Turns a request into a modal message box and the button pressed into an answer.
 * MessageBoxes::Show composes the request from the language's texts and passes it through
 * RunMessageBox to RunBox; ShowDriveLayerMessage fills in its own and calls RunBox on the
 * application's thread, whichever thread it was called from. RunBox asks the installed answerer,
 * if there is one, instead of opening a dialog. That hook is shared by all callers and guarded by
 * a mutex.
 */
#include "desktop/message_boxes.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QThread>
#include <QWidget>
#include <mutex>

#include "desktop/message_box_dialog.h"
#include "desktop/pictures.h"

namespace {

std::mutex answererMutex;
MessageBoxAnswerer answererHook;

// Hands out a copy, so the lock is released before the answerer runs; an answerer that calls
// SetMessageBoxAnswerer would otherwise lock the same mutex twice.
MessageBoxAnswerer CurrentAnswerer() {
    std::lock_guard lock(answererMutex);
    return answererHook;
}

// The window's own pictures for the three kinds of box; the style's warning sign for a warning
// of the drive layer.
QPixmap IconOf(const MessageBoxRequest& request, platform::MessageBoxIcon layerIcon) {
    switch (request.kind) {
        case kMessageInformation:
            return desktop::Picture(desktop::PictureId::DialogInformation);
        case kMessageQuestion:
            return desktop::Picture(desktop::PictureId::DialogQuestion);
        case kMessageError:
            return desktop::Picture(desktop::PictureId::DialogError);
        // ShowDriveLayerMessage sets no kind, so its requests come here and layerIcon decides.
        default:
            break;
    }
    switch (layerIcon) {
        case platform::MessageBoxIcon::Question:
            return desktop::Picture(desktop::PictureId::DialogQuestion);
        case platform::MessageBoxIcon::Warning:
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48);
        case platform::MessageBoxIcon::Error:
            return desktop::Picture(desktop::PictureId::DialogError);
        case platform::MessageBoxIcon::Information:
            break;
    }
    return desktop::Picture(desktop::PictureId::DialogInformation);
}

int RunDialog(QWidget* owner, const MessageBoxRequest& request,
              platform::MessageBoxIcon layerIcon) {
    const std::unique_ptr<desktop::MessageBoxDialog> box =
        BuildMessageBox(owner, request, layerIcon);
    // Blocks in a nested event loop until the box closes. Its own result is not needed, since
    // Answer() tells which button was chosen.
    box->exec();
    return box->Answer();
}

int RunBox(QWidget* owner, const MessageBoxRequest& request, platform::MessageBoxIcon layerIcon) {
    if (MessageBoxAnswerer answerer = CurrentAnswerer()) return answerer(request);
    return RunDialog(owner, request, layerIcon);
}

}  // namespace

std::unique_ptr<desktop::MessageBoxDialog> BuildMessageBox(QWidget* owner,
                                                           const MessageBoxRequest& request,
                                                           platform::MessageBoxIcon layerIcon) {
    return std::make_unique<desktop::MessageBoxDialog>(owner, request, IconOf(request, layerIcon));
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
    std::lock_guard lock(answererMutex);
    answererHook = std::move(answerer);
}

int RunMessageBox(QWidget* owner, const MessageBoxRequest& request) {
    return RunBox(owner, request, platform::MessageBoxIcon::Information);
}

MessageBoxes::MessageBoxes(QWidget* owner, std::function<QString(int)> languageText)
    : owner(owner), languageText(std::move(languageText)) {}

// Title and generic sentence come from the language's texts by number: 35 and 36 for a question,
// 37 and 38 for information, 39 and 40 for an error. The captions `first` and `second` count only
// for a question, and an empty `first` replaces both with Yes and No.
MessageBoxRequest MessageBoxes::Compose(const QString& text, int number, const QString& first,
                                        const QString& second, int kind) const {
    MessageBoxRequest request;
    request.number = number;
    request.mainInstruction = text;
    switch (kind) {
        case kMessageQuestion:
            request.title = languageText(35);
            request.content = languageText(36);
            if (first.isEmpty())
                request.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
            else
                request.buttons = {first, second};
            // Index of the second button, so closing a question with Escape gives 1 and Show
            // returns false, as if it were declined.
            request.escapeButton = 1;
            break;
        case kMessageInformation:
            request.title = languageText(37);
            request.content = languageText(38);
            request.buttons = {QStringLiteral("OK")};
            request.escapeButton = 0;
            break;
        case kMessageError:
            request.title = languageText(39);
            request.content = languageText(40);
            request.buttons = {QStringLiteral("OK")};
            request.escapeButton = 0;
            break;
        default:
            // An unknown kind drops the number and text already filled in; Show recognises the
            // blank request by its kind of 0 and opens no box.
            return MessageBoxRequest{};
    }
    request.kind = kind;
    return request;
}

bool MessageBoxes::Show(const QString& text, int number, const QString& first,
                        const QString& second, int kind) const {
    const MessageBoxRequest request = Compose(text, number, first, second, kind);
    if (request.kind == 0) return false;
    const int answer = RunMessageBox(owner, request);
    // OK in an information or error box is also index 0, so the kind is tested too: only a
    // question's first button gives true.
    return request.kind == kMessageQuestion && answer == 0;
}

void ShowDriveLayerMessage(QWidget* owner, const QString& text, const QString& caption,
                           platform::MessageBoxIcon icon) {
    MessageBoxRequest request;
    request.title = caption;
    request.mainInstruction = text;
    request.buttons = {QStringLiteral("OK")};
    request.escapeButton = 0;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // A blocking queued call to the caller's own thread would wait for itself forever, so here the
    // box runs directly.
    if (QThread::currentThread() == application->thread()) {
        RunBox(owner, request, icon);
        return;
    }
    // A worker's box: shown by the window thread, the worker waiting until it is confirmed.
    QPointer<QWidget> guardedOwner(owner);
    // The window thread must be running its event loop; if it were waiting for this worker,
    // neither would go on. If the owner is destroyed before the call is delivered, guardedOwner is
    // null and the box opens without an owner.
    QMetaObject::invokeMethod(
        application, [guardedOwner, request, icon] { RunBox(guardedOwner, request, icon); },
        Qt::BlockingQueuedConnection);
}
