#include "toolbox/download_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QWindow>

#include "desktop/dialog_look.h"
#include "desktop/dialog_place.h"

namespace toolbox {

namespace {

constexpr int kWidth = 400;
constexpr int kTextGap = 12;

}  // namespace

DownloadWindow::DownloadWindow(QWidget* owner)
    : QProgressDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    desktop::ApplyDialogLook(*this, desktop::OwnerDirection(owner));

    // The progress dialog places its label from the top edge: the label keeps off the strip.
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("downloadText"));
    // A label aligns plain text by the text's own direction: English lines of a mirrored window
    // are put at its leading edge here.
    text->setAlignment((isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
                       Qt::AlignTop);
    setLabel(text);
    text->setContentsMargins(4, desktop::kDialogTitleHeight + kTextGap, 4, 0);

    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("downloadBar"));
    bar->setTextVisible(false);
    bar->setFixedHeight(10);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar { background: #05070a; border: 1px solid #263140; border-radius: 5px; }"
        "QProgressBar::chunk { border-radius: 4px; background: qlineargradient(x1:0, y1:0, "
        "x2:0, y2:1, stop:0 #7fdcfa, stop:1 #1e9ccc); }"));
    setBar(bar);

    cancelButton = new desktop::PictureButton(QString(), this);
    cancelButton->setObjectName(QStringLiteral("downloadCancel"));
    setCancelButton(cancelButton);
    setMinimumWidth(kWidth);
}

void DownloadWindow::setVisible(bool visible) {
    // The progress dialog grows to its size hint as it shows: centred at that size.
    if (visible && !placed) {
        move(desktop::CentredPlace(parentWidget(), size().expandedTo(sizeHint())));
        placed = true;
    }
    QProgressDialog::setVisible(visible);
}

void DownloadWindow::ShowLines(const QString& lines) {
    KeepPlace();
    setLabelText(lines);
}

void DownloadWindow::KeepPlace() {
    // A window manager that reparents the window may report it, before it has placed its frame,
    // at the frame's first place (0, 0): the window stays put, but its native window's next
    // resize, which keeps the position it was last told, would move it there.
    QWindow* native = windowHandle();
    if (native == nullptr || !isVisible()) return;
    const QPoint place = geometry().topLeft();
    if (native->position() != place) native->setPosition(place);
}

void DownloadWindow::resizeEvent(QResizeEvent* event) {
    QProgressDialog::resizeEvent(event);
    // Any other growth: put back at once where the window stands.
    KeepPlace();
    // The progress dialog places its button for left-to-right reading only.
    if (isRightToLeft() && cancelButton != nullptr)
        cancelButton->move(width() - cancelButton->x() - cancelButton->width(), cancelButton->y());
}

}  // namespace toolbox
