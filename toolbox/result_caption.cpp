#include "toolbox/result_caption.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "desktop/picture_layout.h"
#include "desktop/wrapped_tool_tip.h"

namespace toolbox {
namespace {

constexpr int kLargestPixels = 12;
constexpr int kSmallestOneLinePixels = 10;
constexpr int kSmallestTwoLinePixels = 8;
// The page's edge, the middle between the rings and the panel divider at 296, each kept off by
// a few pixels.
constexpr int kReadColumnLeft = 4;
constexpr int kReadColumnRight = 151;
constexpr int kWriteColumnLeft = 159;
constexpr int kWriteColumnRight = 292;
// The pill as the page picture draws its slots: fill, a rim of one pixel, round ends.
constexpr QColor kPillFill(0x0c, 0x10, 0x15);
constexpr QColor kPillRim(0x24, 0x30, 0x40);
constexpr qreal kPillRadius = 10.5;
const char* const kPillName = "resultPill";

// Paints the pill behind the text of the label it belongs to.
class ResultPill : public QObject {
  public:
    explicit ResultPill(QLabel& label) : QObject(&label) {
        setObjectName(QLatin1String(kPillName));
        label.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* label = static_cast<QWidget*>(watched);
            QPainter painter(label);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(kPillRim, 1));
            painter.setBrush(kPillFill);
            const QRectF outline = QRectF(label->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            painter.drawRoundedRect(outline, kPillRadius, kPillRadius);
        }
        return false;
    }
};

bool UnderReadRing(const QWidget& ring) {
    return ring.x() + ring.width() / 2 < desktop::layout::kWriteRing.left();
}

// Names such as "IOCTL_ATA_PASS_THROUGH_DIRECT" may break after their underscores: the shown
// text only, not the label's accessible name or its tool tip.
QString Breakable(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('_'), QStringLiteral("_\u200b"));
    return shown;
}

}  // namespace

QRect ResultColumn(const QWidget& ring) {
    namespace layout = desktop::layout;
    const bool read = UnderReadRing(ring);
    const int left = read ? kReadColumnLeft : kWriteColumnLeft;
    const int right = read ? kReadColumnRight : kWriteColumnRight;
    return {left, layout::kReadResult.top(), right - left + 1, 2 * layout::kReadResult.height()};
}

QRect ResultSlot(const QWidget& ring) {
    namespace layout = desktop::layout;
    return (UnderReadRing(ring) ? layout::kReadResult : layout::kWriteResult)
        .adjusted(-1, -1, 1, 1);
}

void ShowResultCaption(QLabel& label, const QString& text, const QWidget& ring) {
    if (label.findChild<QObject*>(QLatin1String(kPillName), Qt::FindDirectChildrenOnly) ==
        nullptr) {
        new ResultPill(label);
        // Its tool tip may name a folder longer than the screen is wide.
        desktop::WrapToolTipOf(label);
    }
    // The text as it is, whatever breaks the two lines below are given.
    label.setAccessibleName(text);
    const QRect column = ResultColumn(ring);
    const QRect slot = ResultSlot(ring);
    const int textWidth = column.width() - kResultPillPadding.left() - kResultPillPadding.right();
    const int centre = ring.x() + ring.width() / 2;
    // The pill holds the text with its padding and covers the slot; it stands centred under the
    // ring, moved only as far as keeps it in the column.
    auto place = [&](int width, int height) {
        width =
            std::max(slot.width(), width + kResultPillPadding.left() + kResultPillPadding.right());
        height = std::max(slot.height(),
                          height + kResultPillPadding.top() + kResultPillPadding.bottom());
        const int left = std::clamp(centre - width / 2, column.left(), column.right() + 1 - width);
        label.setGeometry(left, slot.top(), width, height);
    };
    label.setContentsMargins(kResultPillPadding);
    label.setAlignment(Qt::AlignCenter);
    QFont font = label.font();
    for (int pixels = kLargestPixels; pixels >= kSmallestOneLinePixels; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        // As the label lays the line out: whole pixels, its last partial one included.
        const QRect line = metrics.boundingRect(QRect(0, 0, 10000, 1000), Qt::AlignCenter, text);
        if (line.width() > textWidth) continue;
        label.setFont(font);
        label.setWordWrap(false);
        label.setText(text);
        label.setToolTip(QString());
        place(line.width(), line.height());
        return;
    }
    QString shown = Breakable(text);
    QRect needed;
    auto fits = [&](const QString& candidate) {
        const QFontMetrics metrics(font);
        needed = metrics.boundingRect(QRect(0, 0, textWidth, 1000),
                                      Qt::AlignHCenter | Qt::TextWordWrap, candidate);
        // Two lines as high as the layout makes them: whole pixels each.
        const int line =
            metrics.boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignHCenter, QStringLiteral("X"))
                .height();
        return needed.width() <= textWidth && needed.height() <= 2 * line;
    };
    bool fitted = false;
    for (int pixels = kLargestPixels; pixels >= kSmallestTwoLinePixels && !fitted; --pixels) {
        font.setPixelSize(pixels);
        fitted = fits(shown);
    }
    if (!fitted) font.setPixelSize(kSmallestTwoLinePixels);
    // What two lines cannot hold even then is cut after a whole letter; the tool tip has it all.
    for (qsizetype length = shown.size() - 1; !fitted && length > 0; --length) {
        const QString cut = shown.left(length).trimmed() + QChar(0x2026);
        if (fits(cut)) {
            shown = cut;
            fitted = true;
        }
    }
    label.setToolTip(shown == Breakable(text) ? QString() : text);
    label.setFont(font);
    label.setWordWrap(true);
    label.setText(shown);
    // As wide as its longer line, so that the pill stands centred under the ring.
    place(std::min(textWidth, needed.width() + 2), needed.height());
}

}  // namespace toolbox
