/*
 * Draws a combo box from outside it: an event filter watches the control's events, turns them into
 * a face number and a highlight flag, and paints the whole control itself. Mouse, key and focus
 * events go to UpdateState, which keeps the flags and calls Paint; Paint only records the face and
 * asks for an update, and the pixels are drawn by PaintFace when the paint event reaches
 * WindowProc. List lines take another way, through a delegate that calls DrawItem on the same
 * object and so shares its pictures and measured text height. Install has to run before any of
 * this takes effect.
 */
#include "toolbox/combo_painter.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFocusEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVariant>

namespace {

// The banner is kept as a dynamic property of the combo box itself, which lets SetBanner be static
// and work without a TNComboBox.
const char* const kBannerProperty = "bannerText";

// Windows colour values are 0x00BBGGRR.
QColor FromColourValue(unsigned value) {
    // The lowest byte is red: 0x3A90C8 gives red 0xC8, green 0x90, blue 0x3A, an amber.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

constexpr int kItemHeight = 32;

// Draws the drop-down lines through the painter and keeps them 32 pixels high.
class DriveItemDelegate : public QStyledItemDelegate {
  public:
    DriveItemDelegate(const TNComboBox* owner, QObject* parent)
        : QStyledItemDelegate(parent), owner(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        owner->DrawItem(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The base class still decides the width; only the height is replaced.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(kItemHeight);
        return size;
    }

  private:
    const TNComboBox* owner;
};

}  // namespace

// The combo box becomes the parent and deletes this object along with itself. A null picture is
// allowed: PaintFace leaves that layer out.
TNComboBox::TNComboBox(QComboBox* combo, const QPixmap& iconPicture,
                       const QPixmap& backgroundPicture, const QPixmap& arrowPicture)
    : QObject(combo),
      icon(iconPicture),
      background(backgroundPicture),
      arrow(arrowPicture),
      combo(combo) {}

TNComboBox::~TNComboBox() = default;

void TNComboBox::Install() {
    combo->installEventFilter(this);
    // Without tracking, move events come only while a button is held, and UpdateState uses them to
    // set the hover flag.
    combo->setMouseTracking(true);
    // A view does not own its delegate, so the combo box is given as the parent that deletes it.
    combo->view()->setItemDelegate(new DriveItemDelegate(this, combo));
    // A new selection repaints the normal face.
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { Paint(0, false); });
    Paint(0, false);
}

// Black on the lit face, white for every other state.
QColor TNComboBox::TextColour(int state) {
    return state == 1 ? FromColourValue(0) : FromColourValue(0xFFFFFF);
}

// Nothing is drawn here. The face is stored before the test below, so that a call made during the
// paint event still decides what PaintFace draws.
void TNComboBox::Paint(int state, bool highlight) {
    faceState = state;
    faceHighlight = highlight;
    // Inside the combo box's own paint the face is drawn right after this: asking for another
    // repaint from there would start the next one, and so on for ever.
    if (painting) return;
    // Tells WindowProc that the face is already chosen. A double click under the pointer asks for
    // face 1 without highlight; worked out from the flags again, it would come back highlighted.
    paintRequested = true;
    combo->update();
}

// The pointer is tested before the focus, so a box with both gets the highlight.
void TNComboBox::PaintRestingFace() {
    if (hovering)
        Paint(1, true);
    else if (focusShown && holdsFocus)
        Paint(1, false);
    else
        Paint(0, false);
}

// holdsFocus follows the real focus, focusShown remembers whether it may be seen, and only both
// together light the box. When the window loses and regains activation, only holdsFocus drops and
// returns, so a focus given by Tab is lit again afterwards.
void TNComboBox::UpdateState(QEvent::Type type, Qt::FocusReason focusReason) {
    switch (type) {
        case QEvent::FocusIn:
            // A press whose release went to the drop-down list is over.
            pressed = false;
            holdsFocus = true;
            // A click hides the focus, a returning window or closing popup leaves the flag alone,
            // and any other reason shows it.
            if (focusReason == Qt::MouseFocusReason)
                focusShown = false;
            else if (focusReason != Qt::ActiveWindowFocusReason &&
                     focusReason != Qt::PopupFocusReason)
                focusShown = true;
            PaintRestingFace();
            break;
        case QEvent::FocusOut:
            // Gone to another control: a later return decides anew.
            if (focusReason != Qt::ActiveWindowFocusReason && focusReason != Qt::PopupFocusReason)
                focusShown = false;
            pressed = false;
            holdsFocus = false;
            PaintRestingFace();
            break;
        case QEvent::Paint:
            if (pressed)
                Paint(2, false);
            else
                PaintRestingFace();
            break;
        case QEvent::MouseButtonDblClick:
            Paint(1, false);
            break;
        case QEvent::KeyPress:
            pressed = true;
            focusShown = true;
            Paint(1, false);
            break;
        case QEvent::KeyRelease:
            pressed = false;
            Paint(1, false);
            break;
        case QEvent::MouseButtonRelease:
            pressed = false;
            // A release that reaches the box once the pointer has left it (the drop-down list
            // took the press) leaves the face at rest.
            if (hovering)
                Paint(1, false);
            else
                PaintRestingFace();
            break;
        case QEvent::MouseButtonPress:
            pressed = true;
            Paint(2, false);
            break;
        case QEvent::Enter:
            hovering = true;
            Paint(1, true);
            break;
        case QEvent::MouseMove:
            // Sets the flag without painting, so that moving with the button held keeps the
            // pressed face.
            hovering = true;
            break;
        case QEvent::Leave:
            hovering = false;
            // The release may never reach the box once the pointer is outside, so the press ends
            // here.
            pressed = false;
            PaintRestingFace();
            break;
        default:
            Paint(0, false);
            break;
    }
}

bool TNComboBox::eventFilter(QObject* watched, QEvent* event) {
    return watched == combo && WindowProc(event);
}

bool TNComboBox::WindowProc(QEvent* event) {
    switch (event->type()) {
        case QEvent::Paint:
            // A repaint the window system asked for follows the flags; one asked for by Paint
            // shows the face it chose.
            painting = true;
            if (!paintRequested) UpdateState(QEvent::Paint);
            // Used up by this paint event; the next one that nobody asked for through Paint
            // follows the flags again.
            paintRequested = false;
            PaintFace();
            painting = false;
            return true;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            UpdateState(event->type(), static_cast<QFocusEvent*>(event)->reason());
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Enter:
        case QEvent::Leave:
            // The combo box handles the event as usual; the face only follows it.
            UpdateState(event->type());
            return false;
        default:
            return false;
    }
}

void TNComboBox::PaintFace() {
    const int width = combo->width();
    const int height = combo->height();
    QPixmap buffer(width, height);
    buffer.fill(Qt::transparent);
    {
        QPainter canvas(&buffer);
        if (!background.isNull() && faceState >= 0 && faceState <= 2) {
            QPixmap slice;
            // The strip holds three faces side by side: with a background 300 pixels wide, face 2
            // is copied from x = 200, 100 pixels wide.
            CopySlice(faceState, 0, background.width() / 3, background.height(), background, slice);
            StretchTo(canvas, slice, 0, 0, width, height);
        }
    }
    QPainter painter(combo);
    painter.drawPixmap(0, 0, buffer);
    if (!icon.isNull()) painter.drawPixmap(10, (height - icon.height()) / 2, icon);
    if (!arrow.isNull()) painter.drawPixmap(width - 20, (height - arrow.height()) / 2, arrow);
    painter.setFont(combo->font());
    painter.setPen(TextColour(faceState));
    const QFontMetrics metrics(combo->font());
    // Kept for DrawItem, which centres the list lines with the same height.
    textHeight = metrics.height();
    const QString banner = combo->property(kBannerProperty).toString();
    if (!banner.isEmpty()) {
        const int x = (width - metrics.horizontalAdvance(banner)) / 2;
        const int y = (height - textHeight) / 2;
        // drawText wants the baseline, not the top: with height 32, text height 16 and ascent 12,
        // the top is 8 and the baseline 20.
        painter.drawText(x, y + metrics.ascent(), banner);
    } else {
        // The icon starts at 10, so its width plus 20 leaves a gap of 10 before the text.
        painter.drawText(icon.width() + 20, (height - textHeight) / 2 + metrics.ascent(),
                         combo->currentText());
    }
    QPen frame(faceHighlight ? FromColourValue(0x3A90C8) : FromColourValue(0));
    frame.setWidth(2);
    frame.setJoinStyle(Qt::MiterJoin);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the widget's edge, so half of its 2 pixels falls outside and is
    // clipped.
    painter.drawRect(QRectF(0, 0, width, height));
}

void TNComboBox::DrawItem(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const QRect rect = option.rect;
    QPixmap line(rect.size());
    if (option.state & QStyle::State_Selected) {
        line.fill(Qt::transparent);
        if (!background.isNull()) {
            QPainter canvas(&line);
            QPixmap slice;
            // A selected line uses the middle slice, the same one as the lit face.
            CopySlice(1, 0, background.width() / 3, background.height(), background, slice);
            StretchTo(canvas, slice, 0, 0, rect.width(), rect.height());
        }
    } else {
        line.fill(FromColourValue(0xF0F0F0));
    }
    painter->drawPixmap(rect.topLeft(), line);
    if ((option.state & QStyle::State_Selected) && (option.state & QStyle::State_HasFocus)) {
        painter->save();
        painter->setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        // An outline one pixel wide reaches one pixel past the rectangle's size; the adjustment
        // keeps it inside the line.
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QFontMetrics metrics(option.font);
    // The stored height is 0 until the face has been painted once; until then the line's own font
    // is measured.
    const int itemTextHeight = textHeight > 0 ? textHeight : metrics.height();
    painter->save();
    painter->setFont(option.font);
    painter->setPen((option.state & QStyle::State_Selected) ? FromColourValue(0)
                                                            : FromColourValue(0x303030));
    painter->drawText(rect.left() + icon.width() + 10,
                      rect.top() + (rect.height() - itemTextHeight) / 2 + metrics.ascent(), text);
    painter->restore();
}

void TNComboBox::CopySlice(int column, int row, int width, int height, const QPixmap& sprite,
                           QPixmap& target) {
    target = sprite.copy(column * width, row * height, width, height);
}

void TNComboBox::StretchTo(QPainter& canvas, const QPixmap& bitmap, int left, int top, int width,
                           int height) {
    // Width and height are scaled separately, so the proportions of the bitmap are not kept.
    canvas.drawPixmap(QRect(left, top, width, height), bitmap);
}

void TNComboBox::SetBanner(QComboBox* combo, const QString& text) {
    combo->setProperty(kBannerProperty, text);
    // repaint draws before it returns, unlike update, so the banner is visible even if the caller
    // then keeps the event loop busy.
    combo->repaint();
}
