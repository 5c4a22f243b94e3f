// Benchmark support: many plain client sockets on 127.0.0.1, driven from one
// thread with epoll: each sends the same bytes, and the replies of all are
// counted until enough have come back. Also raises the open-file limit so
// that both ends of thousands of connections fit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchsupport {

inline void RaiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// `Size` as the 4-byte little-endian length prefix, then the payload.
inline std::string DwordFrame(const std::string& payload)
{
    const auto size = static_cast<uint32_t>(payload.size());
    const char prefix[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                            static_cast<char>(size >> 24)};
    return std::string(prefix, 4) + payload;
}

class TLoopbackBenchClients {
public:
    TLoopbackBenchClients(uint16_t Port, int Count)
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(Port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < Count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
                throw std::runtime_error(std::string("client connect failed: ") + std::strerror(errno));
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
            fds_.push_back(fd);
        }
    }
    ~TLoopbackBenchClients()
    {
        for (int fd : fds_) ::close(fd);
        ::close(epoll_);
    }
    TLoopbackBenchClients(const TLoopbackBenchClients&) = delete;
    TLoopbackBenchClients& operator=(const TLoopbackBenchClients&) = delete;

    // Every client sends the bytes in one write.
    void SendToEach(const std::string& Bytes)
    {
        for (int fd : fds_) {
            size_t done = 0;
            while (done < Bytes.size()) {
                const ssize_t n = ::send(fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
                if (n < 0) throw std::runtime_error("client send failed");
                done += static_cast<size_t>(n);
            }
        }
    }

    // One client sends its own bytes in one write.
    void SendToOne(size_t Index, const std::string& Bytes)
    {
        size_t done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = ::send(fds_.at(Index), Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) throw std::runtime_error("client send failed");
            done += static_cast<size_t>(n);
        }
    }

    // Reads until Bytes bytes have come back over all clients.
    void ReceiveBytes(uint64_t Bytes)
    {
        uint64_t got = 0;
        std::vector<epoll_event> events(256);
        std::vector<char> buffer(1 << 16);
        while (got < Bytes) {
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10000);
            if (n <= 0) throw std::runtime_error("replies stopped");
            for (int i = 0; i < n; ++i) {
                const ssize_t r = ::recv(events[i].data.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (r > 0) got += static_cast<uint64_t>(r);
            }
        }
    }

    // Reads whatever comes back until `Stop` is set; the bytes read.
    uint64_t ReceiveUntil(const std::atomic<bool>& Stop)
    {
        uint64_t got = 0;
        std::vector<epoll_event> events(256);
        std::vector<char> buffer(1 << 16);
        while (!Stop.load()) {
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
            for (int i = 0; i < n; ++i) {
                const ssize_t r = ::recv(events[i].data.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (r > 0) got += static_cast<uint64_t>(r);
            }
        }
        return got;
    }

private:
    int epoll_ = -1;
    std::vector<int> fds_;
};

}  // namespace benchsupport
