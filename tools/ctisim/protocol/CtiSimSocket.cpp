/*
 * Gives the simulator's processes a Unix stream socket to meet on. One function picks the path,
 * one claims it and returns a listening descriptor, and one writes an answer to a connected
 * descriptor. Claiming runs in a fixed order: check the path, probe what is already there, remove
 * it, bind, listen. Each failure leaves a reason in `error` and no descriptor open.
 */
#include "tools/ctisim/protocol/CtiSimSocket.h"

#include "common/platform/ProgramFolder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ctisim {

std::string DefaultSocketPath()
{
    if (const char* path = std::getenv("CTISIM_SOCKET"); path && *path) return path;
    return common::ProgramFolder() + "ctisim.sock";
}

int ListenControlSocket(const std::string& path, const std::string& name, std::string& error)
{
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The size limit leaves room for the terminating zero that the zeroed `un` supplies.
    if (path.empty() || path.size() >= sizeof un.sun_path) return error = "socket path empty or too long", -1;
    std::memcpy(un.sun_path, path.c_str(), path.size());
    struct stat st{};
    // lstat looks at a symbolic link itself, so a link is refused below instead of being followed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return error = path + " exists and is not a socket", -1;
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
        if (probe >= 0) ::close(probe);
        if (live) return error = "another " + name + " listens on " + path, -1;
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return error = std::string("socket: ") + std::strerror(errno), -1;
    // bind creates the file with 0777 & ~0177 = 0600. The umask belongs to the whole process, so
    // it is put back at once.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un);
    ::umask(old);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, std::string_view text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace ctisim
