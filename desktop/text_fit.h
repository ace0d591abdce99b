// Texts kept whole in the space they are drawn in; where one cannot fit, it is cut after a whole
// letter with "…" and its whole text becomes the tool tip.
#pragma once

#include <QLabel>
#include <QString>

namespace desktop {

// A one-line label that shows its whole text where it fits, else the elided text with the whole
// text as its tool tip; it elides again whenever its size changes.
class ElidingLabel : public QLabel {
  public:
    explicit ElidingLabel(QWidget* parent = nullptr) : QLabel(parent) {}

    void SetFullText(const QString& text);
    const QString& FullText() const { return fullText; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Elide();
    QString fullText;
};

// Shows `text` on the one line of `label` in the largest font size from `pixelSize` down to
// `smallestPixelSize` in which it fits, else elided at the smallest with the whole text as tool
// tip.
void FitLineText(QLabel& label, const QString& text, int pixelSize, int smallestPixelSize);

}  // namespace desktop
