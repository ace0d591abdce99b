// The main window's activation as the window's handlers expect it: when the window is
// first activated, and when the focus comes back to it from another window of the program. Not
// when the user comes back from another application, nor from a menu, a tool tip or one of the
// window's own message boxes, so that nothing the activation does (page 1, hiding at autorun)
// happens each time the user merely returns to the window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

class QWidget;

class ActivationFilter : public QObject {
    Q_OBJECT
  public:
    explicit ActivationFilter(QWidget* window);

    // Whether the focus moving from `previous` (null: from outside the program) to `current`
    // is an activation of the watched window. Remembers the first activation.
    bool Decide(QWindow* current, QWindow* previous);

  signals:
    void activated();

  private:
    void FocusWindowChanged(QWindow* focus);

    QWidget* window;
    QPointer<QWindow> lastFocus;
    bool activatedOnce = false;
};
