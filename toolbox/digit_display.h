// A number drawn with the digit pictures, leading zeros included: capacity "0256", free space,
// health, power-on hours, and the link speed "6.0" with its point picture. A negative number, or
// one with more digits than the display has, hides the display.
#pragma once

#include <QString>
#include <QWidget>

#include "desktop/pictures.h"

namespace toolbox {

enum class DigitStyle {
    Large,     // imgN: 28 x 39
    LargeRed,  // imgR: 28 x 39, red
    Small,     // imgS: 16 x 24
};

class DigitDisplay : public QWidget {
    Q_OBJECT
  public:
    // `wholeDigits` digits before the point; `fractionDigits` after it (0: no point).
    DigitDisplay(int wholeDigits, DigitStyle style, QWidget* parent = nullptr,
                 int fractionDigits = 0);

    // Shows `value` with leading zeros and returns true; hides the display and returns false for
    // a negative value or one that needs more digits than the display has.
    bool showNumber(long long value);
    // For a display with a point: the whole part and the fraction, each truncated (3.0 shows
    // "3.0", 1.5 "1.5"); hides it as showNumber does.
    bool showDecimal(double value);
    // Hides the display.
    void clear();

    void setStyle(DigitStyle style);
    DigitStyle style() const { return digitStyle; }

    // Distance between the left edges of neighbouring pictures (default: the picture's width,
    // 28 - 1 for large digits as the status page places them).
    void setPitch(int pixels);
    int pitch() const { return cellPitch; }

    // What is shown ("0256", "3.0"), empty while hidden.
    QString text() const { return shown; }
    // The size of one picture of the style.
    QSize cellSize() const;
    // The picture at position `index` of the shown text.
    desktop::PictureId pictureAt(int index) const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showText(const QString& digits);

    int whole;
    int fraction;
    DigitStyle digitStyle;
    int cellPitch;
    QString shown;
};

}  // namespace toolbox
