// Folders of files the program keeps beside itself: the Log folder (device event log, buffer
// dumps) and the like. A program run from its build or from an unpacked folder keeps them beside
// the executable. An installed program (its folder is a system folder: one of the system's program
// trees such as /usr, a read-only file system, or any folder the desktop user may not write) keeps
// its log in the system's log folder when it may write there (it runs as root), else in the
// user's state folder. Nothing here creates a folder; the writer does.
#pragma once

#include <string>

#include "platform/folder_user.h"

// The folder of the running program.
std::string ProgramFolder();
// Puts `folder` in the place of the program's folder for the rest of the process (tests keep
// their files in temporary folders this way); an empty text restores the real one.
void SetProgramFolderOverride(const std::string& folder);

// The folders are judged for the user at the desktop (platform/folder_user.h).
using platform::CurrentFolderUser;
using platform::FolderUser;
using platform::FolderUserFor;
using platform::SetFolderUser;

// Whether `user` may create files in `folder` (its permission bits for that user, and a file
// system mounted for writing).
bool UserMayWrite(const std::string& folder, const FolderUser& user);
// Whether `folder` belongs to the system rather than to the user: it lies in one of the system's
// program trees (/usr, /bin, /sbin, /lib..., /opt) or `user` may not write it.
bool IsSystemFolder(const std::string& folder, const FolderUser& user);
// Whether the running program is installed: its folder is a system folder for the folder user.
bool ProgramIsInstalled();

// $XDG_STATE_HOME/Tarvolin, by default ~/.local/state/Tarvolin.
std::string UserStateFolder();
// $XDG_DATA_HOME/Tarvolin, by default ~/.local/share/Tarvolin.
std::string UserDataFolder();
// /var/log/tarvolin: the log folder of an installed program run as root.
std::string SystemLogFolder();
// Puts `folder` in the place of the system log folder (tests); empty restores it.
void SetSystemLogFolderOverride(const std::string& folder);

// Where the program keeps what must outlive a run (the record of its test files): /var/lib/tarvolin
// for root, else the user's state folder. Only root, or the user the program runs as, may write it.
std::string ProgramStateFolder();

// <program folder>/<name> when it can be written there (it is a writable folder, or it is
// missing and the program's folder is writable), else `fallback`. A link there is not used.
std::string FolderBesideProgram(const std::string& name, const std::string& fallback);

// An installed program: the system log folder when it can be written, else the user's state
// folder. Otherwise <program folder>/Log, else the user's state folder.
std::string LogFolder();
// The "Dumps" folder inside the Log folder: where buffer dumps without a folder of their own go.
std::string DumpFolder();
