#include "desktop/message_box_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <algorithm>

#include "desktop/desktop_opener.h"
#include "desktop/dialog_look.h"

namespace desktop {
namespace {

constexpr int kNarrowestMessage = 300;
constexpr int kWidestMessage = 460;

QFont MessageFont(int pixelSize) {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(pixelSize);
    return font;
}

// Wide enough for the message's longest line, within bounds, so that short messages stay on one
// line and long ones wrap into a readable column.
int MessageWidth(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return std::clamp(widest + 2, kNarrowestMessage, kWidestMessage);
}

}  // namespace

QString MainInstructionHtml(const QString& message) {
    // Blanks before a line break show nothing, but a right-to-left line would be pushed past its
    // edge by them.
    static const QRegularExpression blanksBeforeBreak(QStringLiteral(R"([ \t]+(\n|$))"));
    const QString text = QString(message).replace(blanksBeforeBreak, QStringLiteral("\\1"));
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
        // Rich text takes its link colour from the application, not the dialog: named here.
        html += QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                    .arg(target.toHtmlEscaped(), LinkColour().name(), shown.toHtmlEscaped());
        last = match.capturedEnd();
    }
    html += text.mid(last).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

MessageBoxDialog::MessageBoxDialog(QWidget* owner, const MessageBoxRequest& request,
                                   const QPixmap& icon)
    : QDialog(owner), escapeButton(request.escapeButton) {
    setObjectName(QStringLiteral("messageBox"));
    setWindowTitle(request.title);
    setModal(true);
    ApplyDialogLook(*this, OwnerDirection(owner));

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("messageIcon"));
    iconLabel->setPixmap(icon);
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    mainInstruction = new QLabel(this);
    mainInstruction->setObjectName(QStringLiteral("mainInstruction"));
    mainInstruction->setFont(MessageFont(15));
    mainInstruction->setTextFormat(Qt::RichText);
    mainInstruction->setText(MainInstructionHtml(request.mainInstruction));
    mainInstruction->setWordWrap(true);
    mainInstruction->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // As the desktop's user, never in a browser that runs as root with the program.
    connect(mainInstruction, &QLabel::linkActivated, this,
            [](const QString& address) { OpenForDesktopUser(address); });
    mainInstruction->setMinimumWidth(
        MessageWidth(mainInstruction->font(), request.mainInstruction));

    content = new QLabel(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFont(MessageFont(12));
    content->setTextFormat(Qt::PlainText);
    content->setText(request.content);
    content->setWordWrap(true);
    content->setVisible(!request.content.isEmpty());
    QPalette palette = content->palette();
    palette.setColor(QPalette::WindowText, QColor(0x9f, 0xa8, 0xb0));
    content->setPalette(palette);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(10);
    buttonRow->addStretch(1);
    for (int i = 0; i < request.buttons.size(); ++i) {
        auto* button = new PictureButton(request.buttons[i], this);
        button->setObjectName(QStringLiteral("messageButton%1").arg(i));
        button->setAutoDefault(true);
        connect(button, &QPushButton::clicked, this, [this, i] {
            answer = i;
            accept();
        });
        buttonRow->addWidget(button);
        buttons.append(button);
    }
    if (!buttons.isEmpty()) {
        buttons.first()->setDefault(true);
        buttons.first()->setFocus();
    }

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->addWidget(iconLabel, 0, 0, 2, 1);
    grid->addWidget(mainInstruction, 0, 1);
    grid->addWidget(content, 1, 1);
    grid->addLayout(buttonRow, 2, 0, 1, 2);
    grid->setRowMinimumHeight(2, 44);
    grid->setColumnStretch(1, 1);
    adjustSize();
}

void MessageBoxDialog::reject() {
    answer = escapeButton >= 0 && escapeButton < buttons.size() ? escapeButton : -1;
    QDialog::reject();
}

}  // namespace desktop
