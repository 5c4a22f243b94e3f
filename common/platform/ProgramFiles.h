// The files a program keeps for itself, which no setting may name as a file
// to create or empty (a trace file, say): its databases, journals, registry
// and status files. A name is one of them when it is
//  - the registry file, or a name that begins with it ("<file>.lock", the
//    temporary files beside it);
//  - a status or pid file of the program folder ("<program>.status",
//    "<program>.pid" and their temporary files);
//  - the SQLite file of the shared "Configuration Database" or "Logging
//    Database" key (a relative name lies in the program folder), or a name
//    that begins with it followed by "-" or "." ("-journal", "-wal");
//  - inside the program folder's journal folder "Updates";
//  - a file or inside a folder a program named with ProtectProgramFile or
//    ProtectProgramFolder (its own journals and markers).
// Names are compared as given and with every symbolic link resolved, so a
// second spelling of the same file is found too.
//
// Threads: any; one lock guards the names added.
#pragma once

#include <string>

namespace common {

// `path` and the names that begin with it followed by "." or "-".
void ProtectProgramFile(const std::string& path);
// Everything below `path`.
void ProtectProgramFolder(const std::string& path);

// Why `path` may not be made or emptied by a setting: a text naming what it
// is, empty when it is none of the program's own files.
std::string ProgramFileReason(const std::string& path);

// True when `folder` is the program folder or one of the folders above it:
// those are the installer's choice, a symbolic link among them included.
bool IsProgramFolderOrAbove(const std::string& folder);

}  // namespace common
