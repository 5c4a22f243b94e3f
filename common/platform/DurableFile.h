// Files that must survive a crash or a power loss whole: the registry file,
// a marker of writes under way. A replacement writes a temporary file beside
// the file, flushes it to the disk (fsync), renames it over the file and
// flushes the folder, so that after a crash at any point the file holds
// either its old content or the new one, and once the call has answered true
// the new content is on the disk. No state; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace common {

// Replaces `path` by a file of `mode` holding `text`; false with `error` on
// any failure, the temporary file removed and the old content kept.
bool ReplaceFileDurably(const std::string& path, std::string_view text, mode_t mode, std::string& error);
// Removes `path` and flushes its folder: true when it is gone (also when it
// was never there).
bool RemoveFileDurably(const std::string& path);
// The folder of `path` ("." for a bare name, "/" at the root).
std::string FolderOfFile(const std::string& path);
// "<what> <path>: <the error's text>", for the reasons of failed file work.
std::string FileErrorText(const std::string& what, const std::string& path, int err);

}  // namespace common
