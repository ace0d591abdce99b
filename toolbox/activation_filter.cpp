/*
 * Turns Qt's focus changes into the activated() signal by comparing the window that gains the
 * focus with the one that had it before.
 */
#include "toolbox/activation_filter.h"

#include <QGuiApplication>
#include <QWidget>

ActivationFilter::ActivationFilter(QWidget* window) : QObject(window), window(window) {
    lastFocus = QGuiApplication::focusWindow();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &ActivationFilter::FocusWindowChanged);
}

void ActivationFilter::FocusWindowChanged(QWindow* focus) {
    QWindow* previous = lastFocus.data();
    // A QPointer goes null when its window is destroyed, so focus returning from a deleted dialog
    // looks like focus from outside the program.
    lastFocus = focus;
    if (Decide(focus, previous)) emit activated();
}

bool ActivationFilter::Decide(QWindow* current, QWindow* previous) {
    if (current == nullptr || current != window->windowHandle()) return false;
    // The first activation counts wherever the focus came from, so this comes before the checks of
    // `previous`.
    if (!activatedOnce) {
        activatedOnce = true;
        return true;
    }
    if (previous == nullptr || previous == current) return false;
    const Qt::WindowType type = previous->type();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
    // The window's own boxes: answering one is no return to the window.
    if (previous->transientParent() == current && previous->modality() != Qt::NonModal)
        return false;
    return true;
}
