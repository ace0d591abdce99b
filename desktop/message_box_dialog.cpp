#include "desktop/message_box_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "desktop/desktop_opener.h"
#include "desktop/dialog_look.h"
#include "desktop/dialog_place.h"

namespace desktop {
namespace {

constexpr int kNarrowestMessage = 300;
constexpr int kWidestMessage = 460;
constexpr qreal kGlyphOverhang = 6;
const QChar kZeroWidthSpace(0x200b);
constexpr int kSelectableMargin = 5;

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

// The height of the highest line of rich text `html` laid out `width` wide.
int TallestLine(const QString& html, const QFont& font, int width) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setHtml(html);
    document.setTextWidth(width);
    qreal tallest = QFontMetricsF(font).height();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            tallest = std::max(tallest, block.layout()->lineAt(i).height());
    return static_cast<int>(std::ceil(tallest));
}

}  // namespace

QString BreakableText(const QString& text, const QFontMetricsF& metrics, qreal width) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString broken;
    qsizetype pieceStart = 0;  // in `broken`: where the text since the last break begins
    qsizetype last = 0;
    for (qsizetype next = graphemes.toNextBoundary(); next != -1;
         next = graphemes.toNextBoundary()) {
        breaks.setPosition(last);
        if (breaks.isAtBoundary()) pieceStart = broken.size();
        const QString cluster = text.mid(last, next - last);
        if (broken.size() > pieceStart &&
            metrics.horizontalAdvance(broken.mid(pieceStart) + cluster) > width) {
            broken += kZeroWidthSpace;
            pieceStart = broken.size();
        }
        broken += cluster;
        last = next;
    }
    return broken;
}

QString MainInstructionHtml(const QString& message, const QFont& font, int width) {
    // Blanks before a line break show nothing, but a right-to-left line would be pushed past its
    // edge by them.
    static const QRegularExpression blanksBeforeBreak(QStringLiteral(R"([ \t]+(\n|$))"));
    const QString text = QString(message).replace(blanksBeforeBreak, QStringLiteral("\\1"));
    // A glyph may reach a little past its advance ("/"): the pieces keep off the edge.
    const QFontMetricsF metrics(font);
    const qreal pieceWidth = width - kGlyphOverhang;
    const auto shown = [&](const QString& part) {
        return BreakableText(part, metrics, pieceWidth).toHtmlEscaped();
    };
    static const QRegularExpression address(
        QStringLiteral(R"(((?:https?://|www\.)[^\s<>"]*[^\s<>".,;:!?]))"));
    QString html;
    qsizetype last = 0;
    auto matches = address.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        html += shown(text.mid(last, match.capturedStart() - last));
        const QString written = match.captured(1);
        const QString target = written.startsWith(QLatin1String("www."))
                                   ? QStringLiteral("https://") + written
                                   : written;
        // Rich text takes its link colour from the application, not the dialog: named here.
        html += QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                    .arg(target.toHtmlEscaped(), LinkColour().name(), shown(written));
        last = match.capturedEnd();
    }
    html += shown(text.mid(last));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // Every line as high as the highest: a line whose text comes from a font of its own (a
    // fallback font for a mark, another script) would otherwise stand closer or farther. The
    // lines keep a glyph's overhang off both edges: a "/" ending a line set against the right
    // edge (a path in a right-to-left message) reaches past its advance.
    constexpr int kEdge = 2;
    return QStringLiteral(
               "<div style=\"line-height: %1px; -qt-line-height-type: fixed; "
               "margin-left: %2px; margin-right: %2px\">%3</div>")
        .arg(TallestLine(html, font, width - 2 * kEdge))
        .arg(kEdge)
        .arg(html);
}

SelectableLine::SelectableLine(const QString& text, const QFont& font, int width, QWidget* parent)
    : QTextEdit(parent) {
    setFont(font);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An address or a path reads left to right in every language and may break anywhere.
    setLayoutDirection(Qt::LeftToRight);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setStyleSheet(QStringLiteral(
        "QTextEdit { background: #05070a; color: #e6edf3; border: none; border-radius: 4px; "
        "selection-background-color: #1e9ccc; selection-color: #ffffff; }"));
    document()->setDocumentMargin(kSelectableMargin);
    setPlainText(text);
    setFixedWidth(width);
    document()->setTextWidth(width);
    setFixedHeight(static_cast<int>(std::ceil(document()->size().height())));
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
    const int messageWidth = MessageWidth(mainInstruction->font(), request.mainInstruction);
    mainInstruction->setText(
        MainInstructionHtml(request.mainInstruction, mainInstruction->font(), messageWidth));
    mainInstruction->setWordWrap(true);
    // Selectable and its links open with the mouse; the keyboard's focus stays on the buttons,
    // where Return answers the button that shows it.
    mainInstruction->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::LinksAccessibleByMouse);
    mainInstruction->setFocusPolicy(Qt::NoFocus);
    // As the desktop's user, never in a browser that runs as root with the program.
    connect(mainInstruction, &QLabel::linkActivated, this,
            [](const QString& address) { OpenForDesktopUser(address); });
    mainInstruction->setMinimumWidth(messageWidth);

    if (!request.selectable.isEmpty()) {
        selectable = new SelectableLine(request.selectable, MessageFont(13), messageWidth, this);
        selectable->setObjectName(QStringLiteral("selectable"));
    }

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
    grid->addWidget(iconLabel, 0, 0, 3, 1);
    grid->addWidget(mainInstruction, 0, 1);
    if (selectable != nullptr) grid->addWidget(selectable, 1, 1);
    grid->addWidget(content, 2, 1);
    grid->addLayout(buttonRow, 3, 0, 1, 2);
    grid->setRowMinimumHeight(3, 44);
    grid->setColumnStretch(1, 1);
    adjustSize();
}

void MessageBoxDialog::setVisible(bool visible) {
    // Placed once, before it first shows; a box the user has dragged stays where it is.
    if (visible && !placed) {
        move(CentredPlace(parentWidget(), size()));
        placed = true;
    }
    QDialog::setVisible(visible);
}

void MessageBoxDialog::reject() {
    answer = escapeButton >= 0 && escapeButton < buttons.size() ? escapeButton : -1;
    QDialog::reject();
}

}  // namespace desktop
