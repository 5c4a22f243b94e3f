// Where the server's runtime log goes, from the value "Logging File Name":
// "\" and "/" both separate the folder from the file name. A folder that
// exists is used as it stands; otherwise (no folder, or one that does not
// exist) the log goes to the program folder's "Log" folder under the file
// name part. The initialisation report and the run error file go to the
// same folder.
#pragma once

#include <string>

namespace server {

struct TRuntimeLogPlacement {
    std::string Folder;    // ends with "/"
    std::string FileName;  // empty when the value names no file
};

TRuntimeLogPlacement RuntimeLogPlacement(const std::string& loggingFileName);

bool FolderExists(const std::string& folder);

}  // namespace server
