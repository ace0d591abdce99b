// The window's message boxes: what each kind shows, which answer counts as yes, the real dialog's
// buttons and keys (also on a real X display, in a child of this program), and the drive layer's
// boxes from any thread.
#include <QAbstractButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <thread>

#include "desktop/dialog_look.h"
#include "desktop/language_choice.h"
#include "desktop/message_box_dialog.h"
#include "desktop/string_table.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"
#include "tests/toolbox/support/x_session.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/program_entry.h"

namespace {

using windowtest::BoxRecorder;

// These cases follow a message box from its request to its answer. Compose turns a text, a number,
// labels and a kind into a request, Show presents it and reduces the answer to true or false, and
// BuildMessageBox makes the real dialog. A BoxRecorder answers requests without a dialog; cases
// with a real one that blocks must set a timer beforehand, since only the box's own event loop can
// then run test code. The later cases cover keyboard, clipboard, context menu and mirrored layout,
// and last the boxes and waits that the drive layer sends through the platform hooks.
class MessageBoxesTest : public ::testing::Test {
  protected:
    void SetUp() override { windowtest::Application(); }

    // Has no owner window and takes its texts from block 30000, so the expected English words
    // below don't depend on a chosen language.
    MessageBoxes English() const {
        return MessageBoxes(nullptr, [](int n) { return desktop::LanguageText(30000, n); });
    }
};

// Only the request is composed here and nothing is shown. Empty labels on a question become Yes
// and No, while given labels replace them; title and content follow from the kind alone.
TEST_F(MessageBoxesTest, EachKindHasItsTitleContentAndButtons) {
    struct Case {
        int kind;
        const char* first;
        const char* second;
        const char* title;
        const char* content;
        QStringList buttons;
    };
    const Case cases[] = {
        {1, "", "", "Information …", "Tarvolin gives you a information.", {"OK"}},
        {2, "", "", "Question...", "Tarvolin needs your instruction.", {"Yes", "No"}},
        {2,
         "Continue",
         "Cancel",
         "Question...",
         "Tarvolin needs your instruction.",
         {"Continue", "Cancel"}},
        {3, "", "", "Error …", "Tarvolin found a error while running.", {"OK"}},
    };
    for (const Case& c : cases) {
        const MessageBoxRequest request =
            English().Compose(QStringLiteral("the message"), 7, QString::fromUtf8(c.first),
                              QString::fromUtf8(c.second), c.kind);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.number, 7);
        EXPECT_EQ(request.mainInstruction.toStdString(), "the message");
        EXPECT_EQ(request.title.toStdString(), c.title) << c.kind;
        EXPECT_EQ(request.content.toStdString(), c.content) << c.kind;
        EXPECT_EQ(request.buttons, c.buttons) << c.kind;
    }
}

// Show gives true only for kind 2 with answer 0. The second button and closing (-1) both count as
// no, and an information or error box answers false even when its OK was pressed.
TEST_F(MessageBoxesTest, OnlyTheFirstButtonOfAQuestionAnswersTrue) {
    BoxRecorder boxes;
    struct Case {
        int kind;
        int answer;  // -1: the box was closed
        bool result;
    };
    for (const Case c : {Case{2, 0, true}, Case{2, 1, false}, Case{2, -1, false}, Case{1, 0, false},
                         Case{3, 0, false}}) {
        // The recorder calls this in place of a user. It refers to c, so it is set again for every
        // case.
        boxes.answer = [&](const MessageBoxRequest&) { return c.answer; };
        EXPECT_EQ(English().Show(QStringLiteral("text"), 1, QString(), QString(), c.kind), c.result)
            << c.kind << " " << c.answer;
    }
}

TEST_F(MessageBoxesTest, ABoxOfAnUnknownKindShowsNothingAndAnswersFalse) {
    BoxRecorder boxes;
    EXPECT_FALSE(English().Show(QStringLiteral("text"), 1, QString(), QString(), 4));
    EXPECT_FALSE(English().Show(QStringLiteral("text"), 1, QString(), QString(), 0));
    // The recorder would have kept any request, so an empty list shows that the unknown kinds were
    // dropped before anything was presented, not shown and answered with no.
    EXPECT_TRUE(boxes.boxes.empty());
}

// The message box that is up, if any.
desktop::MessageBoxDialog* ShownBox() {
    // The cast gives null both when no modal window is up and when it is one of another type, so
    // callers need a single check.
    return dynamic_cast<desktop::MessageBoxDialog*>(QApplication::activeModalWidget());
}

// Clicks the button with `text` of the box that is up, once it is.
void ClickWhenShown(const QString& text, QString* seenTitle, QStringList* seenButtons) {
    // Has to be called before the box is shown, because Show does not return until the box is
    // answered. The pointers are copied into the timer's function, so what they point to must last
    // until the click; the caller's locals do, as it is waiting in Show.
    QTimer::singleShot(20, [=] {
        desktop::MessageBoxDialog* box = ShownBox();
        if (box == nullptr) {
            // The box may not be up after the first 20 ms, so the function sets itself a new timer
            // until it is.
            ClickWhenShown(text, seenTitle, seenButtons);
            return;
        }
        *seenTitle = box->windowTitle();
        for (QAbstractButton* button : box->Buttons()) seenButtons->push_back(button->text());
        if (text.isEmpty()) {
            // An empty text stands for closing the box, which must count as no even though no
            // button was pressed.
            box->reject();  // closed without a choice
            return;
        }
        for (QAbstractButton* button : box->Buttons())
            if (button->text() == text) button->click();
    });
}

TEST_F(MessageBoxesTest, RealQuestionOffersItsButtonsAndIsTrueOnlyForTheFirst) {
    struct Case {
        const char* first;
        const char* second;
        const char* click;
        bool result;
    };
    for (const Case c :
         {Case{"", "", "Yes", true}, Case{"", "", "No", false},
          Case{"Continue", "Cancel", "Continue", true}, Case{"Continue", "Cancel", "Cancel", false},
          Case{"Continue", "Cancel", "", false}}) {
        QString title;
        QStringList buttons;
        ClickWhenShown(QString::fromUtf8(c.click), &title, &buttons);
        // Blocks in the dialog's own event loop until the timer set above has clicked, so title
        // and buttons are filled in when it returns.
        const bool result = English().Show(QStringLiteral("Please replug your drive"), 42,
                                           QString::fromUtf8(c.first), QString::fromUtf8(c.second),
                                           kMessageQuestion);
        EXPECT_EQ(result, c.result) << c.first << " " << c.click;
        EXPECT_EQ(title.toStdString(), "Question...");
        // Empty labels mean that the standard pair is expected; otherwise the two given labels in
        // their order.
        const QStringList expected =
            *c.first == '\0' ? QStringList{"Yes", "No"}
                             : QStringList{QString::fromUtf8(c.first), QString::fromUtf8(c.second)};
        EXPECT_EQ(buttons, expected);
    }
}

// The links of `document`: each one's address, its text and its colour.
struct Link {
    QString address;
    QString text;
    QColor colour;
};

// Goes through the document block by block, and in each block fragment by fragment. A fragment is
// a run of text in one character format, so a link in a single format comes out as one entry.
std::vector<Link> LinksOf(const QTextDocument& document) {
    std::vector<Link> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto piece = block.begin(); !piece.atEnd(); ++piece) {
            const QTextFragment fragment = piece.fragment();
            if (fragment.charFormat().isAnchor())
                links.push_back({fragment.charFormat().anchorHref(), fragment.text(),
                                 fragment.charFormat().foreground().color()});
        }
    return links;
}

TEST_F(MessageBoxesTest, RealInformationBoxShowsTheMessageAndItsAddressAsALink) {
    QString title;
    QStringList buttons;
    QString shownText;
    std::vector<Link> links;
    // Set before Show, whose loop runs it. What the test wants to know is copied out here, because
    // the dialog is answered at the end of this function and can't be looked at after Show.
    QTimer::singleShot(20, [&] {
        desktop::MessageBoxDialog* box = ShownBox();
        ASSERT_NE(box, nullptr);
        shownText = box->MainInstruction()->TrueText();
        links = LinksOf(*box->MainInstruction()->document());
        // The box hands its links to the desktop user's opener instead of opening them itself.
        EXPECT_FALSE(box->MainInstruction()->openExternalLinks());
        EXPECT_FALSE(box->MainInstruction()->openLinks());
        title = box->windowTitle();
        for (QAbstractButton* button : box->Buttons()) buttons.push_back(button->text());
        box->Buttons().first()->click();
    });
    // The OK button was clicked, yet the result is false: an information box has nothing to agree
    // to.
    EXPECT_FALSE(English().Show(desktop::LanguageText(30000, 12), 12, QString(), QString(),
                                kMessageInformation));
    EXPECT_EQ(title.toStdString(), "Information …");
    EXPECT_EQ(buttons, QStringList{"OK"});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].address.toStdString(), "https://www.korvane.example/ssd");
    EXPECT_EQ(links[0].text.toStdString(), "www.korvane.example/ssd");
    EXPECT_EQ(links[0].colour.name().toStdString(), "#ecb561");
    // The text read back must equal the table's text in full, so turning the address into a link
    // may not alter the message.
    EXPECT_EQ(shownText, desktop::LanguageText(30000, 12));
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("Attention! The remaining life")));
}

// A question of the window in `block`'s language, built as the window shows it.
std::unique_ptr<desktop::MessageBoxDialog> ShownQuestion(QWidget& owner, std::uint16_t block) {
    // The owner's locale is set to the block's language before the box is built, so that texts and
    // reading direction belong together.
    owner.setLocale(desktop::BlockLocale(block));
    const MessageBoxes boxes(&owner, [block](int n) { return desktop::LanguageText(block, n); });
    auto box = BuildMessageBox(&owner, boxes.Compose(desktop::LanguageText(block, 43), 43,
                                                     QString(), QString(), kMessageQuestion));
    // Uses show and not exec: the call returns at once and the caller can measure the box while it
    // is up. Events are processed so that the layout has its final places.
    box->show();
    windowtest::ProcessEvents();
    return box;
}

TEST_F(MessageBoxesTest, ABoxIsDrawnInTheWindowsLookWithItsTitleInTheTitleStrip) {
    QWidget owner;
    const auto box = ShownQuestion(owner, 30000);
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::FramelessWindowHint));
    const auto* title = box->findChild<QLabel*>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Question...");
    // The two checks together keep title and message apart: the title ends within the strip's
    // height and the message starts no higher than that.
    EXPECT_LE(title->geometry().bottom(), desktop::kDialogTitleHeight);
    EXPECT_GE(box->MainInstruction()->y(), desktop::kDialogTitleHeight);
    ASSERT_EQ(box->Buttons().size(), 2);
    for (desktop::PictureButton* button : box->Buttons())
        EXPECT_EQ(button->height(), 30) << "the page buttons' height";
    // The dark body of the window, not a light system dialog.
    const QImage picture = box->grab().toImage();
    // The pixel is taken at half the width and 6 pixels above the lower edge, so it shows what was
    // really painted and not what a palette promises.
    const QColor body = picture.pixelColor(box->width() / 2, box->height() - 6);
    // Lightness runs from 0 to 255, so below 40 is nearly black. The message text must lie above
    // 200 to be readable on it.
    EXPECT_LT(body.lightness(), 40) << body.name().toStdString();
    const QColor text = box->MainInstruction()->palette().color(QPalette::Text);
    EXPECT_GT(text.lightness(), 200) << text.name().toStdString();
}

TEST_F(MessageBoxesTest, ABoxOfARightToLeftLanguageIsMirrored) {
    struct Case {
        std::uint16_t block;
        Qt::LayoutDirection direction;
    };
    // Two left-to-right blocks and one right-to-left block: a language other than English must not
    // be mirrored just for being foreign.
    for (const Case c : {Case{30000, Qt::LeftToRight}, Case{38000, Qt::LeftToRight},
                         Case{48000, Qt::RightToLeft}}) {
        SCOPED_TRACE(c.block);
        QWidget owner;
        const auto box = ShownQuestion(owner, c.block);
        EXPECT_EQ(box->layoutDirection(), c.direction);
        const QWidget* icon = box->findChild<QLabel*>(QStringLiteral("messageIcon"));
        ASSERT_NE(icon, nullptr);
        const QWidget* yes = box->Buttons()[0];
        const QWidget* no = box->Buttons()[1];
        const QWidget* title = box->findChild<QLabel*>(QStringLiteral("dialogTitle"));
        if (c.direction == Qt::LeftToRight) {
            EXPECT_LT(icon->x(), box->MainInstruction()->x());
            EXPECT_LT(yes->x(), no->x()) << "the buttons in their order";
            EXPECT_GT(no->x(), box->width() / 2) << "at the trailing edge";
            // Compares the free space on both sides of the title. In a box 400 wide, a title at x
            // 250 with width 120 has 250 on its left and 30 on its right, so it sits towards the
            // right edge.
            EXPECT_GT(title->x(), box->width() - title->x() - title->width());
        } else {
            EXPECT_GT(icon->x(), box->MainInstruction()->x());
            EXPECT_GT(yes->x(), no->x()) << "the buttons in their order, read right to left";
            // The right end of the second button is measured, so the whole button has to lie in
            // the left half.
            EXPECT_LT(no->x() + no->width(), box->width() / 2) << "at the trailing edge";
            // The mirrored form of the check above: now the smaller space is on the left.
            EXPECT_LT(title->x(), box->width() - title->x() - title->width());
        }
    }
}

TEST_F(MessageBoxesTest, EnterChoosesTheFirstButtonAndEscapeTheOneClosingStandsFor) {
    struct Case {
        int kind;
        Qt::Key key;
        int answer;
    };
    // Escape answers with the second button on a question, but with button 0 on an information
    // box. Through these keys Answer gives a button's index and not -1.
    for (const Case c :
         {Case{kMessageQuestion, Qt::Key_Return, 0}, Case{kMessageQuestion, Qt::Key_Escape, 1},
          Case{kMessageInformation, Qt::Key_Escape, 0}}) {
        SCOPED_TRACE(c.key);
        const MessageBoxRequest request =
            English().Compose(QStringLiteral("the message"), 0, QStringLiteral("Continue"),
                              QStringLiteral("Cancel"), c.kind);
        const auto box = BuildMessageBox(nullptr, request);
        EXPECT_TRUE(box->Buttons()[0]->isDefault());
        // exec blocks, so the key press is queued first and is delivered once the dialog's loop
        // runs and it is the active modal window.
        QTimer::singleShot(0, [&] { QTest::keyClick(QApplication::activeModalWidget(), c.key); });
        box->exec();
        EXPECT_EQ(box->Answer(), c.answer);
    }
}

// The keyboard's focus goes round the buttons only, each showing it in turn, and Return answers
// the one that shows it: no stop on the message (its link) or on an address shown to copy, where
// Return would answer the default button unseen.
TEST_F(MessageBoxesTest, TabGoesRoundTheButtonsOnlyAndReturnAnswersTheOneThatShowsTheFocus) {
    struct Case {
        int kind;
        bool withAddress;
        int tabs;
        int answer;
    };
    // With two buttons the answer is the number of tabs modulo 2, so 5 tabs end on button 1. With
    // OK alone it stays 0. An extra stop on the link or the address would shift these results.
    const Case cases[] = {
        {kMessageQuestion, false, 0, 0},   {kMessageQuestion, false, 1, 1},
        {kMessageQuestion, false, 2, 0},   {kMessageQuestion, false, 3, 1},
        {kMessageQuestion, true, 2, 0},    {kMessageQuestion, true, 5, 1},
        {kMessageInformation, true, 1, 0}, {kMessageInformation, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.withAddress ? " with address, " : ", ") +
                     std::to_string(c.tabs) + " tabs");
        MessageBoxRequest request =
            English().Compose(QStringLiteral("Erase the drive? See www.korvane.example/ssd"), 0,
                              QString(), QString(), c.kind);
        // Adds the field with text to copy, which would be one more place for the focus to stop.
        if (c.withAddress)
            request.selectable = QStringLiteral("http://reg.korvane.example/en/registration.asp");
        const auto box = BuildMessageBox(nullptr, request);
        std::vector<QString> stops;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            // Qt reports a focus widget only for the active window, so the keys wait until the
            // dialog has become active.
            dialog->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, windowtest::kWaitMilliseconds));
            // Asked again before every key, since the focus moves. If there is none, the dialog
            // itself takes the key, because keyClick needs a widget.
            const auto focused = [dialog] {
                QWidget* focus = QApplication::focusWidget();
                return focus != nullptr ? focus : dialog;
            };
            // The starting place is noted too, so stops has one entry more than there were tabs
            // and its last entry is what Return acts on.
            stops.push_back(focused()->objectName());
            for (int i = 0; i < c.tabs; ++i) {
                QTest::keyClick(focused(), Qt::Key_Tab);
                stops.push_back(focused()->objectName());
            }
            QTest::keyClick(focused(), Qt::Key_Return);
            // A Return that answered nothing (a link took it) leaves the box open: closed here
            // without an answer.
            if (box->isVisible()) box->done(QDialog::Rejected);
        });
        box->exec();
        for (const QString& stop : stops)
            EXPECT_TRUE(stop.startsWith(QStringLiteral("messageButton"))) << stop.toStdString();
        // The list stays empty if the timer's function gave up early; this check keeps back() from
        // being called on it.
        ASSERT_FALSE(stops.empty());
        // Both checks are needed: the button that showed the focus and the one that answered must
        // be the same. A default button answering unseen would pass only the second.
        EXPECT_EQ(stops.back().toStdString(), "messageButton" + std::to_string(c.answer));
        EXPECT_EQ(box->Answer(), c.answer);
    }
}

// A box of `request` shown and active, the keyboard's focus on its first button.
std::unique_ptr<desktop::MessageBoxDialog> ActiveBox(QWidget* owner,
                                                     const MessageBoxRequest& request) {
    auto box = BuildMessageBox(owner, request);
    box->show();
    box->activateWindow();
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns the box.
    EXPECT_TRUE(QTest::qWaitForWindowActive(box.get(), windowtest::kWaitMilliseconds));
    return box;
}

// Key presses in the cases below go through this, so they start at the widget with the focus, as
// real ones do, and still have a target if there is none.
QWidget* FocusOf(QWidget& box) {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus : &box;
}

// The Menu key as the X window system hands it on: a context menu event of the keyboard to the
// widget with the focus.
void PressMenuKey(QWidget& box) {
    QWidget* focus = FocusOf(box);
    // The event carries the place twice, in the widget's own coordinates and on the screen. Both
    // are taken from the same middle point so that they agree.
    const QPoint middle = focus->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, focus->mapToGlobal(middle));
    QApplication::sendEvent(focus, &event);
}

// The context menu that `open` brings up, as it shows, and what its Copy puts on the clipboard.
struct MenuSeen {
    // Stays false if no menu came up. The other fields then keep their defaults and mean nothing,
    // so callers look at this one first.
    bool shown = false;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    QRect geometry;
    QString copyWord;
    QString copied;
};

MenuSeen SeeMenu(const std::function<void()>& open) {
    // A known text is put on the clipboard first. If Copy does nothing, this text comes back
    // instead of a leftover from an earlier case that might look right.
    QApplication::clipboard()->setText(QStringLiteral("(nothing copied)"));
    MenuSeen seen;
    // Queued before the menu opens, because a menu may run its own loop until it is closed and
    // hold up the code after `open`.
    QTimer::singleShot(0, [&seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        seen.shown = true;
        seen.direction = menu->layoutDirection();
        seen.geometry = menu->geometry();
        // The action is found by its object name and not by its word, since the word changes with
        // the language and is itself something to be checked.
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String("edit-copy")) {
                seen.copyWord = action->text();
                action->trigger();
            }
        // Closing the menu ends a loop it may be running, so that `open` can return.
        menu->close();
    });
    open();
    // If `open` returned at once, the timer has not fired yet. It runs here, while `seen` still
    // exists for it to write to.
    windowtest::ProcessEvents();
    seen.copied = QApplication::clipboard()->text();
    return seen;
}

// A keyboard user copies the folder or address a box shows to copy without a focus stop on it:
// with nothing selected, Ctrl+C and Ctrl+Insert copy it whole; Ctrl+A selects it where it shows;
// Shift+F10 and the Menu key open its context menu. The focus stays on the button, where Return
// answers the one that shows it. A selection in the message is what Ctrl+C copies.
TEST_F(MessageBoxesTest, TheKeyboardCopiesTheFieldOfABoxWithNothingSelected) {
    const QString folder = QStringLiteral("/home/administrator/Downloads/Tarvolin");
    MessageBoxRequest request =
        English().Compose(QStringLiteral("Open this folder in your file manager:"), 0, QString(),
                          QString(), kMessageInformation);
    request.selectable = folder;
    struct Way {
        const char* name;
        std::function<void(QWidget& box)> press;
        // Ways through the menu only open it and need SeeMenu to choose Copy. The others copy with
        // the key itself.
        bool throughMenu;
    };
    const Way ways[] = {
        {"Ctrl+C",
         [](QWidget& box) { QTest::keyClick(FocusOf(box), Qt::Key_C, Qt::ControlModifier); },
         false},
        {"Ctrl+Insert",
         [](QWidget& box) { QTest::keyClick(FocusOf(box), Qt::Key_Insert, Qt::ControlModifier); },
         false},
        {"Ctrl+A, Ctrl+C",
         [](QWidget& box) {
             QTest::keyClick(FocusOf(box), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(FocusOf(box), Qt::Key_C, Qt::ControlModifier);
         },
         false},
        {"Shift+F10",
         [](QWidget& box) { QTest::keyClick(FocusOf(box), Qt::Key_F10, Qt::ShiftModifier); }, true},
        {"Menu key", [](QWidget& box) { PressMenuKey(box); }, true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const auto box = ActiveBox(nullptr, request);
        ASSERT_NE(box->Selectable(), nullptr);
        MenuSeen seen;
        if (way.throughMenu) {
            seen = SeeMenu([&] { way.press(*box); });
            EXPECT_TRUE(seen.shown) << "no context menu";
            EXPECT_EQ(seen.copyWord.toStdString(), "Copy");
        } else {
            // Marks the clipboard before the key, so that a key which copies nothing is told apart
            // from one that copies the folder.
            QApplication::clipboard()->setText(QStringLiteral("(nothing copied)"));
            way.press(*box);
            seen.copied = QApplication::clipboard()->text();
        }
        EXPECT_EQ(seen.copied.toStdString(), folder.toStdString());
        ASSERT_NE(box->focusWidget(), nullptr);
        // The key was sent to the focused button but handled for the field. The focus must not
        // have moved there, or Return would no longer answer the visible button.
        EXPECT_EQ(box->focusWidget()->objectName().toStdString(), "messageButton0");
        EXPECT_TRUE(box->isVisible()) << "a key that copies answers no button";
        // Of these ways only this one is expected to leave the field selected, as Ctrl+A makes the
        // selection before the copy.
        if (std::string(way.name) == "Ctrl+A, Ctrl+C") {
            EXPECT_EQ(box->Selectable()->SelectedText().toStdString(), folder.toStdString())
                << "the selection shows";
        }
    }

    // A new box, so that no selection of the loop above is left over.
    const auto box = ActiveBox(nullptr, request);
    QTextCursor word(box->MainInstruction()->document());
    // Moving to the next word from the start of the text passes over "Open" and the space after
    // it, which is why the expected text below ends in a space.
    word.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    box->MainInstruction()->setTextCursor(word);
    QApplication::clipboard()->setText(QStringLiteral("(nothing copied)"));
    // The focus is still on the button. The selection in the message takes precedence over the
    // folder, which is copied only when nothing is selected.
    QTest::keyClick(FocusOf(*box), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Open ");
}

// ---- On a real X display, whose window system keeps a selection of its own (PRIMARY) that a
// middle click pastes. The offscreen platform keeps none: the test starts this program again as a
// child on a virtual display of its own, where it runs the "MessageBoxesOnX" cases.

const char kOnXVariable[] = "TARVOLIN_TEST_BOXES_ON_X";

using MessageBoxesOnX = MessageBoxesTest;

// Ctrl+A (also again, once the selection holds another text) and the context menu's Select All
// put what they select into PRIMARY, as Qt's own text views do, exactly as Ctrl+C would copy it:
// the message's lines as lines, its no-break space kept. The clipboard keeps what it held.
TEST_F(MessageBoxesOnX, DISABLED_SelectingAllFillsThePrimarySelection) {
    // The DISABLED_ prefix keeps the case out of an ordinary run. The variable also covers a run
    // that includes disabled tests on some other platform, where it skips instead of failing.
    if (qEnvironmentVariableIsEmpty(kOnXVariable))
        GTEST_SKIP() << "run by SelectingAllFillsThePrimarySelectionOfAnXDisplay";
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    QClipboard& clipboard = *QApplication::clipboard();
    // Without a selection clipboard, setting and reading PRIMARY would have no effect and the
    // comparisons below would say nothing.
    ASSERT_TRUE(clipboard.supportsSelection());
    const QString folder = QStringLiteral("/home/administrator/Downloads/Tarvolin");
    const QString message =
        QStringLiteral("Open this folder\u00a0in your file manager:\nSee www.korvane.example/ssd");
    const auto pressCtrlA = [](desktop::MessageBoxDialog& box) {
        QTest::keyClick(FocusOf(box), Qt::Key_A, Qt::ControlModifier);
    };
    struct Case {
        const char* name;
        bool withFolder;
        std::function<void(desktop::MessageBoxDialog& box)> selectAll;
        QString selected;
    };
    const Case cases[] = {
        {"Ctrl+A", true, pressCtrlA, folder},
        {"Ctrl+A in a box without a folder", false, pressCtrlA, message},
        {"Ctrl+A again once the selection holds another text", true,
         [&](desktop::MessageBoxDialog& box) {
             // The first press selects the field, then another text takes over PRIMARY, and the
             // second press must fill it again although the field's own selection has not changed
             // in between.
             pressCtrlA(box);
             clipboard.setText(QStringLiteral("(selected since)"), QClipboard::Selection);
             pressCtrlA(box);
         },
         folder},
        {"the context menu's Select All", true,
         [](desktop::MessageBoxDialog& box) {
             // The menu is built but never opened. Triggering its action tests the command itself,
             // and the unique_ptr frees the menu afterwards.
             const std::unique_ptr<QMenu> menu = box.Selectable()->ContextMenu();
             for (QAction* action : menu->actions())
                 if (action->objectName() == QLatin1String("select-all")) action->trigger();
         },
         folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxRequest request = English().Compose(message, 0, {}, {}, kMessageInformation);
        if (c.withFolder) request.selectable = folder;
        const auto box = ActiveBox(nullptr, request);
        // Both clipboards get a marker of their own, so it shows that selecting replaces the text
        // in PRIMARY and leaves the ordinary clipboard alone.
        clipboard.setText(QStringLiteral("(copied before)"));
        clipboard.setText(QStringLiteral("(selected before)"), QClipboard::Selection);
        c.selectAll(*box);
        EXPECT_EQ(clipboard.text(QClipboard::Selection).toStdString(), c.selected.toStdString());
        EXPECT_EQ(clipboard.text().toStdString(), "(copied before)");
    }
}

TEST_F(MessageBoxesTest, SelectingAllFillsThePrimarySelectionOfAnXDisplay) {
    // An empty name means that no display could be started, and the case is skipped instead of
    // failing on such a machine.
    const std::string display = windowtest::StartVirtualDisplay();
    if (display.empty())
        GTEST_SKIP() << "no virtual X display: Xvfb is not installed (apt-get install xvfb)";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child's environment is changed. This process stays on the platform it started with,
    // which can't be changed once the application exists.
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(kOnXVariable), QStringLiteral("1"));
    // The file by which a run of every case notices this program ending early: the child's
    // GoogleTest would remove it as its own run ends.
    environment.remove(QStringLiteral("TEST_PREMATURE_EXIT_FILE"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // /proc/self/exe is a link to the running program, and resolving it gives the child the same
    // binary. The filter picks the suite by its alias, and the second option is needed because its
    // case carries the DISABLED_ prefix.
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                {QStringLiteral("--gtest_filter=MessageBoxesOnX.*"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    if (!child.waitForFinished(5 * windowtest::kWaitMilliseconds)) child.kill();
    // After a kill this waits until the child has really ended, so that exit status and output are
    // complete. If it had already finished, the call returns at once.
    child.waitForFinished();
    const std::string output = child.readAll().toStdString();
    // Exit code 0 is not enough: a run whose filter matches nothing, or whose case is skipped,
    // also ends with 0. The line about one passed test proves that the case really ran.
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                output.find("[  PASSED  ] 1 test.") != std::string::npos)
        << output;
}

// A box of a right-to-left language opens its context menu mirrored: read right to left, and
// towards the left of where it opens (from the pointer, or from the keyboard below the field's
// right end); a left-to-right box opens it towards the right.
TEST_F(MessageBoxesTest, TheContextMenuOfARightToLeftBoxIsMirrored) {
    for (const std::uint16_t block : {desktop::kArabicBlock, desktop::kEnglishBlock}) {
        SCOPED_TRACE(block);
        QWidget owner;
        owner.setLocale(desktop::BlockLocale(block));
        const MessageBoxes boxes(&owner,
                                 [block](int n) { return desktop::LanguageText(block, n); });
        MessageBoxRequest request = boxes.Compose(desktop::LanguageText(block, 45), 0, QString(),
                                                  QString(), kMessageInformation);
        request.selectable = QStringLiteral("/home/administrator/Downloads/Tarvolin");
        const auto box = ActiveBox(&owner, request);
        const bool rightToLeft = block == desktop::kArabicBlock;
        const Qt::LayoutDirection direction = rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
        // The expected word is taken from the same locale as the box, so it can be compared
        // without writing it out in Arabic here.
        const QString copyWord = desktop::EditMenuWordsFor(desktop::BlockLocale(block)).copy;

        for (desktop::CopyableText* text :
             {static_cast<desktop::CopyableText*>(box->MainInstruction()),
              static_cast<desktop::CopyableText*>(box->Selectable())}) {
            SCOPED_TRACE(text->objectName().toStdString());
            // Qt's text views scroll, and their mouse and context menu events arrive at the
            // viewport, whose coordinates the event must use.
            QWidget* target = text->viewport();
            const QPoint pointer = target->mapToGlobal(target->rect().center());
            const MenuSeen seen = SeeMenu([&] {
                QContextMenuEvent event(QContextMenuEvent::Mouse, target->rect().center(), pointer);
                QApplication::sendEvent(target, &event);
            });
            // Reported with continue and not with ASSERT, so that the other text and the keyboard
            // ways are still checked, and no comparison is made with the empty geometry of a menu
            // that never showed.
            if (!seen.shown) {
                ADD_FAILURE() << "no context menu";
                continue;
            }
            EXPECT_EQ(seen.direction, direction);
            EXPECT_EQ(seen.copyWord, copyWord);
            EXPECT_EQ(seen.geometry.top(), pointer.y());
            // QRect::right() is the last column inside, that is left + width - 1. A menu 100 wide
            // that ends at a pointer on x 300 has left 200 and right 299, so 1 is added.
            if (rightToLeft)
                EXPECT_EQ(seen.geometry.right() + 1, pointer.x());
            else
                EXPECT_EQ(seen.geometry.left(), pointer.x());
        }

        const QWidget* field = box->Selectable()->viewport();
        // The field's rectangle in screen coordinates, the same ones in which the menu's geometry
        // is given.
        const QRect below(field->mapToGlobal(QPoint(0, 0)), field->size());
        // Both keyboard ways must place the menu by the field, although the event goes to the
        // button with the focus.
        for (const auto& press : std::vector<std::function<void()>>{
                 [&] { QTest::keyClick(FocusOf(*box), Qt::Key_F10, Qt::ShiftModifier); },
                 [&] { PressMenuKey(*box); }}) {
            const MenuSeen seen = SeeMenu(press);
            if (!seen.shown) {
                ADD_FAILURE() << "no context menu";
                continue;
            }
            EXPECT_EQ(seen.direction, direction);
            EXPECT_EQ(seen.copyWord, copyWord);
            // bottom() is the last row inside the field: with top 100 and height 30 it is 129, and
            // the menu starts at 130 without covering the text.
            EXPECT_EQ(seen.geometry.top(), below.bottom() + 1);
            // Both sides are QRect::right() values here, so the edges are equal as they stand and
            // no 1 is added.
            if (rightToLeft)
                EXPECT_EQ(seen.geometry.right(), below.right());
            else
                EXPECT_EQ(seen.geometry.left(), below.left());
        }
    }
}

TEST_F(MessageBoxesTest, ATitleTooLongForItsStripIsElidedWithTheWholeTitleAsToolTip) {
    MessageBoxRequest request =
        English().Compose(QStringLiteral("short"), 0, QString(), QString(), kMessageInformation);
    // One title that fits and one of 120 wide letters that can't. The short one itself ends in an
    // ellipsis, so it is checked for being unchanged and not by its last character.
    for (const QString& title : {QStringLiteral("Information …"), QString(120, QChar(u'W'))}) {
        request.title = title;
        const auto box = BuildMessageBox(nullptr, request);
        // The title is cut to the width of its label, so the box is shown and laid out before text
        // and width are compared.
        box->show();
        windowtest::ProcessEvents();
        const auto* label = box->findChild<QLabel*>(QStringLiteral("dialogTitle"));
        ASSERT_NE(label, nullptr);
        if (title.size() < 20) {
            EXPECT_EQ(label->text(), title);
            EXPECT_TRUE(label->toolTip().isEmpty());
        } else {
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
            EXPECT_LT(label->text().size(), title.size());
            // The tool tip appears only when something was cut off, so the full title can still be
            // read.
            EXPECT_EQ(label->toolTip(), title);
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        }
    }
}

TEST_F(MessageBoxesTest, DriveLayerBoxesKeepTheirCaptionAndReachTheWindowThreadFromAWorker) {
    BoxRecorder boxes;
    std::thread::id shownOn;
    // Runs on whichever thread presents the box, so the noted id tells whether the worker's
    // request was carried over to the window thread.
    boxes.answer = [&](const MessageBoxRequest&) {
        shownOn = std::this_thread::get_id();
        return 0;
    };
    InstallPlatformHooks();
    // A plain bool is enough, because it is read only after join, by which time the worker's write
    // is complete.
    bool workerDone = false;
    std::thread worker([&] {
        platform::ShowMessageBox("Error FS 002", "Format", platform::MessageBoxIcon::Error);
        workerDone = true;
    });
    // The worker's request can be handled only while this thread processes events. Joining first
    // could leave both threads waiting.
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return !boxes.boxes.empty(); }));
    worker.join();
    EXPECT_TRUE(workerDone);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The caption given by the drive layer is kept, where a box of the window itself would have
    // the standard title of its kind.
    EXPECT_EQ(boxes.boxes[0].title.toStdString(), "Format");
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), "Error FS 002");
    EXPECT_EQ(boxes.boxes[0].buttons, QStringList{"OK"});
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    // The hooks outlast a single case, so they are taken out again before the recorder goes and
    // the next case starts.
    RemovePlatformHooks();
}

TEST_F(MessageBoxesTest, WaitsOfTheDriveLayerOnTheWindowThreadKeepTheWindowResponsive) {
    // A wait step idles the machine after the pump has run.
    testsupport::ScopedBackend machine(std::make_shared<testsupport::FakeBackend>());
    InstallPlatformHooks();
    bool delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    // One wait step must already deliver the waiting timer, since the hook handles events on the
    // window thread.
    platform::WaitStep(0.001);
    EXPECT_TRUE(delivered);
    RemovePlatformHooks();
    // The same steps again without the hooks: now the timer must stay undelivered, which shows
    // that the pump came from the hooks and not from the wait itself.
    delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    platform::WaitStep(0.001);
    EXPECT_FALSE(delivered);
    // Runs the timer left over from the second half while `delivered` still exists; fired later,
    // it would write to a variable that is gone.
    windowtest::ProcessEvents();
}

}  // namespace
