// The drive combo box's painter: the face it paints for the mouse and the keyboard, its frame,
// and the lines of the drop-down list.
#include "toolbox/combo_painter.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

#include "tests/toolbox/window_test_support.h"

namespace {

// Slices of the background strip in plain colours, so that the painted face tells its slice.
const QColor kSlice0(0xC0, 0x20, 0x20);
const QColor kSlice1(0x20, 0xC0, 0x20);
const QColor kSlice2(0x20, 0x20, 0xC0);
// The lowest byte of the value is red: 0xC8 is red, 0x90 green and 0x3A blue, the reverse of the
// usual RRGGBB reading.
const QColor kHighlightFrame(0xC8, 0x90, 0x3A);  // the colour value 0x3A90C8

// Three cells of 64 by 38 pixels stand side by side, so slice n starts at x = 64 * n. A QPixmap
// needs the GUI application object, so this may be called only after SetUp has asked for it.
QPixmap Strip() {
    QPixmap strip(3 * 64, 38);
    QPainter painter(&strip);
    painter.fillRect(0, 0, 64, 38, kSlice0);
    painter.fillRect(64, 0, 64, 38, kSlice1);
    painter.fillRect(128, 0, 64, 38, kSlice2);
    return strip;
}

QPixmap Filled(QSize size, const QColor& colour) {
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

class ComboPainterTest : public ::testing::Test {
  protected:
    // Pixmaps and widgets need the application object, so it comes first. One test calls SetUp
    // again for a fresh box: assigning the new combo box deletes the old one and the painter it
    // owns, and the raw pointer is then set anew.
    void SetUp() override {
        windowtest::Application();
        combo = std::make_unique<QComboBox>();
        // The height equals that of a strip slice, and the fixed size keeps the sampled pixels at
        // known places.
        combo->resize(520, 38);
        combo->addItem(QStringLiteral("SATA [AHCI/P0] KORVANE SSD 256GB W1X00100 [C:]"));
        combo->addItem(QStringLiteral("USB  [----/--] KORVANE SSD 128GB W1P00100 [E:]"));
        painter = new TNComboBox(combo.get(), Filled({27, 21}, Qt::yellow), Strip(),
                                 Filled({20, 10}, Qt::white));
        painter->Install();
    }

    // Each call makes the widget paint itself once, even while it is not shown. That matters
    // because the first repaint after an event may show another face than the next one, so pixels
    // that belong together must be read from one image.
    QImage Face() const { return combo->grab().toImage(); }
    // A pixel inside the face, away from the icon, the text and the arrow.
    static QColor Inside(const QImage& face) { return face.pixelColor(300, 3); }
    // The left edge at half of the 38 pixel height, where the frame is drawn over the face.
    static QColor Frame(const QImage& face) { return face.pixelColor(0, 19); }
    // This and the Frame below grab a new image each time, so two calls look at two repaints.
    QColor Inside() const { return Inside(Face()); }
    QColor Frame() const { return Frame(Face()); }

    void Send(QEvent::Type type) {
        if (type == QEvent::Enter) {
            QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(combo.get(), &event);
        } else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                   type == QEvent::MouseButtonDblClick) {
            // For a release, the set of buttons still held no longer contains the left one, though
            // the left button is what caused the event.
            QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            painter->WindowProc(&event);  // the combo box would open its list
        } else if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
            // Focus events sent by type alone count as given by the keyboard; tests that need
            // another reason call SendFocus themselves.
            SendFocus(type, Qt::TabFocusReason);
        } else if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            // Shift alone selects no item in a combo box, so what changes is the painter's
            // reaction to a key and not the selection.
            QKeyEvent event(type, Qt::Key_Shift, Qt::NoModifier);
            QCoreApplication::sendEvent(combo.get(), &event);
        } else {
            QEvent event(type);
            QCoreApplication::sendEvent(combo.get(), &event);
        }
    }

    void SendFocus(QEvent::Type type, Qt::FocusReason reason) {
        QFocusEvent event(type, reason);
        QCoreApplication::sendEvent(combo.get(), &event);
    }

    std::unique_ptr<QComboBox> combo;
    TNComboBox* painter = nullptr;  // owned by the combo box
};

TEST_F(ComboPainterTest, InstalledPainterPaintsTheNormalFaceWithABlackFrame) {
    EXPECT_EQ(painter->FaceState(), 0);
    EXPECT_FALSE(painter->FaceHighlight());
    const QImage face = Face();
    EXPECT_EQ(Inside(face), kSlice0);
    EXPECT_EQ(Frame(face), QColor(Qt::black));
    EXPECT_GT(painter->textHeight, 0);
}

// The steps run on one box, so each row starts from what the row before it left behind. Moving or
// removing a row changes what the later ones must expect.
TEST_F(ComboPainterTest, EachEventPaintsItsFaceAndKeepsItsFlags) {
    struct Step {
        QEvent::Type event;
        int state;
        bool highlight;
        bool hovering;
        bool pressed;
        QColor inside;
        QColor frame;
    };
    // State 0, 1 and 2 show slice 0, 1 and 2, and the coloured frame goes with highlight.
    // Highlight comes with entering only: after press and release the pointer is still hovering
    // and state is 1 again, yet the frame stays black. A key press sets pressed without moving to
    // state 2, and a double click at the end leaves pressed false.
    const Step steps[] = {
        {QEvent::Enter, 1, true, true, false, kSlice1, kHighlightFrame},
        {QEvent::MouseButtonPress, 2, false, true, true, kSlice2, Qt::black},
        {QEvent::MouseButtonRelease, 1, false, true, false, kSlice1, Qt::black},
        {QEvent::Leave, 0, false, false, false, kSlice0, Qt::black},
        {QEvent::KeyPress, 1, false, false, true, kSlice1, Qt::black},
        {QEvent::KeyRelease, 1, false, false, false, kSlice1, Qt::black},
        {QEvent::FocusOut, 0, false, false, false, kSlice0, Qt::black},
        {QEvent::FocusIn, 1, false, false, false, kSlice1, Qt::black},
        {QEvent::MouseButtonDblClick, 1, false, false, false, kSlice1, Qt::black},
    };
    for (const Step& step : steps) {
        Send(step.event);
        EXPECT_EQ(painter->FaceState(), step.state) << step.event;
        EXPECT_EQ(painter->FaceHighlight(), step.highlight) << step.event;
        EXPECT_EQ(painter->hovering, step.hovering) << step.event;
        EXPECT_EQ(painter->pressed, step.pressed) << step.event;
        // The first repaint after the event shows the face the event chose.
        const QImage face = Face();
        EXPECT_EQ(Inside(face), step.inside) << step.event;
        EXPECT_EQ(Frame(face), step.frame) << step.event;
    }
}

// Away from the pointer the box is lit only while it holds a focus the keyboard gave it: a click
// gives a focus that does not light it, and the window's focus coming back (after the drop-down
// list, a restore, a covering window) keeps what the focus was; repaints the system asks for
// later show the same face.
TEST_F(ComboPainterTest, AwayFromThePointerOnlyAFocusTheKeyboardGaveLightsTheBox) {
    struct Focus {
        QEvent::Type type;
        Qt::FocusReason reason;
    };
    const Focus tabIn{QEvent::FocusIn, Qt::TabFocusReason};
    const Focus clickIn{QEvent::FocusIn, Qt::MouseFocusReason};
    const Focus listOpens{QEvent::FocusOut, Qt::PopupFocusReason};
    const Focus listCloses{QEvent::FocusIn, Qt::PopupFocusReason};
    const Focus windowLeft{QEvent::FocusOut, Qt::ActiveWindowFocusReason};
    const Focus windowBack{QEvent::FocusIn, Qt::ActiveWindowFocusReason};
    const Focus tabOut{QEvent::FocusOut, Qt::TabFocusReason};
    // Slice 1 as the expected face means the box is lit, slice 0 that it is not.
    struct Case {
        const char* name;
        std::vector<Focus> events;
        bool keyUsed;  // a key pressed and released after the first event
        QColor face;
    };
    // Losing the focus turns the light off for the time being, and a return by popup or window
    // reason restores what was there before. So tabIn, windowLeft, windowBack ends on slice 1,
    // while clickIn with the same two events ends on slice 0. In the last case the key used after
    // the click turns the focus into a keyboard one, which then survives the window change.
    const Case cases[] = {
        {"tabbed to", {tabIn}, false, kSlice1},
        {"clicked", {clickIn}, false, kSlice0},
        {"clicked, list opened and closed", {clickIn, listOpens, listCloses}, false, kSlice0},
        {"clicked, window left and back", {clickIn, windowLeft, windowBack}, false, kSlice0},
        {"tabbed to, window left", {tabIn, windowLeft}, false, kSlice0},
        {"tabbed to, window left and back", {tabIn, windowLeft, windowBack}, false, kSlice1},
        {"tabbed to, list opened and closed", {tabIn, listOpens, listCloses}, false, kSlice1},
        {"tabbed away", {tabIn, tabOut}, false, kSlice0},
        {"clicked, keys used, window left and back",
         {clickIn, windowLeft, windowBack},
         true,
         kSlice1},
    };
    for (const Case& c : cases) {
        // A fresh box for each case, so no focus history is carried over from the case before.
        SetUp();
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            SendFocus(c.events[i].type, c.events[i].reason);
            if (i == 0 && c.keyUsed) {
                Send(QEvent::KeyPress);
                Send(QEvent::KeyRelease);
            }
        }
        // This grab is the first repaint after the last event; the next one is the later repaint,
        // which must work out the same face again from what the painter remembers. A box lit by
        // focus keeps the black frame.
        EXPECT_EQ(Inside(), c.face) << c.name;
        const QImage later = Face();
        EXPECT_EQ(Inside(later), c.face) << c.name << ", repainted later";
        EXPECT_EQ(Frame(later), QColor(Qt::black)) << c.name;
    }
}

TEST_F(ComboPainterTest, RepaintAskedByTheSystemFollowsThePressedAndHoveringFlags) {
    Send(QEvent::Enter);
    // The requested face contradicts the hovering flag on purpose, so the two sources of a face
    // can be told apart: the first grab shows slice 0 as asked for, the second slice 1 from the
    // flag.
    painter->Paint(0, false);
    EXPECT_EQ(Inside(), kSlice0) << "the painter's own repaint shows the face it chose";
    const QImage later = Face();
    EXPECT_EQ(Inside(later), kSlice1) << "a later repaint while hovering is lit and framed";
    EXPECT_EQ(Frame(later), kHighlightFrame);
    // The flag is set directly with no event and no Paint call, so the next grab must follow it.
    // Hovering is still true here, which shows that pressed takes precedence.
    painter->pressed = true;
    EXPECT_EQ(Inside(), kSlice2);
}

// A painter that asked for an update while painting would keep the box repainting for ever. Such a
// request would be handled in ProcessEvents and raise the count above one.
TEST_F(ComboPainterTest, RepaintAskedByTheSystemIsOneRepaintAndAsksForNoOther) {
    struct PaintCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            // False lets the event travel on, so counting does not stop the painting.
            return false;
        }
    } paints;
    // repaint() does nothing on a hidden widget, so the box is shown first, and the paints that
    // showing causes are worked off before the counter is attached.
    combo->show();
    windowtest::ProcessEvents();
    combo->installEventFilter(&paints);
    // Both the plain and the lit face are tried, since they are separate choices in a system
    // repaint.
    for (bool hovering : {false, true}) {
        paints.count = 0;
        painter->hovering = hovering;
        combo->repaint();
        windowtest::ProcessEvents();
        EXPECT_EQ(paints.count, 1) << hovering;
    }
}

TEST_F(ComboPainterTest, NewSelectionRepaintsTheNormalFace) {
    // Entering first gives state 1 with highlight, so the zeros below are a real change. Index 0
    // became current when the first item was added, so selecting 1 is a new selection.
    Send(QEvent::Enter);
    combo->setCurrentIndex(1);
    EXPECT_EQ(painter->FaceState(), 0);
    EXPECT_FALSE(painter->FaceHighlight());
}

TEST_F(ComboPainterTest, ListLinesAreThirtyTwoPixelsHighSelectedOnSliceOneOthersOnLightGrey) {
    QAbstractItemDelegate* delegate = combo->view()->itemDelegate();
    const QModelIndex index = combo->model()->index(0, 0);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 520, 32);
    option.font = combo->font();
    EXPECT_EQ(delegate->sizeHint(option, index).height(), 32);

    for (bool selected : {true, false}) {
        QImage line(520, 32, QImage::Format_ARGB32);
        // A colour that neither expected background uses, so a line left unpainted would fail.
        line.fill(Qt::magenta);
        option.state = selected ? QStyle::State_Selected : QStyle::State_None;
        {
            // The inner block ends the painter before the image's pixels are read.
            QPainter canvas(&line);
            delegate->paint(&canvas, option, index);
        }
        EXPECT_EQ(line.pixelColor(500, 2), selected ? kSlice1 : QColor(0xF0, 0xF0, 0xF0))
            << selected;
    }
}

TEST_F(ComboPainterTest, CopySliceTakesTheCellOfTheGrid) {
    const QPixmap strip = Strip();
    struct Case {
        int column;
        QColor colour;
    };
    // With cells 64 wide, column 2 covers x from 128 to 191. Checking the first and the last pixel
    // of the copy catches a cell cut one pixel off to either side.
    for (const Case c : {Case{0, kSlice0}, Case{1, kSlice1}, Case{2, kSlice2}}) {
        QPixmap slice;
        TNComboBox::CopySlice(c.column, 0, 64, 38, strip, slice);
        EXPECT_EQ(slice.size(), QSize(64, 38));
        EXPECT_EQ(slice.toImage().pixelColor(0, 0), c.colour);
        EXPECT_EQ(slice.toImage().pixelColor(63, 37), c.colour);
    }
}

TEST_F(ComboPainterTest, StretchToFillsTheWholeRectangle) {
    QImage canvas(100, 50, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        // The 4 by 4 source is stretched to 80 by 40 at (10, 5), covering x from 10 to 89 and y
        // from 5 to 44. The checks take both outer corners inside and the nearest pixels beyond
        // them.
        TNComboBox::StretchTo(painter, Filled({4, 4}, kSlice2), 10, 5, 80, 40);
    }
    EXPECT_EQ(canvas.pixelColor(10, 5), kSlice2);
    EXPECT_EQ(canvas.pixelColor(89, 44), kSlice2);
    EXPECT_EQ(canvas.pixelColor(9, 5), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(90, 45), QColor(Qt::black));
}

TEST_F(ComboPainterTest, BannerTakesThePlaceOfTheItemUntilCleared) {
    // Nothing hovers or has the focus here, so repeated grabs show the same face and whole images
    // can be compared.
    const QImage withItem = Face();
    TNComboBox::SetBanner(combo.get(), QStringLiteral("SCAN DEVICES ..."));
    EXPECT_NE(Face(), withItem);
    // A null string is what clears the banner; the image must then match the first one exactly.
    TNComboBox::SetBanner(combo.get(), QString());
    EXPECT_EQ(Face(), withItem);
}

}  // namespace
