// A loopback port that refuses every connection until the test opens it, and
// then relays each connection to a target port: the test decides the moment
// at which a peer that is already running becomes reachable.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace dirsync::testing {

class TGatedRelay {
public:
    TGatedRelay(uint16_t port, uint16_t target) : port_(port), target_(target) {}
    ~TGatedRelay() { Close(); }
    TGatedRelay(const TGatedRelay&) = delete;
    TGatedRelay& operator=(const TGatedRelay&) = delete;

    // Starts listening on the port; false when it cannot be bound.
    bool Open()
    {
        Close();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return false;
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in a = Address(port_);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
            return false;
        stop_ = false;
        acceptor_ = std::thread([this] { Accept(); });
        return true;
    }

    // Cuts every relayed connection and refuses new ones again.
    void Close()
    {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : pumps_) t.join();
        pumps_.clear();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

private:
    static sockaddr_in Address(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void Accept()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (in < 0) continue;
            const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = Address(target_);
            if (out < 0 || ::connect(out, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ::close(in);
                if (out >= 0) ::close(out);
                continue;
            }
            pumps_.emplace_back([this, in, out] { Pump(in, out); });
        }
    }

    // Both directions of one connection until either side closes.
    void Pump(int a, int b)
    {
        char buffer[65536];
        bool open = true;
        while (open && !stop_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (p[i].revents == 0) continue;
                const int from = p[i].fd, to = i == 0 ? b : a;
                const ssize_t n = ::read(from, buffer, sizeof buffer);
                if (n <= 0) {
                    open = false;
                    break;
                }
                for (ssize_t sent = 0; sent < n && open;) {
                    const ssize_t w = ::write(to, buffer + sent, static_cast<size_t>(n - sent));
                    if (w <= 0) open = false;
                    else sent += w;
                }
            }
        }
        ::close(a);
        ::close(b);
    }

    const uint16_t port_;
    const uint16_t target_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;  // the acceptor's while it runs
};

}  // namespace dirsync::testing
