// Every text of the window is drawn whole in the space it is given, in all sixteen languages: the
// labels, buttons and SMART grid headers of the pages and every message box the window shows.
// The space is what each widget's own style gives its text (a label's contents, a push button's
// contents, a header section's label); a text that cannot fit must be elided after a whole
// letter, its whole text the tool tip.
#include "desktop/text_fit.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "desktop/dialog_look.h"
#include "desktop/language_choice.h"
#include "desktop/message_box_dialog.h"
#include "desktop/string_table.h"
#include "desktop/wrapped_tool_tip.h"
#include "disklib/drive/result_table.h"
#include "tests/support/layout_marks.h"
#include "tests/support/test_rounds.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/grid_columns.h"
#include "toolbox/own_box_texts.h"
#include "toolbox/progress_ring.h"
#include "toolbox/result_caption.h"
#include "toolbox/scan_refusal_text.h"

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

// Where `line` draws the end of its logically last glyph, blanks after it left out: in a
// right-to-left line a left-to-right run can end anywhere, not only at the line's right end.
qreal LastGlyphEnd(const QTextBlock& block, const QTextLine& line) {
    int last = line.textStart() + line.textLength() - 1;
    while (last > line.textStart() && block.text().at(last).isSpace()) --last;
    return line.cursorToX(last, QTextLine::Trailing);
}

// What `document`, laid out, takes in `space`: each line must begin and end inside the space's
// width, and all lines fit its height. A line's natural rectangle adds the overhang of its
// logically last glyph (a "/" reaches past its advance) at the line's right end; it is counted
// after that glyph, where it is drawn.
bool DocumentFits(const QTextDocument& document, const QRect& space, QSizeF* needed) {
    qreal left = 0;
    qreal right = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF natural = line.naturalTextRect().translated(origin);
            const qreal overhang = natural.width() - line.horizontalAdvance();
            left = std::min(left, natural.left());
            right = std::max({right, natural.left() + line.horizontalAdvance(),
                              origin.x() + LastGlyphEnd(block, line) + overhang});
        }
    }
    *needed = QSizeF(right - left, document.size().height());
    return left >= -0.5 && right <= space.width() + 0.5 && needed->height() <= space.height();
}

// What a rich text takes in `space`, laid out as a label lays it out.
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
    return DocumentFits(document, space, needed);
}

// The pixels of ink `document` draws left or right of `width`, which the edge of its field cuts
// off on the screen: the document drawn with room around it.
int InkBeside(const QTextDocument& document, int width) {
    constexpr int kRoom = 20;
    QImage drawn(width + 2 * kRoom, static_cast<int>(std::ceil(document.size().height())) + 2,
                 QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.translate(kRoom, 0);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, Qt::white);
        document.documentLayout()->draw(&painter, context);
    }
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(drawn.pixel(x, y)) >= 96 && (x < kRoom || x >= kRoom + width)) ++ink;
    return ink;
}

// A message or a field to copy: its own laid-out document inside the field, no letter beyond its
// edges.
void CheckCopyableText(const desktop::CopyableText& field, std::vector<Cut>& cuts) {
    const QTextDocument& document = *field.document();
    QSizeF needed;
    if (!DocumentFits(document, field.viewport()->rect(), &needed) ||
        field.viewport()->height() <= 0)
        cuts.push_back(
            {NameOf(field), field.TrueText().toStdString(), needed, field.viewport()->size()});
    if (const int ink = InkBeside(document, field.viewport()->width()); ink != 0)
        cuts.push_back({NameOf(field) + " (" + std::to_string(ink) + " pixels beyond its edges)",
                        field.TrueText().toStdString(), needed, field.viewport()->size()});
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
    // Such a button also tells the text it draws, with its line breaks.
    const QVariant captionText = button.property("captionText");
    const QString text = captionText.isValid() ? captionText.toString() : button.text();
    const QRect drawn = button.fontMetrics().boundingRect(space, Qt::AlignCenter, text);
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
        else if (const auto* text = dynamic_cast<const desktop::CopyableText*>(widget))
            CheckCopyableText(*text, cuts);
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

// The pixels of ink that `label` draws outside its own rectangle, which the label's edge cuts
// off on the screen: the label drawn again with room around it, laid out alike. Right-to-left
// lines end, on their left, in the blank the line broke at, which counts as text they take.
int InkOutsideLabel(const QLabel& label) {
    constexpr int kRoom = 20;
    QLabel copy;
    copy.setFont(label.font());
    copy.setTextFormat(label.textFormat());
    copy.setText(label.text());
    copy.setAlignment(label.alignment());
    copy.setWordWrap(label.wordWrap());
    copy.setIndent(label.indent());
    copy.setMargin(label.margin());
    copy.setLayoutDirection(label.layoutDirection());
    copy.setAttribute(Qt::WA_TranslucentBackground);
    copy.setContentsMargins(label.contentsMargins() + QMargins(kRoom, kRoom, kRoom, kRoom));
    copy.resize(label.size() + QSize(2 * kRoom, 2 * kRoom));
    const QImage drawn = copy.grab().toImage();
    const QRect inside(QPoint(kRoom, kRoom), label.size());
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(drawn.pixel(x, y)) >= 96 && (x < inside.left() || x > inside.right())) ++ink;
    return ink;
}

// No letter of any label of any page lies partly beyond the label's edge, in any language: the
// sign-in page's Arabic text cut the "K" of a line that ended in "Korvane".
TEST_F(TextFitTest, NoLetterOfAnyPageCrossesItsLabelsEdgeInAnyLanguage) {
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        auto form = WindowIn(block);
        ASSERT_NE(form, nullptr);
        for (int page = 1; page <= 7; ++page) {
            form->btnTab[static_cast<std::size_t>(page)]->click();
            ProcessEvents();
            for (const QLabel* label : form->findChildren<QLabel*>()) {
                if (!label->isVisibleTo(form.get()) || label->text().isEmpty()) continue;
                const int ink = InkOutsideLabel(*label);
                if (ink != 0)
                    ADD_FAILURE() << "block " << block << " page " << page << ": " << NameOf(*label)
                                  << " \"" << label->text().toStdString() << "\" draws " << ink
                                  << " pixels beyond its edge";
            }
        }
    }
}

// Where `label` draws its text, in its parent's coordinates.
QRect DrawnText(const QLabel& label) {
    const int flags = QStyle::visualAlignment(label.layoutDirection(), label.alignment()) |
                      (label.wordWrap() ? Qt::TextWordWrap : 0);
    return label.fontMetrics()
        .boundingRect(label.contentsRect(), flags, label.text())
        .translated(label.pos());
}

// The page buttons' captions are drawn inside the painted button, off its rim and round ends,
// in every language and for the scan button also while it reads "Cancel".
TEST_F(TextFitTest, PageButtonCaptionsStayInsideTheButtonsRimInAnyLanguage) {
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        auto form = WindowIn(block);
        ASSERT_NE(form, nullptr);
        struct Button {
            QLabel* caption;
            const QLabel* picture;
        };
        const Button buttons[] = {{form->lbFormatW, form->imgT2},
                                  {form->lbUpdateW, form->imgT3},
                                  {form->lbRegisterW, form->imgT5},
                                  {form->lbScanW, form->imgT6}};
        auto check = [&](const Button& button) {
            // The rim's inside as the button picture draws it: 1.3 pixels of rim, round ends of
            // radius 15 that leave 9 pixels at each end free at 2 pixels from the edge.
            const QRect inside = button.picture->geometry().adjusted(9, 2, -9, -2);
            const QRect drawn = DrawnText(*button.caption);
            if (!inside.contains(drawn))
                ADD_FAILURE() << "block " << block << " "
                              << button.caption->objectName().toStdString() << " \""
                              << button.caption->text().toStdString() << "\" drawn at " << drawn.x()
                              << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
                              << ", the button's inside is " << inside.x() << "," << inside.y()
                              << " " << inside.width() << "x" << inside.height();
        };
        for (const Button& button : buttons) check(button);
        // The caption the scan button shows while a scan runs, laid out as it is then.
        form->lbScanW->setText(form->Text(51));
        form->LayoutScanCaption();
        check(buttons[3]);
    }
}

// Ink the page shows in `band` (its coordinates) outside `pill`: bright pixels, as only a
// result's text draws there.
int InkOutside(QWidget& page, const QRect& band, const QRect& pill) {
    const QImage shown = page.grab(band).toImage();
    int ink = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            if (std::max({pixel.red(), pixel.green(), pixel.blue()}) > 150 &&
                !pill.contains(band.topLeft() + QPoint(x, y)))
                ++ink;
        }
    return ink;
}

// Every result a scan phase can end with lies under its ring inside the ring's column (from the
// page's edge to the middle between the rings, from there to the panel divider), on one or two
// lines, centred on the ring where the column leaves room, in every language's window; its text
// lies inside its dark pill, off the pill's rim and round ends and centred on it both ways, and
// the pill covers the slot the page picture draws there.
TEST_F(TextFitTest, EveryScanResultFitsTheColumnUnderItsRingInAnyLanguage) {
    constexpr int kReadRingCentre = 90;
    constexpr int kWriteRingCentre = 220;
    constexpr int kBetweenRings = (kReadRingCentre + kWriteRingCentre) / 2;
    constexpr int kDivider = 296;
    std::vector<QString> results = {QStringLiteral("PASS"), QStringLiteral("STOP"),
                                    QStringLiteral("SCANNING"), QStringLiteral("WAITING")};
    for (const _RESULT_CODE& row : ResultCodeTable)
        results.push_back(QString::fromLatin1(row.message));
    ASSERT_EQ(results.size(), 4u + 207u);
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        auto form = WindowIn(block);
        ASSERT_NE(form, nullptr);
        form->btnTab[6]->click();
        struct Column {
            QLabel* label;
            const QWidget* ring;
            int left;
            int right;
        };
        const Column columns[] = {{form->lbRRet, form->pgRead, 0, kBetweenRings},
                                  {form->lbWRet, form->pgWrite, kBetweenRings, kDivider}};
        for (const Column& column : columns) {
            for (const QString& result : results) {
                toolbox::ShowResultCaption(*column.label, result, *column.ring);
                const QRect drawn = DrawnText(*column.label);
                const int lineHeight = column.label->fontMetrics()
                                           .boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignHCenter,
                                                         QStringLiteral("X"))
                                           .height();
                const int lines = (drawn.height() + lineHeight - 1) / lineHeight;
                const int centre = column.ring->x() + column.ring->width() / 2;
                const QRect pill = column.label->geometry();
                // A short result's pill stands centred under its ring.
                const bool centred = std::abs(pill.center().x() - centre) <= 2 ||
                                     pill.width() > 2 * (centre - column.left - 2) ||
                                     pill.width() > 2 * (column.right - 2 - centre);
                const bool fits = drawn.left() >= column.left + 2 &&
                                  drawn.right() <= column.right - 2 && lines <= 2 && centred &&
                                  drawn.top() >= column.ring->geometry().bottom() &&
                                  drawn.bottom() < column.label->parentWidget()->height();
                if (!fits)
                    ADD_FAILURE() << "block " << block << " "
                                  << column.label->objectName().toStdString() << " \""
                                  << result.toStdString() << "\" drawn at " << drawn.x() << ","
                                  << drawn.y() << " " << drawn.width() << "x" << drawn.height()
                                  << " on " << lines << " lines";
                const QRect inside = pill.marginsRemoved(QMargins(4, 1, 4, 1));
                const bool inPill = inside.contains(drawn) &&
                                    std::abs(drawn.center().x() - pill.center().x()) <= 1 &&
                                    std::abs(drawn.center().y() - pill.center().y()) <= 1 &&
                                    pill.contains(toolbox::ResultSlot(*column.ring)) &&
                                    pill.left() >= column.left + 2 &&
                                    pill.right() <= column.right - 2;
                if (!inPill)
                    ADD_FAILURE() << "block " << block << " "
                                  << column.label->objectName().toStdString() << " \""
                                  << result.toStdString() << "\" drawn at " << drawn.x() << ","
                                  << drawn.y() << " " << drawn.width() << "x" << drawn.height()
                                  << " in its pill at " << pill.x() << "," << pill.y() << " "
                                  << pill.width() << "x" << pill.height();
                // As the page shows it: the pill's fill beside the text, no text outside it.
                QWidget& page = *column.label->parentWidget();
                const QColor fill = page.grab(QRect(pill.left() + 3, pill.center().y(), 1, 1))
                                        .toImage()
                                        .pixelColor(0, 0);
                EXPECT_LE(std::max({fill.red(), fill.green(), fill.blue()}), 0x20)
                    << "block " << block << " \"" << result.toStdString() << "\"";
                const QRect band(column.left, pill.top() - 4, column.right - column.left,
                                 pill.height() + 8);
                EXPECT_EQ(InkOutside(page, band, pill), 0)
                    << "block " << block << " \"" << result.toStdString() << "\"";
                // Shown whole, or cut with "…" and whole in the tool tip.
                QString shown = column.label->text();
                shown.remove(QChar(0x200b));
                if (shown != result &&
                    (!shown.endsWith(QChar(0x2026)) || column.label->toolTip() != result))
                    ADD_FAILURE() << "block " << block << " \"" << result.toStdString()
                                  << "\" shows as \"" << shown.toStdString() << "\"";
                std::vector<Cut> cuts;
                CheckLabel(*column.label, cuts);
                for (const Cut& cut : cuts) ADD_FAILURE() << "block " << block << ": " << cut;
            }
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

// A folder name of 180 letters without a blank, slash or hyphen to break a line at.
const std::string kLongFolderName = [] {
    std::string name;
    while (name.size() < 180) name += "KorvaneBackupDrive";
    return name.substr(0, 180);
}();

struct NamedBox {
    std::string name;
    MessageBoxRequest request;
};

// Every box the window shows, as it composes them in `block`'s language.
std::vector<NamedBox> BoxesOf(std::uint16_t block, const MessageBoxes& messageBoxes) {
    const Box boxes[] = {
        {33, "", 0, 0, kMessageInformation}, {12, "", 0, 0, kMessageInformation},
        {42, "", 14, 51, kMessageQuestion},  {15, "", 0, 0, kMessageQuestion},
        {16, "", 0, 0, kMessageInformation}, {17, "", 0, 0, kMessageError},
        {43, "", 0, 0, kMessageQuestion},    {44, "", 0, 0, kMessageInformation},
        {45, "", 0, 0, kMessageInformation}, {51, "", 0, 0, kMessageInformation},
    };
    const auto text = [block](int n) { return desktop::LanguageText(block, n); };
    std::vector<NamedBox> named;
    for (const Box& box : boxes) {
        QString message = box.text != 0 ? text(box.text) : QString::fromUtf8(box.message);
        // The format confirmation names the drive on a line of its own.
        if (box.text == 15)
            message += QStringLiteral("\nKORVANE SSD 256GB  S/N KV25614A07C2D3E4F5  256 GB");
        named.push_back(
            {std::to_string(box.text),
             messageBoxes.Compose(message, box.text, box.first != 0 ? text(box.first) : QString(),
                                  box.second != 0 ? text(box.second) : QString(), box.kind)});
    }
    // The scan's word on a test file it left alone, and on what it did with an earlier scan's
    // leftovers, in the block's own texts, with where the file is on this machine in the field
    // below: unknown, a long mount point whose label has no space to wrap at, and a folder whose
    // name has no break at all.
    for (const TestFileRefusal::Kind kind :
         {TestFileRefusal::Kind::NotOurs, TestFileRefusal::Kind::LeftByStoppedScan,
          TestFileRefusal::Kind::Uncertain, TestFileRefusal::Kind::Undeleted,
          TestFileRefusal::Kind::UndeletedLeftover, TestFileRefusal::Kind::NotRecorded,
          TestFileRefusal::Kind::VolumeFull, TestFileRefusal::Kind::InUse,
          TestFileRefusal::Kind::LeftoverGivenBack, TestFileRefusal::Kind::LeftoverKept,
          TestFileRefusal::Kind::LeftoverDeleted, TestFileRefusal::Kind::LeftoverElsewhere})
        for (const std::string& hostPath :
             {std::string(),
              std::string("/media/administrator/KORVANE_SSD_256GB_PORTABLE/Test.tmp"),
              "/media/administrator/" + kLongFolderName + "/Test.tmp"}) {
            const TestFileRefusal refusal{kind, "C:\\Test.tmp", hostPath, "",
                                          "/var/lib/tarvolin/test-files"};
            MessageBoxRequest request =
                messageBoxes.Compose(toolbox::TestFileRefusalText(block, refusal), 0, QString(),
                                     QString(), toolbox::TestFileBoxKind(refusal));
            request.selectable = toolbox::TestFileOnThisMachine(refusal);
            named.push_back(
                {"test file refusal " + std::to_string(static_cast<int>(kind)) + " " + hostPath,
                 request});
        }
    // Our own texts: secure format's refusals, the wait for a running operation, and the page or
    // folder the desktop could not open, shown to be copied.
    using toolbox::OwnBoxText;
    for (const OwnBoxText own :
         {OwnBoxText::SystemDiskRefusal, OwnBoxText::MountedRefusal, OwnBoxText::SwapRefusal,
          OwnBoxText::HeldRefusal, OwnBoxText::ClaimedRefusal, OwnBoxText::UnknownUseRefusal,
          OwnBoxText::OperationRunning, OwnBoxText::PageNotOpened, OwnBoxText::FolderNotOpened}) {
        MessageBoxRequest request = messageBoxes.Compose(toolbox::OwnBoxTextOf(block, own), 0,
                                                         QString(), QString(), kMessageError);
        if (own == OwnBoxText::PageNotOpened)
            request.selectable = QStringLiteral(
                "http://reg.korvane.example/en/registration.asp?sn=KV25614A07C2D3E4F5&sn="
                "KV51200A0000000001&sn=KV12800B0000000002");
        if (own == OwnBoxText::FolderNotOpened)
            request.selectable = QStringLiteral("/home/administrator/Downloads/") +
                                 QString::fromStdString(kLongFolderName) +
                                 QStringLiteral("/Tarvolin");
        named.push_back({"own text " + std::to_string(static_cast<int>(own)), request});
    }
    return named;
}

// Each box of each language built and shown as the window shows it, handed to `check`.
void ForEveryBox(const std::function<void(std::uint16_t block, const std::string& name,
                                          const MessageBoxRequest& request,
                                          desktop::MessageBoxDialog& dialog)>& check) {
    windowtest::Application();
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        QWidget owner;
        owner.setLocale(desktop::BlockLocale(block));
        const MessageBoxes messageBoxes(&owner,
                                        [block](int n) { return desktop::LanguageText(block, n); });
        for (const NamedBox& box : BoxesOf(block, messageBoxes)) {
            const std::unique_ptr<desktop::MessageBoxDialog> dialog =
                BuildMessageBox(&owner, box.request);
            dialog->show();
            ProcessEvents();
            check(block, box.name, box.request, *dialog);
            dialog->hide();
        }
    }
}

// Whether the address or folder of a box shows whole, on lines as wide as its field at most.
bool SelectableShowsWhole(const desktop::SelectableLine& field) {
    const QTextDocument& document = *field.document();
    return document.size().height() <= field.viewport()->height() + 0.5 &&
           document.size().width() <= field.viewport()->width() + 0.5 &&
           field.viewport()->height() > 0;
}

TEST_F(TextFitTest, NoTextOfAnyMessageBoxIsCutInAnyLanguage) {
    ForEveryBox([](std::uint16_t block, const std::string& name, const MessageBoxRequest&,
                   desktop::MessageBoxDialog& dialog) {
        for (const Cut& cut : CutTexts(dialog))
            ADD_FAILURE() << "block " << block << " box " << name << ": " << cut;
        // The box itself lies whole on the screen it shows on.
        const QRect screen = dialog.screen()->geometry();
        EXPECT_TRUE(screen.contains(dialog.frameGeometry()))
            << "block " << block << " box " << name << " " << dialog.width() << "x"
            << dialog.height();
        if (const desktop::SelectableLine* field = dialog.Selectable()) {
            EXPECT_TRUE(SelectableShowsWhole(*field) && field->isVisible())
                << "block " << block << " box " << name;
        }
    });
}

// The baselines of the lines `field` draws, as its document is laid out.
std::vector<qreal> Baselines(const desktop::CopyableText& field) {
    const QTextDocument& document = *field.document();
    std::vector<qreal> baselines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            baselines.push_back(origin.y() + line.y() + line.ascent());
        }
    }
    return baselines;
}

// A message's lines stand evenly apart, whatever fonts their texts take (a mark around a path,
// another script beside Latin letters), so that no line comes closer to the next.
TEST_F(TextFitTest, TheLinesOfEveryBoxsMessageAreEvenlySpacedInAnyLanguage) {
    ForEveryBox([](std::uint16_t block, const std::string& name, const MessageBoxRequest&,
                   desktop::MessageBoxDialog& dialog) {
        const std::vector<qreal> baselines = Baselines(*dialog.MainInstruction());
        for (std::size_t i = 2; i < baselines.size(); ++i) {
            const qreal first = baselines[1] - baselines[0];
            const qreal gap = baselines[i] - baselines[i - 1];
            if (std::abs(gap - first) > 0.5)
                ADD_FAILURE() << "block " << block << " box " << name << ": line " << i
                              << " stands " << gap << " below the one before, line 1 " << first;
        }
    });
}

// What a way of copying leaves on the clipboard when it copies nothing.
const QString kNothingCopied = QStringLiteral("(nothing copied)");

// Where the mouse acts on `field`: a text view's viewport, or the field itself.
QWidget* MouseTarget(QWidget& field) {
    auto* area = qobject_cast<QAbstractScrollArea*>(&field);
    return area != nullptr ? area->viewport() : &field;
}

// Drags the mouse over the whole of `field`, read in `direction`: from before its first letter
// (the leading top corner) to past its last (the trailing bottom corner).
void DragOverAll(QWidget& field, Qt::LayoutDirection direction) {
    QWidget* target = MouseTarget(field);
    const QRect inside = target->rect().adjusted(1, 1, -1, -1);
    const bool leftToRight = direction == Qt::LeftToRight;
    const QPoint from = leftToRight ? inside.topLeft() : inside.topRight();
    const QPoint to = leftToRight ? inside.bottomRight() : inside.bottomLeft();
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(target, (from + to) / 2);
    QTest::mouseMove(target, to);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to);
}

QString CopiedByKeys(QDialog& dialog) {
    // A shortcut acts in the active window; a context menu closed before may have taken that.
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog)) return QStringLiteral("(the box is not active)");
    QApplication::clipboard()->setText(kNothingCopied);
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &dialog, Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text();
}

// The menu's word for Copy, as it reads, and what its Copy put on the clipboard.
struct MenuCopy {
    QString word;
    QString copied;
};

MenuCopy CopiedByContextMenu(QWidget& field) {
    QApplication::clipboard()->setText(kNothingCopied);
    MenuCopy result;
    QTimer::singleShot(0, [&result] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String("edit-copy")) {
                result.word =
                    action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
                action->trigger();
            }
        menu->close();
    });
    QWidget* target = MouseTarget(field);
    const QPoint middle = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, middle, target->mapToGlobal(middle));
    QCoreApplication::sendEvent(target, &event);
    ProcessEvents();
    result.copied = QApplication::clipboard()->text();
    return result;
}

// Selected with the mouse and copied with Ctrl+C or the context menu's Copy, a box's message and
// its field to copy give the text itself, in every language: no zero-width space where a long
// name breaks, no direction mark around a path. So do the names they give assistive technology.
// The context menu speaks the box's language.
TEST_F(TextFitTest, EveryBoxsMessageAndFieldAreCopiedAndNamedAsTheTextItselfInAnyLanguage) {
    ForEveryBox([](std::uint16_t block, const std::string& name, const MessageBoxRequest& request,
                   desktop::MessageBoxDialog& dialog) {
        SCOPED_TRACE("block " + std::to_string(block) + " box " + name);
        struct Field {
            const char* name;
            QString text;
            Qt::LayoutDirection direction;
        };
        std::vector<Field> fields = {
            {"mainInstruction", request.mainInstruction, dialog.layoutDirection()}};
        if (!request.selectable.isEmpty())
            fields.push_back({"selectable", request.selectable, Qt::LeftToRight});
        for (const Field& expected : fields) {
            SCOPED_TRACE(expected.name);
            auto* field = dialog.findChild<QWidget*>(QLatin1String(expected.name));
            ASSERT_NE(field, nullptr);
            EXPECT_FALSE(testsupport::HoldsLayoutMarks(expected.text))
                << expected.text.toStdString();

            QApplication::clipboard()->setText(kNothingCopied, QClipboard::Selection);
            DragOverAll(*field, expected.direction);
            // Ctrl+C copies a field whole also without a selection: the mouse's is checked here.
            const auto* copyable = dynamic_cast<desktop::CopyableText*>(field);
            ASSERT_NE(copyable, nullptr);
            EXPECT_EQ(copyable->SelectedText().toStdString(), expected.text.toStdString())
                << "the mouse's selection";
            if (QApplication::clipboard()->supportsSelection()) {
                EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection).toStdString(),
                          expected.text.toStdString())
                    << "the X selection";
            }
            EXPECT_EQ(CopiedByKeys(dialog).toStdString(), expected.text.toStdString()) << "Ctrl+C";
            const MenuCopy menu = CopiedByContextMenu(*field);
            EXPECT_EQ(menu.copied.toStdString(), expected.text.toStdString())
                << "the context menu's Copy";
            EXPECT_EQ(menu.word.toStdString(),
                      desktop::EditMenuWordsFor(desktop::BlockLocale(block)).copy.toStdString())
                << "the context menu's word";

            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(),
                      expected.text.toStdString())
                << "accessible name";
            if (QAccessibleTextInterface* text = accessible->textInterface()) {
                EXPECT_EQ(text->text(0, text->characterCount()).toStdString(),
                          expected.text.toStdString())
                    << "accessible text";
            }
        }
    });
}

// No paragraph of a box's message ends in a line that holds one letter alone ("い。").
TEST_F(TextFitTest, NoParagraphOfABoxsMessageEndsInALoneLetterInAnyLanguage) {
    ForEveryBox([](std::uint16_t block, const std::string& name, const MessageBoxRequest&,
                   desktop::MessageBoxDialog& dialog) {
        const QTextDocument& document = *dialog.MainInstruction()->document();
        for (QTextBlock paragraph = document.begin(); paragraph.isValid();
             paragraph = paragraph.next()) {
            const QTextLayout& layout = *paragraph.layout();
            if (layout.lineCount() < 2) continue;
            const QTextLine last = layout.lineAt(layout.lineCount() - 1);
            const QString text = paragraph.text().mid(last.textStart(), last.textLength());
            int letters = 0;
            for (const char32_t c : text.toUcs4()) letters += QChar::isLetterOrNumber(c) ? 1 : 0;
            if (letters < 2)
                ADD_FAILURE() << "block " << block << " box " << name << ": the last line of \""
                              << paragraph.text().toStdString() << "\" is \"" << text.toStdString()
                              << "\"";
        }
    });
}

// The lines of `document` that end inside `name` where its text holds it: "C:" at a line's end and
// "\Test.tmp" at the next one's start.
std::vector<std::string> LinesEndingInside(const QTextDocument& document, const QString& name) {
    std::vector<std::string> broken;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1))
            for (int i = 0; i + 1 < block.layout()->lineCount(); ++i) {
                const QTextLine line = block.layout()->lineAt(i);
                const qsizetype end = line.textStart() + line.textLength();
                if (at < end && end < at + name.size())
                    broken.push_back(text.mid(line.textStart(), line.textLength()).toStdString());
            }
    }
    return broken;
}

const QString kTestFileName = QStringLiteral("C:\\Test.tmp");

// The test file's name reads whole on one line of the message that names it, in every language
// (Polish and Portuguese broke it after "C:"), and the message holds the text itself.
TEST_F(TextFitTest, NoBoxsMessageBreaksTheTestFilesNameInAnyLanguage) {
    ForEveryBox([](std::uint16_t block, const std::string& name, const MessageBoxRequest& request,
                   desktop::MessageBoxDialog& dialog) {
        if (!request.mainInstruction.contains(kTestFileName)) return;
        SCOPED_TRACE("block " + std::to_string(block) + " box " + name);
        desktop::MessageText& message = *dialog.MainInstruction();
        for (const std::string& line : LinesEndingInside(*message.document(), kTestFileName))
            ADD_FAILURE() << "a line ends inside the name: \"" << line << "\"";
        message.selectAll();
        EXPECT_EQ(message.SelectedText().toStdString(), request.mainInstruction.toStdString());
        message.ClearSelection();
    });
}

// Nor does it break at any width a box's message takes, whichever the drive's letter.
TEST_F(TextFitTest, NoMessageBreaksTheTestFilesNameAtAnyWidth) {
    QWidget owner;
    const MessageBoxes messageBoxes(&owner, [](int n) { return desktop::LanguageText(30000, n); });
    const auto box = BuildMessageBox(
        &owner,
        messageBoxes.Compose(QStringLiteral("font"), 0, QString(), QString(), kMessageError));
    const QFont font = box->MainInstruction()->font();
    // Every fifth width in the release run; the sanitizer run, where a layout costs ten times as
    // much, samples every twentieth.
    const int widthStep = testsupport::Rounds(5, 20);
    for (const std::uint16_t block : desktop::kLanguageBlocks)
        for (const char* file : {"C:\\Test.tmp", "W:\\Test.tmp"})
            for (int kind = static_cast<int>(TestFileRefusal::Kind::NotOurs);
                 kind <= static_cast<int>(TestFileRefusal::Kind::LeftoverElsewhere); ++kind) {
                const TestFileRefusal refusal{static_cast<TestFileRefusal::Kind>(kind), file, "",
                                              "", "/var/lib/tarvolin/test-files"};
                const QString text = toolbox::TestFileRefusalText(block, refusal);
                for (int width = 300; width <= 460; width += widthStep) {
                    const desktop::MessageText message(text, font, width,
                                                       desktop::BlockLocale(block), nullptr);
                    for (const std::string& line :
                         LinesEndingInside(*message.document(), QString::fromLatin1(file)))
                        ADD_FAILURE() << "block " << block << " kind " << kind << " width " << width
                                      << ": a line ends inside " << file << ": \"" << line << "\"";
                }
            }
}

// The tool tip shown now, Qt's own or a wrapped one.
QWidget* ShownToolTip() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowType() == Qt::ToolTip) return widget;
    return nullptr;
}

// The result under the write ring names, in its tool tip, a test file the scan left alone on a
// volume mounted at a folder of 180 or 250 letters: the tip shows the whole line within the
// screen, wrapped, and keeps the text as it is.
TEST_F(TextFitTest, TheScanResultsToolTipWrapsWithinTheScreen) {
    auto form = WindowIn(desktop::kEnglishBlock);
    ASSERT_NE(form, nullptr);
    form->btnTab[6]->click();
    ProcessEvents();
    for (const int letters : {180, 250}) {
        SCOPED_TRACE(letters);
        std::string folder;
        while (folder.size() < static_cast<std::size_t>(letters)) folder += "KorvaneBackupDrive";
        folder.resize(static_cast<std::size_t>(letters));
        // As the window shows a phase that left a user's file alone.
        toolbox::ShowResultCaption(*form->lbWRet, QStringLiteral("Open Device Failed"),
                                   *form->pgWrite);
        const TestFileRefusal refusal{
            TestFileRefusal::Kind::NotOurs, "C:\\Test.tmp",
            "/media/administrator/" + folder + "/Test.tmp",
            "File Path : C:\\Test.tmp - not a test file of this program, left as it is : move it "
            "elsewhere, then start the test again"};
        form->lbWRet->setToolTip(toolbox::TestFileRefusalToolTip(refusal));
        const QString tip = form->lbWRet->toolTip();
        ASSERT_TRUE(tip.contains(QString::fromStdString(folder)));

        QLabel& label = *form->lbWRet;
        const QPoint middle = label.rect().center();
        QHelpEvent help(QEvent::ToolTip, middle, label.mapToGlobal(middle));
        QCoreApplication::sendEvent(&label, &help);
        ASSERT_TRUE(windowtest::ProcessEventsUntil([] { return ShownToolTip() != nullptr; }));
        QWidget* shown = ShownToolTip();
        const QRect screen = shown->screen()->geometry();
        EXPECT_TRUE(screen.contains(shown->frameGeometry()))
            << shown->width() << "x" << shown->height() << " at " << shown->x() << "," << shown->y()
            << " on a screen of " << screen.width() << "x" << screen.height();
        const auto* wrapped = dynamic_cast<const desktop::WrappedToolTip*>(shown);
        ASSERT_NE(wrapped, nullptr) << "Qt's own tool tip keeps the folder on one line";
        EXPECT_EQ(wrapped->Text(), tip);
        EXPECT_EQ(wrapped->Document().toRawText(), tip) << "no character put into the text";
        EXPECT_LE(wrapped->Document().size().width(), wrapped->width());
        EXPECT_LE(wrapped->Document().size().height(), wrapped->height());
        EXPECT_GT(wrapped->Document().firstBlock().layout()->lineCount(), 2) << "wrapped";
        EXPECT_EQ(QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name), tip);
        // It goes with the pointer.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&label, &leave);
        ASSERT_TRUE(windowtest::ProcessEventsUntil([] { return ShownToolTip() == nullptr; }));
    }
}

}  // namespace
