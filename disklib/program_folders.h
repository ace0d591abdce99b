// Folders of files the program keeps beside itself: the Log folder (device event log, buffer
// dumps) and the like. They lie beside the executable when its folder can be written, else in the
// user's state or data folder. Nothing here creates a folder; the writer does.
#pragma once

#include <string>

// The folder of the running program.
std::string ProgramFolder();
// Puts `folder` in the place of the program's folder for the rest of the process (tests keep
// their files in temporary folders this way); an empty text restores the real one.
void SetProgramFolderOverride(const std::string& folder);

// $XDG_STATE_HOME/Tarvolin, by default ~/.local/state/Tarvolin.
std::string UserStateFolder();
// $XDG_DATA_HOME/Tarvolin, by default ~/.local/share/Tarvolin.
std::string UserDataFolder();

// <program folder>/<name> when it can be written there (it is a writable folder, or it is
// missing and the program's folder is writable), else `fallback`.
std::string FolderBesideProgram(const std::string& name, const std::string& fallback);

// <program folder>/Log, else the user's state folder.
std::string LogFolder();
// The "Dumps" folder inside the Log folder: where buffer dumps without a folder of their own go.
std::string DumpFolder();
