// Every picture of the Tarvolin window, drawn for this project as SVG (resources/pictures) and
// rendered here at the size asked for. Sizes and places the pictures were drawn for are in
// picture_layout.h.
#pragma once

#include <QBitmap>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <vector>

namespace desktop {

enum class PictureId {
    // Window: outline with title area, close and minimise marks (540 x 390).
    WindowFrame,
    CloseHover,       // imgClose, 14 x 14
    MinimiseHover,    // imgMini, 14 x 14
    BrandMark,        // the Korvane symbol, 64 x 64
    BrandWordmark,    // "KORVANE", 160 x 24
    ProductWordmark,  // "TARVOLIN", 120 x 18
    AppIcon,          // window and tray icon, 256 x 256
    AppIconSmall,     // the same for 16 to 24 pixels, heavier strokes, 32 x 32
    AutorunMark,      // image 1 of the tray menu: autorun on, 16 x 16

    // Page backgrounds, 523 x 294, pages 1 to 7.
    PageStatus,        // plTab1, with both dials laid on
    PageSecureFormat,  // plTab2
    PageUpdate,        // plTab3
    PageInfo,          // plTab4
    PageSignIn,        // plTab5
    PageScan,          // plTab6
    PageSmart,         // plTab7 (Image12)

    // Tab buttons, 72 x 46.
    TabNormal,
    TabHover,
    TabSelected,
    // Page action buttons, 126 x 30: imgT2, imgT3, imgT5, imgT6 and their highlights imgT2h...
    ButtonNormal,
    ButtonHover,

    // Drive combo box.
    ComboIcon,   // Image5, 27 x 21
    ComboStrip,  // Image6, three 64 x 38 face slices side by side: normal, lit, pressed
    ComboArrow,  // Image7, 20 x 10

    // Digits: imgN0..imgN9 (28 x 39), imgR0..imgR9 (28 x 39, red), imgS0..imgS9 (16 x 24).
    LargeDigit0,
    LargeDigit1,
    LargeDigit2,
    LargeDigit3,
    LargeDigit4,
    LargeDigit5,
    LargeDigit6,
    LargeDigit7,
    LargeDigit8,
    LargeDigit9,
    RedDigit0,
    RedDigit1,
    RedDigit2,
    RedDigit3,
    RedDigit4,
    RedDigit5,
    RedDigit6,
    RedDigit7,
    RedDigit8,
    RedDigit9,
    SmallDigit0,
    SmallDigit1,
    SmallDigit2,
    SmallDigit3,
    SmallDigit4,
    SmallDigit5,
    SmallDigit6,
    SmallDigit7,
    SmallDigit8,
    SmallDigit9,
    SmallDot,  // imgDot, 16 x 24

    // Gauges, 172 x 172: the dials and the centre disk drawn over the needle.
    DialFreeSpace,
    DialHealth,  // green, yellow and red zones for the needle at 100 - reserved space
    GaugeCap,

    // Thermometers, 25 x 82: imgTemp1 (temperature state 0) and imgTemp2 (state 255, hot).
    ThermometerNormal,
    ThermometerHot,

    // SATA link speed badges, 56 x 16: unknown, 1.5, 3.0 and 6.0 Gb/s.
    LinkSpeedNone,
    LinkSpeed15,
    LinkSpeed30,
    LinkSpeed60,

    // Message box icons, 48 x 48.
    DialogQuestion,
    DialogInformation,
    DialogError,

    // The drive check dialog's background (Image1), 366 x 274.
    CheckDialog,

    Count
};

// The picture rendered at `size`, or at its design size when `size` is empty. Rendered once per
// size and kept. Needs a QGuiApplication; call on the window thread.
QPixmap Picture(PictureId id, QSize size = {});

// The size the picture was drawn for.
QSize PictureSize(PictureId id);

// The resource path of the picture's SVG (":/pictures/....svg").
QString PictureResource(PictureId id);

// A short name for lists and messages ("digit_large_7").
QString PictureName(PictureId id);

// Every picture id, in declaration order.
const std::vector<PictureId>& AllPictures();

// The digit pictures by digit (0 to 9; other values are clamped).
PictureId LargeDigit(int digit);
PictureId RedDigit(int digit);
PictureId SmallDigit(int digit);

// The background of page 1 to 7 (other numbers give page 1).
PictureId PagePicture(int page);

// The badge for a link speed in Gb/s as the status page shows it: 1.5, 3.0, 6.0, else none.
PictureId LinkSpeedPicture(double gbps);

// The window outline as a mask for the borderless window: set where the window frame picture is
// opaque (corners left out). Default: the window's size.
QBitmap WindowMask(QSize size = {540, 390});

// The application icon at the usual icon sizes (16 to 256), for the window and the tray; the
// small sizes come from the small icon.
QIcon AppIconSet();

// A Windows colour value 0x00BBGGRR as a QColor.
QColor WindowsColour(unsigned int bgr);

}  // namespace desktop
