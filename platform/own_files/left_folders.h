// What a run killed in the middle of a removal (platform/own_files/own_file_unlink.h) left beside
// a name: a folder of the program's, recorded (platform/own_files/private_folder.h), that may hold
// the one entry the removal moved into it. A later look at the folder acts only on what a record
// that no living run holds proves: the recorded entry of a folder found by its recorded inode
// number and birth time (or, for one never opened, at its recorded name, made at its recorded
// moment) is removed when it is the program's own file, as that run was about to, and given back
// otherwise; nothing else in the folder is touched; the folder goes while it is empty, and its
// record once the folder is shown gone.
#pragma once

#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "platform/platform.h"

namespace platform {

// In the open folder `folder` (its host path `folderPath`): what was done, for the run's lines.
std::vector<LeftoverAction> TakeBackLeftFolders(const HostFolder& folder,
                                                const std::string& folderPath);

}  // namespace platform
