// A tool tip that keeps within the screen it shows on: its text wraps at word boundaries and,
// within a word wider than a line (a long folder name), anywhere, by the layout alone, so that the
// text stays as it is. Qt's own tool tip keeps such a word on one line, which the screen's edge
// cuts.
#pragma once

#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QWidget>

namespace desktop {

class WrappedToolTip : public QWidget {
  public:
    // The tip of `owner`'s tool tip `text`, placed below and beside `globalPos` inside the
    // available area of the screen there, at most as wide as that area (and about 80 letters).
    WrappedToolTip(const QString& text, QWidget* owner, const QPoint& globalPos);

    const QString& Text() const { return text; }
    const QTextDocument& Document() const { return document; }
    QWidget* Owner() const { return owner; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QString text;
    QPointer<QWidget> owner;
    QTextDocument document;
};

// From now on `widget` shows its tool tip (its toolTip()) as a WrappedToolTip, which goes when the
// pointer leaves the widget, on a click or a key, when the tool tip changes or after a while.
void WrapToolTipOf(QWidget& widget);

// The wrapped tool tip shown now; null when none is.
WrappedToolTip* ShownWrappedToolTip();

}  // namespace desktop
