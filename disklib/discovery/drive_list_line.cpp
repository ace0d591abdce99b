#include "disklib/discovery/drive_list_line.h"

#include <algorithm>

#include "disklib/discovery/hard_drive.h"

std::string DriveListLine(const _HARD_DRIVE& drive) {
    // "C:" of "C:\", each root in list order.
    std::string letters;
    for (const std::string& root : drive.driveRoots) letters += root.substr(0, 2);
    // Letters that trim away (blanks and control characters only) add nothing.
    const bool anyLetter =
        std::any_of(letters.begin(), letters.end(), [](unsigned char c) { return c > ' '; });
    if (!anyLetter) return drive.displayTitle;
    return drive.displayTitle + " [" + letters + "]";
}
