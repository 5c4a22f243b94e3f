// The program folder: where a program keeps its trace files ("Trace"), its
// journal ("Updates") and its run error file. Taken from BRENVO_HOME, else the
// folder of the running executable.
#pragma once

#include <string>

namespace common {

// The program folder, always ending with "/".
std::string ProgramFolder();
// ProgramFolder() + name + "/" (not created).
std::string ProgramSubFolder(const std::string& name);
// Full path of the running executable, empty when it cannot be read.
std::string ExecutablePath();

}  // namespace common
