#include "toolbox/result_caption.h"

#include <QLabel>
#include <algorithm>

#include "desktop/picture_layout.h"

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

// Names such as "IOCTL_ATA_PASS_THROUGH_DIRECT" may break after their underscores.
QString Breakable(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('_'), QStringLiteral("_\u200b"));
    return shown;
}

}  // namespace

QRect ResultColumn(const QWidget& ring) {
    namespace layout = desktop::layout;
    const bool read = ring.x() + ring.width() / 2 < layout::kWriteRing.left();
    const int left = read ? kReadColumnLeft : kWriteColumnLeft;
    const int right = read ? kReadColumnRight : kWriteColumnRight;
    return {left, layout::kReadResult.top(), right - left + 1, 2 * layout::kReadResult.height()};
}

void ShowResultCaption(QLabel& label, const QString& text, const QWidget& ring) {
    const QRect column = ResultColumn(ring);
    const int centre = ring.x() + ring.width() / 2;
    // Centred under the ring, moved only as far as keeps it in the column.
    auto place = [&](int width, int height) {
        const int left = std::clamp(centre - width / 2, column.left(), column.right() + 1 - width);
        label.setGeometry(left, column.top(), width, height);
    };
    QFont font = label.font();
    label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (int pixels = kLargestPixels; pixels >= kSmallestOneLinePixels; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(text) > column.width()) continue;
        label.setFont(font);
        label.setWordWrap(false);
        label.setText(text);
        label.setToolTip(QString());
        label.adjustSize();
        place(label.width(), label.height());
        return;
    }
    QString shown = Breakable(text);
    QRect needed;
    auto fits = [&](const QString& candidate) {
        const QFontMetrics metrics(font);
        needed = metrics.boundingRect(QRect(0, 0, column.width(), 1000),
                                      Qt::AlignHCenter | Qt::TextWordWrap, candidate);
        // Two lines as high as the layout makes them: whole pixels each.
        const int line =
            metrics.boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignHCenter, QStringLiteral("X"))
                .height();
        return needed.width() <= column.width() && needed.height() <= 2 * line;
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
    // As wide as its longer line, so that it can stand centred under the ring.
    const int width = std::min(column.width(), needed.width() + 2);
    place(width, label.heightForWidth(width));
}

}  // namespace toolbox
