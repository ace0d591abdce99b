/*
 * Turns a number into zero-padded text of fixed width and paints it one picture per character.
 * Both show methods check the range first and then hand the finished text to showText, which
 * stores it and unhides the widget; a refused value goes to clear, which empties the text and
 * hides it. Style and pitch only affect size and drawing, so changing either leaves the text as it
 * is.
 */
#include "toolbox/digit_display.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace toolbox {
namespace {

int DefaultPitch(DigitStyle style) {
    return style == DigitStyle::Small ? 16 : 27;
}

}  // namespace

DigitDisplay::DigitDisplay(int wholeDigits, DigitStyle style, QWidget* parent, int fractionDigits)
    : QWidget(parent),
      whole(std::max(1, wholeDigits)),
      fraction(std::max(0, fractionDigits)),
      digitStyle(style),
      cellPitch(DefaultPitch(style)) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
}

bool DigitDisplay::showNumber(long long value) {
    if (value < 0) {
        clear();
        return false;
    }
    const QString digits = QString::number(value);
    if (digits.size() > whole) {
        clear();
        return false;
    }
    // With whole = 4, 256 becomes "0256"; 10000 has five digits and was refused above.
    QString text = digits.rightJustified(whole, QLatin1Char('0'));
    if (fraction > 0) text += QLatin1Char('.') + QString(fraction, QLatin1Char('0'));
    showText(text);
    return true;
}

bool DigitDisplay::showDecimal(double value) {
    // Written as a negation so that NaN, for which every ordered comparison is false, is refused
    // too.
    if (!(value >= 0.0)) {
        clear();
        return false;
    }
    const double wholePart = std::trunc(value);
    // With whole = 2, 99.9 passes and 100.0 does not; infinity is refused here as well, before the
    // cast to an integer.
    if (wholePart >= std::pow(10.0, whole)) {
        clear();
        return false;
    }
    QString text =
        QString::number(static_cast<long long>(wholePart)).rightJustified(whole, QLatin1Char('0'));
    if (fraction > 0) {
        // The padding keeps the fraction's own leading zeros: 2.0625 with fraction = 2 gives 6.25,
        // truncated to 6 and shown as "06".
        const auto fractionPart =
            static_cast<long long>(std::trunc((value - wholePart) * std::pow(10.0, fraction)));
        text += QLatin1Char('.') +
                QString::number(fractionPart).rightJustified(fraction, QLatin1Char('0'));
    }
    showText(text);
    return true;
}

void DigitDisplay::clear() {
    shown.clear();
    setHidden(true);
    update();
}

void DigitDisplay::showText(const QString& digits) {
    shown = digits;
    setHidden(false);
    update();
}

// The pitch is left alone, so one set by setPitch survives a change of style.
void DigitDisplay::setStyle(DigitStyle style) {
    digitStyle = style;
    resize(sizeHint());
    update();
}

void DigitDisplay::setPitch(int pixels) {
    cellPitch = std::max(1, pixels);
    resize(sizeHint());
    update();
}

QSize DigitDisplay::cellSize() const {
    return digitStyle == DigitStyle::Small ? QSize(16, 24) : QSize(28, 39);
}

desktop::PictureId DigitDisplay::pictureAt(int index) const {
    // An index outside the text counts as '0', so a valid digit reaches the picture lookup.
    const QChar c = index >= 0 && index < shown.size() ? shown.at(index) : QLatin1Char('0');
    if (c == QLatin1Char('.')) return desktop::PictureId::SmallDot;
    const int digit = c.digitValue();
    switch (digitStyle) {
        case DigitStyle::Large:
            return desktop::LargeDigit(digit);
        case DigitStyle::LargeRed:
            return desktop::RedDigit(digit);
        case DigitStyle::Small:
            break;
    }
    return desktop::SmallDigit(digit);
}

QSize DigitDisplay::sizeHint() const {
    // The point takes a full cell of its own, hence the extra one.
    const int cells = whole + (fraction > 0 ? fraction + 1 : 0);
    const QSize cell = cellSize();
    // The last picture counts with its full width, not the pitch: four Large digits at pitch 27
    // need 27 * 3 + 28 = 109 pixels.
    return {cellPitch * (cells - 1) + cell.width(), cell.height()};
}

void DigitDisplay::paintEvent(QPaintEvent*) {
    if (shown.isEmpty()) return;
    QPainter painter(this);
    const QSize cell = cellSize();
    for (int i = 0; i < shown.size(); ++i)
        painter.drawPixmap(i * cellPitch, 0, desktop::Picture(pictureAt(i), cell));
}

}  // namespace toolbox
