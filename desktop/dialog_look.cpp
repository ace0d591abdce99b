/*
 * Draws dialogs and buttons itself in place of the window system's frame and the style's button
 * face. ApplyDialogLook sets the flags, colours and margins once, then attaches a DialogChrome, an
 * event filter that paints the frame, fits title and outline to the dialog's size and moves it by
 * the strip. PaintFrame and the window mask share BodyPath, so what is painted and what is cut off
 * agree. PictureButton stands apart and builds its face from pictures in paintEvent.
 */
#include "desktop/dialog_look.h"

#include <QDialog>
#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <algorithm>

#include "desktop/pictures.h"
#include "desktop/text_fit.h"
#include "desktop/window_background.h"

namespace desktop {
namespace {

const QString kFontFamily = QStringLiteral("Segoe UI");
constexpr qreal kCornerRadius = 12;
// The body's middle colour, also behind it where the window cannot be translucent.
constexpr QColor kBodyColour(0x0f, 0x14, 0x1a);
constexpr int kMarkSize = 20;
// Also the space kept free beyond the far end of the title.
constexpr int kMarkMargin = 12;
constexpr int kTitleGap = 8;
// The picture buttons' round ends: the caption keeps off them.
constexpr int kButtonEnd = 14;
constexpr int kButtonHeight = 30;
constexpr int kButtonMinimumWidth = 96;

// Sizes are in pixels, not points, so that text keeps its proportion to the strip and buttons,
// whose heights are fixed in pixels.
QFont LookFont(int pixelSize, bool bold) {
    QFont font(kFontFamily);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The inset is half the 1.5 pixel rim pen, so the whole stroke stays inside the widget: at a width
// of 200 the path runs from 0.75 to 199.25 and the rim from 0 to 200.
QPainterPath BodyPath(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), kCornerRadius, kCornerRadius);
    return path;
}

// Each layer covers part of the one before: body, strip, sheen, rim, mark. The rim comes after the
// fills so that they don't cover its inner half.
void PaintFrame(QWidget& dialog) {
    QPainter painter(&dialog);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = dialog.rect();
    const QPainterPath body = BodyPath(area);

    QLinearGradient bodyFill(0, 0, 0, area.height());
    bodyFill.setColorAt(0, QColor(0x16, 0x1d, 0x26));
    bodyFill.setColorAt(0.5, kBodyColour);
    bodyFill.setColorAt(1, QColor(0x0b, 0x0e, 0x13));
    painter.fillPath(body, bodyFill);

    QPainterPath strip;
    strip.addRect(QRectF(0, 0, area.width(), kDialogTitleHeight));
    QLinearGradient stripFill(0, 0, 0, kDialogTitleHeight);
    stripFill.setColorAt(0, QColor(0x1f, 0x28, 0x34));
    stripFill.setColorAt(1, QColor(0x15, 0x1b, 0x23));
    // Intersecting with the body gives the strip the rounded upper corners.
    painter.fillPath(body.intersected(strip), stripFill);

    // The amber-to-cyan sheen under the title, as under the main window's.
    QLinearGradient sheen(0, 0, area.width(), 0);
    // Both ends have alpha 0, so the line fades out towards the sides.
    sheen.setColorAt(0, QColor(0xd8, 0x9a, 0x3e, 0));
    sheen.setColorAt(0.3, QColor(0xd8, 0x9a, 0x3e, 140));
    sheen.setColorAt(0.7, QColor(0x38, 0xc6, 0xf4, 115));
    sheen.setColorAt(1, QColor(0x38, 0xc6, 0xf4, 0));
    painter.setPen(QPen(QBrush(sheen), 1));
    // Half a pixel up puts the line at y 32.5, the middle of the strip's last pixel row; on a
    // whole number, antialiasing would smear it over two rows.
    painter.drawLine(QPointF(18, kDialogTitleHeight - 0.5),
                     QPointF(area.width() - 18, kDialogTitleHeight - 0.5));

    QLinearGradient rim(0, 0, 0, area.height());
    rim.setColorAt(0, QColor(0x3b, 0x4a, 0x5c));
    rim.setColorAt(0.12, QColor(0x26, 0x31, 0x40));
    rim.setColorAt(1, QColor(0x1a, 0x22, 0x2c));
    painter.setPen(QPen(QBrush(rim), 1.5));
    // The painter has no brush, so this only strokes the outline and leaves the fills visible.
    painter.drawPath(body);

    const int markLeft =
        dialog.isRightToLeft() ? dialog.width() - kMarkMargin - kMarkSize : kMarkMargin;
    painter.drawPixmap(markLeft, (kDialogTitleHeight - kMarkSize) / 2,
                       Picture(PictureId::BrandMark, QSize(kMarkSize, kMarkSize)));
}

// Paints the dialog, shows its title in the strip and lets the strip move it.
class DialogChrome : public QObject {
  public:
    // The dialog is the parent of both this object and the label, so they are deleted with it and
    // nobody has to keep a pointer.
    explicit DialogChrome(QDialog& dialog) : QObject(&dialog), dialog(dialog) {
        title = new ElidingLabel(&dialog);
        title->setObjectName(QStringLiteral("dialogTitle"));
        title->setFont(LookFont(12, true));
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Presses on the title must reach the dialog, or the strip could not be dragged by its
        // text.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, QColor(0xd8, 0xde, 0xe6));
        title->setPalette(palette);
        title->SetFullText(dialog.windowTitle());
        dialog.installEventFilter(this);
        Place();
    }

  protected:
    // Returns false throughout, so the dialog still handles each event itself. For a paint event
    // this means the frame is drawn first and the dialog's own painting goes over it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &dialog) return false;
        switch (event->type()) {
            case QEvent::Paint:
                PaintFrame(dialog);
                break;
            case QEvent::WindowTitleChange:
                title->SetFullText(dialog.windowTitle());
                break;
            case QEvent::Resize:
            case QEvent::LayoutDirectionChange:
                Place();
                break;
            case QEvent::MouseButtonPress: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // A press below the strip or with another button also clears a drag still marked
                // as running.
                dragging =
                    mouse->button() == Qt::LeftButton && mouse->position().y() < kDialogTitleHeight;
                // The pointer's offset from the dialog's corner, held for the whole drag: pressed
                // at (510, 310) on a dialog at (500, 300) it is (10, 10), and a pointer at (560,
                // 330) then puts the corner at (550, 320).
                if (dragging)
                    dragOrigin =
                        mouse->globalPosition().toPoint() - dialog.frameGeometry().topLeft();
                break;
            }
            case QEvent::MouseMove: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // Checking the button again ends the movement even if its release never arrived
                // here.
                if (dragging && (mouse->buttons() & Qt::LeftButton))
                    dialog.move(mouse->globalPosition().toPoint() - dragOrigin);
                break;
            }
            case QEvent::MouseButtonRelease:
                dragging = false;
                break;
            default:
                break;
        }
        return false;
    }

  private:
    void Place() {
        // The title starts at 12 + 20 + 8 = 40 and leaves 12 at the end, so a dialog 400 wide
        // gives it 348. Right to left it starts at 12 and ends 40 short of the right edge, where
        // the mark then sits.
        const int textStart = kMarkMargin + kMarkSize + kTitleGap;
        const int width = std::max(0, dialog.width() - textStart - kMarkMargin);
        title->setGeometry(dialog.isRightToLeft() ? kMarkMargin : textStart, 0, width,
                           kDialogTitleHeight);
        title->raise();
        const QPainterPath outline = BodyPath(dialog.rect());
        // The mask removes the corners outside the rounded outline, so they are neither shown nor
        // clickable. It depends on the size and has to be set anew at each resize.
        dialog.setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }

    QDialog& dialog;
    ElidingLabel* title = nullptr;
    bool dragging = false;
    QPoint dragOrigin;
};

}  // namespace

void ApplyDialogLook(QDialog& dialog, Qt::LayoutDirection direction) {
    // Changing the flags of a visible widget hides it, which is why this has to happen before the
    // dialog is shown.
    dialog.setWindowFlags(dialog.windowFlags() | Qt::FramelessWindowHint);
    SetWindowBackground(dialog, kBodyColour);
    dialog.setLayoutDirection(direction);
    dialog.setFont(LookFont(12, false));
    QPalette palette = dialog.palette();
    const QColor text(0xe0, 0xe6, 0xed);
    palette.setColor(QPalette::Window, kBodyColour);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Link, LinkColour());
    palette.setColor(QPalette::LinkVisited, LinkColour());
    dialog.setPalette(palette);
    // The margin moves the layout below the strip; the title label is outside the layout and
    // placed by DialogChrome::Place.
    dialog.setContentsMargins(0, kDialogTitleHeight, 0, 0);
    new DialogChrome(dialog);
}

QColor LinkColour() {
    return {0xec, 0xb5, 0x61};
}

QString ScrollBarStyleSheet() {
    // The bar's 10 pixels less a margin of 1 on both sides leave 8 for the handle, so a radius of
    // 4 rounds its ends fully. The minimum lengths keep the handle large enough to grab on long
    // pages.
    return QStringLiteral(
        "QScrollBar { background: #161c24; border: none; }"
        "QScrollBar:vertical { width: 10px; }"
        "QScrollBar:horizontal { height: 10px; }"
        "QScrollBar::handle { background: #7d8a99; border-radius: 4px; margin: 1px; }"
        "QScrollBar::handle:vertical { min-height: 20px; }"
        "QScrollBar::handle:horizontal { min-width: 20px; }"
        "QScrollBar::handle:hover { background: #a3b1c2; }"
        "QScrollBar::handle:pressed { background: #c8903a; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        "QAbstractScrollArea::corner { background: #161c24; }");
}

QLocale OwnerLanguage(const QWidget* owner) {
    if (owner == nullptr) return QLocale(QLocale::English, QLocale::UnitedStates);
    return owner->window()->locale();
}

Qt::LayoutDirection OwnerDirection(const QWidget* owner) {
    return OwnerLanguage(owner).textDirection();
}

// ---------------------------------------------------------------------------------------------

PictureButton::PictureButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(LookFont(13, true));
    // Has the button repainted when the mouse enters or leaves; paintEvent reads underMouse and
    // would otherwise show a stale face.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    QPalette palette = this->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    setPalette(palette);
}

QSize PictureButton::sizeHint() const {
    const QSize style = QPushButton::sizeHint();
    // Adds room for both round ends: a style width of 100 becomes 128, while 60 becomes 88 and is
    // raised to 96.
    return {std::max(kButtonMinimumWidth, style.width() + 2 * kButtonEnd),
            std::max(kButtonHeight, style.height())};
}

QRect PictureButton::CaptionRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The picture at its own height: its round ends kept, its even middle stretched.
    auto face = [&](PictureId id) {
        const QPixmap picture = Picture(id, QSize(126, height()));
        // An end is 15 wide, or half the button when that is less, so the two ends never overlap.
        const int end = std::min(kButtonEnd + 1, width() / 2);
        const qreal scale = picture.devicePixelRatio();
        // Source rectangles count the pixmap's own pixels, target rectangles logical ones: at a
        // ratio of 2, an end of 15 is cut from 30 source pixels. At ratio 1, a picture 126 wide
        // has a middle of 96, stretched to 170 on a button 200 wide.
        const int sourceEnd = static_cast<int>(end * scale);
        const int sourceWidth = static_cast<int>(picture.width());
        const int sourceHeight = static_cast<int>(picture.height());
        painter.drawPixmap(QRect(0, 0, end, height()), picture,
                           QRect(0, 0, sourceEnd, sourceHeight));
        painter.drawPixmap(QRect(end, 0, width() - 2 * end, height()), picture,
                           QRect(sourceEnd, 0, sourceWidth - 2 * sourceEnd, sourceHeight));
        painter.drawPixmap(QRect(width() - end, 0, end, height()), picture,
                           QRect(sourceWidth - sourceEnd, 0, sourceEnd, sourceHeight));
    };
    const bool lit = isDown() || underMouse();
    face(lit ? PictureId::ButtonHover : PictureId::ButtonNormal);
    // Focus lays the hover picture thinly over the normal one. A lit button already shows it in
    // full. The opacity goes back to 1 so that the caption is drawn solid.
    if (!lit && hasFocus()) {
        painter.setOpacity(0.35);
        face(PictureId::ButtonHover);
        painter.setOpacity(1);
    }
    painter.setFont(font());
    style()->drawItemText(&painter, CaptionRect(), Qt::AlignCenter | Qt::TextShowMnemonic,
                          palette(), isEnabled(), text(), QPalette::ButtonText);
}

}  // namespace desktop
