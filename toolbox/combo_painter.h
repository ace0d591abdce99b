// TNComboBox: paints the drive combo box and the lines of its drop-down list from three pictures
// (an icon, a background strip of three face slices, an arrow), and follows the mouse and the
// keyboard to choose the face: 0 normal, 1 lit, 2 pressed. The box is lit only while the pointer
// is over it (then framed in amber) or while it holds a focus the keyboard gave it.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPixmap>
#include <QString>

class QComboBox;
class QModelIndex;
class QPainter;
class QStyleOptionViewItem;

class TNComboBox : public QObject {
    Q_OBJECT
  public:
    TNComboBox(QComboBox* combo, const QPixmap& iconPicture, const QPixmap& backgroundPicture,
               const QPixmap& arrowPicture);
    ~TNComboBox() override;

    // Takes over the combo box's painting and its list lines, then paints the face once.
    void Install();

    // Paints the face in `state` (0 normal, 1 lit, 2 pressed), framed in blue when `highlight`.
    void Paint(int state, bool highlight);
    // Sees every event of the combo box before the combo box does: paints the face in place of
    // the combo box's own painting (true: handled) and follows the mouse and keyboard.
    bool WindowProc(QEvent* event);
    // Follows one event of the combo box: the flags below and the face. `focusReason` is how a
    // focus event's focus came or went.
    void UpdateState(QEvent::Type type, Qt::FocusReason focusReason = Qt::OtherFocusReason);
    // Draws one line of the drop-down list.
    void DrawItem(QPainter* painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const;

    // The cell (column, row) of a `width` x `height` grid on `sprite`, copied into `target`.
    static void CopySlice(int column, int row, int width, int height, const QPixmap& sprite,
                          QPixmap& target);
    // The whole `bitmap` stretched into the rectangle of `canvas`.
    static void StretchTo(QPainter& canvas, const QPixmap& bitmap, int left, int top, int width,
                          int height);

    // A text drawn centred on the face in place of the current item ("SCAN DEVICES ..."); an
    // empty text shows the item again. Works with or without a painter installed.
    static void SetBanner(QComboBox* combo, const QString& text);

    int FaceState() const { return faceState; }
    bool FaceHighlight() const { return faceHighlight; }

    bool hovering = false;
    bool pressed = false;
    // The focus is shown: the keyboard gave it (Tab, a shortcut) or was used since. A focus a
    // click gave is not shown (the window's drive box takes none from a click); a press on the box,
    // a return of the window's focus or of the focus from the drop-down list keeps what was.
    bool focusShown = false;
    bool holdsFocus = false;
    int textHeight = 0;
    QPixmap icon;
    QPixmap background;
    QPixmap arrow;
    QComboBox* combo;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PaintFace();
    // Paints the face the box shows at rest: lit and framed under the pointer, lit with a shown
    // focus, else normal.
    void PaintRestingFace();
    // The colour of the face's text in `state`.
    static QColor TextColour(int state);

    int faceState = 0;
    bool faceHighlight = false;
    bool paintRequested = false;
    bool painting = false;
};
