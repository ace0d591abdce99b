#include "desktop/text_fit.h"

namespace desktop {
namespace {

QRect TextSpace(const QLabel& label) {
    return label.contentsRect().adjusted(label.margin(), 0, -label.margin(), 0);
}

// `text` on one line of `label`, elided to its width; the whole text is the tool tip when cut.
void ShowElided(QLabel& label, const QString& text) {
    const QString shown =
        label.fontMetrics().elidedText(text, Qt::ElideRight, TextSpace(label).width());
    label.setText(shown);
    label.setToolTip(shown == text ? QString() : text);
}

}  // namespace

void ElidingLabel::SetFullText(const QString& text) {
    fullText = text;
    Elide();
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void ElidingLabel::Elide() {
    ShowElided(*this, fullText);
}

void FitLineText(QLabel& label, const QString& text, int pixelSize, int smallestPixelSize) {
    QFont font = label.font();
    font.setPixelSize(pixelSize);
    const int width = TextSpace(label).width();
    while (QFontMetrics(font).size(0, text).width() > width && font.pixelSize() > smallestPixelSize)
        font.setPixelSize(font.pixelSize() - 1);
    label.setFont(font);
    ShowElided(label, text);
}

}  // namespace desktop
