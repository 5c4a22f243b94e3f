/*
 * Replaces and removes files so that the result outlasts a crash. A replacement is complete and
 * flushed under a temporary name before the rename makes it visible, and both operations end by
 * flushing the folder, since the name is stored there and not in the file.
 */
#include "common/platform/DurableFile.h"

#include "common/platform/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

std::string FileErrorText(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

std::string FolderOfFile(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// Makes a rename or a removal in the folder itself durable.
void SyncFolder(const std::string& path)
{
    const int dir = ::open(FolderOfFile(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, std::string_view text, mode_t mode, std::string& error)
{
    // Beside the target, because a rename cannot cross file systems. mkstemp fills in the X's in
    // place, so tmp then holds the real name.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        error = FileErrorText("cannot create temporary file beside", path, errno);
        return false;
    }
    const auto fail = [&](const char* what, bool open) {
        // Built before close and unlink, which may overwrite errno.
        error = FileErrorText(what, tmp, errno);
        if (open) ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    // mkstemp creates the file for its owner only; fchmod sets the mode regardless of the umask.
    if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of", true);
    if (!WriteAll(fd, text)) return fail("cannot write", true);
    if (::fsync(fd) != 0) return fail("cannot flush", true);
    if (::close(fd) != 0) return fail("cannot close", false);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(("cannot replace " + path + " with").c_str(), false);
    SyncFolder(path);
    return true;
}

bool RemoveFileDurably(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    SyncFolder(path);
    return true;
}

}  // namespace common
