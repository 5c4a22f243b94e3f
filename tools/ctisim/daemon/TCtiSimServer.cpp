/*
 * Serves the daemon's clients from one poll loop on one thread. Listen must have succeeded before
 * Run, which polls the descriptor that Listen opens. A pass of the loop accepts new clients, hands
 * complete lines to the link, runs due timers, writes what is pending and then drops the
 * connections marked as closing. The link answers through Send and Close, which change only a
 * connection's output buffer and its Closing flag. Entries leave the map only in Drop at the end
 * of a pass, so a reference to a connection stays good while the link is at work.
 */
#include "tools/ctisim/daemon/TCtiSimServer.h"

#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

namespace ctisim {

namespace {

// A request line longer than this closes the connection.
constexpr size_t MaxLine = 1 << 20;
// A client that lets this much output pile up is dropped.
constexpr size_t MaxBacklog = 256u << 20;

bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    // The zeroed structure supplies the terminator, because the copy below leaves it out. The
    // strict size check keeps one byte free for it.
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

TCtiSimServer::TCtiSimServer(const TCtiSimConfig& config, std::string socketPath, bool verbose)
    : fLink(config, *this), fPath(std::move(socketPath)), fVerbose(verbose)
{
}

// The socket file is removed only by the server that bound it: after a failed Listen the
// descriptor is -1, and another daemon's file stays where it is.
TCtiSimServer::~TCtiSimServer()
{
    for (auto& [id, c] : fConnections) ::close(c.Fd);
    if (fListenFd >= 0) {
        ::close(fListenFd);
        ::unlink(fPath.c_str());
    }
}

void TCtiSimServer::Log(const std::string& text)
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cerr << "ctisimd " << stamp << " " << text << std::endl;
}

bool TCtiSimServer::Listen(std::string& error)
{
    sockaddr_un addr;
    if (!FillAddress(fPath, addr)) return error = "socket path empty or too long: " + fPath, false;

    struct stat st{};
    if (::lstat(fPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return error = fPath + " exists and is not a socket", false;
        // A connect that succeeds proves that somebody listens. A leftover file has to go first,
        // because bind fails on a path that exists.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) return error = "another daemon listens on " + fPath, false;
        ::unlink(fPath.c_str());
    }

    fListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fListenFd < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    // Only the owner may talk to the PBX.
    const mode_t old = ::umask(0177);
    // Masking 0177 out of 0777 leaves mode 0600. The mask belongs to the whole process, so it is
    // put back straight after the bind.
    const int bound = ::bind(fListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(fListenFd, 64) != 0) {
        error = "cannot listen on " + fPath + ": " + std::strerror(errno);
        ::close(fListenFd);
        fListenFd = -1;
        return false;
    }
    Log("listening on " + fPath);
    return true;
}

void TCtiSimServer::Send(int connection, const std::string& text)
{
    const auto it = fConnections.find(connection);
    if (it == fConnections.end() || it->second.Closing) return;
    TConnection& c = it->second;
    // Only unsent bytes count: with 300 bytes in Out, 100 of them sent, and 50 more to add, the
    // backlog is 250.
    if (c.Out.size() - c.OutPos + text.size() > MaxBacklog) {
        Log("connection " + std::to_string(connection) + " does not read its events: dropped");
        c.Closing = true;
        return;
    }
    c.Out += text;
}

void TCtiSimServer::Close(int connection)
{
    const auto it = fConnections.find(connection);
    if (it != fConnections.end()) it->second.Closing = true;
}

void TCtiSimServer::Accept()
{
    for (;;) {
        const int fd = ::accept4(fListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Identifiers count upwards instead of reusing descriptor numbers, so text sent late to a
        // dropped connection cannot reach a newer one.
        const int id = fNextId++;
        fConnections[id].Fd = fd;
        fLink.Opened(id);
        if (fVerbose) Log("connection " + std::to_string(id) + " opened");
    }
}

void TCtiSimServer::Read(int id, TConnection& c)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c.Closing = true;
            break;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        c.In.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        // With "ab\ncd\nef" in the buffer, "ab" and "cd" are handled, start ends at 6 and the
        // erase below leaves "ef" for the next read.
        for (size_t nl; (nl = c.In.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string_view line(c.In.data() + start, nl - start);
            if (fVerbose) Log("connection " + std::to_string(id) + " < " + MaskSecrets(line));
            fLink.HandleLine(id, line);
            // The link may have closed this connection; the rest is dropped.
            if (c.Closing) return;
        }
        c.In.erase(0, start);
        if (c.In.size() > MaxLine) {
            Log("connection " + std::to_string(id) + " sent a line that is too long: closed");
            c.Closing = true;
            return;
        }
        // A short read means that the socket is most likely empty. If more has come since, the
        // next poll reports it.
        if (static_cast<size_t>(n) < sizeof buf) break;
    }
}

void TCtiSimServer::Flush(TConnection& c)
{
    while (c.OutPos < c.Out.size()) {
        const ssize_t n = ::send(c.Fd, c.Out.data() + c.OutPos, c.Out.size() - c.OutPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full socket buffer is no error: the rest stays in Out, and Run asks for POLLOUT
            // while there is any.
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.Closing = true;
            break;
        }
        c.OutPos += static_cast<size_t>(n);
    }
    if (c.OutPos == c.Out.size()) {
        c.Out.clear();
        c.OutPos = 0;
    } else if (c.OutPos > (1u << 20)) {
        c.Out.erase(0, c.OutPos);
        c.OutPos = 0;
    }
}

void TCtiSimServer::Drop(int id)
{
    const auto it = fConnections.find(id);
    if (it == fConnections.end()) return;
    ::close(it->second.Fd);
    // Erased before the link is told, so whatever it sends to this identifier from Closed is
    // ignored.
    fConnections.erase(it);
    fLink.Closed(id);
    if (fVerbose) Log("connection " + std::to_string(id) + " closed");
}

void TCtiSimServer::Run(int stopFd)
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        fds.clear();
        ids.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({fListenFd, POLLIN, 0});
        for (const auto& [id, c] : fConnections) {
            // The client at ids[i] has its entry at fds[i + 2], after the stop and listening
            // descriptors.
            fds.push_back({c.Fd, static_cast<short>(POLLIN | (c.Out.size() > c.OutPos ? POLLOUT : 0)), 0});
            ids.push_back(id);
        }
        int timeout = -1;
        const auto next = fLink.NextTimer();
        if (next != TCtiSimLink::TClock::time_point::max()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - TCtiSimLink::TClock::now());
            // The cast cuts off fractions, so one millisecond is added to avoid waking just before
            // the timer is due: 12.7 ms gives 12, then 13. An overdue timer gives 0, and the cap
            // of one minute keeps the value within an int.
            timeout = wait.count() < 0 ? 0 : static_cast<int>(std::min<long long>(wait.count() + 1, 60000));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            Log(std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) Accept();
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto it = fConnections.find(ids[i]);
            if (it == fConnections.end()) continue;
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) Read(ids[i], it->second);
        }
        // Timers run before the writing below, so what they send leaves in the same pass.
        fLink.RunTimers(TCtiSimLink::TClock::now());
        // Write what every connection has pending; then drop the closed ones.
        std::vector<int> closing;
        for (auto& [id, c] : fConnections) {
            if (!c.Closing) Flush(c);
            if (c.Closing) closing.push_back(id);
        }
        // Dropped in a second loop, because Drop erases from the map that the loop above walks.
        for (int id : closing) Drop(id);
    }
}

}  // namespace ctisim
