// The texts of our own that the window's boxes show beside the string table's 61: secure format's
// refusals, the word that another operation runs, and what to open by hand when the desktop
// cannot. Kept here for every language block with their translations, as the scan's refusal texts
// are kept beside theirs.
#pragma once

#include <QString>
#include <cstdint>

namespace toolbox {

enum class OwnBoxText {
    SystemDiskRefusal,  // secure format of the drive that holds the running system
    MountedRefusal,     // ... of a drive with mounted volumes
    SwapRefusal,        // ... of a drive with swap space in use
    HeldRefusal,        // ... of a member of a volume group, encrypted volume or RAID set
    ClaimedRefusal,     // ... of a drive the system keeps in use otherwise
    UnknownUseRefusal,  // ... of a drive whose use the system cannot tell
    OperationRunning,   // an action refused while an operation runs
    PageNotOpened,      // the desktop could not open a web page; its address follows
    FolderNotOpened,    // the desktop could not show the package's folder; its path follows
};

// `text` in the block that starts at `languageBase`; English for a base without a block.
QString OwnBoxTextOf(std::uint16_t languageBase, OwnBoxText text);

}  // namespace toolbox
