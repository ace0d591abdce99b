#include "desktop/copyable_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <array>

#include "desktop/language_choice.h"
#include "desktop/string_table.h"

namespace desktop {
namespace {

struct BlockWords {
    std::uint16_t languageBase;
    const char* copy;
    const char* selectAll;
};

constexpr std::array<BlockWords, 16> kEditMenuWords{{
    {kEnglishBlock, "Copy", "Select All"},
    {kChineseTraditionalBlock, "複製", "全選"},
    {kChineseSimplifiedBlock, "复制", "全选"},
    {kJapaneseBlock, "コピー", "すべて選択"},
    {kDanishBlock, "Kopiér", "Markér alt"},
    {kDutchBlock, "Kopiëren", "Alles selecteren"},
    {kFrenchBlock, "Copier", "Tout sélectionner"},
    {kGermanBlock, "Kopieren", "Alles auswählen"},
    {kItalianBlock, "Copia", "Seleziona tutto"},
    {kPolishBlock, "Kopiuj", "Zaznacz wszystko"},
    {kPortugueseBlock, "Copiar", "Selecionar tudo"},
    {kRussianBlock, "Копировать", "Выделить всё"},
    {kSpanishBlock, "Copiar", "Seleccionar todo"},
    {kCzechBlock, "Kopírovat", "Vybrat vše"},
    {kArabicBlock, "نسخ", "تحديد الكل"},
    {kKoreanBlock, "복사", "모두 선택"},
}};

// The block whose language `locale` speaks: Chinese by its script, the others by language.
std::uint16_t BlockOf(const QLocale& locale) {
    for (const std::uint16_t block : kLanguageBlocks) {
        const QLocale blockLocale = BlockLocale(block);
        if (blockLocale.language() != locale.language()) continue;
        if (locale.language() != QLocale::Chinese || blockLocale.script() == locale.script())
            return block;
    }
    return kEnglishBlock;
}

// The document's text between two positions as it was given: its blocks are the text's lines.
QString PlainOf(QString text) {
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

}  // namespace

EditMenuWords EditMenuWordsFor(const QLocale& locale) {
    const std::uint16_t block = BlockOf(locale);
    for (const BlockWords& words : kEditMenuWords)
        if (words.languageBase == block)
            return {QString::fromUtf8(words.copy), QString::fromUtf8(words.selectAll)};
    return {QStringLiteral("Copy"), QStringLiteral("Select All")};
}

CopyableText::CopyableText(const QLocale& language, QWidget* parent)
    : QTextBrowser(parent), language(language) {
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The keyboard's focus stays on the dialog's buttons, where Return answers the one that
    // shows it.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);
}

void CopyableText::SetTrueText(const QString& text) {
    trueText = text;
    setAccessibleName(text);
}

QString CopyableText::SelectedText() const {
    return PlainOf(textCursor().selectedText());
}

void CopyableText::ClearSelection() {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return;
    cursor.clearSelection();
    setTextCursor(cursor);
}

QString CopyableText::TextToCopy() const {
    if (HasSelection()) return SelectedText();
    return copiesWhole ? trueText : QString();
}

void CopyableText::Copy() const {
    const QString text = TextToCopy();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void CopyableText::SelectAll() {
    selectAll();
    // Qt's text views fill PRIMARY on Ctrl+A in their own key handling, which a select all from
    // elsewhere (the dialog's shortcut, the menu) bypasses: filled here as they fill it.
    QClipboard& clipboard = *QApplication::clipboard();
    if (HasSelection() && clipboard.supportsSelection())
        clipboard.setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
}

QMimeData* CopyableText::createMimeDataFromSelection() const {
    // Qt's own would give a no-break space as a blank.
    auto* data = new QMimeData;
    data->setText(SelectedText());
    return data;
}

std::unique_ptr<QMenu> CopyableText::ContextMenu() {
    const EditMenuWords words = EditMenuWordsFor(language);
    auto menu = std::make_unique<QMenu>();
    menu->setLayoutDirection(language.textDirection());
    QAction* copyAction = menu->addAction(words.copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setEnabled(!TextToCopy().isEmpty());
    connect(copyAction, &QAction::triggered, this, [this] { Copy(); });
    QAction* selectAllAction = menu->addAction(words.selectAll);
    selectAllAction->setObjectName(QStringLiteral("select-all"));
    connect(selectAllAction, &QAction::triggered, this, [this] { SelectAll(); });
    return menu;
}

void CopyableText::OpenContextMenu(const QPoint& globalPos) {
    const std::unique_ptr<QMenu> menu = ContextMenu();
    // Qt lets a right-to-left menu flow left only from where the pointer is, not from a point
    // the keyboard chose: placed here in both cases.
    QPoint corner = globalPos;
    if (menu->isRightToLeft()) corner.rx() -= menu->sizeHint().width();
    menu->exec(corner);
}

void CopyableText::OpenContextMenuBelow() {
    const bool rightToLeft = language.textDirection() == Qt::RightToLeft;
    const QWidget& shown = *viewport();
    OpenContextMenu(shown.mapToGlobal(QPoint(rightToLeft ? shown.width() : 0, shown.height())));
}

void CopyableText::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard)
        OpenContextMenuBelow();
    else
        OpenContextMenu(event->globalPos());
}

}  // namespace desktop
