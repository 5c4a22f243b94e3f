// Test support for the TCP classes: a plain blocking client socket on
// 127.0.0.1 that plays the peer, frame builders, waiting on a condition with
// a generous deadline, and counters of the process's open files and threads.
#pragma once

#include "common/platform/TMessageLoop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace common::testsupport {

using TBytes = std::string;

// Every wait ends as soon as its condition holds: the default only bounds a
// hang (a loaded machine under a sanitizer is slow).
constexpr auto DefaultWait = std::chrono::seconds(60);

// A port drawn by FreeLoopbackPort stays reserved for the process that drew
// it, through a lock on a file named after it in a folder that all the test
// processes of a run share (the run's temporary folder): between the draw and
// the bind of the server it is meant for, the port is free, and another test
// process drawing at that moment could otherwise be handed the same number.
// The kernel drops the lock when the process ends; a process keeps its last
// few dozen reservations (the servers of older ones are long bound).
class TPortReservations {
public:
    static TPortReservations& Instance()
    {
        static TPortReservations reservations;
        return reservations;
    }

    // The reservation of `port` taken: its lock file's descriptor, to Keep or
    // Drop; kNone without a folder for reservations (the bind check alone
    // decides then), kTaken when another process (or this one) holds it.
    static constexpr int kNone = -1;
    static constexpr int kTaken = -2;
    int Take(uint16_t port) const
    {
        if (folder_.empty()) return kNone;
        const std::string file = folder_ + "/" + std::to_string(port);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return kNone;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return kTaken;
        }
        return fd;
    }
    void Keep(int fd)
    {
        if (fd < 0) return;
        std::scoped_lock guard(lock_);
        held_.push_back(fd);
        if (held_.size() > kKept) {
            ::close(held_.front());
            held_.pop_front();
        }
    }
    static void Drop(int fd)
    {
        if (fd >= 0) ::close(fd);
    }

private:
    static constexpr size_t kKept = 64;
    TPortReservations()
    {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error) / "brenvo-port-reservations";
        if (error) return;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
        folder_ = folder.string();
    }
    std::string folder_;
    std::mutex lock_;
    std::deque<int> held_;
};

// A loopback port nobody holds now, for a server of a test (often a process
// it starts) to bind later, or to see a refused connection. It is drawn below
// the kernel's ephemeral range: a port from that range can be handed to any
// outgoing connection of a test running alongside before the server binds
// it; one below is only taken by a bind, and no other test process of the
// run draws it while this one holds its reservation.
inline uint16_t FreeLoopbackPort()
{
    unsigned ephemeralLow = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        unsigned low = 0, high = 0;
        if (std::fscanf(f, "%u %u", &low, &high) == 2 && low > 0) ephemeralLow = low;
        std::fclose(f);
    }
    // The scripts that start a test's PostgreSQL or slapd draw their ports
    // from 20000 up with no reservation: the draws here stay under them.
    const unsigned first = 10000;
    const unsigned end = std::min(ephemeralLow, 20000u);
    const auto holdsFree = [](uint16_t port, uint16_t& bound) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t len = sizeof a;
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        ::close(fd);
        if (ok) bound = ntohs(a.sin_port);
        return ok;
    };
    uint16_t port = 0;
    if (end > first + 100) {
        // Tests run as several processes at once: each draws its own sequence.
        std::mt19937 draw(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<unsigned> pick(first, end - 1);
        TPortReservations& reservations = TPortReservations::Instance();
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto candidate = static_cast<uint16_t>(pick(draw));
            const int reservation = reservations.Take(candidate);
            if (reservation == TPortReservations::kTaken) continue;
            if (holdsFree(candidate, port)) {
                reservations.Keep(reservation);
                return port;
            }
            TPortReservations::Drop(reservation);
        }
    }
    if (holdsFree(0, port)) return port;
    throw std::runtime_error("no free loopback port");
}

// Waits until Condition holds, checking every few milliseconds; false when
// the deadline passed first.
inline bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Deadline = DefaultWait)
{
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Pumps a message loop of the calling thread until Condition holds; false
// when the deadline passed first.
inline bool PumpUntil(TMessageLoop& Loop, const std::function<bool()>& Condition,
                      std::chrono::milliseconds Deadline = DefaultWait)
{
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Loop.ProcessPending(10);
    }
    return true;
}

inline TBytes DwordPrefix(uint32_t Size)
{
    const char bytes[4] = {static_cast<char>(Size), static_cast<char>(Size >> 8), static_cast<char>(Size >> 16),
                           static_cast<char>(Size >> 24)};
    return TBytes(bytes, 4);
}

inline TBytes DwordFrame(const TBytes& Payload) { return DwordPrefix(static_cast<uint32_t>(Payload.size())) + Payload; }

inline uint32_t ReadDword(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Sends every byte on a blocking socket; throws when the socket fails.
inline void SendAllOn(int Socket, const TBytes& Bytes)
{
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::send(Socket, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
}

// Entries of a /proc/self folder: open files ("fd") or threads ("task").
inline int CountProcEntries(const char* Folder)
{
    const std::string path = std::string("/proc/self/") + Folder;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - (std::string(Folder) == "fd" ? 1 : 0);  // the folder's own handle
}

// The ids of this process's threads (/proc/self/task). A thread that was
// joined can stay listed for a moment while the kernel finishes its exit, so
// a test tells the threads it started by their ids, not by a count.
inline std::set<long> ProcThreadIds()
{
    std::set<long> ids;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    ::closedir(dir);
    return ids;
}

// A blocking TCP client on 127.0.0.1.
class TLoopbackPeer {
public:
    TLoopbackPeer() = default;
    explicit TLoopbackPeer(uint16_t Port, int ReceiveBuffer = 0) { Connect(Port, ReceiveBuffer); }
    ~TLoopbackPeer() { Close(); }
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;
    TLoopbackPeer(TLoopbackPeer&& Other) noexcept : fd_(Other.fd_) { Other.fd_ = -1; }

    // ReceiveBuffer > 0 shrinks the socket's receive buffer (before the
    // connect, so that the window stays small).
    void Connect(uint16_t Port, int ReceiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        if (ReceiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(Port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }

    // Takes over an open socket.
    void Adopt(int Fd)
    {
        Close();
        fd_ = Fd;
    }

    int Fd() const { return fd_; }
    uint16_t LocalPort() const
    {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    }

    void SendAll(const TBytes& Bytes) const { SendAllOn(fd_, Bytes); }

    // Reads exactly Count bytes; false on end of stream, error or time-out.
    bool RecvExact(size_t Count, TBytes& Out, std::chrono::milliseconds Deadline = DefaultWait) const
    {
        Out.assign(Count, '\0');
        size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + Deadline;
        while (done < Count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::recv(fd_, Out.data() + done, Count - done, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads one frame with a 4-byte little-endian length.
    bool RecvDwordFrame(TBytes& Payload, std::chrono::milliseconds Deadline = DefaultWait) const
    {
        TBytes prefix;
        if (!RecvExact(4, prefix, Deadline)) return false;
        return RecvExact(ReadDword(prefix.data()), Payload, Deadline);
    }

    // Waits for the end of the stream (or a reset), dropping what arrives
    // before it. True when the stream ended before the deadline.
    bool WaitClosed(std::chrono::milliseconds Deadline = DefaultWait) const
    {
        const auto end = std::chrono::steady_clock::now() + Deadline;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0 && errno != EINTR && errno != EAGAIN) return true;
        }
    }

    // True when nothing arrives within Window (used after the fact has been
    // made certain otherwise, never to wait for something).
    bool Quiet(std::chrono::milliseconds Window) const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(Window.count())) == 0;
    }

    void ShutdownWrite() const { ::shutdown(fd_, SHUT_WR); }

    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Closes with a reset instead of the orderly end of stream.
    void Reset()
    {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 that plays the server for a client under
// test.
class TLoopbackListener {
public:
    // ReceiveBuffer > 0 shrinks the receive buffer of accepted connections.
    explicit TLoopbackListener(int ReceiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ReceiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd_, 64) < 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
            throw std::runtime_error("listener failed");
        port_ = ntohs(sa.sin_port);
    }
    ~TLoopbackListener()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    uint16_t Port() const { return port_; }

    // The next connection, or -1 when none came before the deadline.
    int AcceptFd(std::chrono::milliseconds Deadline = DefaultWait) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(Deadline.count())) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
inline uint16_t UnusedPort()
{
    TLoopbackListener listener;
    return listener.Port();
}

// Two ends of one TCP connection on 127.0.0.1: {accepted end, connecting
// end}. The connecting end sends without delay (TCP_NODELAY).
inline std::pair<int, int> TcpPair()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(listener, 1) < 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        throw std::runtime_error("listener failed");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
        throw std::runtime_error("connect failed");
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ::close(listener);
    if (accepted < 0) throw std::runtime_error("accept failed");
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {accepted, client};
}

// Waits until at least Count bytes wait to be read on Socket.
inline bool WaitReadable(int Socket, int Count, std::chrono::milliseconds Deadline = DefaultWait)
{
    return WaitUntil([&] {
        int waiting = 0;
        return ::ioctl(Socket, FIONREAD, &waiting) == 0 && waiting >= Count;
    }, Deadline);
}

// Log lines collected from any thread.
class TLogLines {
public:
    void Add(const std::string& Line)
    {
        std::scoped_lock lock(lock_);
        lines_.push_back(Line);
    }
    std::vector<std::string> Lines() const
    {
        std::scoped_lock lock(lock_);
        return lines_;
    }
    bool Contains(const std::string& Text) const
    {
        std::scoped_lock lock(lock_);
        for (const auto& line : lines_)
            if (line.find(Text) != std::string::npos) return true;
        return false;
    }
    void Clear()
    {
        std::scoped_lock lock(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace common::testsupport
