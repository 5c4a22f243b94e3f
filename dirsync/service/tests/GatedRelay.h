// A loopback port that refuses every connection until the test opens it, and
// then relays each connection to a target port: the test decides the moment
// at which a peer that is already running becomes reachable. It can also
// hold back, once, the first message of the client's side (frames of a
// 4-byte little-endian length) that a test names, and everything that
// client sends after it: the test then knows what the target has and has
// not received when it stops one of the two programs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

    // The message (without its length) that is held back with all its
    // connection sends after it; set before Open. Only the first one found
    // on any connection is held; later connections are relayed whole.
    void HoldFirst(std::function<bool(std::string_view message)> held) { holdAt_ = std::move(held); }
    bool Held() const { return held_.load(); }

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

    static bool WriteAll(int to, const char* data, size_t size)
    {
        for (size_t sent = 0; sent < size;) {
            const ssize_t w = ::write(to, data + sent, size - sent);
            if (w <= 0) return false;
            sent += static_cast<size_t>(w);
        }
        return true;
    }

    // The client's bytes: whole frames forwarded until the one to hold.
    bool Forward(std::string& pending, bool& holding, int to)
    {
        while (!holding && pending.size() >= 4) {
            const uint32_t length = static_cast<uint8_t>(pending[0]) | static_cast<uint8_t>(pending[1]) << 8 |
                                    static_cast<uint8_t>(pending[2]) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(pending[3])) << 24;
            if (pending.size() < 4 + static_cast<size_t>(length)) return true;
            bool expected = false;
            if (holdAt_(std::string_view(pending).substr(4, length)) && held_.compare_exchange_strong(expected, true)) {
                holding = true;
            } else if (!WriteAll(to, pending.data(), 4 + length)) {
                return false;
            }
            pending.erase(0, 4 + length);
        }
        if (holding) pending.clear();
        return true;
    }

    // Both directions of one connection until either side closes.
    void Pump(int a, int b)
    {
        char buffer[65536];
        bool open = true;
        // Framed only while a message is still to be held.
        const bool framed = holdAt_ && !held_.load();
        bool holding = false;
        std::string pending;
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
                if (i == 0 && framed) {
                    pending.append(buffer, static_cast<size_t>(n));
                    open = Forward(pending, holding, to);
                } else {
                    open = WriteAll(to, buffer, static_cast<size_t>(n));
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
    std::function<bool(std::string_view)> holdAt_;
    std::atomic<bool> held_{false};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;  // the acceptor's while it runs
};

}  // namespace dirsync::testing
