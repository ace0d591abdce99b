// A label that carries clicks and the mouse entering and leaving it: the transparent click areas
// laid over the windows' picture buttons and marks, and their link labels.
#pragma once

#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>

class ClickLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ClickLabel(QWidget* parent = nullptr) : QLabel(parent) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_TranslucentBackground);
    }

  signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit clicked();
    }
    void enterEvent(QEnterEvent* event) override {
        QLabel::enterEvent(event);
        emit mouseEntered();
    }
    void leaveEvent(QEvent* event) override {
        QLabel::leaveEvent(event);
        emit mouseLeft();
    }
};
