// The download's progress window in the main window's look: its texts at the leading edge of the
// dark body under the title strip, a cyan bar, the page buttons' Cancel button; mirrored, texts
// right-aligned, when the window that owns it reads right to left.
#pragma once

#include <QProgressDialog>

namespace desktop {
class PictureButton;
}

namespace toolbox {

class DownloadWindow : public QProgressDialog {
  public:
    // Always on top of `owner`, in the text direction of `owner`'s window.
    explicit DownloadWindow(QWidget* owner);

    // Shows the download's lines; the window grows to hold them where it stands: centred over
    // its owner as it opened, or where the user dragged it.
    void ShowLines(const QString& lines);

    // Before it first shows it is centred over its owner's window (see desktop/dialog_place.h).
    void setVisible(bool visible) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Tells the native window where the window stands, when it has been told otherwise.
    void KeepPlace();

    desktop::PictureButton* cancelButton = nullptr;
    bool placed = false;
};

}  // namespace toolbox
