// A lit button's caption reads at 4.5:1 or more against the lit face it lies on, counted on the
// pixels as the window draws them: the four page buttons of the main window under the mouse and
// a dialog's picture button held down.
#include <QLabel>

#include "desktop/dialog_look.h"
#include "tests/support/contrast.h"
#include "tests/toolbox/window_test_support.h"

namespace {

using testsupport::LowestContrast;
using windowtest::ProcessEvents;

// Where `label` draws its text, in its parent's coordinates.
QRect TextArea(const QLabel& label) {
    const int flags = label.alignment() | (label.wordWrap() ? Qt::TextWordWrap : 0);
    return label.fontMetrics()
        .boundingRect(label.contentsRect(), flags, label.text())
        .translated(label.pos());
}

class LitButtonsTest : public windowtest::WindowTest {};

TEST_F(LitButtonsTest, PageButtonCaptionsReadWellOnTheLitFace) {
    ASSERT_NE(UseDemoMachine(), nullptr);
    TfrmMainForm form(RecordingServices());
    form.show();
    ProcessEvents();
    struct Button {
        int page;
        QLabel* caption;
        void (TfrmMainForm::*light)();
    };
    const Button buttons[] = {
        {2, form.lbFormatW, &TfrmMainForm::lbFormatMouseEnter},
        {3, form.lbUpdateW, &TfrmMainForm::lbUpdateMouseEnter},
        {5, form.lbRegisterW, &TfrmMainForm::lbRegisterMouseEnter},
        {6, form.lbScanW, &TfrmMainForm::lbScanMouseEnter},
    };
    for (const Button& button : buttons) {
        SCOPED_TRACE(button.caption->objectName().toStdString());
        form.ShowPage(button.page);
        (form.*button.light)();
        ProcessEvents();
        QWidget* page = button.caption->parentWidget();
        const QRect text = TextArea(*button.caption);
        const QColor colour = button.caption->palette().color(QPalette::WindowText);
        const QImage drawn = page->grab().toImage();
        ASSERT_TRUE(testsupport::Shows(drawn, text, colour)) << "the caption is drawn";
        button.caption->hide();
        const QImage face = page->grab().toImage();
        button.caption->show();
        EXPECT_GE(LowestContrast(face, text, colour), 4.5);
    }
}

TEST_F(LitButtonsTest, DialogButtonCaptionReadsWellOnTheLitFace) {
    QWidget owner;
    desktop::PictureButton button(QStringLiteral("Cancel"), &owner);
    button.resize(button.sizeHint());
    button.setDown(true);
    const QColor colour = button.palette().color(QPalette::ButtonText);
    const QRect text =
        button.fontMetrics().boundingRect(button.CaptionRect(), Qt::AlignCenter, button.text());
    ASSERT_TRUE(testsupport::Shows(button.grab().toImage(), text, colour));
    button.setText(QString());
    EXPECT_GE(LowestContrast(button.grab().toImage(), text, colour), 4.5);
}

}  // namespace
