// The window's modal message boxes: information, question and error, each with a title, a large
// main instruction, a smaller generic content line of the chosen language and its buttons.
// Tests answer the boxes through SetMessageBoxAnswerer instead of a dialog.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/platform.h"

class QWidget;
namespace desktop {
class MessageBoxDialog;
}

enum MessageBoxKind { kMessageInformation = 1, kMessageQuestion = 2, kMessageError = 3 };

// One box as it is about to be shown.
struct MessageBoxRequest {
    int kind = 0;  // a MessageBoxKind; 0 for a box of the drive layer
    int number = 0;
    QString title;
    QString mainInstruction;
    QString content;
    // A web address or folder path shown whole below the message, for the user to select and
    // copy; empty for none.
    QString selectable;
    QStringList buttons;    // in their order; the first is the default one
    int escapeButton = -1;  // the button that closing the box stands for, -1 none
};

// The index of the chosen button, or -1 for a box closed without a choice.
using MessageBoxAnswerer = std::function<int(const MessageBoxRequest&)>;

// Replaces the dialog by `answerer` (an empty one brings the dialog back). For tests.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

// Every box passes here first: the answer when a test answers it, else the dialog's.
int RunMessageBox(QWidget* owner, const MessageBoxRequest& request);

// The dialog that shows `request`, built and not yet shown; `layerIcon` is the icon of a box of
// the drive layer (kind 0).
std::unique_ptr<desktop::MessageBoxDialog> BuildMessageBox(
    QWidget* owner, const MessageBoxRequest& request,
    platform::MessageBoxIcon layerIcon = platform::MessageBoxIcon::Information);

class MessageBoxes {
  public:
    // `languageText` gives text n (1 to 61) of the chosen language block.
    MessageBoxes(QWidget* owner, std::function<QString(int)> languageText);

    // kind 1 information, 2 question, 3 error; true only when the first button of a question
    // was chosen. Empty `first` gives a question "Yes" and "No". Any other kind shows nothing.
    bool Show(const QString& text, int number, const QString& first, const QString& second,
              int kind) const;

    // The box Show would run; kind 0 for a kind that shows nothing.
    MessageBoxRequest Compose(const QString& text, int number, const QString& first,
                              const QString& second, int kind) const;

  private:
    QWidget* owner;
    std::function<QString(int)> languageText;
};

// A box of the drive layer: its own caption and text, one "OK" button. Safe from any thread:
// a worker's box is shown on the window thread while the worker waits.
void ShowDriveLayerMessage(QWidget* owner, const QString& text, const QString& caption,
                           platform::MessageBoxIcon icon);
