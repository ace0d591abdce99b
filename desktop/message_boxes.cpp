#include "desktop/message_boxes.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>
#include <mutex>
#include <optional>

#include "desktop/pictures.h"

namespace {

std::mutex answererMutex;
MessageBoxAnswerer answererHook;

MessageBoxAnswerer CurrentAnswerer() {
    std::lock_guard lock(answererMutex);
    return answererHook;
}

// The message as rich text: line breaks kept and web addresses made clickable.
QString MainInstructionHtml(const QString& text) {
    static const QRegularExpression address(
        QStringLiteral(R"(((?:https?://|www\.)[^\s<>"]*[^\s<>".,;:!?]))"));
    QString html;
    qsizetype last = 0;
    auto matches = address.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        html += text.mid(last, match.capturedStart() - last).toHtmlEscaped();
        const QString shown = match.captured(1);
        const QString target =
            shown.startsWith(QLatin1String("www.")) ? QStringLiteral("https://") + shown : shown;
        html += QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
        last = match.capturedEnd();
    }
    html += text.mid(last).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

QMessageBox::Icon IconOf(const MessageBoxRequest& request, platform::MessageBoxIcon layerIcon) {
    switch (request.kind) {
        case kMessageInformation:
            return QMessageBox::Information;
        case kMessageQuestion:
            return QMessageBox::Question;
        case kMessageError:
            return QMessageBox::Critical;
        default:
            break;
    }
    switch (layerIcon) {
        case platform::MessageBoxIcon::Question:
            return QMessageBox::Question;
        case platform::MessageBoxIcon::Warning:
            return QMessageBox::Warning;
        case platform::MessageBoxIcon::Error:
            return QMessageBox::Critical;
        case platform::MessageBoxIcon::Information:
            break;
    }
    return QMessageBox::Information;
}

// The window's own pictures for the three kinds; the style's icon for a warning.
std::optional<desktop::PictureId> IconPicture(QMessageBox::Icon icon) {
    switch (icon) {
        case QMessageBox::Question:
            return desktop::PictureId::DialogQuestion;
        case QMessageBox::Information:
            return desktop::PictureId::DialogInformation;
        case QMessageBox::Critical:
            return desktop::PictureId::DialogError;
        default:
            return std::nullopt;
    }
}

int RunDialog(QWidget* owner, const MessageBoxRequest& request,
              platform::MessageBoxIcon layerIcon) {
    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(request.title);
    box.setIcon(IconOf(request, layerIcon));
    if (const auto picture = IconPicture(box.icon())) box.setIconPixmap(desktop::Picture(*picture));
    box.setTextFormat(Qt::RichText);
    box.setText(MainInstructionHtml(request.mainInstruction));
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    if (!request.content.isEmpty()) box.setInformativeText(request.content.toHtmlEscaped());
    // The message is the large line; the generic sentence of the language stays small.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-size: 12pt; }"));
    QList<QPushButton*> buttons;
    for (int i = 0; i < request.buttons.size(); ++i) {
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.append(box.addButton(request.buttons[i], role));
    }
    if (!buttons.isEmpty()) box.setDefaultButton(buttons.first());
    if (request.escapeButton >= 0 && request.escapeButton < buttons.size())
        box.setEscapeButton(buttons[request.escapeButton]);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked) return i;
    return -1;
}

int RunBox(QWidget* owner, const MessageBoxRequest& request, platform::MessageBoxIcon layerIcon) {
    if (MessageBoxAnswerer answerer = CurrentAnswerer()) return answerer(request);
    return RunDialog(owner, request, layerIcon);
}

}  // namespace

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
    std::lock_guard lock(answererMutex);
    answererHook = std::move(answerer);
}

int RunMessageBox(QWidget* owner, const MessageBoxRequest& request) {
    return RunBox(owner, request, platform::MessageBoxIcon::Information);
}

MessageBoxes::MessageBoxes(QWidget* owner, std::function<QString(int)> languageText)
    : owner(owner), languageText(std::move(languageText)) {}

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
    if (QThread::currentThread() == application->thread()) {
        RunBox(owner, request, icon);
        return;
    }
    // A worker's box: shown by the window thread, the worker waiting until it is confirmed.
    QPointer<QWidget> guardedOwner(owner);
    QMetaObject::invokeMethod(
        application, [guardedOwner, request, icon] { RunBox(guardedOwner, request, icon); },
        Qt::BlockingQueuedConnection);
}
