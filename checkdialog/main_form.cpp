/*
 * Builds a fixed-size message window and settles what it says before the constructor returns, so
 * showing it needs no further step. The widgets come first, then the scan fills drives, brandCount
 * and the hidden combo box. The language choice then sets LanguageBase and the start of
 * registrationUrl, and the check appends serials to that address and picks a text. Each stage
 * reads what the one before left in the members, so the order matters. Afterwards only the
 * handlers run: mouse and keys both end in lbGOClick, which closes the window, and closeEvent
 * reports that through closed().
 */
#include "checkdialog/main_form.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include "desktop/click_label.h"
#include "desktop/desktop_opener.h"
#include "desktop/language_choice.h"
#include "desktop/maker_site.h"
#include "desktop/pictures.h"
#include "desktop/string_table.h"
#include "desktop/user_language.h"
#include "disklib/discovery/disk_enumerator.h"
#include "disklib/discovery/drive_list_line.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "platform/network_state.h"

using desktop::Picture;
using desktop::PictureId;

namespace {

// Numbers of the texts the dialog shows.
constexpr int kTextRegisterOnline = 28;
constexpr int kTextRegisterButton = 29;
constexpr int kTextCheckNetwork = 31;
constexpr int kTextNoBrandDrive = 32;

// The dialog's colours, as 0x00BBGGRR.
constexpr unsigned kAqua = 0xFFFF00;
// Lime and white read the same in either byte order, but kAqua does not: 0xFFFF00 is blue FF,
// green FF, red 00 here, and would be yellow if taken as red, green, blue.
constexpr unsigned kLime = 0x00FF00;
constexpr unsigned kWhite = 0xFFFFFF;

// Sized in pixels because the labels have fixed pixel boxes; a point size would grow or shrink
// with the screen's DPI and leave them.
QFont PixelFont(const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

// Changes a copy of the widget's palette and sets it back, so the roles other than WindowText,
// with which a label draws its text, keep their colours.
void SetTextColour(QWidget* widget, unsigned bgr) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, desktop::WindowsColour(bgr));
    widget->setPalette(palette);
}

// Returns the pointer in its own type, so a ClickLabel stays one for the signal connections. The
// label belongs to the parent it was made with, which deletes it.
template <typename Label>
Label* Transparent(Label* label, const QString& name, const QRect& place) {
    label->setObjectName(name);
    label->setGeometry(place);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QLabel* PictureLabel(QWidget* parent, const QString& name, PictureId id, const QRect& place) {
    auto* label = Transparent(new QLabel(parent), name, place);
    label->setPixmap(Picture(id, place.size()));
    return label;
}

// A failed allocation leaves the window without the object; the window goes on without it.
template <typename Object>
std::unique_ptr<Object> MakeOrNothing(const std::function<std::unique_ptr<Object>()>& make) {
    try {
        // An empty factory gives null just as a throwing one does, so callers have one case to
        // test.
        return make ? make() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Services

CheckDialogServices::CheckDialogServices()
    : userLanguage([] { return desktop::kLangIdEnglishUs; }),
      openUrl([](const QString&) {}),
      makeEnumerator([] { return std::make_unique<DiskEnumerator>(); }),
      makeDevice([] { return std::make_unique<DiskDevice>(""); }) {}

CheckDialogServices CheckDialogServices::SystemServices() {
    CheckDialogServices services;
    services.userLanguage = [] { return desktop::UserDefaultLangId(); };
    services.openUrl = [](const QString& url) { desktop::OpenForDesktopUser(url); };
    return services;
}

// ---------------------------------------------------------------------------------------------
// Construction

TMainForm::TMainForm(CheckDialogServices givenServices, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      services(std::move(givenServices)) {
    // Must come first: the scan adds rows to ComboBox1, and the check writes to lbMsg and lbOK.
    BuildComponents();

    drives.clear();
    replyLog.clear();
    registrationUrl.clear();
    brandCount = 0;

    // The enumerator also starts the device event log.
    enumerator = MakeOrNothing(services.makeEnumerator);
    // Without an enumerator drives stays empty and brandCount 0, so the check below ends in the
    // text for no brand drive.
    if (enumerator) {
        ScanDevices();
        if (!drives.empty()) ComboBox1->setCurrentIndex(0);
    }
    // Qt paints every window double-buffered: no double-buffering switch is needed.
    device = MakeOrNothing(services.makeDevice);

    // Comes last because it reads the scanned drives and uses the device to identify them.
    FormCreate();
}

// Defined here, where DiskEnumerator and DiskDevice are complete; the header only declares them,
// and unique_ptr needs the full type to delete its object.
TMainForm::~TMainForm() = default;

void TMainForm::BuildComponents() {
    setWindowTitle(QStringLiteral("Tarvolin"));
    setWindowIcon(desktop::AppIconSet());
    // Set before rect() is used, since both the centring and the size of Image1 are taken from it.
    setFixedSize(366, 274);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Fills the whole client area, so it has to be the first child: Qt stacks later siblings above
    // it, and made later it would cover them.
    Image1 = PictureLabel(this, QStringLiteral("Image1"), PictureId::CheckDialog, rect());

    lbMsg = Transparent(new QLabel(this), QStringLiteral("lbMsg"), {12, 16, 341, 209});
    // Keeps QLabel from guessing the format, which would turn a text that looks like markup into
    // rich text.
    lbMsg->setTextFormat(Qt::PlainText);
    lbMsg->setWordWrap(true);
    lbMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbMsg->setFont(PixelFont(QStringLiteral("Segoe UI"), 13));
    SetTextColour(lbMsg, kAqua);

    Image2 =
        PictureLabel(this, QStringLiteral("Image2"), PictureId::ButtonNormal, {114, 232, 126, 30});
    // Has the same rectangle as Image2 and lies between it and the caption, so showing or hiding
    // it changes the button's look without touching either.
    imgHighlight = PictureLabel(this, QStringLiteral("imgHighlight"), PictureId::ButtonHover,
                                {114, 232, 126, 30});
    imgHighlight->hide();

    lbOK = Transparent(new QLabel(QStringLiteral("OK"), this), QStringLiteral("lbOK"),
                       {164, 236, 0, 0});
    lbOK->setTextFormat(Qt::PlainText);
    lbOK->setFont(PixelFont(QStringLiteral("Segoe UI"), 13));
    SetTextColour(lbOK, kWhite);
    lbOK->adjustSize();

    // Above the caption, so that it takes the mouse.
    lbGO = Transparent(new ClickLabel(this), QStringLiteral("lbGO"), {114, 236, 129, 25});
    connect(lbGO, &ClickLabel::clicked, this, &TMainForm::lbGOClick);
    connect(lbGO, &ClickLabel::mouseEntered, this, &TMainForm::lbGOMouseEnter);
    connect(lbGO, &ClickLabel::mouseLeft, this, &TMainForm::lbGOMouseLeave);

    lbLink = Transparent(new ClickLabel(this), QStringLiteral("lbLink"), {119, 136, 112, 14});
    lbLink->setText(desktop::MakerWebAddress());
    QFont linkFont = PixelFont(QStringLiteral("Arial"), 11);
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    lbLink->setFont(linkFont);
    SetTextColour(lbLink, kLime);
    connect(lbLink, &ClickLabel::clicked, this, &TMainForm::lbLinkClick);
    lbLink->hide();

    // Places of the three text pictures; nothing shows them, so they hold no picture.
    imgS28 = Transparent(new QLabel(this), QStringLiteral("imgS28"), {16, 26, 314, 117});
    imgS31 = Transparent(new QLabel(this), QStringLiteral("imgS31"), {24, 56, 300, 45});
    imgS32 = Transparent(new QLabel(this), QStringLiteral("imgS32"), {16, 27, 316, 111});
    for (QLabel* picture : {imgS28, imgS31, imgS32}) picture->hide();

    // Right of the client area: the user never sees it.
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(400, 40, 209, 22);
    ComboBox1->setFont(PixelFont(QStringLiteral("Courier New"), 11));
    // Out of sight, it must not take the keys that answer the dialog.
    ComboBox1->setFocusPolicy(Qt::NoFocus);
}

// ---------------------------------------------------------------------------------------------
// The check

void TMainForm::ScanDevices() {
    // Needs a non-null enumerator, which the constructor checks before calling. The filter setting
    // has to precede the scan it applies to.
    enumerator->DisableFirmwareFilter();
    enumerator->Scan(drives);
    brandCount = 0;
    for (const _HARD_DRIVE& drive : drives) {
        if (IsBrandProductCode(drive.productCode)) ++brandCount;
        // Every drive gets a row, brand or not, in the order of drives.
        ComboBox1->addItem(QString::fromStdString(DriveListLine(drive)));
    }
}

// The language goes first: SelectLanguage assigns registrationUrl whole and would wipe out serials
// already appended, and the messages need LanguageBase.
void TMainForm::FormCreate() {
    SelectLanguage(services.userLanguage());
    CheckDrives();
}

void TMainForm::SelectLanguage(std::uint16_t languageId) {
    const desktop::LanguageChoice choice = desktop::ChooseLanguage(languageId);
    LanguageBase = choice.languageBase;
    registrationUrl = choice.registrationUrl;
}

// Ends in one of three texts: 32 without a brand drive, 28 with one and a connection, 31 with one
// and no connection. A brand drive whose serial can't be read still counts, since the choice rests
// on brandCount.
void TMainForm::CheckDrives() {
    if (brandCount <= 0) {
        ShowCheckMessage(kTextNoBrandDrive, 0);
        return;
    }
    for (int i = 0; i < static_cast<int>(drives.size()); ++i) {
        if (!IsBrandProductCode(drives[static_cast<std::size_t>(i)].productCode)) continue;
        const QString serial = GetDriveSerial(i);
        // Trimming only tests for a blank serial; the serial goes in as read. Serials A1 and B2
        // append "sn=A1,sn=B2,", with the last comma kept.
        if (!serial.trimmed().isEmpty()) registrationUrl += QStringLiteral("sn=%1,").arg(serial);
    }
    std::uint32_t flags = 7;
    // Only the return value decides; flags is not read afterwards.
    if (platform::InternetGetConnectedState(&flags, 0)) {
        ShowCheckMessage(kTextRegisterOnline, 0);
    } else {
        ShowCheckMessage(kTextCheckNetwork, 0);
    }
}

QString TMainForm::GetDriveSerial(int index) {
    // Without a drive object no serial can be read: it counts as empty, and the check goes on.
    if (!device || index < 0 || index >= static_cast<int>(drives.size())) return {};
    // A reference, not a copy, so that what Identify fills in stays in the drive's entry in
    // drives.
    _HARD_DRIVE& drive = drives[static_cast<std::size_t>(index)];
    const DriveRoute route = MakeDriveRoute(drive, 60, false);
    // Both the call's result and the valid mark must be 1; otherwise the serial counts as empty
    // and CheckDrives leaves the drive out of the address.
    if (device->Identify(drive.devicePath, replyLog, &drive.identify, 0, 0, route) != 1 ||
        drive.identify.valid != 1)
        return {};
    return QString::fromStdString(drive.identify.serial);
}

void TMainForm::ShowCheckMessage(int text, std::uint8_t tag) {
    for (QLabel* picture : {imgS28, imgS31, imgS32}) picture->hide();
    lbMsg->setText(desktop::LanguageText(LanguageBase, text));
    lbOKTag = tag;
    lbOK->setText(tag == 0 ? QStringLiteral("OK")
                           : desktop::LanguageText(LanguageBase, kTextRegisterButton));
    // The caption's new width must be known before it is centred. At 20 pixels wide it lands at
    // 114 + (126 - 20) / 2 = 167; at 150, wider than the picture, at 114 - 12 = 102.
    lbOK->adjustSize();
    // Centred on the button picture; the division truncates toward zero.
    lbOK->move(Image2->x() + (Image2->width() - lbOK->width()) / 2, lbOK->y());
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TMainForm::lbGOClick() {
    // The serials keep their blanks in the address; the browser gets them percent-encoded.
    if (lbOKTag > 0)
        services.openUrl(QUrl(registrationUrl, QUrl::TolerantMode).toString(QUrl::FullyEncoded));
    // Goes through closeEvent, so the button and the close box end the program the same way.
    close();
}

void TMainForm::lbGOMouseEnter() {
    // The picture lies below lbGO, so showing it does not take the pointer from lbGO and set off a
    // leave event.
    imgHighlight->show();
}

void TMainForm::lbGOMouseLeave() {
    imgHighlight->hide();
}

void TMainForm::lbLinkClick() {
    services.openUrl(desktop::MakerWebUrl());
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so both are listed.
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Space:
            lbGOClick();
            return;
        default:
            // The base class ignores keys it has no use for, which lets them travel on to an owner
            // widget.
            QWidget::keyPressEvent(event);
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The base handler runs first, so that closed() is emitted only for a close that was accepted.
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
}
