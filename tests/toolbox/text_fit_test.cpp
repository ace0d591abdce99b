// Every text of the window is drawn whole in the space it is given, in all sixteen languages: the
// labels, buttons and SMART grid headers of the pages and every message box the window shows.
// The space is what each widget's own style gives its text (a label's contents, a push button's
// contents, a header section's label); a text that cannot fit must be elided after a whole
// letter, its whole text the tool tip.
#include "desktop/text_fit.h"

#include <QAbstractTextDocumentLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <string>
#include <vector>

#include "desktop/dialog_look.h"
#include "desktop/language_choice.h"
#include "desktop/message_box_dialog.h"
#include "desktop/string_table.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/grid_columns.h"

namespace {

using windowtest::ProcessEvents;

// A text drawn wider or higher than its space.
struct Cut {
    std::string where;
    std::string text;
    QSizeF needed;
    QSize space;
};

std::ostream& operator<<(std::ostream& out, const Cut& cut) {
    return out << cut.where << " \"" << cut.text << "\" needs " << cut.needed.width() << "x"
               << cut.needed.height() << " in " << cut.space.width() << "x" << cut.space.height();
}

std::string NameOf(const QWidget& widget) {
    std::string name = widget.objectName().toStdString();
    for (const QWidget* parent = widget.parentWidget(); parent != nullptr;
         parent = parent->parentWidget())
        if (!parent->objectName().isEmpty()) return parent->objectName().toStdString() + "/" + name;
    return name;
}

// What a rich text takes in `space`, laid out as a label lays it out: each line must begin and
// end inside the space's width, and all lines fit its height.
bool RichTextFits(const QLabel& label, const QRect& space, QSizeF* needed) {
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    QTextOption option(QStyle::visualAlignment(label.layoutDirection(), label.alignment()));
    option.setTextDirection(label.layoutDirection());
    option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
    document.setDefaultTextOption(option);
    document.setHtml(label.text());
    document.setTextWidth(label.wordWrap() ? space.width() : -1);
    qreal left = 0;
    qreal right = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QRectF line = layout->lineAt(i).naturalTextRect().translated(origin);
            left = std::min(left, line.left());
            right = std::max(right, line.right());
        }
    }
    *needed = QSizeF(right - left, document.size().height());
    return left >= -0.5 && right <= space.width() + 0.5 && needed->height() <= space.height();
}

void CheckLabel(const QLabel& label, std::vector<Cut>& cuts) {
    const QString text = label.text();
    if (text.isEmpty()) return;
    if (const auto* eliding = dynamic_cast<const desktop::ElidingLabel*>(&label);
        eliding != nullptr && text != eliding->FullText()) {
        if (!text.endsWith(QChar(0x2026)) || label.toolTip() != eliding->FullText())
            cuts.push_back({NameOf(label) + " (elided without its whole text as tool tip)",
                            eliding->FullText().toStdString(),
                            {},
                            label.size()});
    }
    const QRect space = label.contentsRect().adjusted(label.margin(), label.margin(),
                                                      -label.margin(), -label.margin());
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QSizeF needed;
    bool fits = false;
    if (rich) {
        fits = RichTextFits(label, space, &needed);
    } else {
        const int flags = QStyle::visualAlignment(label.layoutDirection(), label.alignment()) |
                          (label.wordWrap() ? Qt::TextWordWrap : 0);
        const QRect drawn = label.fontMetrics().boundingRect(space, flags, text);
        needed = drawn.size();
        fits = space.contains(drawn);
    }
    if (!fits) cuts.push_back({NameOf(label), text.toStdString(), needed, space.size()});
}

void CheckButton(const QPushButton& button, std::vector<Cut>& cuts) {
    if (button.text().isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    if (button.autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button.isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    if (button.isFlat()) option.features |= QStyleOptionButton::Flat;
    // A button that draws its caption itself tells where; the others draw it where their style
    // puts a push button's contents.
    const QVariant captionRect = button.property("captionRect");
    const QRect space =
        captionRect.isValid()
            ? captionRect.toRect()
            : button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    const int flags =
        Qt::AlignCenter | (button.property("wordWrap").toBool() ? Qt::TextWordWrap : 0);
    const QRect drawn = button.fontMetrics().boundingRect(space, flags, button.text());
    if (!space.contains(drawn))
        cuts.push_back({NameOf(button), button.text().toStdString(), drawn.size(), space.size()});
}

// Each section as the header view paints it: its text in the style's label rectangle.
void CheckHeader(const QHeaderView& header, std::vector<Cut>& cuts) {
    for (int section = 0; section < header.count(); ++section) {
        const QStyleOptionHeader option =
            toolbox::HeaderSectionOption(header, section, header.sectionSize(section));
        if (option.text.isEmpty() || header.isSectionHidden(section)) continue;
        const QRect space =
            header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header);
        const int needed = header.fontMetrics().horizontalAdvance(option.text);
        if (needed > space.width())
            cuts.push_back({NameOf(header) + " section " + std::to_string(section),
                            option.text.toStdString(),
                            QSizeF(needed, header.fontMetrics().height()), space.size()});
    }
}

// The texts of the labels, push buttons and headers that `root` shows.
std::vector<Cut> CutTexts(const QWidget& root) {
    std::vector<Cut> cuts;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root)) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            CheckLabel(*label, cuts);
        else if (const auto* button = qobject_cast<const QPushButton*>(widget))
            CheckButton(*button, cuts);
        else if (const auto* header = qobject_cast<const QHeaderView*>(widget))
            CheckHeader(*header, cuts);
    }
    return cuts;
}

class TextFitTest : public windowtest::WindowTest {
  protected:
    std::unique_ptr<TfrmMainForm> WindowIn(std::uint16_t block) {
        if (UseDemoMachine() == nullptr) return nullptr;
        MainFormServices services = RecordingServices();
        services.languageBlock = block;
        auto form = std::make_unique<TfrmMainForm>(services);
        form->show();
        ProcessEvents();
        return form;
    }
};

TEST_F(TextFitTest, NoTextOfAnyPageIsCutInAnyLanguage) {
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        auto form = WindowIn(block);
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->LanguageBase, block);
        for (int page = 1; page <= 7; ++page) {
            form->btnTab[static_cast<std::size_t>(page)]->click();
            ProcessEvents();
            for (const Cut& cut : CutTexts(*form))
                ADD_FAILURE() << "block " << block << " page " << page << ": " << cut;
        }
    }
}

// The boxes the window shows, by their message and buttons.
struct Box {
    int text;  // the message's number in the language block; 0 for `message`
    const char* message;
    int first;  // the first button's text number, 0 for the box's own buttons
    int second;
    int kind;
};

TEST_F(TextFitTest, NoTextOfAnyMessageBoxIsCutInAnyLanguage) {
    windowtest::Application();
    const Box boxes[] = {
        {33, "", 0, 0, kMessageInformation},
        {12, "", 0, 0, kMessageInformation},
        {42, "", 14, 51, kMessageQuestion},
        {15, "", 0, 0, kMessageQuestion},
        {16, "", 0, 0, kMessageInformation},
        {17, "", 0, 0, kMessageError},
        {43, "", 0, 0, kMessageQuestion},
        {44, "", 0, 0, kMessageInformation},
        {45, "", 0, 0, kMessageInformation},
        {51, "", 0, 0, kMessageInformation},
        {0, TfrmMainForm::kOperationRunningText, 0, 0, kMessageInformation},
        {0,
         "Secure Format cannot erase this drive: it belongs to a volume group, an encrypted "
         "volume or a RAID set. Release it and try again.",
         0, 0, kMessageError},
    };
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        QWidget owner;
        owner.setLocale(desktop::BlockLocale(block));
        const auto text = [block](int n) { return desktop::LanguageText(block, n); };
        const MessageBoxes messageBoxes(&owner, text);
        for (const Box& box : boxes) {
            QString message = box.text != 0 ? text(box.text) : QString::fromUtf8(box.message);
            // The format confirmation names the drive on a line of its own.
            if (box.text == 15)
                message += QStringLiteral("\nKORVANE SSD 256GB  S/N KV25614A07C2D3E4F5  256 GB");
            const MessageBoxRequest request = messageBoxes.Compose(
                message, box.text, box.first != 0 ? text(box.first) : QString(),
                box.second != 0 ? text(box.second) : QString(), box.kind);
            const std::unique_ptr<desktop::MessageBoxDialog> dialog =
                BuildMessageBox(&owner, request);
            dialog->show();
            ProcessEvents();
            for (const Cut& cut : CutTexts(*dialog))
                ADD_FAILURE() << "block " << block << " box " << box.text << ": " << cut;
            dialog->hide();
        }
    }
}

}  // namespace
