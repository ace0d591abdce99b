// The download's progress window in the window's look, mirrored when the window reads right to
// left.
#include "toolbox/download_window.h"

#include <QLabel>
#include <QProgressBar>

#include "desktop/dialog_look.h"
#include "desktop/language_choice.h"
#include "tests/toolbox/window_test_support.h"

namespace {

// The window as the download shows it, its texts set as the download sets them.
std::unique_ptr<toolbox::DownloadWindow> Shown(QWidget& owner) {
    auto window = std::make_unique<toolbox::DownloadWindow>(&owner);
    window->setWindowTitle(QStringLiteral("Downloading"));
    window->setLabelText(
        QStringLiteral("Downloading\nFile : 1.2.0.rar\nProgress : 64 KB of 8192 KB"));
    window->setCancelButtonText(QStringLiteral("Cancel"));
    window->setRange(0, 100);
    window->setValue(20);
    window->show();
    // Running the events that show() queued lets the layout settle, so callers can measure
    // positions and sizes as soon as they get the window.
    windowtest::ProcessEvents();
    return window;
}

class DownloadWindowTest : public ::testing::Test {
  protected:
    // Qt needs its application object before the first widget, and the test bodies begin by making
    // one.
    void SetUp() override { windowtest::Application(); }
};

TEST_F(DownloadWindowTest, ItsTextsLieOnTheDarkBodyBelowTheTitleStripWithThePageButtonsCancel) {
    QWidget owner;
    const auto window = Shown(owner);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const auto* title = window->findChild<QLabel*>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Downloading");
    const auto* text = window->findChild<QLabel*>(QStringLiteral("downloadText"));
    ASSERT_NE(text, nullptr);
    // contentsRect() counts from the label's own corner, so its top is added to the label's top to
    // find where the text area starts.
    EXPECT_GE(text->geometry().top() + text->contentsRect().top(), desktop::kDialogTitleHeight);
    const auto* cancel = window->findChild<desktop::PictureButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(), "Cancel");
    EXPECT_GE(cancel->width(), cancel->sizeHint().width()) << "its caption whole";
    const QImage picture = window->grab().toImage();
    // Reads one pixel at half the width, six rows above the bottom edge. Lightness runs from 0 to
    // 255, so a value under 40 means a dark body.
    EXPECT_LT(picture.pixelColor(window->width() / 2, window->height() - 6).lightness(), 40);
}

// The columns of `label`'s picture that hold text: from the first to the last (-1, -1 for none).
std::pair<int, int> InkedColumns(QWidget& label) {
    const QImage picture = label.grab().toImage();
    // Text is told from the ground by a lightness difference above 60 in either direction, so
    // light text on dark and dark text on light both count.
    const QColor ground = label.palette().color(QPalette::Window);
    int first = -1;
    int last = -1;
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y)
            if (std::abs(picture.pixelColor(x, y).lightness() - ground.lightness()) > 60) {
                if (first < 0) first = x;
                last = x;
                // One inked pixel is enough for a column. With text from column 12 to column 90
                // the result is {12, 90}.
                break;
            }
    return {first, last};
}

TEST_F(DownloadWindowTest, CancelSitsAtTheTrailingEdgeAndTheTextsAtTheLeadingEdge) {
    for (const std::uint16_t block : {std::uint16_t{30000}, std::uint16_t{48000}}) {
        SCOPED_TRACE(block);
        QWidget owner;
        // The language reaches the window through its owner alone, so the locale must be set
        // before Shown() makes the window.
        owner.setLocale(desktop::BlockLocale(block));
        const auto window = Shown(owner);
        const QWidget* cancel = window->findChild<desktop::PictureButton*>();
        ASSERT_NE(cancel, nullptr);
        const int before = cancel->x();
        // The free space right of the button. In a window 400 wide, a button 80 wide at x 300 has
        // 300 before it and 20 after it, so it sits at the right.
        const int after = window->width() - cancel->x() - cancel->width();
        auto* text = window->findChild<QLabel*>(QStringLiteral("downloadText"));
        ASSERT_NE(text, nullptr);
        const auto [firstInk, lastInk] = InkedColumns(*text);
        ASSERT_GE(firstInk, 0) << "the label shows its text";
        const int leftGap = firstInk;
        // lastInk is an index, hence the 1: in a label 200 wide whose last ink is in column 149,
        // 50 columns are free on the right.
        const int rightGap = text->width() - 1 - lastInk;
        // The smaller gap marks the edge the text leans on: left for block 30000, right for block
        // 48000.
        EXPECT_EQ(leftGap < rightGap, block != 48000) << leftGap << " " << rightGap;
        if (block == 48000) {
            EXPECT_EQ(window->layoutDirection(), Qt::RightToLeft);
            EXPECT_LT(before, after);
        } else {
            EXPECT_EQ(window->layoutDirection(), Qt::LeftToRight);
            EXPECT_GT(before, after);
        }
        // Growing texts lay the window out again; the button stays where it belongs.
        window->setLabelText(
            QStringLiteral("Downloading\nFile : 1.2.0.rar\nto /a/much/longer/"
                           "folder/name/than/before\nProgress : 1 KB\n"
                           "Transfer rate : 1 KB/s\nElapsed time : 0:01"));
        windowtest::ProcessEvents();
        // The same comparison as before and after, measured anew because the longer text may have
        // changed the window's width. Comparing two truth values covers both directions in one
        // line.
        EXPECT_EQ(cancel->x() < window->width() - cancel->x() - cancel->width(), block == 48000);
    }
}

}  // namespace
