// Where the window's pictures were drawn to sit: window coordinates for what belongs to the window,
// page coordinates (the page's top left is 0, 0) for what lies on a page. The page backgrounds
// draw their wells, cards and slots at these places.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>

namespace desktop::layout {

// The window and its title area.
inline constexpr QSize kWindowSize{540, 390};
inline constexpr int kCornerRadius = 14;
inline constexpr int kTitleHeight = 33;
inline constexpr QRect kMinimiseMark{494, 10, 14, 14};  // imgMini over the minimise mark
inline constexpr QRect kCloseMark{516, 10, 14, 14};     // imgClose over the close mark
inline constexpr QRect kMinimiseLabel{493, 8, 16, 17};  // lbMini
inline constexpr QRect kCloseLabel{515, 8, 16, 17};     // lbClose
inline constexpr QRect kVersionLabel{400, 10, 86, 14};  // lbVersion, right-aligned

// Pages and the drive combo box above them (window coordinates).
inline constexpr QSize kPageSize{523, 294};
inline constexpr QPoint kPageOrigin{8, 33};
inline constexpr QRect kDriveCombo{10, 36, 520, 38};

// Tab buttons btnTab1 to btnTab7 (index 0 is btnTab1), 72 x 46 at top 335.
inline constexpr QSize kTabSize{72, 46};
inline constexpr int kTabTop = 335;
inline constexpr std::array<int, 7> kTabLeft{15, 160, 233, 88, 452, 306, 379};

// Page 1, drive status (page coordinates).
inline constexpr QRect kFreeGauge{20, 73, 172, 172};     // imgFree
inline constexpr QRect kHealthGauge{231, 73, 172, 172};  // imgARS
inline constexpr QPoint kFreeDigits{66, 137};            // imgFree1..3, 27 apart
inline constexpr QPoint kHealthDigits{278, 137};         // imgLife1..3 centred in their dial
inline constexpr int kLargeDigitPitch = 27;
inline constexpr QPoint kCapacityDigits{436, 96};  // imgCap1..4, 16 apart
inline constexpr QPoint kSataDigits{438, 168};     // imgSata1, imgDot, imgSata2, 14 apart
inline constexpr QPoint kHoursDigits{430, 240};    // imgHours1..5, 16 apart
inline constexpr int kSmallDigitPitch = 16;
inline constexpr int kSataDigitPitch = 14;
inline constexpr QRect kThermometer{199, 197, 25, 82};  // imgTemp1, imgTemp2
inline constexpr QRect kCapacityCard{420, 62, 97, 66};
inline constexpr QRect kSataCard{420, 134, 97, 66};
inline constexpr QRect kHoursCard{420, 206, 97, 66};
inline constexpr int kCardCaptionLeft = 428;  // captions sit 6 below a card's top, 18 high
inline constexpr QRect kFreeCaption{46, 250, 120, 21};
inline constexpr QRect kHealthCaption{257, 250, 120, 21};

// Pages 2, 3 and 6: picture on the left, text and action button on the right.
inline constexpr QRect kPageText{304, 60, 208, 92};
inline constexpr QRect kActionButton{318, 161, 126, 30};  // imgT2, imgT3, imgT6 and highlights
// A page button's rim and round ends: its caption keeps this far inside the picture.
inline constexpr QMargins kButtonRim{9, 2, 9, 2};
// Page 5, sign in.
inline constexpr QRect kSignInText{304, 28, 208, 176};
inline constexpr QRect kSignInButton{318, 214, 126, 30};  // imgT5, imgT5h

// Page 4, information.
inline constexpr QRect kInfoScrollBox{1, 208, 520, 76};

// Page 6, diagnostic scan: rings in their wells, captions above and results below.
inline constexpr QRect kReadRing{48, 100, 84, 84};
inline constexpr QRect kWriteRing{178, 100, 84, 84};
inline constexpr QRect kReadResult{35, 201, 110, 20};
inline constexpr QRect kWriteResult{165, 201, 110, 20};
inline constexpr int kRingCaptionTop = 74;

// Page 7, SMART details.
inline constexpr QRect kSmartGrid{3, 67, 518, 226};

}  // namespace desktop::layout
