/*
 * Replaces Qt's tool tip for chosen widgets by one that wraps within the screen. An event filter
 * on the widget catches the tool tip event, builds a tip at the pointer and records it in Shown(),
 * which holds at most one tip for the whole process. Leaving, clicking, typing, a changed text or
 * the tip's own timer all end in HideShown. This state has no lock and belongs to the GUI thread.
 */
#include "desktop/wrapped_tool_tip.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTextOption>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace desktop {
namespace {

// Where a tool tip stands from the pointer, as Qt places its own, and how far it keeps off the
// screen's edges.
const QPoint kBelowPointer(2, 16);
constexpr int kScreenGap = 4;
// As wide as a word-wrapped label chooses: about 80 letters.
constexpr int kWidestLetters = 80;

// A QPointer turns null by itself when the tip is destroyed elsewhere, so no caller meets a
// dangling pointer.
QPointer<WrappedToolTip>& Shown() {
    static QPointer<WrappedToolTip> shown;
    return shown;
}

void HideShown() {
    if (WrappedToolTip* tip = Shown()) {
        tip->hide();
        // Deletion is deferred because the call can come from the tip's own mouse handler or
        // timer, which must still return into a living object.
        tip->deleteLater();
    }
    Shown() = nullptr;
}

// How long a tip stays: as long as Qt keeps its own, longer for a longer text.
int ShownMilliseconds(const QString& text) {
    // Up to 100 letters stay 10 seconds; 300 letters stay 10000 + 40 * 200 = 18000 ms.
    return 10000 + 40 * std::max<int>(0, static_cast<int>(text.size()) - 100);
}

// Being a child of the widget, the filter needs no other owner and its reference doesn't outlast
// the widget.
class ToolTipWrapper : public QObject {
  public:
    explicit ToolTipWrapper(QWidget& widget) : QObject(&widget), widget(widget) {
        widget.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &widget) return false;
        switch (event->type()) {
            case QEvent::ToolTip: {
                const QString text = widget.toolTip();
                WrappedToolTip* shown = Shown();
                // A repeated event for the same text keeps the tip where it stands. Returning true
                // keeps Qt from showing its own tip as well.
                if (shown != nullptr && shown->isVisible() && shown->Owner() == &widget &&
                    shown->Text() == text)
                    return true;
                HideShown();
                if (text.isEmpty()) return true;
                const auto* help = static_cast<QHelpEvent*>(event);
                Shown() = new WrappedToolTip(text, &widget, help->globalPos());
                Shown()->show();
                return true;
            }
            case QEvent::Leave:
            case QEvent::Hide:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::Wheel:
            case QEvent::ToolTipChange:
            case QEvent::WindowDeactivate:
                // Another widget's tip is left alone, and the event goes on to the widget in
                // either case.
                if (Shown() != nullptr && Shown()->Owner() == &widget) HideShown();
                return false;
            default:
                return false;
        }
    }

  private:
    QWidget& widget;
};

}  // namespace

WrappedToolTip::WrappedToolTip(const QString& text, QWidget* owner, const QPoint& globalPos)
    : QWidget(nullptr, Qt::ToolTip), text(text), owner(owner) {
    setObjectName(QStringLiteral("wrappedToolTip"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAccessibleName(text);
    setPalette(QToolTip::palette());
    // The font comes before the measuring below, which uses font() for both the document and the
    // width limit.
    setFont(QToolTip::font());

    QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (screen == nullptr)
        screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area =
        screen->availableGeometry().adjusted(kScreenGap, kScreenGap, -kScreenGap, -kScreenGap);
    document.setDefaultFont(font());
    document.setDocumentMargin(
        2 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    const qreal widest =
        std::min<qreal>(area.width(), QFontMetricsF(font()).averageCharWidth() * kWidestLetters +
                                          2 * document.documentMargin());
    // Without a text width the document is as wide as its longest line, so short tips stay narrow
    // and only wider ones wrap.
    if (document.size().width() > widest) document.setTextWidth(widest);
    resize(static_cast<int>(std::ceil(document.size().width())),
           static_cast<int>(std::ceil(document.size().height())));

    // Below and beside the pointer, moved inside the screen; above it where there is no room
    // below.
    QPoint place = globalPos + kBelowPointer;
    // QRect::right() is the last pixel inside, hence the + 1. A tip wider than the area keeps its
    // left edge visible.
    place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - width())));
    // With the area's bottom at 1075, a pointer at y 1070 and a height of 40, 1086 + 40 passes
    // 1076, so the tip goes to 1026.
    if (place.y() + height() > area.bottom() + 1) place.setY(globalPos.y() - 4 - height());
    place.setY(std::max(area.top(), place.y()));
    move(place);

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] {
        // A tip already replaced may still await deletion; its timer must not hide its successor.
        if (Shown() == this) HideShown();
    });
    timer->start(ShownMilliseconds(text));
}

void WrappedToolTip::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    painter.drawPrimitive(QStyle::PE_PanelTipLabel, frame);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document layout draws with the Text role, so the tool tip's text colour is put there.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::ToolTipText));
    document.documentLayout()->draw(&painter, context);
}

void WrappedToolTip::mousePressEvent(QMouseEvent*) {
    if (Shown() == this) HideShown();
}

void WrapToolTipOf(QWidget& widget) {
    new ToolTipWrapper(widget);
}

WrappedToolTip* ShownWrappedToolTip() {
    return Shown();
}

}  // namespace desktop
