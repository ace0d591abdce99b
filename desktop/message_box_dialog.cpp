#include "desktop/message_box_dialog.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "desktop/desktop_opener.h"
#include "desktop/dialog_look.h"
#include "desktop/dialog_place.h"

namespace desktop {
namespace {

constexpr int kNarrowestMessage = 300;
constexpr int kWidestMessage = 460;
// The message keeps a glyph's overhang off both edges: a "/" ending a line set against the edge
// reaches past its advance.
constexpr int kMessageEdge = 2;
constexpr int kSelectableMargin = 5;
// How many times a paragraph's lines may give up room at their trailing end, so that a line
// breaks before a drive path rather than inside it and the last line does not hold one letter
// alone.
constexpr int kBreakSteps = 6;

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
    return std::clamp(widest + 2 * kMessageEdge + 2, kNarrowestMessage, kWidestMessage);
}

void SetBlockFormat(QTextDocument& document, const QTextBlockFormat& format) {
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

// `text` into the empty `document`, one block per line, web addresses as links in `linkColour`.
void FillMessage(QTextDocument& document, const QString& text, const QColor& linkColour) {
    static const QRegularExpression address(
        QStringLiteral(R"(((?:https?://|www\.)[^\s<>"]*[^\s<>".,;:!?]))"));
    QTextCursor cursor(&document);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) cursor.insertBlock();
        const QString& line = lines[i];
        qsizetype last = 0;
        auto matches = address.globalMatch(line);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            cursor.insertText(line.mid(last, match.capturedStart() - last), QTextCharFormat());
            const QString written = match.captured(1);
            QTextCharFormat link;
            link.setAnchor(true);
            link.setAnchorHref(written.startsWith(QLatin1String("www."))
                                   ? QStringLiteral("https://") + written
                                   : written);
            link.setForeground(linkColour);
            link.setFontUnderline(true);
            cursor.insertText(written, link);
            last = match.capturedEnd();
        }
        cursor.insertText(line.mid(last), QTextCharFormat());
    }
}

// The letters and digits of `line` of `block`, counted as the reader sees them (graphemes).
int LettersOn(const QTextBlock& block, const QTextLine& line) {
    const QString text = block.text().mid(line.textStart(), line.textLength());
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int letters = 0;
    qsizetype start = 0;
    for (qsizetype next = graphemes.toNextBoundary(); next != -1;
         next = graphemes.toNextBoundary()) {
        const char32_t first = QStringView(text).mid(start, next - start).toUcs4().value(0);
        if (QChar::isLetterOrNumber(first)) ++letters;
        start = next;
    }
    return letters;
}

bool EndsInOneLetter(const QTextBlock& block) {
    const QTextLayout* layout = block.layout();
    return layout->lineCount() >= 2 &&
           LettersOn(block, layout->lineAt(layout->lineCount() - 1)) == 1;
}

// A stretch of a text, from `start` up to `end`.
struct Span {
    qsizetype start;
    qsizetype end;
};

// Where in `text` drive letters' paths stand ("C:\Test.tmp"), each from its letter to the end of
// its name: Unicode lets a line break after the colon, which would leave "C:" at a line's end.
QList<Span> DrivePaths(const QString& text) {
    static const QRegularExpression path(
        QStringLiteral(R"((?<![\p{L}\p{N}])[A-Za-z]:\\(?:[\p{L}\p{N}_.$~\\-]*[\p{L}\p{N}_$~])?)"));
    QList<Span> paths;
    auto matches = path.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        paths.append({match.capturedStart(), match.capturedEnd()});
    }
    return paths;
}

// How much less room the lines of `block` need at their trailing end so that no line breaks
// inside one of its drive paths that a line could hold whole, and its last line does not hold one
// letter alone ("い。"); 0 when they need none. For a broken path, a pixel more than the line
// leaves unused, which moves the line's last piece ("C:") on; for a lone letter, its width.
qreal RoomToGive(const QTextBlock& block, const QList<Span>& paths, const QFontMetricsF& metrics) {
    const QTextLayout& layout = *block.layout();
    const QString text = block.text();
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const qsizetype end = line.textStart() + line.textLength();
        for (const Span& path : paths)
            if (path.start < end && end < path.end &&
                metrics.horizontalAdvance(text.mid(path.start, path.end - path.start)) <
                    line.width())
                return line.width() - line.naturalTextWidth() + 1;
    }
    if (!EndsInOneLetter(block)) return 0;
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    return std::max(1.0, metrics.horizontalAdvance(text.mid(last.textStart(), last.textLength())));
}

// Chooses where the lines of each paragraph break by giving them a little less room at their
// trailing end, a step at a time, until no drive path is broken and the last line holds more than
// one letter; the text itself stays as it is. A paragraph that cannot have both keeps its room.
void ChooseLineBreaks(QTextDocument& document, Qt::LayoutDirection direction) {
    const QFontMetricsF metrics(document.defaultFont());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QList<Span> paths = DrivePaths(block.text());
        qreal room = RoomToGive(block, paths, metrics);
        if (room <= 0) continue;
        const QTextBlockFormat original = block.blockFormat();
        qreal given = 0;
        for (int i = 0; i < kBreakSteps && room > 0; ++i) {
            given += room;
            QTextBlockFormat narrower = original;
            if (direction == Qt::RightToLeft)
                narrower.setLeftMargin(original.leftMargin() + given);
            else
                narrower.setRightMargin(original.rightMargin() + given);
            QTextCursor(block).setBlockFormat(narrower);
            document.size();  // lays the block out anew
            room = RoomToGive(block, paths, metrics);
        }
        if (room > 0) QTextCursor(block).setBlockFormat(original);
    }
}

// The height of the highest line of `document` as it is laid out.
qreal TallestLine(const QTextDocument& document) {
    qreal tallest = QFontMetricsF(document.defaultFont()).height();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            tallest = std::max(tallest, block.layout()->lineAt(i).height());
    return std::ceil(tallest);
}

// The field's look: no frame, `text` on `background`, the window's selection colours also while
// it has no focus (it never has).
QString FieldStyle(const QString& text, const QString& background) {
    return QStringLiteral(
               "QTextBrowser { color: %1; background: %2; border: none; border-radius: 4px; "
               "selection-background-color: #1e9ccc; selection-color: #ffffff; }")
        .arg(text, background);
}

// `text` laid out `width` wide fixes the height of `field`.
void FitHeight(CopyableText& field, int width) {
    field.setLineWrapMode(QTextEdit::FixedPixelWidth);
    field.setLineWrapColumnOrWidth(width);
    field.document()->setTextWidth(width);
    field.setFixedSize(width, static_cast<int>(std::ceil(field.document()->size().height())));
}

}  // namespace

SelectableLine::SelectableLine(const QString& text, const QFont& font, int width,
                               const QLocale& language, QWidget* parent)
    : CopyableText(language, parent) {
    SetTrueText(text);
    setFont(font);
    // An address or a path reads left to right in every language and may break anywhere.
    setLayoutDirection(Qt::LeftToRight);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setStyleSheet(FieldStyle(QStringLiteral("#e6edf3"), QStringLiteral("#05070a")));
    QTextDocument& shown = *document();
    shown.setDefaultFont(font);
    shown.setDocumentMargin(kSelectableMargin);
    SetCopiesWhole(true);
    setPlainText(text);
    QTextBlockFormat leftToRight;
    leftToRight.setLayoutDirection(Qt::LeftToRight);
    SetBlockFormat(shown, leftToRight);
    FitHeight(*this, width);
}

MessageText::MessageText(const QString& text, const QFont& font, int width, const QLocale& language,
                         QWidget* parent)
    : CopyableText(language, parent) {
    SetTrueText(text);
    setFont(font);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // The dialog's text colour, which a style sheet would not take from its palette.
    const QColor textColour =
        parent != nullptr ? parent->palette().color(QPalette::WindowText) : QColor(Qt::white);
    setStyleSheet(FieldStyle(textColour.name(), QStringLiteral("transparent")));
    viewport()->setAutoFillBackground(false);
    const Qt::LayoutDirection direction = language.textDirection();
    QTextDocument& shown = *document();
    shown.setDefaultFont(font);
    shown.setDocumentMargin(0);
    QTextOption option = shown.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    shown.setDefaultTextOption(option);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Rich text takes its link colour from the application, not the dialog: named here.
    FillMessage(shown, text, LinkColour());
    QTextBlockFormat block;
    block.setLayoutDirection(direction);
    block.setLeftMargin(kMessageEdge);
    block.setRightMargin(kMessageEdge);
    SetBlockFormat(shown, block);
    shown.setTextWidth(width);
    ChooseLineBreaks(shown, direction);
    // Every line as high as the highest: a line whose text comes from a font of its own (a
    // fallback font for another script) would otherwise stand closer or farther.
    QTextBlockFormat even;
    even.setLineHeight(TallestLine(shown), QTextBlockFormat::FixedHeight);
    SetBlockFormat(shown, even);
    FitHeight(*this, width);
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

    const QLocale language = OwnerLanguage(owner);
    const QFont messageFont = MessageFont(15);
    const int messageWidth = MessageWidth(messageFont, request.mainInstruction);
    mainInstruction =
        new MessageText(request.mainInstruction, messageFont, messageWidth, language, this);
    mainInstruction->setObjectName(QStringLiteral("mainInstruction"));
    // As the desktop's user, never in a browser that runs as root with the program.
    connect(mainInstruction, &QTextBrowser::anchorClicked, this,
            [](const QUrl& address) { OpenForDesktopUser(address.toString()); });
    texts.append(mainInstruction);

    if (!request.selectable.isEmpty()) {
        selectable =
            new SelectableLine(request.selectable, MessageFont(13), messageWidth, language, this);
        selectable->setObjectName(QStringLiteral("selectable"));
        texts.append(selectable);
    }
    // One selection in the box at a time, the one Ctrl+C copies.
    for (CopyableText* text : texts)
        connect(text, &QTextEdit::selectionChanged, this, [this, text] {
            if (!text->HasSelection()) return;
            for (CopyableText* other : texts)
                if (other != text) other->ClearSelection();
        });
    // Window-wide keys: the texts never take the focus, which would give a box a stop where
    // Return answers a button that does not show it.
    connect(new QShortcut(QKeySequence::Copy, this), &QShortcut::activated, this,
            [this] { CopyText(); });
    connect(new QShortcut(QKeySequence::SelectAll, this), &QShortcut::activated, this,
            [this] { KeyboardText()->SelectAll(); });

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

void MessageBoxDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        KeyboardText()->OpenContextMenuBelow();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MessageBoxDialog::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard)
        KeyboardText()->OpenContextMenuBelow();
    else
        QDialog::contextMenuEvent(event);
}

CopyableText* MessageBoxDialog::KeyboardText() const {
    if (selectable != nullptr) return selectable;
    return mainInstruction;
}

void MessageBoxDialog::CopyText() const {
    for (CopyableText* text : texts) {
        if (!text->HasSelection()) continue;
        text->Copy();
        return;
    }
    if (selectable != nullptr) selectable->Copy();
}

}  // namespace desktop
