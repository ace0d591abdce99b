// The dialog of one message box, in the window's look: the title in the title strip, the box's
// icon, the message as the large main line (web addresses as links), the language's generic
// sentence as a smaller line below it, and the buttons in their order at the trailing edge, the
// first the default one. Mirrored in a right-to-left language.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>

#include "desktop/message_boxes.h"

class QLabel;

namespace desktop {

class PictureButton;

class MessageBoxDialog : public QDialog {
  public:
    // Reads in the text direction of `owner`'s window.
    MessageBoxDialog(QWidget* owner, const MessageBoxRequest& request, const QPixmap& icon);

    // The index of the button chosen; for a box closed otherwise the index of the button that
    // closing stands for, -1 when none does.
    int Answer() const { return answer; }

    const QList<PictureButton*>& Buttons() const { return buttons; }
    QLabel* MainInstruction() const { return mainInstruction; }
    QLabel* Content() const { return content; }

    // Escape and the window's close stand for the escape button.
    void reject() override;

  private:
    QList<PictureButton*> buttons;
    QLabel* mainInstruction = nullptr;
    QLabel* content = nullptr;
    int escapeButton = -1;
    int answer = -1;
};

// The message as rich text: line breaks kept and web addresses (also "www." ones) made links.
QString MainInstructionHtml(const QString& text);

}  // namespace desktop
