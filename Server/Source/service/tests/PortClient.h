// A loopback client of the service port for the tests: bare records out,
// records with their 4-byte length prefix in, every read bounded in time.
#pragma once

#include "Server/Source/service/IMainServiceThread.h"
#include "common/protocol/ServicePortRecords.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace server::testing {

using namespace std::chrono_literals;
using namespace common;

inline int ConnectTo(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes within the time left; false on time-out or close.
inline bool ReadExactly(int fd, uint8_t* p, size_t n, std::chrono::steady_clock::time_point until)
{
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The service port's client side: bare records out, framed records in.
class TPortClient {
public:
    explicit TPortClient(int fd) : fd_(fd) {}
    ~TPortClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Send(const TServicePortBytes& r) { return ::write(fd_, r.data(), r.size()) == static_cast<ssize_t>(r.size()); }
    // The default deadline only bounds a hang (a loaded machine is slow).
    bool Read(TServicePortBytes& record, std::chrono::milliseconds within = 120s)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        uint8_t prefix[4];
        if (!ReadExactly(fd_, prefix, 4, until)) return false;
        const uint32_t n = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (static_cast<uint32_t>(prefix[3]) << 24);
        if (n > ServicePortMaxRecord) return false;
        record.assign(n, 0);
        return ReadExactly(fd_, record.data(), n, until);
    }
    // Reads status records until one with `status`; false on anything else.
    bool WaitForStatus(uint16_t status)
    {
        TServicePortBytes r;
        while (Read(r)) {
            TServerStatusRecord s;
            if (!DecodeServerStatus(r.data(), r.size(), s)) return false;
            if (s.Status == status) return true;
        }
        return false;
    }

private:
    int fd_;
};

}  // namespace server::testing
