// The window's message boxes: what each kind shows, which answer counts as yes, the real dialog's
// buttons, and the drive layer's boxes from any thread.
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "desktop/string_table.h"
#include "platform/platform.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/program_entry.h"

namespace {

using windowtest::BoxRecorder;

class MessageBoxesTest : public ::testing::Test {
  protected:
    void SetUp() override { windowtest::Application(); }

    MessageBoxes English() const {
        return MessageBoxes(nullptr, [](int n) { return desktop::LanguageText(30000, n); });
    }
};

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

TEST_F(MessageBoxesTest, OnlyTheFirstButtonOfAQuestionAnswersTrue) {
    BoxRecorder boxes;
    struct Case {
        int kind;
        int answer;  // -1: the box was closed
        bool result;
    };
    for (const Case c : {Case{2, 0, true}, Case{2, 1, false}, Case{2, -1, false}, Case{1, 0, false},
                         Case{3, 0, false}}) {
        boxes.answer = [&](const MessageBoxRequest&) { return c.answer; };
        EXPECT_EQ(English().Show(QStringLiteral("text"), 1, QString(), QString(), c.kind), c.result)
            << c.kind << " " << c.answer;
    }
}

TEST_F(MessageBoxesTest, ABoxOfAnUnknownKindShowsNothingAndAnswersFalse) {
    BoxRecorder boxes;
    EXPECT_FALSE(English().Show(QStringLiteral("text"), 1, QString(), QString(), 4));
    EXPECT_FALSE(English().Show(QStringLiteral("text"), 1, QString(), QString(), 0));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Clicks the button with `text` of the box that is up, once it is.
void ClickWhenShown(const QString& text, QString* seenTitle, QStringList* seenButtons) {
    QTimer::singleShot(20, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            ClickWhenShown(text, seenTitle, seenButtons);
            return;
        }
        *seenTitle = box->windowTitle();
        for (QAbstractButton* button : box->buttons()) seenButtons->push_back(button->text());
        if (text.isEmpty()) {
            box->reject();  // closed without a choice
            return;
        }
        for (QAbstractButton* button : box->buttons())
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
        const bool result = English().Show(QStringLiteral("Please replug your drive"), 42,
                                           QString::fromUtf8(c.first), QString::fromUtf8(c.second),
                                           kMessageQuestion);
        EXPECT_EQ(result, c.result) << c.first << " " << c.click;
        EXPECT_EQ(title.toStdString(), "Question...");
        const QStringList expected =
            *c.first == '\0' ? QStringList{"Yes", "No"}
                             : QStringList{QString::fromUtf8(c.first), QString::fromUtf8(c.second)};
        EXPECT_EQ(buttons, expected);
    }
}

TEST_F(MessageBoxesTest, RealInformationBoxShowsTheMessageAndItsAddressAsALink) {
    QString title;
    QStringList buttons;
    QString shownText;
    QTimer::singleShot(20, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        title = box->windowTitle();
        for (QAbstractButton* button : box->buttons()) buttons.push_back(button->text());
        box->buttons().first()->click();
    });
    EXPECT_FALSE(English().Show(desktop::LanguageText(30000, 12), 12, QString(), QString(),
                                kMessageInformation));
    EXPECT_EQ(title.toStdString(), "Information …");
    EXPECT_EQ(buttons, QStringList{"OK"});
    EXPECT_TRUE(shownText.contains(
        QStringLiteral("<a href=\"https://www.korvane.example/ssd\">www.korvane.example/ssd</a>")))
        << shownText.toStdString();
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("Attention! The remaining life")));
}

TEST_F(MessageBoxesTest, DriveLayerBoxesKeepTheirCaptionAndReachTheWindowThreadFromAWorker) {
    BoxRecorder boxes;
    std::thread::id shownOn;
    boxes.answer = [&](const MessageBoxRequest&) {
        shownOn = std::this_thread::get_id();
        return 0;
    };
    InstallPlatformHooks();
    bool workerDone = false;
    std::thread worker([&] {
        platform::ShowMessageBox("Error FS 002", "Format", platform::MessageBoxIcon::Error);
        workerDone = true;
    });
    ASSERT_TRUE(windowtest::ProcessEventsUntil([&] { return !boxes.boxes.empty(); }));
    worker.join();
    EXPECT_TRUE(workerDone);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title.toStdString(), "Format");
    EXPECT_EQ(boxes.boxes[0].mainInstruction.toStdString(), "Error FS 002");
    EXPECT_EQ(boxes.boxes[0].buttons, QStringList{"OK"});
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    RemovePlatformHooks();
}

TEST_F(MessageBoxesTest, WaitsOfTheDriveLayerOnTheWindowThreadKeepTheWindowResponsive) {
    InstallPlatformHooks();
    bool delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    platform::WaitStep(0.001);
    EXPECT_TRUE(delivered);
    RemovePlatformHooks();
    delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    platform::WaitStep(0.001);
    EXPECT_FALSE(delivered);
    windowtest::ProcessEvents();
}

}  // namespace
